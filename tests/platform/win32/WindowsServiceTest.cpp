// The Windows service host, the fault fence and the crash dump writer.
// Faults run in a child process (this test binary again, filtered to one
// disabled case, told what to do through the environment): a fence that
// does not hold must not take the whole test run with it. The service host
// runs HostProbe.exe under the service manager through sc.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/MinidumpReader.h"
#include "platform/CrashDump.h"
#include "platform/Fence.h"
#include "platform/OsTypes.h"
#include "platform/ServiceHost.h"
#include "platform/win32/ServiceStatus.h"

namespace {

using shmtest::QuotedArgument;

namespace fs = std::filesystem;

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kIntDivideByZero = 0xC0000094;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kStackOverflow = 0xC00000FD;
constexpr uint32_t kFatalAppExit = 0x40000015;

// ------------------------------------------------------- helpers

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vr-service-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::wstring SelfPath() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::wstring(buffer, n);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' printf ends lines with CR LF
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Ran {
  bool started = false;
  bool ended = false;  // false: it outlived the deadline and was ended
  DWORD exitCode = 0;
  std::string output;  // standard output and error
};

// Runs a command line with extra environment entries, its output in a
// file, and waits for its end. The deadline only guards a hang.
Ran RunProgram(const std::wstring& commandLine, const std::vector<std::wstring>& environment = {},
               DWORD deadlineMs = 180000) {
  Ran ran;
  TempFolder folder;
  const fs::path outputPath = folder.path() / "output.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return ran;

  std::wstring block;
  if (!environment.empty()) {
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) {
      block.append(p);
      block.push_back(L'\0');
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const std::wstring& entry : environment) {
      block.append(entry);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
  }

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));
  std::wstring mutableLine = commandLine;
  ran.started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               block.empty() ? nullptr : block.data(), nullptr, &startup, &process) != FALSE;
  CloseHandle(output);
  if (!ran.started) return ran;
  ran.ended = WaitForSingleObject(process.hProcess, deadlineMs) == WAIT_OBJECT_0;
  if (!ran.ended) {
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &ran.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ran.output = ReadWhole(outputPath);
  return ran;
}

// "key=value" lines of a child's output.
std::map<std::string, std::string> Facts(const std::string& output) {
  std::map<std::string, std::string> facts;
  for (const std::string& line : Lines(output)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ------------------------------------------------------- failing bodies

__attribute__((noinline)) int ReadInvalidAddress() {
  volatile uintptr_t address = 16;
  return *reinterpret_cast<volatile int*>(address);
}

__attribute__((noinline)) void WriteInvalidAddress() {
  volatile uintptr_t address = 24;
  *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) int DivideByZero() {
  volatile int zero = 0;
  volatile int value = 7;
  volatile int quotient = value / zero;  // stored, or the compiler drops it
  return quotient;
}

__attribute__((noinline)) void ExecuteIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the stack runs out first
  return Recurse(depth + 1) + frame[0];
}

// What the fault callback saw; plain data, written inside the handler.
struct Seen {
  int calls = 0;
  platform::FaultReport report;
  uint32_t callbackThread = 0;
  uint32_t recordCode = 0;
  uint64_t contextRip = 0;
  uint64_t parameterCount = 0;
  uint64_t parameter0 = 0;
  uint64_t parameter1 = 0;
  // The dump kind only: where and with what to write it.
  HANDLE dumpFile = INVALID_HANDLE_VALUE;
  platform::CrashDumpScratch* scratch = nullptr;
  int dumpWritten = -1;
  // The callback faults too, as a dump writer broken by the failure may.
  bool faultInside = false;
};

void Record(const platform::FaultReport& fault, void* arg) {
  Seen& seen = *static_cast<Seen*>(arg);
  ++seen.calls;
  seen.report = fault;
  seen.callbackThread = static_cast<uint32_t>(GetCurrentThreadId());
  const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(fault.machineContext);
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr && pointers->ContextRecord != nullptr) {
    seen.recordCode = pointers->ExceptionRecord->ExceptionCode;
    seen.contextRip = pointers->ContextRecord->Rip;
    seen.parameterCount = pointers->ExceptionRecord->NumberParameters;
    seen.parameter0 = pointers->ExceptionRecord->NumberParameters > 0 ? pointers->ExceptionRecord->ExceptionInformation[0] : 0;
    seen.parameter1 = pointers->ExceptionRecord->NumberParameters > 1 ? pointers->ExceptionRecord->ExceptionInformation[1] : 0;
  }
  if (seen.scratch != nullptr) seen.dumpWritten = platform::WriteMinidump(seen.dumpFile, fault, *seen.scratch) ? 1 : 0;
  if (seen.faultInside) ReadInvalidAddress();
}

