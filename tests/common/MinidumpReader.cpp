/*
 * Turns the bytes of a minidump into a ParsedDump and notes each broken rule as text in its
 * problems list. ParseDump works in two stages: it first walks the header and the stream
 * directory, and only when these show no problem does it read the streams, so the second stage can
 * count on the required streams being there and inside the file. ParsedDump keeps a copy of the
 * bytes, from which its methods read; ParseDump itself calls them on the half-filled object, so
 * the threads must be read before the exception is compared with them. ProblemsOfASystemDump then
 * filters the finished list by message text.
 */
#include "common/MinidumpReader.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Text.h"

namespace vrtest {
namespace {

// Copies a T out of the bytes with memcpy because a file offset need not be aligned for T. On
// false, out keeps what it held, so callers start from a zeroed value.
template <typename T>
bool ReadAt(const std::string& bytes, uint64_t offset, T& out) {
  if (offset + sizeof(T) > bytes.size()) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

bool InFile(const std::string& bytes, const MDLocation& l) {
  // Widened before adding: rva 0xFFFFFFF0 with size 0x20 gives 0x100000010 and fails, where a
  // 32-bit sum would wrap to 0x10 and pass.
  return uint64_t{l.rva} + l.dataSize <= bytes.size();
}

std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// A MINIDUMP_STRING: byte length, UTF-16LE units, a zero unit.
bool ReadString(const std::string& bytes, uint32_t rva, std::string& out, std::vector<std::string>& problems) {
  uint32_t length = 0;
  // The length leaves out its own 4 bytes and the 2 of the zero unit, so both are added here. The
  // memcpy calls below rely on this check.
  if (!ReadAt(bytes, rva, length) || uint64_t{rva} + 4 + length + 2 > bytes.size()) {
    problems.push_back("string outside the file at " + Hex(rva));
    return false;
  }
  // Only noted: the loop stops at the last whole unit, so length 5 yields the units at 0 and 2 and
  // drops the fifth byte.
  if (length % 2 != 0) problems.push_back("odd string length at " + Hex(rva));
  std::wstring wide;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    uint16_t unit;
    std::memcpy(&unit, bytes.data() + rva + 4 + i, 2);
    // A pair takes four bytes, i to i + 3. D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A high surrogate at the very end is kept as a plain unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
      uint16_t low;
      std::memcpy(&low, bytes.data() + rva + 4 + i + 2, 2);
      platform::AppendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), wide);
      i += 2;
    } else {
      wide.push_back(static_cast<wchar_t>(unit));
    }
  }
  uint16_t terminator = 1;
  std::memcpy(&terminator, bytes.data() + rva + 4 + length, 2);
  // The text is still handed out, which lets ProblemsOfASystemDump look at it when it weighs this
  // message.
  if (terminator != 0) problems.push_back("string without terminator at " + Hex(rva));
  out = platform::WideToUtf8(wide);
  return true;
}

// A list stream: u32 count, then entries right at offset 4; the size must be exact.
template <typename T>
std::vector<T> ReadList(const std::string& bytes, const MDLocation& l, const char* what,
                        std::vector<std::string>& problems) {
  std::vector<T> out;
  uint32_t count = 0;
  if (!ReadAt(bytes, l.rva, count)) return out;
  // With entries of 48 bytes, a count of 2 needs exactly 100 bytes. The 64-bit product cannot
  // wrap, and a wild count is turned away before the loop runs.
  if (uint64_t{l.dataSize} != 4 + uint64_t{count} * sizeof(T)) {
    problems.push_back(std::string(what) + " size " + std::to_string(l.dataSize) + " for " + std::to_string(count) +
                       " entries");
    return out;
  }
  for (uint32_t i = 0; i < count; ++i) {
    T entry{};
    ReadAt(bytes, l.rva + 4 + uint64_t{i} * sizeof(T), entry);
    out.push_back(entry);
  }
  return out;
}

}  // namespace

