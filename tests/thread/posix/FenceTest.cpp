// The failure fence of VRThreadImpl: a body that faults or throws leaves one
// dump and one log line, its done event is set, and the process runs on.
// Each failure runs in a child process (this test binary again, with a
// filter): a broken fence must not take the whole test run with it, and the
// sanitizer build needs its own signal options there. Linux only: the
// fence's own mechanisms (signals, mmap protection, pthreads).
#include <gtest/gtest.h>

// Only to provoke a bus error (a read past the end of a mapped file) and
// to start a worker with the fault signals blocked.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/MinidumpReader.h"
#include "common/TestSupport.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "thread/DumpTestSupport.h"
#include "thread/VRThreadImpl.h"

namespace {

// ------------------------------------------------------- failing bodies

__attribute__((noinline)) int ReadInvalidAddress() {
  volatile uintptr_t address = 16;
  return *reinterpret_cast<volatile int*>(address);
}

// The sanitizer would stop a division by zero before the processor does.
__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero() {
  volatile int zero = 0;
  volatile int value = 7;
  volatile int quotient = value / zero;  // stored, or the compiler drops it
  return quotient;
}

__attribute__((noinline)) void ExecuteIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) int TouchTruncatedMapping(const std::string& folder) {
  std::string path = folder + "/empty-mapped-file";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return -1;
  return *static_cast<volatile int*>(p);  // the file has no byte there
}

// Runs out of stack: the fault handler needs a stack of its own.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the stack runs out first
  return Recurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void ThrowFromBody() { throw std::runtime_error("fenced"); }

// Heap corruption as a stray write does it, so that the fault strikes inside
// free() while it holds its arena's lock. glibc's chunk layout: the size
// word sits just before the memory, its low bits are flags. The chunk is
// told it is 0x500 bytes long, so the chunk "after" it lies inside its own
// memory, where a free-looking chunk is made up whose list pointers lead to
// an unmapped address; free() merges with it and follows them.
__attribute__((noinline)) void CorruptAndFreeHeapChunk() {
  constexpr uint64_t kPrevInUse = 1;
  constexpr uint64_t kFlags = 7;
  char* memory = static_cast<char*>(std::malloc(0x800));
  if (memory == nullptr) return;
  // Through an integer the compiler cannot follow: it knows malloc's bounds.
  volatile uintptr_t address = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t chunk = address - 16;
  auto word = [](uintptr_t at) { return reinterpret_cast<volatile uint64_t*>(at); };
  *word(chunk + 8) = 0x500 | (*word(chunk + 8) & kFlags);  // keeps the arena flag
  const uintptr_t next = chunk + 0x500;
  *word(next + 8) = 0x100 | kPrevInUse;  // "next": 0x100 bytes, its predecessor in use
  *word(next + 16) = 0x10;               // its list pointers
  *word(next + 24) = 0x10;
  const uintptr_t afterNext = next + 0x100;
  *word(afterNext) = 0x100;     // the size "next" claims, as its successor repeats it
  *word(afterNext + 8) = 0x20;  // ... which says "next" is free
  std::free(memory);
  asm volatile("" ::: "memory");  // no tail call: this frame stays for the backtrace
}

struct ChildContext {
  std::string kind;
  std::string folder;
  std::atomic<bool> reachedEnd{false};
};

void FailingBody(void* arg) {
  auto* c = static_cast<ChildContext*>(arg);
  if (c->kind == "segv" || c->kind == "segv-blocked") ReadInvalidAddress();
  if (c->kind == "fpe") DivideByZero();
  if (c->kind == "ill") ExecuteIllegalInstruction();
  if (c->kind == "bus") TouchTruncatedMapping(c->folder);
  if (c->kind == "overflow") Recurse(0);
  if (c->kind == "throw") ThrowFromBody();
  if (c->kind == "heap") CorruptAndFreeHeapChunk();
  c->reachedEnd = true;
}