struct ChildBody {
  std::string kind;
  bool reachedEnd = false;
  // For "nested": what the inner fence saw and answered.
  Seen inner;
  int innerReturned = -1;
};

void FaultingBody(void* arg) {
  auto& body = *static_cast<ChildBody*>(arg);
  const std::string& kind = body.kind;
  if (kind == "read" || kind == "dump" || kind == "faulting-callback") ReadInvalidAddress();
  if (kind == "write") WriteInvalidAddress();
  if (kind == "divide") DivideByZero();
  if (kind == "illegal") ExecuteIllegalInstruction();
  if (kind == "overflow") Recurse(0);
  if (kind == "nested") {
    // The inner fence takes the fault; the outer one never hears of it.
    ChildBody inner;
    inner.kind = "read";
    body.innerReturned = platform::RunFenced(&FaultingBody, &inner, &Record, &body.inner) ? 1 : 0;
    if (inner.reachedEnd) return;  // the inner body must not go on
  }
  body.reachedEnd = true;
}

void QuietBody(void* arg) { static_cast<ChildBody*>(arg)->reachedEnd = true; }

constexpr const char* kChildOk = "child-ok=1";

// The child's side: VRTEST_FENCE_KIND names the failure, VRTEST_FENCE_DIR
// the folder for a dump. Runs only when the parent asks for it.
TEST(DISABLED_WindowsFenceChild, Run) {
  const char* kindText = std::getenv("VRTEST_FENCE_KIND");
  const char* folder = std::getenv("VRTEST_FENCE_DIR");
  ASSERT_NE(kindText, nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string kind = kindText;

  if (kind == "unfenced") {
    // A fault on a thread that is not fenced keeps its default: the process
    // ends, even after a fenced thread has put the handler in place. No
    // error box or debugger: the parent waits for the end.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ChildBody quiet;
    std::thread fenced([&] { platform::RunFenced(&QuietBody, &quiet, &Record, nullptr); });
    fenced.join();
    std::thread plain([] { ReadInvalidAddress(); });
    plain.join();
    std::printf("%s\n", kChildOk);  // must never be reached
    return;
  }

  Seen seen;
  seen.faultInside = kind == "faulting-callback";
  platform::CrashDumpScratch scratch;
  if (kind == "dump") {
    ASSERT_TRUE(scratch.Valid());
    const std::wstring path = (fs::path(folder) / "fault.dmp").wstring();
    seen.dumpFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(seen.dumpFile, INVALID_HANDLE_VALUE);
    seen.scratch = &scratch;
  }
  ChildBody body;
  body.kind = kind;
  bool returned = true;
  uint32_t workerThread = 0;
  std::thread worker([&] {
    workerThread = static_cast<uint32_t>(GetCurrentThreadId());
    returned = platform::RunFenced(&FaultingBody, &body, &Record, &seen);
  });
  worker.join();
  if (seen.dumpFile != INVALID_HANDLE_VALUE) CloseHandle(seen.dumpFile);

  const Seen& facts = kind == "nested" ? body.inner : seen;
  std::printf("returned=%d\nreached-end=%d\ncalls=%d\n", returned ? 1 : 0, body.reachedEnd ? 1 : 0, seen.calls);
  std::printf("inner-returned=%d\ninner-calls=%d\n", body.innerReturned, body.inner.calls);
  std::printf("code=0x%x\nflags=0x%x\naddress=0x%llx\n", facts.report.exceptionCode, facts.report.exceptionFlags,
              static_cast<unsigned long long>(facts.report.address));
  std::printf("thread=%u\nreport-thread=%u\ncallback-thread=%u\n", workerThread, facts.report.threadId,
              facts.callbackThread);
  std::printf("record-code=0x%x\ncontext-rip=0x%llx\nparameters=%llu\nparameter0=%llu\nparameter1=0x%llx\n",
              facts.recordCode, static_cast<unsigned long long>(facts.contextRip),
              static_cast<unsigned long long>(facts.parameterCount), static_cast<unsigned long long>(facts.parameter0),
              static_cast<unsigned long long>(facts.parameter1));
  std::printf("dump-written=%d\n", seen.dumpWritten);

  // The process runs on, and the same thread may fence again: a new fenced
  // body runs to its end without a callback.
  ChildBody after;
  Seen afterSeen;
  bool afterReturned = false;
  std::thread next([&] {
    afterReturned = platform::RunFenced(&QuietBody, &after, &Record, &afterSeen);
    // Once more on the same thread after a fault of its own.
    ChildBody again;
    again.kind = kind == "nested" ? "read" : kind;
    platform::RunFenced(&FaultingBody, &again, &Record, &afterSeen);
  });
  next.join();
  std::printf("after-returned=%d\nafter-reached-end=%d\nafter-calls=%d\n", afterReturned ? 1 : 0,
              after.reachedEnd ? 1 : 0, afterSeen.calls);
  std::printf("%s\n", kChildOk);
  std::fflush(stdout);
}

// One run of the child for a kind of failure: its folder (a dump's), how it
// ended and the facts it printed. `finished`: it ended by itself, with code
// 0, having printed all it knows.
struct FenceChild {
  explicit FenceChild(const std::string& kind) {
    const std::wstring line = QuotedArgument(SelfPath()) +
                              L" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_WindowsFenceChild.Run";
    ran = RunProgram(line, {L"VRTEST_FENCE_KIND=" + std::wstring(kind.begin(), kind.end()),
                            L"VRTEST_FENCE_DIR=" + folder.path().wstring()});
    facts = Facts(ran.output);
    finished = ran.ended && ran.exitCode == 0 && facts.count("child-ok") == 1;
  }
  // A fact as a number (decimal or 0x hex); all ones when it is missing.
  uint64_t operator[](const std::string& key) const {
    auto it = facts.find(key);
    if (it == facts.end()) return ~uint64_t{0};
    return std::strtoull(it->second.c_str(), nullptr, 0);
  }

  TempFolder folder;
  Ran ran;
  std::map<std::string, std::string> facts;
  bool finished = false;
};

// ------------------------------------------------------- the fence

TEST(WindowsFence, ProcessorFaultsEndOnlyTheFencedCall) {
  const struct {
    const char* kind;
    uint32_t code;
    uint64_t address;  // 0: the program counter
  } cases[] = {
      {"read", kAccessViolation, 16},
      {"write", kAccessViolation, 24},
      {"divide", kIntDivideByZero, 0},
      {"illegal", kIllegalInstruction, 0},
      {"overflow", kStackOverflow, 0},
      // A fault inside the callback still ends only the fenced call.
      {"faulting-callback", kAccessViolation, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const FenceChild facts(c.kind);
    ASSERT_TRUE(facts.finished) << facts.ran.output;
    EXPECT_EQ(facts["returned"], 0u);
    EXPECT_EQ(facts["reached-end"], 0u);
    EXPECT_EQ(facts["calls"], 1u);
    EXPECT_EQ(facts["code"], c.code);
    EXPECT_EQ(facts["record-code"], c.code);
    EXPECT_EQ(facts["address"], c.address != 0 ? c.address : facts["context-rip"]);
    // The report names the failing thread, and the callback runs on it.
    EXPECT_EQ(facts["report-thread"], facts["thread"]);
    EXPECT_EQ(facts["callback-thread"], facts["thread"]);
    if (c.code == kAccessViolation) {
      EXPECT_EQ(facts["parameters"], 2u);
      EXPECT_EQ(facts["parameter0"], c.address == 24 ? 1u : 0u);  // 1: a write
    }
    EXPECT_EQ(facts["dump-written"], static_cast<uint64_t>(-1));
    // The process goes on: a quiet body returns, and a second fault on the
    // same thread is fenced as the first was.
    EXPECT_EQ(facts["after-returned"], 1u);
    EXPECT_EQ(facts["after-reached-end"], 1u);
    EXPECT_EQ(facts["after-calls"], 1u);
  }
}

TEST(WindowsFence, AnInnerFenceTakesItsFaultAndTheOuterGoesOn) {
  const FenceChild facts("nested");
  ASSERT_TRUE(facts.finished) << facts.ran.output;
  EXPECT_EQ(facts["inner-returned"], 0u);
  EXPECT_EQ(facts["inner-calls"], 1u);
  EXPECT_EQ(facts["code"], kAccessViolation);
  EXPECT_EQ(facts["address"], 16u);
  EXPECT_EQ(facts["returned"], 1u);
  EXPECT_EQ(facts["reached-end"], 1u);
  EXPECT_EQ(facts["calls"], 0u);
}

TEST(WindowsFence, AFaultOutsideEveryFenceStillEndsTheProcess) {
  const FenceChild child("unfenced");
  ASSERT_TRUE(child.ran.ended) << child.ran.output;
  EXPECT_EQ(child.ran.exitCode, kAccessViolation) << child.ran.output;
  EXPECT_EQ(child.facts.count("child-ok"), 0u) << child.ran.output;
}

// g++ raises C++ exceptions, and Windows debug output, as structured
// exceptions too: the fence must let them pass to their own handlers.
TEST(WindowsFence, ExceptionsThatAreNotFaultsPassThrough) {
  struct Body {
    int caught = 0;
    bool reachedEnd = false;
  } body;
  Seen seen;
  const bool returned = platform::RunFenced(
      [](void* arg) {
        auto& b = *static_cast<Body*>(arg);
        for (int i = 0; i < 3; ++i) {
          try {
            throw std::runtime_error("caught inside");
          } catch (const std::runtime_error&) {
            ++b.caught;
          }
        }
        OutputDebugStringW(L"fenced body\n");
        b.reachedEnd = true;
      },
      &body, &Record, &seen);
  EXPECT_TRUE(returned);
  EXPECT_EQ(body.caught, 3);
  EXPECT_TRUE(body.reachedEnd);
  EXPECT_EQ(seen.calls, 0);
}

TEST(WindowsFence, ASoftwareFailureIsReportedAsAnAbortOfThisThread) {
  Seen seen;
  platform::ReportSoftwareFailure(&Record, &seen);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.report.exceptionCode, kFatalAppExit);
  EXPECT_EQ(seen.recordCode, kFatalAppExit);
  EXPECT_EQ(seen.report.exceptionFlags, 0u);
  EXPECT_EQ(seen.report.threadId, GetCurrentThreadId());
  EXPECT_EQ(seen.callbackThread, GetCurrentThreadId());
  // Frame 0 is ReportSoftwareFailure: the program counter lies in this
  // program's image, and the report's address is the context's.
  EXPECT_NE(seen.contextRip, 0u);
  EXPECT_EQ(seen.report.address, seen.contextRip);
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<const wchar_t*>(seen.contextRip), &module));
  EXPECT_EQ(module, GetModuleHandleW(nullptr));
}

