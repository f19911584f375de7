// The log writer on Linux's own mechanisms: a file at the process's size
// limit, what another user could plant under the day's name or the log
// folder's (links, FIFOs), which the writer, run as root, must not follow,
// a folder it cannot write (errno in the report), and the clean-up at a
// forked process's exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "log/LogTestSupport.h"
#include "log/LogUtility.h"
#include "platform/Text.h"
#include "util/FormatText.h"
#include "util/Paths.h"

namespace {

using logtest::Line;
using logtest::LogWriter;
using logtest::WriterHarness;

const std::string kDay = "2017-06-01";

class LogFileLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::SetNow(2017, 6, 1, 14, 3, 7, 45);
    h.writer().SetClockForTest(&logtest::FixedNow);
  }
  WriterHarness h;
};

size_t CountReports(const vrtest::DebugCapture& debug, const std::wstring& report) {
  size_t n = 0;
  for (const std::wstring& r : debug.Reports()) n += r.find(report) != std::wstring::npos ? 1 : 0;
  return n;
}

TEST_F(LogFileLinux, FailedWriteDropsTheRestOfTheDateUntilTheDateChanges) {
  // The day's file has reached the process's file size limit: every
  // append to it fails (EFBIG), while the next day's small file is written.
  constexpr rlim_t kLimit = 4096;
  std::filesystem::create_directories(h.LogFolder());
  std::ofstream(h.LogPath(kDay), std::ios::binary) << std::string(kLimit, 'x');
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit capped = old;
  capped.rlim_cur = kLimit;
  void (*oldSignal)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
  ASSERT_TRUE(h.writer().Init());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.writer().WriteLog(L"S", 1, L"lost", LOG_ERROR));
  logtest::SetNow(2017, 6, 2, 0, 0, 1, 0);
  EXPECT_TRUE(h.writer().WriteLog(L"S", 2, L"kept", LOG_ERROR));
  h.writer().Uninit();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(h.ReadLog(kDay), std::string(kLimit, 'x'));
  EXPECT_EQ(h.LogLines("2017-06-02"),
            (std::vector<std::string>{"2017-06-02", Line("00-00-01-000", "S", 2, platform::CurrentThreadId(), "Error", "kept")}));
}