// Also answers an empty string for a stream that is listed but reaches past the end of the file.
std::string ParsedDump::Stream(uint32_t type) const {
  auto it = streams.find(type);
  if (it == streams.end() || !InFile(bytes, it->second)) return {};
  return bytes.substr(it->second.rva, it->second.dataSize);
}

MDContextAmd64 ParsedDump::Context(const MDLocation& where) const {
  MDContextAmd64 c{};
  // A location of another size also leaves the context all zeros, so a caller that must tell the
  // cases apart checks the size first, as ParseDump does.
  if (where.dataSize == sizeof(c)) ReadAt(bytes, where.rva, c);
  return c;
}

// The pointer leads into threads: it holds only while this dump lives and that vector is
// unchanged. With a repeated id the first entry wins.
const MDThread* ParsedDump::Thread(uint32_t threadId) const {
  for (const MDThread& t : threads) {
    if (t.threadId == threadId) return &t;
  }
  return nullptr;
}

bool ParsedDump::MemoryCovers(uint64_t address, uint64_t length) const {
  for (const MDMemoryDescriptor& d : memory) {
    // One descriptor must hold the whole span; neighbouring ranges are not joined. For a range of
    // 0x100 bytes at 0x1000, address 0x10F0 with length 0x10 is covered, with 0x11 it is not.
    if (address >= d.startOfMemoryRange && address + length <= d.startOfMemoryRange + d.memory.dataSize) return true;
  }
  return false;
}

