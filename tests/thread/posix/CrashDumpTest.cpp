// The crash dump writer: where dumps go, how the folder is pruned, and what
// a dump holds. Dumps here are taken without a fault (the state of the
// calling thread, as for a caught exception), so they run in-process.
// Linux only: it checks the Linux writer's own parts (platform/posix/: CPU
// context, thread state from /proc); Windows' dumps are dbghelp's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/MinidumpReader.h"
#include "common/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Fence.h"
#include "platform/Module.h"
#include "platform/ProcessId.h"
#include "platform/SafeIo.h"
#include "platform/Text.h"
#include "platform/posix/CpuContext.h"
#include "platform/posix/ProcessFiles.h"
#include "thread/CrashDump.h"
#include "thread/DumpTestSupport.h"
#include "util/Directories.h"
#include "util/FormatText.h"

namespace {

using vrtest::DriveSeam;
using vrtest::DumpFolder;
using vrtest::DumpNames;
using vrtest::FileNames;

// ---------------------------------------------------------------- pruning

TEST(PruneDumps, Table) {
  // Year first and fixed width, so sorting these stamps as text sorts them by time: t0 < t1 < t2.
  // The first case writes t1 before t0 and still expects t0 to survive, so a dump's age comes from
  // its name and not from the file's own times.
  const std::string t0 = "2020-01-01 00-00-00-000";
  const std::string t1 = "2021-03-04 05-06-07-008";
  const std::string t2 = "2022-12-31 23-59-59-999";
  // The files in `before` are created in the folder, and `after` is the exact listing expected
  // once it is pruned. The vectors are compared position by position, so `after` has to be in byte
  // order: capitals come before '_', and '_' before small letters, as in PROG_, Prog_, prog_.
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
  } cases[] = {
      {"the oldest dump of a program survives",
       {"prog_" + t1 + ".dmp", "prog_" + t0 + ".dmp", "prog_" + t2 + ".dmp"},
       {"prog_" + t0 + ".dmp"}},
      {"names not of the form program_timestamp go",
       {"notes.dmp", "a_b_c.dmp", "prog_" + t0 + ".dmp"},
       {"prog_" + t0 + ".dmp"}},
      {"other extensions stay",
       {"prog_" + t0 + ".dmp", "prog_" + t1 + ".txt", "notes.log", "a_b_c.txt", "prog_" + t2 + ".dmp.bak"},
       {"a_b_c.txt", "notes.log", "prog_" + t0 + ".dmp", "prog_" + t1 + ".txt", "prog_" + t2 + ".dmp.bak"}},
      {"two programs are each kept once",
       {"prog1_" + t1 + ".dmp", "prog2_" + t0 + ".dmp", "prog1_" + t0 + ".dmp", "prog2_" + t2 + ".dmp"},
       {"prog1_" + t0 + ".dmp", "prog2_" + t0 + ".dmp"}},
      {"a program with '_' in its name keeps its oldest dump",
       {"my_app_" + t1 + ".dmp", "my_app_" + t0 + ".dmp", "my_app_notatime.dmp"},
       {"my_app_" + t0 + ".dmp"}},
      {"names are compared as they are on disk",
       {"Prog_" + t1 + ".dmp", "prog_" + t2 + ".dmp", "PROG_" + t0 + ".DMP"},
       {"PROG_" + t0 + ".DMP", "Prog_" + t1 + ".dmp", "prog_" + t2 + ".dmp"}},
      {"two pieces count as program and stamp whatever the stamp",
       {"prog_x.dmp", "prog_" + t0 + ".dmp", "_x.dmp", "prog_.dmp"},
       {"_x.dmp", "prog_" + t0 + ".dmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vrtest::TempDir dir;
    for (const std::string& name : c.before) dir.Write("dump/" + name, "x");
    dir.Write("dump/sub_" + t1 + ".dmp/inner_" + t0 + ".dmp", "x");  // a folder and what is in it stay
    PruneDumps(platform::Utf8ToWide(dir.path() + "/dump/"));
    // The subfolder is not named in `after`, because FileNames leaves folders out. That it
    // survived is shown by the next check, which lists the file inside it.
    EXPECT_EQ(FileNames(dir.path() + "/dump/"), c.after);
    EXPECT_EQ(FileNames(dir.path() + "/dump/sub_" + t1 + ".dmp"), std::vector<std::string>{"inner_" + t0 + ".dmp"});
  }
}

// The base name comes without its extension. Two pieces around a single '_' are accepted whatever
// the second one holds, unless it is empty. With more pieces the name must end in a full stamp:
// "my_app_2017-06-01 14-03-07-045" gives "my_app", while "a_b_c" is refused. An empty program
// name, as in "_x", is valid.
TEST(PruneDumps, ProgramNames) {
  struct {
    std::wstring base;
    bool valid;
    std::wstring program;
  } cases[] = {
      {L"ZIDoviviv_2017-06-01 14-03-07-045", true, L"ZIDoviviv"},
      {L"notes", false, L""},
      {L"a_b_c", false, L""},
      {L"my_app_2017-06-01 14-03-07-045", true, L"my_app"},
      {L"a_b_2017-06-01 14-03-07-04", false, L""},   // stamp one digit short
      {L"a_b_2017-06-01 14:03:07-045", false, L""},  // not the stamp's shape
      {L"prog_x", true, L"prog"},
      {L"_x", true, L""},
      {L"prog_", false, L""},
      {L"", false, L""},
  };
  for (const auto& c : cases) {
    // A marker that no case expects, so a call that returns true without setting the name fails,
    // even for "_x", where the expected name is empty. What a refused name leaves in `program` is
    // not checked.
    std::wstring program = L"unchanged";
    EXPECT_EQ(DumpProgramName(c.base, program), c.valid) << platform::WideToUtf8(c.base);
    if (c.valid) {
      EXPECT_EQ(program, c.program) << platform::WideToUtf8(c.base);
    }
  }
}

// ---------------------------------------------------------------- writing

struct Captured {
  uint32_t threadId = 0;
  uint64_t sp = 0;
  uint64_t pc = 0;
};

// Callback for ReportSoftwareFailure; `arg` must point to a Captured. It notes the thread and
// registers from the same report that the writer receives, so a test can compare the dump with
// them exactly.
void DumpHere(const platform::FaultReport& fault, void* arg) {
  auto* c = static_cast<Captured*>(arg);
  c->threadId = fault.threadId;
  platform::StackAndProgramCounter(fault.machineContext, c->sp, c->pc);
  WriteCrashDump(fault);
}

// The report is made to a local, so the callback has to run before ReportSoftwareFailure returns.
// No result of the writing comes back: a test finds out by looking into the dump folder.
Captured TakeDump() {
  Captured c;
  platform::ReportSoftwareFailure(&DumpHere, &c);
  return c;
}

// Built once, on first use. It is applied with regex_match, so the whole file name has to fit,
// with nothing before the program name or after ".dmp".
const std::regex& DumpNamePattern() {
  static const std::regex pattern(vrtest::ExecutableBaseName() + "_\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d-\\d{3}\\.dmp");
  return pattern;
}

TEST(WriteCrashDump, FirstDumpGoesToTheRoomiestDisk) {
  vrtest::TempDir dir;
  // A disk that does not exist has no free space and loses to the real one.
  DriveSeam seam({"/nonexistent-vr-disk/", dir.path() + "/"});
  TakeDump();
  std::vector<std::string> dumps = DumpNames(DumpFolder(dir.path()));
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0], DumpNamePattern())) << dumps[0];
  // The disk that lost must not have been created as a side effect of looking at it or of making
  // the dump folder.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-vr-disk"));
}