// The writer runs as root: whatever holds the day's name, or the log
// folder's, it appends to no file but a regular one in the log folder
// itself. A link is refused (the line's date gets one report and no
// lines) and what it points at stays as it was; the next day is written.
TEST_F(LogFileLinux, ThePlantedDayFileIsNotOpenedThroughALinkOrWaitedOn) {
  struct Case {
    const char* name;
    bool linkedFolder;  // the module's log folder is a link, else the day's file
    bool fifo;          // a FIFO under the day's name
    int error;
  };
  const Case cases[] = {
      {"the day's file is a link to a file", false, false, 40},    // ELOOP
      {"the module's folder is a link to a folder", true, false, 40},
      {"the day's file is a FIFO", false, true, 22},               // EINVAL: not a regular file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterHarness harness;
    harness.writer().SetClockForTest(&logtest::FixedNow);
    logtest::SetNow(2017, 6, 1, 14, 3, 7, 45);
    const std::string victim = harness.dir().path() + "/victim";
    std::filesystem::create_directories(victim);
    harness.dir().Write("victim/" + kDay + ".log", "precious\n");
    std::filesystem::create_directories(harness.dir().path() + "/Log");
    if (c.linkedFolder) {
      std::filesystem::create_symlink(victim, harness.LogFolder());
    } else {
      std::filesystem::create_directories(harness.LogFolder());
      if (c.fifo) {
        ASSERT_EQ(mkfifo(harness.LogPath(kDay).c_str(), 0666), 0);
      } else {
        std::filesystem::create_symlink(victim + "/" + kDay + ".log", harness.LogPath(kDay));
      }
    }
    vrtest::DebugCapture debug;
    ASSERT_TRUE(harness.writer().Init());
    EXPECT_TRUE(harness.writer().WriteLog(L"S", 1, L"secret", LOG_ERROR));
    logtest::SetNow(2017, 6, 2, 0, 0, 1, 0);
    EXPECT_TRUE(harness.writer().WriteLog(L"S", 2, L"next day", LOG_ERROR));
    harness.writer().Uninit();
    const std::wstring report = FormatText(LOG_FMT_CREATE_FILE, LOG_DEBUG_SOURCE, LOG_LINE_CREATE_FILE,
                                           platform::Utf8ToWide(harness.LogPath(kDay)).c_str(), c.error) + L"\r\n";
    EXPECT_EQ(CountReports(debug, report), 1u);
    std::ifstream in(victim + "/" + kDay + ".log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
    if (c.linkedFolder) {
      EXPECT_FALSE(std::filesystem::exists(victim + "/2017-06-02.log")) << "nothing is made through the link";
    } else {
      EXPECT_EQ(harness.LogLines("2017-06-02").size(), 2u);
    }
  }
}

// The expected reports name Linux's errno (ENOTDIR 20); Windows reports
// its own codes (267).
TEST_F(LogWriter, UnwritableLogFolderGivesOneReportPerDateAndNothingElseChanges) {
  h.dir().Write("Log", "a file where the log folder should be");
  vrtest::DebugCapture debug;
  ASSERT_TRUE(h.writer().Init());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.writer().WriteLog(L"S", 1, L"day one", LOG_ERROR));
  logtest::SetNow(2017, 6, 2, 8, 0, 0, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.writer().WriteLog(L"S", 2, L"day two", LOG_ERROR));
  h.writer().Uninit();
  const int notADirectory = 20;  // ENOTDIR
  for (const std::string& date : {kDay, std::string("2017-06-02")}) {
    std::wstring report = FormatText(LOG_FMT_CREATE_FILE, LOG_DEBUG_SOURCE, LOG_LINE_CREATE_FILE,
                                     platform::Utf8ToWide(h.LogPath(date)).c_str(), notADirectory) + L"\r\n";
    EXPECT_EQ(CountReports(debug, report), 1u) << date;
  }
  EXPECT_EQ(CountReports(debug, L"Failed to CreateFile"), 2u);
  // The writer itself carries on: a later start with a usable folder logs.
  std::filesystem::remove(h.dir().path() + "/Log");
  ASSERT_TRUE(h.writer().Init());
  EXPECT_TRUE(h.writer().WriteLog(L"S", 3, L"day two again", LOG_ERROR));
  h.writer().Uninit();
  EXPECT_EQ(h.LogLines("2017-06-02").size(), 2u);
}

// A death test whose child must be this process forked (not run again),
// which only Linux's death tests are.
//
// At process exit the facade's static clean-up finds the writer still
// initialised (the stop sequence never ran): its queue is written out and
// its thread ended before it is destroyed.
TEST(LogWriterExit, FacadeCleanUpAtExitDrainsAnInitialisedWriter) {
  // The child must write into this process's folder: forked, not re-run.
  // No other thread runs here (every earlier writer has ended).
  GTEST_FLAG_SET(death_test_style, "fast");
  vrtest::TempDir dir;
  const std::string file = dir.path() + "/Log/" + platform::WideToUtf8(GetCodeModuleFileName()) + "/" + kDay + ".log";
  EXPECT_EXIT(
      {
        CLogImpl* writer = CLogUtility::Instance().GetLogImpl();
        logtest::SetNow(2017, 6, 1, 9, 0, 0, 0);
        writer->SetModuleDirectoryForTest(dir.wpath() + L"/");
        writer->SetClockForTest(&logtest::FixedNow);
        if (!writer->Init()) std::_Exit(3);
        for (int i = 0; i < 2000; ++i) VRLog(L"S", 1, FormatText(L"n=%d", i), LOG_INFORMATION);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t lines = 0;
  for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  EXPECT_EQ(lines, 2001u);
  EXPECT_NE(text.find("  n=1999\r\n"), std::string::npos);
}


}  // namespace