void QuietBody(void* arg) { static_cast<ChildContext*>(arg)->reachedEnd = true; }

constexpr const char* kChildOk = "FENCE-CHILD-OK";

// The child's side: VRTEST_FENCE_KIND names the failure, VRTEST_FENCE_DIR
// the folder that stands in for the disk. Runs only when asked for.
TEST(DISABLED_FenceChild, Run) {
  const char* kind = std::getenv("VRTEST_FENCE_KIND");
  const char* folder = std::getenv("VRTEST_FENCE_DIR");
  ASSERT_NE(kind, nullptr);
  ASSERT_NE(folder, nullptr);
  vrtest::DriveSeam seam({std::string(folder) + "/"});
  vrtest::LogCapture logs;
  ChildContext context;
  context.kind = kind;
  context.folder = folder;

  if (context.kind == "unfenced") {
    // A fault on a thread that is not fenced keeps its default action,
    // even after a fenced thread has put the handlers in place.
    VRThreadImpl fenced(&QuietBody, &context);
    ASSERT_TRUE(fenced.Start());
    ASSERT_TRUE(fenced.Stop());
    std::thread plain([] { ReadInvalidAddress(); });
    plain.join();
    std::printf("%s\n", kChildOk);  // must never be reached
    return;
  }

  if (context.kind == "heap") {
    // The failed thread may hold the heap's lock for good, so only the
    // done event, Stop and the dump are asked for, and the child ends
    // without the ordinary exit, which could meet that lock.
    VRThreadImpl thread(&FailingBody, &context);
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(vrtest::WaitFor([&] { return thread.DoneEvent()->IsSet(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(context.reachedEnd);
    EXPECT_EQ(vrtest::DumpNames(vrtest::DumpFolder(folder)).size(), 1u);
    if (!::testing::Test::HasFailure()) std::printf("%s\n", kChildOk);
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }

  if (context.kind == "segv-blocked") {
    // The worker inherits this mask; the fence must still see its fault.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
  }
  VRThreadImpl thread(&FailingBody, &context);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return thread.DoneEvent()->IsSet(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(thread.Stop());
  EXPECT_FALSE(context.reachedEnd);

  const std::wstring expected = L"ModName " + platform::Utf8ToWide(vrtest::ExecutableFileName()) + L" is exception";
  // The line follows the done event (it may need the heap, which a fault
  // can leave locked): wait for it.
  EXPECT_TRUE(vrtest::WaitFor([&] { return !logs.Lines().empty(); }, std::chrono::seconds(60)));
  std::vector<vrtest::LogLine> lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (vrtest::LogLine{L"Src\\Thread\\VRThreadImpl", 192, expected, 2}));
  EXPECT_EQ(vrtest::DumpNames(vrtest::DumpFolder(folder)).size(), 1u);

  // The process runs on: a new worker starts, runs and stops as usual, and
  // adds neither a log line nor a dump.
  ChildContext after;
  VRThreadImpl next(&QuietBody, &after);
  ASSERT_TRUE(next.Start());
  EXPECT_TRUE(next.Stop());
  EXPECT_TRUE(after.reachedEnd);
  EXPECT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(vrtest::DumpNames(vrtest::DumpFolder(folder)).size(), 1u);
  if (!::testing::Test::HasFailure()) std::printf("%s\n", kChildOk);
}

// ------------------------------------------------------- parent side

struct ChildResult {
  int status = -1;  // as system() reports it: 0 for a clean exit with code 0
  std::string output;
};

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ChildResult RunChild(const std::string& kind, const std::string& folder) {
  // No core files from the child that is meant to die; the sanitizer keeps
  // its own handlers for unfenced threads but lets ours in.
  // A child that hangs (a fence that blocks in its handler) is ended, and
  // fails, rather than hanging the test run.
  std::string command = "ulimit -c 0; VRTEST_FENCE_KIND=" + Quote(kind) + " VRTEST_FENCE_DIR=" + Quote(folder) +
                        " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allow_user_segv_handler=1:detect_leaks=0\" " +
                        "timeout -s KILL 240 " + Quote(platform::ExecutablePath()) +
                        " --gtest_also_run_disabled_tests --gtest_filter=DISABLED_FenceChild.Run 2>&1";
  ChildResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
  result.status = pclose(pipe);
  return result;
}

struct FailureCase {
  const char* kind;
  uint32_t signal;  // the exception code the dump must carry
};

const FailureCase kFailures[] = {
    {"segv", 11}, {"segv-blocked", 11}, {"fpe", 8}, {"ill", 4}, {"bus", 7}, {"overflow", 11},
    {"throw", 6},  // SIGABRT: what the exception would have ended the process with
};

// Runs the child role `kind` with its disks in `dir` and reads its dump: the
// child ends well, with exactly one dump that reads as a valid minidump
// carrying an exception stream. Fatal failures mark the test.
void RunChildForOneDump(const char* kind, const vrtest::TempDir& dir, vrtest::ParsedDump& d, std::string& path) {
  ChildResult child = RunChild(kind, dir.path());
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find(kChildOk), std::string::npos) << child.output;
  std::vector<std::string> dumps = vrtest::DumpNames(vrtest::DumpFolder(dir.path()));
  ASSERT_EQ(dumps.size(), 1u);
  path = vrtest::DumpFolder(dir.path()) + dumps[0];
  ASSERT_TRUE(vrtest::ReadDumpFile(path, d));
  ASSERT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
  ASSERT_TRUE(d.exception.has_value());
}

TEST(Fence, EachFailureLeavesOneDumpAndOneLogLineAndTheProcessRunsOn) {
  for (const FailureCase& f : kFailures) {
    SCOPED_TRACE(f.kind);
    vrtest::TempDir dir;
    vrtest::ParsedDump d;
    std::string path;
    RunChildForOneDump(f.kind, dir, d, path);
    if (HasFatalFailure()) return;
    EXPECT_EQ(+d.exception->exceptionCode, f.signal);
    if (std::string(f.kind).rfind("segv", 0) == 0) {
      EXPECT_EQ(+d.exception->exceptionAddress, 16u);
    }
    // The failing thread's registers and stack are there; the program
    // counter is in the executable, where the failing code is.
    MDContextAmd64 context = d.Context(d.exception->threadContext);
    EXPECT_EQ(context.contextFlags & MD_CONTEXT_AMD64_INTEGER, MD_CONTEXT_AMD64_INTEGER);
    if (std::string(f.kind) == "overflow") {
      // The stack pointer may be in the guard page already; the stack
      // above it is kept either way.
      EXPECT_GT(+d.threads.front().stack.memory.dataSize, 4096u);
    } else {
      EXPECT_TRUE(d.MemoryCovers(+context.rsp, 64));
    }
    ASSERT_FALSE(d.modules.empty());
    EXPECT_GE(+context.rip, d.modules[0].base);
    EXPECT_LT(+context.rip, d.modules[0].base + d.modules[0].size);
    EXPECT_EQ(+d.threads.front().threadId, +d.exception->threadId);
  }
}

TEST(Fence, AFaultOnAnUnfencedThreadKeepsTheDefaultAction) {
  vrtest::TempDir dir;
  ChildResult child = RunChild("unfenced", dir.path());
  EXPECT_NE(child.status, 0) << child.output;
  EXPECT_EQ(child.output.find(kChildOk), std::string::npos) << child.output;
  EXPECT_TRUE(vrtest::DumpNames(vrtest::DumpFolder(dir.path())).empty());
}

// The sanitizer's allocator replaces glibc's, whose chunk layout the heap
// case corrupts; there the corruption would be reported, not freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif
#else
constexpr bool kGlibcAllocator = true;
#endif

bool LldbInstalled() { return std::system("command -v lldb >/dev/null 2>&1") == 0; }

// Runs lldb on a dump with the test executable: the text of "thread list"
// and "bt", and lldb's exit status.
std::string LldbOnDump(const vrtest::TempDir& dir, const std::string& dump, int& status) {
  // lldb's output goes to a file: it can spin when a pipe closes early.
  const std::string out = dir.path() + "/lldb.txt";
  std::string command = "timeout 240 lldb --batch -o 'thread list' -o 'bt' --core " + Quote(dump) + " " +
                        Quote(platform::ExecutablePath()) + " >" + Quote(out) + " 2>&1 </dev/null";
  status = std::system(command.c_str());
  return vrtest::ReadFileBytes(out);
}

// A fault inside free(), with the heap's lock held by the failing thread:
// the handler must not need the heap. The dump is written, the done event
// set within the deadline, Stop returns, and a debugger opens the dump.
TEST(Fence, AFaultInsideTheAllocatorStillWritesTheDumpAndLetsStopReturn) {
  if (!kGlibcAllocator) GTEST_SKIP() << "the sanitizer's allocator is not the one this corrupts (Release build only)";
  vrtest::TempDir dir;
  vrtest::ParsedDump d;
  std::string path;
  RunChildForOneDump("heap", dir, d, path);
  if (HasFatalFailure()) return;
  EXPECT_EQ(+d.exception->exceptionCode, 11u);  // SIGSEGV
  if (!LldbInstalled()) GTEST_SKIP() << "lldb is not installed (scripts/test installs it): dump not opened in a debugger";
  int status = -1;
  std::string text = LldbOnDump(dir, path, status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("stop reason = signal SIGSEGV"), std::string::npos) << text;
  size_t frame0 = text.find("frame #0");
  ASSERT_NE(frame0, std::string::npos) << text;
  // free() has no frame of ours on top; below it the corrupting function and the body.
  size_t corrupt = text.find("CorruptAndFreeHeapChunk", frame0);
  EXPECT_NE(corrupt, std::string::npos) << text;
  EXPECT_NE(text.find("FailingBody", corrupt == std::string::npos ? frame0 : corrupt), std::string::npos) << text;
}

TEST(Fence, LldbShowsTheFaultingFunctionInTheDump) {
  if (!LldbInstalled()) GTEST_SKIP() << "lldb is not installed (scripts/test installs it): dump not checked in a debugger";
  struct {
    const char* kind;
    const char* stopReason;
    const char* function;
  } cases[] = {
      {"segv", "stop reason = signal SIGSEGV", "ReadInvalidAddress"},
      {"fpe", "stop reason = signal SIGFPE", "DivideByZero"},
      {"ill", "stop reason = signal SIGILL", "ExecuteIllegalInstruction"},
      {"bus", "stop reason = signal SIGBUS", "TouchTruncatedMapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    vrtest::TempDir dir;
    ChildResult child = RunChild(c.kind, dir.path());
    ASSERT_EQ(child.status, 0) << child.output;
    std::vector<std::string> dumps = vrtest::DumpNames(vrtest::DumpFolder(dir.path()));
    ASSERT_EQ(dumps.size(), 1u);
    int status = -1;
    std::string text = LldbOnDump(dir, vrtest::DumpFolder(dir.path()) + dumps[0], status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(c.stopReason), std::string::npos) << text;
    // The failing thread's backtrace: the faulting function, then the body
    // that called it.
    size_t frame0 = text.find("frame #0");
    ASSERT_NE(frame0, std::string::npos) << text;
    size_t fault = text.find(c.function, frame0);
    EXPECT_NE(fault, std::string::npos) << text;
    EXPECT_NE(text.find("FailingBody", fault == std::string::npos ? frame0 : fault), std::string::npos) << text;
  }
}

}  // namespace
