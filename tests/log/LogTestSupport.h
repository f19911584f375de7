// Helpers of the log writer tests: a writer rooted in a temporary folder, a
// clock the test sets, and reading the day files back.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "log/LogImpl.h"
#include "platform/Clock.h"

namespace logtest {

// A clock for records: SetNow fixes what every later WriteLog stamps.
void SetNow(int year, int month, int day, int hour, int minute, int second, int millisecond);
platform::LocalTime FixedNow();

// The text of etc/VRConfig.xml with a LogLevel and, unless absent, an
// IdleLogSize (before LogLevel when idleFirst).
std::string SettingsXml(const std::string& levels, const std::optional<std::string>& idle, bool idleFirst = false,
                        const std::string& root = "Config");

// A writer whose executable folder is a fresh temporary folder.
class WriterHarness {
 public:
  WriterHarness();
  ~WriterHarness();

  CLogImpl& writer() { return *writer_; }
  const vrtest::TempDir& dir() const { return dir_; }
  // The executable folder as the writer sees it (ends with '/').
  std::wstring moduleDirectory() const;

  void WriteSettings(const std::string& xml) const { dir_.Write("etc/VRConfig.xml", xml); }
  // The folder of the day files and the path of one of them.
  std::string LogFolder() const;
  std::string LogPath(const std::string& date) const;
  // Content of a day file; empty when it does not exist.
  std::string ReadLog(const std::string& date) const;
  // Lines of a day file without their CR LF.
  std::vector<std::string> LogLines(const std::string& date) const;

 private:
  vrtest::TempDir dir_;
  std::unique_ptr<CLogImpl> writer_;
};

// The writer's tests: a harness whose clock stands at 2017-06-01
// 14:03:07.045 until a test sets it.
class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNow(2017, 6, 1, 14, 3, 7, 45);
    h.writer().SetClockForTest(&FixedNow);
  }
  WriterHarness h;
};

// A line as the writer lays it out.
std::string Line(const std::string& time, const std::string& source, unsigned line, uint32_t tid,
                 const std::string& level, const std::string& message);

}  // namespace logtest
