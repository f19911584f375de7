// A child process for the multi-process tests: the test binary itself
// started again with "--child ROLE ..." (see ShmTestMain.cpp), or another
// program, with pipes to its standard input, output and error, and an
// optional drop to another user before it runs.
//
// posix/ChildProcess.cpp is the POSIX realisation (fork/exec),
// win32/ChildProcess.cpp the Windows one (CreateProcessW); the build picks
// one. ChildProcessShared.cpp holds what both do alike. On Windows the
// child's output reaches the caller as on Linux: its CR LF line ends become
// '\n'. A uid or umask has no meaning there: Start refuses them.
//
// Threads: one object is used by one thread at a time.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace shmtest {

struct ChildOptions {
  std::string executable;               // empty: this test binary
  std::vector<std::string> arguments;   // after argv[0]
  std::vector<std::string> environment; // "NAME=value" added to this process's
  int uid = -1;                         // >= 0: setgid/setuid to it (root only; Linux only)
  int umask = -1;                       // >= 0: the child's umask (Linux only)
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const ChildOptions& options);
  // The next line of the child's standard output (without its line end);
  // false at its end or when the deadline passes first.
  bool ReadLine(std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Reads lines until one starts with `head`; false if none comes in time.
  bool ExpectLine(const std::string& head, std::string* line = nullptr,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool WriteLine(const std::string& line);
  // SIGKILL; on Windows TerminateProcess with the status 128 + 9, so that
  // Wait answers what it answers for a killed child on Linux.
  void Kill();
  // Waits for the end: the exit status, or 128 + signal; -1 when it did not
  // end in time (it is then killed).
  int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // What is left on its standard output and error (after Wait).
  std::string RestOfOutput();
  std::string ErrorOutput();
  int pid() const { return pid_; }

 private:
  // Appends what the child writes on its standard output before `end` to
  // pending_; false at its end or when nothing came in time.
  bool ReadOutput(std::chrono::steady_clock::time_point end);

  int pid_ = -1;
  // Our ends of the child's standard input, output and error: descriptors on
  // Linux, on Windows HANDLEs kept as HandleToLong keeps them (the system's
  // handles fit 32 bits), as is process_, the child's own handle.
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int process_ = -1;
  std::string pending_;
  std::string errText_;
  bool exited_ = false;
  int status_ = -1;
};

// This test binary's own path.
std::string SelfPath();

// Windows only (with win32/ChildProcess.cpp): one argument of a command
// line, quoted where it must be so that the C runtime's parser
// (CommandLineToArgvW) gives it back unchanged.
std::wstring QuotedArgument(const std::wstring& argument);
// The environment entry that hands the object-name prefix to children.
std::string PrefixEnvironment();

}  // namespace shmtest