// ------------------------------------------------------- the dump

// Reads a dump the system's writer made and checks what every dump of a
// failure must hold: a sound structure, the failure with its code on the
// failing thread (whose stack is in the dump), and this program among the
// modules. Gives the failure's context back for further checks.
void CheckDump(const fs::path& path, uint32_t code, uint32_t threadId, MDException& exception,
               MDContextAmd64& context) {
  vrtest::ParsedDump dump;
  ASSERT_TRUE(vrtest::ReadDumpFile(path.string(), dump));
  ASSERT_TRUE(dump.exception.has_value());
  exception = *dump.exception;
  const MDThread* failing = dump.Thread(exception.threadId);
  ASSERT_NE(failing, nullptr);
  context = dump.Context(exception.threadContext);
  for (const std::string& problem : vrtest::ProblemsOfASystemDump(dump)) ADD_FAILURE() << problem;
  EXPECT_EQ(exception.exceptionCode, code);
  EXPECT_EQ(exception.threadId, threadId);
  EXPECT_EQ(exception.exceptionAddress, context.rip);
  EXPECT_GE(context.rsp, failing->stack.startOfMemoryRange);
  EXPECT_LT(context.rsp, failing->stack.startOfMemoryRange + failing->stack.memory.dataSize);
  const std::string self = Lower(fs::path(SelfPath()).filename().string());
  const bool listed = std::any_of(dump.modules.begin(), dump.modules.end(), [&](const vrtest::DumpModule& m) {
    const std::string name = Lower(m.name);
    return name.size() >= self.size() && name.compare(name.size() - self.size(), self.size(), self) == 0;
  });
  EXPECT_TRUE(listed) << "no module named " << self;
}