// The new dump bears today's stamp and the same program name as the one from 2000, so pruning
// removes the new one right after it is written. "notes.dmp" has no '_' and goes too; "notes.txt"
// has another extension and stays.
TEST(WriteCrashDump, ALaterDumpIsPrunedAndTheFirstRemains) {
  vrtest::TempDir dir;
  // Declared after the folder it points to, so it is destroyed first and the disk list is put back
  // while that folder object still exists.
  DriveSeam seam({dir.path() + "/"});
  const std::string first = vrtest::ExecutableBaseName() + "_2000-01-01 00-00-00-000.dmp";
  dir.Write("Morvanic/dump/" + first, "first");
  dir.Write("Morvanic/dump/notes.dmp", "stray");
  dir.Write("Morvanic/dump/notes.txt", "kept");
  TakeDump();
  // Compared by position, so the test program's name has to sort after "notes.txt".
  EXPECT_EQ(FileNames(DumpFolder(dir.path())), (std::vector<std::string>{"notes.txt", first}));
  EXPECT_EQ(vrtest::ReadFileBytes(DumpFolder(dir.path()) + first), "first");
}

TEST(WriteCrashDump, NoFolderNoDump) {
  vrtest::TempDir dir;
  DriveSeam seam({dir.path() + "/"});
  dir.Write("Morvanic", "a file where the folder belongs");
  vrtest::DebugCapture debug;
  TakeDump();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + "/Morvanic"));
  // CreateDirectoryPath's own report is the only trace.
  std::wstring expected = FormatText(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR,
                                     (dir.wpath() + L"/Morvanic").c_str(), 17u /* EEXIST */) + L"\r\n";
  // Equality with a list of one also means that neither the writer nor the pruning adds a report
  // of its own after the folder could not be made.
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{expected});
}

