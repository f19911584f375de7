// A strict reader of the minidumps the crash dump writer makes, for tests:
// it checks the structure a debugger relies on (sizes, offsets inside the
// file, list sizes, string lengths, one stream per type, the failing
// thread's context shared with the exception) and gives the parts back.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/MinidumpFormat.h"

namespace vrtest {

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;     // UTF-8
  std::string cvRecord; // raw bytes
};

struct ParsedDump {
  std::string bytes;
  MDHeader header{};
  std::map<uint32_t, MDLocation> streams;
  std::vector<std::string> problems;  // every structural fault found
  std::vector<MDThread> threads;
  std::vector<DumpModule> modules;
  std::vector<MDMemoryDescriptor> memory;
  std::optional<MDException> exception;
  std::optional<MDSystemInfo> system;
  std::string csdVersion;
  std::optional<MDMiscInfo> misc;

  // The raw bytes of a stream; empty when absent.
  std::string Stream(uint32_t type) const;
  // The context a location points at (zeros when it is out of the file).
  MDContextAmd64 Context(const MDLocation& where) const;
  const MDThread* Thread(uint32_t threadId) const;
  // Whether the memory list holds [address, address + length).
  bool MemoryCovers(uint64_t address, uint64_t length) const;
};

// Parses a whole file; structural faults go to problems.
ParsedDump ParseDump(const std::string& bytes);
bool ReadDumpFile(const std::string& path, ParsedDump& out);

// The problems of a dump that Windows' own writer made, less the two ways
// in which that writer (Wine's dbghelp, checked) departs from the strict
// rules without a debugger minding, each checked in its own way instead:
// the exception's context is a copy of the failing thread's (the same
// bytes, not the same place), and the service-pack text lacks its zero
// unit (its length is exact, so it must not be empty).
std::vector<std::string> ProblemsOfASystemDump(const ParsedDump& dump);

}  // namespace vrtest