TEST(WindowsCrashDump, AFencedFaultLeavesAMinidumpTheReaderAccepts) {
  const FenceChild facts("dump");
  ASSERT_TRUE(facts.finished) << facts.ran.output;
  EXPECT_EQ(facts["dump-written"], 1u);
  MDException exception{};
  MDContextAmd64 context{};
  CheckDump(facts.folder.path() / "fault.dmp", kAccessViolation, static_cast<uint32_t>(facts["thread"]), exception,
            context);
  EXPECT_EQ(context.rip, facts["context-rip"]);
  ASSERT_EQ(exception.numberParameters, 2u);
  EXPECT_EQ(exception.exceptionInformation[1], 16u);  // the address read
}

// What VRThreadImpl does for an exception caught at its boundary: the dump
// of the calling thread as it stands, no fault needed (so in this process).
TEST(WindowsCrashDump, ASoftwareFailureLeavesAMinidumpOfTheCallingThread) {
  TempFolder folder;
  const fs::path path = folder.path() / "software.dmp";
  platform::CrashDumpScratch scratch;
  ASSERT_TRUE(scratch.Valid());
  Seen seen;
  seen.scratch = &scratch;
  seen.dumpFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(seen.dumpFile, INVALID_HANDLE_VALUE);
  platform::ReportSoftwareFailure(&Record, &seen);
  CloseHandle(seen.dumpFile);
  EXPECT_EQ(seen.dumpWritten, 1);
  MDException exception{};
  MDContextAmd64 context{};
  CheckDump(path, kFatalAppExit, static_cast<uint32_t>(GetCurrentThreadId()), exception, context);
  EXPECT_EQ(context.rip, seen.contextRip);
}

