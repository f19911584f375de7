// Log retention: which daily files the writer deletes at start and at a
// change of date, by KeepDays of etc/VRConfig.xml, over a folder that also
// holds files that are not log dates, a link and a folder with date names,
// and a neighbouring folder. Left out under Wine: the folder holds a
// symbolic link, which Wine 8 cannot make (CreateSymbolicLinkW is not
// implemented); a real Windows must run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "log/LogRetention.h"
#include "log/LogSettings.h"
#include "log/LogTestSupport.h"

namespace fs = std::filesystem;

namespace {

using logtest::WriterHarness;

std::string Settings(const std::optional<std::string>& keepDays) {
  std::string xml = "<VRConfig><Log><LogLevel>0,1;1,1;2,1;3,1</LogLevel>";
  if (keepDays) xml += "<KeepDays>" + *keepDays + "</KeepDays>";
  return xml + "<IdleLogSize>10</IdleLogSize></Log></VRConfig>";
}

// Everything the log folder holds besides today's file, which always stays.
const std::set<std::string> kDated = {
    "2024-03-09.log",  // yesterday
    "2024-03-08.log",  // two days old
    "2024-02-09.log",  // 30 days old: kept with the default
    "2024-02-08.log",  // 31 days old
    "2023-01-01.log",
    "2024-03-11.log",  // tomorrow: a clock set back; kept
};
const std::set<std::string> kNotDates = {
    "notes.txt", "2023-01-01.log.bak", "2023-1-01.log", "2023-02-29.log", "2023-13-01.log", "x023-01-01.log",
};

class LogRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::SetNow(2024, 3, 10, 9, 0, 0, 0);
    h.writer().SetClockForTest(&logtest::FixedNow);
    folder = h.LogFolder();
    for (const std::string& name : kDated) h.dir().Write(Relative(name), "old lines\r\n");
    for (const std::string& name : kNotDates) h.dir().Write(Relative(name), "other\r\n");
    // A folder, and a link to a file elsewhere, both named as old dates.
    fs::create_directories(folder + "/2023-01-02.log");
    h.dir().Write("elsewhere/2023-01-03.log", "not ours\r\n");
    if (!fs::is_symlink(folder + "/2023-01-03.log")) {
      fs::create_symlink(h.dir().path() + "/elsewhere/2023-01-03.log", folder + "/2023-01-03.log");
    }
    // Another program's log folder beside ours.
    h.dir().Write("Log/Other/2023-01-01.log", "another program\r\n");
  }

  std::string Relative(const std::string& name) const {
    return folder.substr(h.dir().path().size() + 1) + "/" + name;
  }

  // The dated files of kDated still there.
  std::set<std::string> DatedLeft() const {
    std::set<std::string> left;
    for (const std::string& name : kDated) {
      if (fs::exists(folder + "/" + name)) left.insert(name);
    }
    return left;
  }

  void ExpectTheRestUntouched() const {
    for (const std::string& name : kNotDates) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(folder + "/2023-01-02.log"));
    EXPECT_TRUE(fs::is_symlink(folder + "/2023-01-03.log"));
    EXPECT_TRUE(fs::exists(h.dir().path() + "/elsewhere/2023-01-03.log"));
    EXPECT_TRUE(fs::exists(h.dir().path() + "/Log/Other/2023-01-01.log"));
    EXPECT_TRUE(fs::exists(folder + "/2024-03-10.log"));  // today's, written by this run
  }

  void WriteOneLine() {
    ASSERT_TRUE(h.writer().Init());
    ASSERT_TRUE(h.writer().WriteLog(L"Src\\Test", 1, L"a line", LOG_INFORMATION));
    h.writer().Uninit();
  }

  WriterHarness h;
  std::string folder;
};

TEST_F(LogRetention, AtStartKeepDaysChoosesWhichDatedFilesGo) {
  struct Case {
    const char* name;
    std::optional<std::string> keepDays;  // the setting's text; none: absent
    int32_t read;                         // what the settings hold
    std::set<std::string> deleted;
  };
  const Case cases[] = {
      {"absent: 30 days", std::nullopt, 30, {"2024-02-08.log", "2023-01-01.log"}},
      {"30", "30", 30, {"2024-02-08.log", "2023-01-01.log"}},
      {"1: yesterday stays", "1", 1, {"2024-03-08.log", "2024-02-09.log", "2024-02-08.log", "2023-01-01.log"}},
      {"31", " 31", 31, {"2023-01-01.log"}},
      {"0 keeps everything", "0", 0, {}},
      {"negative keeps everything", "-4", 0, {}},
      {"no number keeps everything", "many", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // every dated file back (the others were never touched)
    h.WriteSettings(Settings(c.keepDays));
    WriteOneLine();
    EXPECT_EQ(h.writer().Settings().keepDays, c.read);
    std::set<std::string> expectedLeft;
    for (const std::string& name : kDated) {
      if (c.deleted.count(name) == 0) expectedLeft.insert(name);
    }
    EXPECT_EQ(DatedLeft(), expectedLeft);
    ExpectTheRestUntouched();
  }
}

TEST_F(LogRetention, ChangeOfDateDeletesWhatHasBecomeTooOldAndALateRecordDeletesNothing) {
  h.WriteSettings(Settings("1"));
  ASSERT_TRUE(h.writer().Init());
  ASSERT_TRUE(h.writer().WriteLog(L"Src\\Test", 1, L"on the 10th", LOG_INFORMATION));
  ASSERT_TRUE(vrtest::WaitFor([&] { return !fs::exists(folder + "/2024-03-08.log"); }));
  EXPECT_TRUE(fs::exists(folder + "/2024-03-09.log"));

  // Midnight: the 9th is now two days old.
  logtest::SetNow(2024, 3, 11, 0, 0, 1, 0);
  ASSERT_TRUE(h.writer().WriteLog(L"Src\\Test", 2, L"on the 11th", LOG_INFORMATION));
  ASSERT_TRUE(vrtest::WaitFor([&] { return !fs::exists(folder + "/2024-03-09.log"); }));
  EXPECT_TRUE(fs::exists(folder + "/2024-03-10.log"));
  EXPECT_TRUE(fs::exists(folder + "/2024-03-11.log"));

  // A record stamped before midnight and written after it goes to its own
  // date's file and runs no retention: the retention has run for the 11th.
  h.dir().Write(Relative("2024-03-08.log"), "put back\r\n");
  logtest::SetNow(2024, 3, 10, 23, 59, 59, 999);
  ASSERT_TRUE(h.writer().WriteLog(L"Src\\Test", 3, L"late", LOG_INFORMATION));
  h.writer().Uninit();
  EXPECT_TRUE(fs::exists(folder + "/2024-03-08.log"));
  EXPECT_NE(h.ReadLog("2024-03-10").find("late"), std::string::npos);
}

}  // namespace