// Links planted where the dump folder, its parent, the dump file or a dump
// to prune would be: nothing outside the folder is created, cut or deleted.
TEST(WriteCrashDump, PlantedLinksLeadNowhere) {
  struct Case {
    const char* what;
    const char* link;          // below the disk, pointing at the outside folder
    const char* reportFolder;  // the folder named in the debug report
  } cases[] = {
      {"the company folder is a link", "Morvanic", "Morvanic"},
      {"the dump folder is a link", "Morvanic/dump", "Morvanic/dump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vrtest::TempDir disk, outside;
    outside.Write("victim.dmp", "keep");
    // Bait for the first case: with "Morvanic" leading here, a writer that followed the link would
    // use this "dump" folder and prune victim.dmp, whose name has no '_'. In the second case the
    // victim.dmp one level up plays that part.
    outside.Write("dump/victim.dmp", "keep");
    // For "Morvanic" the parent is the disk itself, which exists already, and nothing happens. For
    // "Morvanic/dump" this makes a real "Morvanic", so the refusal comes one level further down,
    // as reportFolder says.
    std::filesystem::create_directories(std::filesystem::path(disk.path() + "/" + c.link).parent_path());
    std::filesystem::create_directory_symlink(outside.path(), disk.path() + "/" + c.link);
    DriveSeam seam({disk.path() + "/"});
    vrtest::DebugCapture debug;
    TakeDump();
    EXPECT_EQ(FileNames(outside.path()), std::vector<std::string>{"victim.dmp"});
    EXPECT_EQ(FileNames(outside.path() + "/dump"), std::vector<std::string>{"victim.dmp"});
    EXPECT_EQ(vrtest::ReadFileBytes(outside.path() + "/victim.dmp"), "keep");
    // is_symlink looks at the link itself: the writer must not have replaced it with a folder of
    // its own.
    EXPECT_TRUE(std::filesystem::is_symlink(disk.path() + "/" + c.link));
    std::wstring expected = FormatText(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR,
                                       (disk.wpath() + L"/" + platform::Utf8ToWide(c.reportFolder)).c_str(),
                                       17u /* EEXIST */) + L"\r\n";
    EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{expected});
  }
}