TEST(WindowsCrashDump, NothingIsWrittenWithoutAFileOrScratch) {
  platform::CrashDumpScratch scratch;
  ASSERT_TRUE(scratch.Valid());
  platform::FaultReport fault;
  fault.threadId = platform::RawThreadId();
  EXPECT_FALSE(platform::WriteMinidump(platform::INVALID_FILE_HANDLE, fault, scratch));
  EXPECT_FALSE(platform::WriteMinidump(nullptr, fault, scratch));
}

// ------------------------------------------------------- the service host

// The manager counts states from 1 (stopped) to 7; each state is sent in
// the service's one status record (a failure is stopped with the service's
// own exit code), and the manager keeps no status text.
TEST(WindowsServiceHost, ReportsAreTheManagersStateNumbers) {
  const struct {
    platform::ServiceState state;
    DWORD current;
    DWORD win32ExitCode;
    DWORD serviceExitCode;
  } cases[] = {
      {platform::ServiceState::Starting, 2, 0, 0},
      {platform::ServiceState::Running, 4, 0, 0},
      {platform::ServiceState::Stopping, 3, 0, 0},
      {platform::ServiceState::Stopped, 1, 0, 0},
      // Stopped, sent with ERROR_SERVICE_SPECIFIC_ERROR and the code 2.
      {platform::ServiceState::Failed, 1, 1066, 2},
  };
  for (const auto& c : cases) {
    const SERVICE_STATUS status = platform::ServiceStatusFor(c.state);
    EXPECT_EQ(status.dwCurrentState, c.current);
    EXPECT_EQ(status.dwServiceType, 0x30u);
    EXPECT_EQ(status.dwControlsAccepted, 0x81u);
    EXPECT_EQ(status.dwWin32ExitCode, c.win32ExitCode);
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.serviceExitCode);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    EXPECT_EQ(status.dwWaitHint, 0u);
    // This process was not started by the manager: nobody listens.
    EXPECT_FALSE(platform::SendServiceReport({c.state, ""}));
    EXPECT_FALSE(platform::SendServiceReport({c.state, "VRDataServer running"}));
  }
  // A status text alone is not sent.
  EXPECT_FALSE(platform::SendServiceReport({std::nullopt, "3 clients"}));
}

std::wstring ProbePath() { return (fs::path(SelfPath()).parent_path() / "HostProbe.exe").wstring(); }

std::wstring ScPath() {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system, n) + L"\\sc.exe";
}

