// ChildProcess on Windows: CreateProcessW with anonymous pipes for the
// child's standard handles. Our ends are polled with PeekNamedPipe, so that
// a read can give up at its deadline without a thread of its own.
#include <map>
#include <thread>

#include "common/ChildProcess.h"
#include "platform/OsTypes.h"
#include "platform/Text.h"

namespace shmtest {
namespace {

using Clock = std::chrono::steady_clock;

// LONG and int have the same 32 bits on Windows.
HANDLE Handle(int value) { return LongToHandle(value); }
int Kept(HANDLE handle) { return static_cast<int>(HandleToLong(handle)); }

void CloseKept(int& value) {
  if (value != -1) CloseHandle(Handle(value));
  value = -1;
}

// Appends what is readable on the pipe before `end`; false at its end (the
// child's side closed and everything read), true otherwise, also when the
// deadline passed with nothing to read, as poll's time-out does on Linux.
bool ReadSome(int pipe, std::string& into, Clock::time_point end) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(Handle(pipe), nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buf[4096];
      DWORD n = 0;
      if (!ReadFile(Handle(pipe), buf, available < sizeof(buf) ? available : sizeof(buf), &n, nullptr) || n == 0) {
        return false;
      }
      into.append(buf, n);
      return true;
    }
    if (Clock::now() >= end) return true;
    // An anonymous pipe has nothing to wait on: poll it at short intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The child's text as a Linux child writes it: the C runtime's text mode
// ends each line with CR LF.
std::string WithoutCarriageReturns(std::string text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

// Names compare without case in an environment, and the block is sorted so.
struct NameOrder {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  }
};

// The name of "NAME=value"; the hidden per-drive entries ("=C:=C:\dir")
// start with '=', which belongs to their name.
std::wstring EntryName(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// This process's environment with `added` entries in place of same-named
// ones: a UTF-16 block, each entry ended by a zero, the block by another.
std::wstring EnvironmentBlock(const std::vector<std::string>& added) {
  std::map<std::wstring, std::wstring, NameOrder> entries;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) entries[EntryName(e)] = e;
    FreeEnvironmentStringsW(own);
  }
  for (const std::string& entry : added) {
    const std::wstring wide = platform::Utf8ToWide(entry);
    entries[EntryName(wide)] = wide;
  }
  std::wstring block;
  for (const auto& [name, entry] : entries) block.append(entry).push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Only the three handles of the child's ends are inherited, even while
// another thread starts a process of its own.
class InheritedHandles {
 public:
  explicit InheritedHandles(const HANDLE (&handles)[3]) {
    std::copy(std::begin(handles), std::end(handles), handles_);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    ready_ = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
             UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof(handles_),
                                       nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (!buffer_.empty()) DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }

 private:
  HANDLE handles_[3] = {};
  std::vector<char> buffer_;
  bool ready_ = false;
};

// A pipe whose `inherited` end (0 read, 1 write) the child may inherit.
bool MakePipe(HANDLE (&ends)[2], int inherited) {
  if (!CreatePipe(&ends[0], &ends[1], nullptr, 0)) return false;
  if (SetHandleInformation(ends[inherited], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return true;
  CloseHandle(ends[0]);
  CloseHandle(ends[1]);
  return false;
}

}  // namespace

// One argument as the C runtime's parser (CommandLineToArgvW and the
// startup code of every C program) splits it again: quoted when it is
// empty or holds blanks or quotes; a quote is escaped with a backslash, and
// backslashes are doubled where they stand before a quote (also the closing
// one), and only there.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

ChildProcess::~ChildProcess() {
  if (process_ != -1 && !exited_) {
    Kill();
    Wait(std::chrono::seconds(10));
  }
  CloseKept(in_);
  CloseKept(out_);
  CloseKept(err_);
  CloseKept(process_);
}

bool ChildProcess::Start(const ChildOptions& options) {
  // Users and file-creation masks are POSIX's: a test that needs them is
  // Linux-only, and must not pass here by silently running as this user.
  if (options.uid >= 0 || options.umask >= 0) return false;
  HANDLE inPipe[2], outPipe[2], errPipe[2];
  if (!MakePipe(inPipe, 0)) return false;
  if (!MakePipe(outPipe, 1)) {
    CloseHandle(inPipe[0]);
    CloseHandle(inPipe[1]);
    return false;
  }
  if (!MakePipe(errPipe, 1)) {
    for (HANDLE h : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) CloseHandle(h);
    return false;
  }
  const std::wstring executable = platform::Utf8ToWide(options.executable.empty() ? SelfPath() : options.executable);
  std::wstring commandLine = QuotedArgument(executable);
  for (const std::string& argument : options.arguments) {
    commandLine += L" " + QuotedArgument(platform::Utf8ToWide(argument));
  }
  std::vector<std::string> added{PrefixEnvironment()};
  added.insert(added.end(), options.environment.begin(), options.environment.end());
  std::wstring environment = EnvironmentBlock(added);

  const HANDLE childEnds[3] = {inPipe[0], outPipe[1], errPipe[1]};
  InheritedHandles inherited(childEnds);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inPipe[0];
  startup.StartupInfo.hStdOutput = outPipe[1];
  startup.StartupInfo.hStdError = errPipe[1];
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line: it gets a copy it owns.
  const bool started =
      inherited.ready() && CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                          environment.data(), nullptr, &startup.StartupInfo, &info);
  // The child's ends are its own now: with ours closed, its exit ends the
  // pipes for our reads.
  for (HANDLE h : childEnds) CloseHandle(h);
  if (!started) {
    for (HANDLE h : {inPipe[1], outPipe[0], errPipe[0]}) CloseHandle(h);
    return false;
  }
  CloseHandle(info.hThread);
  pid_ = static_cast<int>(info.dwProcessId);
  process_ = Kept(info.hProcess);
  in_ = Kept(inPipe[1]);
  out_ = Kept(outPipe[0]);
  err_ = Kept(errPipe[0]);
  return true;
}

bool ChildProcess::ReadOutput(Clock::time_point end) { return ReadSome(out_, pending_, end); }

bool ChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  return in_ != -1 && WriteFile(Handle(in_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

void ChildProcess::Kill() {
  if (process_ != -1 && !exited_) TerminateProcess(Handle(process_), 128 + 9);
}

int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (process_ == -1) return -1;
  if (exited_) return status_;
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (WaitForSingleObject(Handle(process_), 2) == WAIT_OBJECT_0) {
      DWORD code = 0;
      exited_ = true;
      status_ = GetExitCodeProcess(Handle(process_), &code) ? static_cast<int>(code) : -1;
      return status_;
    }
    if (Clock::now() >= end) {
      TerminateProcess(Handle(process_), 128 + 9);
      WaitForSingleObject(Handle(process_), INFINITE);
      exited_ = true;
      status_ = -1;
      return -1;
    }
    // Drain the pipes meanwhile, so that a chatty child never blocks.
    ReadSome(out_, pending_, Clock::now());
    ReadSome(err_, errText_, Clock::now());
  }
}

std::string ChildProcess::RestOfOutput() {
  while (ReadSome(out_, pending_, Clock::now() + std::chrono::milliseconds(50))) {
    if (exited_ && pending_.size() > (1u << 24)) break;
    DWORD available = 0;
    if (!PeekNamedPipe(Handle(out_), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
  }
  std::string rest = WithoutCarriageReturns(pending_);
  pending_.clear();
  return rest;
}

std::string ChildProcess::ErrorOutput() {
  for (;;) {
    const size_t before = errText_.size();
    if (!ReadSome(err_, errText_, Clock::now() + std::chrono::milliseconds(50)) || errText_.size() == before) break;
  }
  return WithoutCarriageReturns(errText_);
}

}  // namespace shmtest