TEST(WriteCrashDump, PlantedLinksInTheDumpFolder) {
  vrtest::TempDir disk, outside;
  DriveSeam seam({disk.path() + "/"});
  const std::string folder = DumpFolder(disk.path());
  outside.Write("victim.dmp", "keep");
  outside.Write(vrtest::ExecutableBaseName() + "_2000-01-01 00-00-00-000.dmp", "keep too");
  std::filesystem::create_directories(folder);
  // A link that pruning must delete (not a dump name) and one that sorts
  // after an older dump of the same program: the links go, their targets stay.
  std::filesystem::create_symlink(outside.path() + "/victim.dmp", folder + "notes.dmp");
  // Dated 2001, so it loses to the real file from 1999 below. Its target carries a valid dump name
  // as well, and would be missed if the deletion went through the link.
  std::filesystem::create_symlink(outside.path() + "/" + vrtest::ExecutableBaseName() + "_2000-01-01 00-00-00-000.dmp",
                                  folder + vrtest::ExecutableBaseName() + "_2001-01-01 00-00-00-000.dmp");
  const std::string oldest = vrtest::ExecutableBaseName() + "_1999-01-01 00-00-00-000.dmp";
  disk.Write("Morvanic/dump/" + oldest, "oldest");
  TakeDump();
  EXPECT_EQ(FileNames(folder), std::vector<std::string>{oldest});
  // symlink_status does not follow the link. A plain exists(path) would also say "gone" for a link
  // left behind with its target deleted.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + "notes.dmp")));
  EXPECT_EQ(vrtest::ReadFileBytes(outside.path() + "/victim.dmp"), "keep");
  EXPECT_EQ(vrtest::ReadFileBytes(outside.path() + "/" + vrtest::ExecutableBaseName() + "_2000-01-01 00-00-00-000.dmp"),
            "keep too");

  // Pruning a folder given by a path whose last component is a link
  // deletes nothing where the link points.
  vrtest::TempDir other;
  other.Write("a_b_c.dmp", "keep");
  std::filesystem::create_directory_symlink(other.path(), disk.path() + "/linked");
  // The trailing slash makes this the harder form: path resolution follows a link that has a slash
  // after it. "a_b_c.dmp" is a name that pruning deletes in an ordinary folder, so its survival
  // shows that the link was not followed.
  PruneDumps(disk.wpath() + L"/linked/");
  EXPECT_EQ(FileNames(other.path()), std::vector<std::string>{"a_b_c.dmp"});
}

TEST(WriteCrashDump, ANewDumpFileNeverReachesThroughALink) {
  vrtest::TempDir dir, outside;
  outside.Write("victim", "keep");
  std::filesystem::create_symlink(outside.path() + "/victim", dir.path() + "/to-file.dmp");
  // The target does not exist: an ordinary create through this link would make the file "missing"
  // in the outside folder.
  std::filesystem::create_symlink(outside.path() + "/missing", dir.path() + "/dangling.dmp");
  std::filesystem::create_directory(dir.path() + "/folder.dmp");
  platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  for (const char* name : {"to-file.dmp", "dangling.dmp", "folder.dmp"}) {
    platform::FileHandle fd = platform::CreateNewLockedFile(folder, name);
    EXPECT_EQ(fd, platform::INVALID_FILE_HANDLE) << name;
    platform::CloseFile(fd);
  }
  platform::CloseFile(folder);
  EXPECT_EQ(vrtest::ReadFileBytes(outside.path() + "/victim"), "keep");
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/missing"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/to-file.dmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/dangling.dmp"));
  // A folder opened through a link in its last component is refused.
  std::filesystem::create_directory_symlink(outside.path(), dir.path() + "/linked");
  EXPECT_EQ(platform::OpenFolder((dir.path() + "/linked").c_str()), platform::INVALID_FILE_HANDLE);
}

