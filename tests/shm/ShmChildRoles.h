// The parts that child processes play in the multi-process tests. Each role
// writes one line per step to standard output (flushed), reads its orders
// from standard input, and answers an exit status.
#pragma once
#include <string>
#include <vector>

namespace shmtest {

int RunChildRole(const std::string& role, const std::vector<std::string>& args);

// Hex text of bytes and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// A unique channel name for one test.
std::wstring UniqueChannelName();

// The message that burst senders send: sender, sequence number and a size
// from both, filled with a pattern of both, so that the receiver can check
// every byte.
std::string BurstMessage(int sender, int sequence);

}  // namespace shmtest