Ran Sc(const std::wstring& arguments) { return RunProgram(QuotedArgument(ScPath()) + L" " + arguments); }

// The STATE line of "sc query": "STATE : 4  RUNNING"; 0 when absent.
int QueriedState(const std::wstring& service) {
  for (const std::string& line : Lines(Sc(L"query " + service).output)) {
    std::istringstream in(line);
    std::string word, colon;
    int state = 0;
    if (in >> word >> colon >> state && word == "STATE" && colon == ":") return state;
  }
  return 0;
}

// Polls until the state is reached; false if it never is. The bound only
// guards a hang.
bool WaitForState(const std::wstring& service, int state) {
  for (int i = 0; i < 600; ++i) {
    if (QueriedState(service) == state) return true;
    Sleep(100);
  }
  return false;
}

bool WaitForLine(const fs::path& file, const std::string& line) {
  for (int i = 0; i < 600; ++i) {
    const std::vector<std::string> lines = Lines(ReadWhole(file));
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    Sleep(100);
  }
  return false;
}

// Deletes the service however the test ends.
class InstalledService {
 public:
  explicit InstalledService(std::wstring name) : name_(std::move(name)) {}
  ~InstalledService() {
    if (QueriedState(name_) == SERVICE_RUNNING) {
      Sc(L"stop " + name_);
      WaitForState(name_, SERVICE_STOPPED);
    }
    Sc(L"delete " + name_);
  }
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

 private:
  std::wstring name_;
};

TEST(WindowsServiceHost, TheManagerStartsAndStopsTheService) {
  ASSERT_TRUE(fs::exists(ProbePath()));
  TempFolder folder;
  const fs::path states = folder.path() / "states.txt";
  const std::wstring name = L"VRHostProbe" + std::to_wstring(GetCurrentProcessId());
  const std::wstring command = QuotedArgument(ProbePath()) + L" " + QuotedArgument(states.wstring()) + L" " + name;
  const Ran created = Sc(L"create " + name + L" binPath= " + QuotedArgument(command));
  ASSERT_EQ(created.exitCode, 0u) << created.output;
  InstalledService installed(name);

  Sc(L"start " + name);  // may answer START_PENDING: the state is polled
  ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING)) << ReadWhole(states);
  ASSERT_TRUE(WaitForLine(states, "service thread")) << ReadWhole(states);
  // The manager's question for the state changes nothing. (Sent through
  // the manager's interface: Wine's sc.exe has no "interrogate". Controls
  // of the service's own range would belong here too, but Wine's manager
  // does not pass them on.)
  {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_INTERROGATE);
    EXPECT_NE(service, nullptr);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  EXPECT_EQ(QueriedState(name), SERVICE_RUNNING);
  Sc(L"stop " + name);
  ASSERT_TRUE(WaitForState(name, SERVICE_STOPPED)) << ReadWhole(states);
  ASSERT_TRUE(WaitForLine(states, "dispatcher returned")) << ReadWhole(states);

  // One stop, handed on once; every report reached the manager, which then
  // held that state with the service's status record (stop and logon
  // changes accepted, exit code 0), in the order 4, 3, 1; the
  // dispatcher returned only after the service's main had ended.
  const std::vector<std::string> expected = {
      "prepared 1",
      "service thread",
      "report 4 ok; manager: state 4 controls 0x81 exit 0",
      "control stop",
      "report 3 ok; manager: state 3 controls 0x81 exit 0",
      "report 1 ok; manager: state 1 controls 0x81 exit 0",
      "dispatcher returned",
  };
  EXPECT_EQ(Lines(ReadWhole(states)), expected);
}

TEST(WindowsServiceHost, StartedByHandTheProcessEndsAtOnce) {
  ASSERT_TRUE(fs::exists(ProbePath()));
  TempFolder folder;
  const fs::path states = folder.path() / "states.txt";
  const Ran ran =
      RunProgram(QuotedArgument(ProbePath()) + L" " + QuotedArgument(states.wstring()) + L" VRHostProbeByHand");
  ASSERT_TRUE(ran.ended);
  EXPECT_EQ(ran.exitCode, 0u);
  const std::vector<std::string> expected = {"prepared 1", "dispatcher returned"};
  EXPECT_EQ(Lines(ReadWhole(states)), expected);
}

}  // namespace