// A thread of the process that waits in the kernel, with its id.
class WaitingThread {
 public:
  // The id is published before the wait begins, so a nonzero id means that the thread runs, not
  // yet that it is blocked.
  WaitingThread() : thread_([this] {
      id_ = platform::CurrentThreadId();
      release_.Wait(platform::Event::kInfinite);
    }) {
    uint64_t sp = 0, pc = 0;
    // Waits for both: first the id, since 0 is no thread to ask about, then the kernel's word that
    // the thread is blocked. Without this the dump could catch it still running, with no stack
    // pointer to be had. The values read here are dropped; the test takes them from the dump.
    vrtest::WaitFor([&] { return id_ != 0 && platform::BlockedThreadState(id_, sp, pc); });
  }
  // The event must be set before the join, since the thread waits on it without a time limit.
  ~WaitingThread() {
    release_.Set();
    thread_.join();
  }
  uint32_t id() const { return id_; }

 private:
  platform::Event release_{true};
  // Atomic because the new thread writes it while the constructor polls it.
  std::atomic<uint32_t> id_{0};
  // Must stay the last member: members are initialised in the order of declaration, and the thread
  // uses release_ and id_ as soon as it starts.
  std::thread thread_;
};

TEST(WriteCrashDump, DumpHoldsWhatADebuggerNeeds) {
  vrtest::TempDir dir;
  DriveSeam seam({dir.path() + "/"});
  WaitingThread other;
  ASSERT_NE(other.id(), 0u);
  Captured c = TakeDump();
  std::vector<std::string> dumps = DumpNames(DumpFolder(dir.path()));
  ASSERT_EQ(dumps.size(), 1u);
  vrtest::ParsedDump d;
  ASSERT_TRUE(vrtest::ReadDumpFile(DumpFolder(dir.path()) + dumps[0], d));
  ASSERT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);

  // The failure: a software failure of this thread, with this thread's state.
  ASSERT_TRUE(d.exception.has_value());
  // The unary + makes a plain value of the field, so that the reference parameters of EXPECT_EQ
  // bind to a temporary and not to the field inside the dump structure.
  EXPECT_EQ(+d.exception->threadId, platform::CurrentThreadId());
  EXPECT_EQ(+d.exception->threadId, c.threadId);
  EXPECT_EQ(+d.exception->exceptionCode, 6u);  // SIGABRT
  // The failing thread has to come first in the list; it is not searched for by its id.
  ASSERT_EQ(+d.threads.front().threadId, c.threadId);
  MDContextAmd64 failing = d.Context(d.exception->threadContext);
  EXPECT_EQ(failing.contextFlags & MD_CONTEXT_AMD64_CONTROL, MD_CONTEXT_AMD64_CONTROL);
  EXPECT_EQ(failing.contextFlags & MD_CONTEXT_AMD64_INTEGER, MD_CONTEXT_AMD64_INTEGER);
  EXPECT_EQ(+failing.rsp, c.sp);
  EXPECT_EQ(+failing.rip, c.pc);
  // The range starts 128 bytes below the stack pointer, the red zone that x86-64 Linux code may
  // use without moving the pointer, and ends 3968 bytes above it.
  EXPECT_TRUE(d.MemoryCovers(c.sp - 128, 4096)) << "stack below and above the stack pointer";

  // The other thread: listed with the stack pointer the kernel gave, and
  // its stack in memory.
  const vrtest::DumpModule& exe = d.modules.front();
  const MDThread* waiting = d.Thread(other.id());
  ASSERT_NE(waiting, nullptr);
  MDContextAmd64 w = d.Context(waiting->threadContext);
  EXPECT_EQ(w.contextFlags & MD_CONTEXT_AMD64_CONTROL, MD_CONTEXT_AMD64_CONTROL);
  EXPECT_NE(+w.rsp, 0u);
  EXPECT_TRUE(d.MemoryCovers(+w.rsp, 256));

  // Modules: the executable first, by full path, with its build id (which
  // must be the bytes of the file's own note).
  EXPECT_EQ(exe.name, platform::ExecutablePath());
  EXPECT_GE(c.pc, exe.base);
  EXPECT_LT(c.pc, exe.base + exe.size);
  // Four bytes of signature, then a build id of at least 16 bytes. The id alone, from offset 4, is
  // looked for in the file below.
  ASSERT_GE(exe.cvRecord.size(), 4u + 16u);
  EXPECT_EQ(exe.cvRecord.substr(0, 4), "LEpB");
  std::string exeBytes = vrtest::ReadFileBytes(platform::ExecutablePath());
  EXPECT_NE(exeBytes.find(exe.cvRecord.substr(4)), std::string::npos) << "build id not found in the executable";
  bool libc = false;
  for (const vrtest::DumpModule& m : d.modules) {
    // An absolute path for each module, so a mapping that has no file behind it must not be listed
    // under a bracketed name.
    EXPECT_EQ(m.name.front(), '/') << m.name;
    libc = libc || (m.name.find("/libc.so") != std::string::npos && m.cvRecord.size() > 4);
  }
  EXPECT_TRUE(libc);

  ASSERT_TRUE(d.system.has_value());
  EXPECT_EQ(+d.system->processorArchitecture, MD_CPU_ARCHITECTURE_AMD64);
  EXPECT_EQ(+d.system->platformId, MD_OS_LINUX);
  EXPECT_GE(+d.system->numberOfProcessors, 1);
  EXPECT_EQ(d.csdVersion.rfind("Linux ", 0), 0u) << d.csdVersion;
  ASSERT_TRUE(d.misc.has_value());
  EXPECT_EQ(+d.misc->processId, platform::SelfProcessId());

  EXPECT_NE(d.Stream(MD_STREAM_LINUX_MAPS).find(platform::ExecutablePath()), std::string::npos);
  EXPECT_NE(d.Stream(MD_STREAM_LINUX_PROC_STATUS).find("Pid:"), std::string::npos);
  EXPECT_NE(d.Stream(MD_STREAM_LINUX_CMD_LINE).find(vrtest::ExecutableBaseName()), std::string::npos);
  // On 64-bit Linux an entry is a pair of 8-byte words, so a cut-off entry shows as a remainder.
  // An empty stream passes this check.
  EXPECT_EQ(d.Stream(MD_STREAM_LINUX_AUXV).size() % 16, 0u);
  // The stream must be absent from the dump altogether; an empty one would fail too.
  EXPECT_EQ(d.streams.count(0x47670007), 0u) << "the environment may hold secrets";
}

// Both writers are in this one process, so the lock has to belong to the opened file. A POSIX
// record lock belongs to the process and would let the second open through.
TEST(WriteCrashDump, SecondWriterOfTheSameNameWaitsItsTurn) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "/same.dmp";
  platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  platform::FileHandle first = platform::CreateNewLockedFile(folder, "same.dmp");
  ASSERT_NE(first, platform::INVALID_FILE_HANDLE);
  ASSERT_TRUE(platform::WriteFileAt(first, 0, "first writer", 12));
  EXPECT_EQ(platform::CreateNewLockedFile(folder, "same.dmp"), platform::INVALID_FILE_HANDLE);
  // So the file may be emptied only once the lock is held, not by the open itself.
  EXPECT_EQ(vrtest::ReadFileBytes(path), "first writer");  // not cut by the attempt
  platform::CloseFile(first);
  platform::FileHandle second = platform::CreateNewLockedFile(folder, "same.dmp");
  ASSERT_NE(second, platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(vrtest::ReadFileBytes(path), "");  // replaced once the first is done
  platform::CloseFile(second);
  // Exactly 0600: a dump holds process memory, and neither the group nor others may read it.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  platform::CloseFile(folder);
}

}  // namespace