ParsedDump ParseDump(const std::string& bytes) {
  ParsedDump d;
  d.bytes = bytes;
  auto& problems = d.problems;
  if (!ReadAt(bytes, 0, d.header)) {
    problems.push_back("shorter than a header");
    return d;
  }
  if (d.header.signature != MD_SIGNATURE) problems.push_back("bad signature");
  // Only the low 16 bits are the format's version; the high half belongs to the writer and may
  // differ.
  if ((d.header.version & 0xFFFF) != MD_VERSION) problems.push_back("bad version");
  for (uint32_t i = 0; i < d.header.numberOfStreams; ++i) {
    MDDirectory e{};
    // The first entry past the end stops the walk, so a wild stream count cannot keep the loop
    // going.
    if (!ReadAt(bytes, d.header.streamDirectoryRva + uint64_t{i} * sizeof(e), e)) {
      problems.push_back("directory outside the file");
      return d;
    }
    // An unused directory slot. Skipping it here also keeps several such slots from counting as
    // duplicates.
    if (e.streamType == 0 && e.location.dataSize == 0) continue;
    if (!InFile(bytes, e.location)) problems.push_back("stream " + Hex(e.streamType) + " outside the file");
    // emplace leaves the first location in place when the type comes again.
    if (!d.streams.emplace(e.streamType, e.location).second) problems.push_back("duplicate stream " + Hex(e.streamType));
  }
  for (uint32_t required : {MD_STREAM_THREAD_LIST, MD_STREAM_MODULE_LIST, MD_STREAM_MEMORY_LIST, MD_STREAM_SYSTEM_INFO}) {
    if (d.streams.count(required) == 0) problems.push_back("missing stream " + Hex(required));
  }
  // Past this point the required types are in the map, so operator[] finds them and adds nothing.
  // Problems found from here on no longer end the parse.
  if (!problems.empty()) return d;

  d.threads = ReadList<MDThread>(bytes, d.streams[MD_STREAM_THREAD_LIST], "thread list", problems);
  for (const MDThread& t : d.threads) {
    if (t.threadContext.dataSize != sizeof(MDContextAmd64) || !InFile(bytes, t.threadContext)) {
      problems.push_back("thread " + std::to_string(t.threadId) + " without a context in the file");
    } else if ((d.Context(t.threadContext).contextFlags & MD_CONTEXT_AMD64) == 0) {
      problems.push_back("thread " + std::to_string(t.threadId) + " context without the AMD64 flag");
    }
    if (!InFile(bytes, t.stack.memory)) problems.push_back("stack outside the file");
  }
  for (const MDModule& m : ReadList<MDModule>(bytes, d.streams[MD_STREAM_MODULE_LIST], "module list", problems)) {
    DumpModule out;
    out.base = m.baseOfImage;
    out.size = m.sizeOfImage;
    // When the name cannot be read the module is still listed, with an empty name.
    ReadString(bytes, m.moduleNameRva, out.name, problems);
    // A size of zero means the module has no CodeView record, which is no problem.
    if (m.cvRecord.dataSize > 0) {
      if (InFile(bytes, m.cvRecord)) {
        out.cvRecord = bytes.substr(m.cvRecord.rva, m.cvRecord.dataSize);
      } else {
        problems.push_back("CodeView record outside the file");
      }
    }
    d.modules.push_back(out);
  }
  d.memory = ReadList<MDMemoryDescriptor>(bytes, d.streams[MD_STREAM_MEMORY_LIST], "memory list", problems);
  for (const MDMemoryDescriptor& m : d.memory) {
    if (!InFile(bytes, m.memory)) problems.push_back("memory range outside the file");
  }
  if (d.streams.count(MD_STREAM_EXCEPTION) != 0) {
    MDException e{};
    const MDLocation& l = d.streams[MD_STREAM_EXCEPTION];
    if (l.dataSize != sizeof(e) || !ReadAt(bytes, l.rva, e)) {
      problems.push_back("exception stream of the wrong size");
    } else {
      // Stored before the thread is compared, since ProblemsOfASystemDump needs it when that
      // comparison fails.
      d.exception = e;
      const MDThread* t = d.Thread(e.threadId);
      if (t == nullptr) {
        problems.push_back("exception names a thread that is not listed");
      } else if (t->threadContext.rva != e.threadContext.rva || t->threadContext.dataSize != e.threadContext.dataSize) {
        problems.push_back("exception context differs from the thread's");
      }
    }
  }
  MDSystemInfo s{};
  const MDLocation& sl = d.streams[MD_STREAM_SYSTEM_INFO];
  if (sl.dataSize != sizeof(s) || !ReadAt(bytes, sl.rva, s)) {
    problems.push_back("system info of the wrong size");
  } else {
    d.system = s;
    ReadString(bytes, s.csdVersionRva, d.csdVersion, problems);
  }
  // Optional, like the exception stream: without it misc stays empty and no problem is noted.
  if (d.streams.count(MD_STREAM_MISC_INFO) != 0) {
    MDMiscInfo m{};
    const MDLocation& l = d.streams[MD_STREAM_MISC_INFO];
    if (l.dataSize != sizeof(m) || !ReadAt(bytes, l.rva, m)) {
      problems.push_back("misc info of the wrong size");
    } else {
      d.misc = m;
    }
  }
  return d;
}

// False means only that the file could not be opened. A damaged or empty file still answers true,
// with the faults in out.problems.
bool ReadDumpFile(const std::string& path, ParsedDump& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = ParseDump(s.str());
  return true;
}

std::vector<std::string> ProblemsOfASystemDump(const ParsedDump& dump) {
  std::vector<std::string> left;
  for (const std::string& problem : dump.problems) {
    // The messages are matched by their text, so the wording here and in ParseDump must change
    // together.
    if (problem == "exception context differs from the thread's" && dump.exception.has_value()) {
      const MDThread* failing = dump.Thread(dump.exception->threadId);
      if (failing != nullptr) {
        const MDContextAmd64 copy = dump.Context(dump.exception->threadContext);
        const MDContextAmd64 inThreadList = dump.Context(failing->threadContext);
        if (std::memcmp(&copy, &inThreadList, sizeof(MDContextAmd64)) == 0) continue;
      }
    } else if (problem.rfind("string without terminator", 0) == 0 && !dump.csdVersion.empty()) {
      continue;
    }
    left.push_back(problem);
  }
  return left;
}

}  // namespace vrtest
