/*
 * Gives the log writer tests a writer rooted in a temporary folder, a settable clock, and the text
 * of settings and day files. SetNow stores a time that FixedNow hands back until the next SetNow.
 * The harness points its writer at the folder before a test can call Init, and LogPath, ReadLog
 * and LogLines look in that same folder.
 */
#include "LogTestSupport.h"

#include <fstream>
#include <sstream>

#include "platform/Text.h"
#include "util/Paths.h"

namespace logtest {
namespace {
// WriteLog asks the clock on its caller's thread, so gNow is copied in and out under this lock and
// is not seen half set.
std::mutex gNowLock;
platform::LocalTime gNow;
}  // namespace

void SetNow(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::lock_guard<std::mutex> guard(gNowLock);
  gNow = platform::LocalTime{year, month, day, hour, minute, second, millisecond};
}

platform::LocalTime FixedNow() {
  std::lock_guard<std::mutex> guard(gNowLock);
  return gNow;
}

std::string SettingsXml(const std::string& levels, const std::optional<std::string>& idle, bool idleFirst,
                        const std::string& root) {
  std::string levelElement = "    <LogLevel>" + levels + "</LogLevel>\n";
  std::string idleElement = idle ? "    <IdleLogSize>" + *idle + "</IdleLogSize>\n" : "";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">\n  <Log>\n" +
         (idleFirst ? idleElement + levelElement : levelElement + idleElement) + "  </Log>\n</" + root + ">\n";
}

WriterHarness::WriterHarness() : writer_(std::make_unique<CLogImpl>()) {
  writer_->SetModuleDirectoryForTest(moduleDirectory());
}

WriterHarness::~WriterHarness() {
  // The queue is written out while the folder still exists: writer_ goes in this body, dir_ only
  // after it.
  writer_->Uninit();
  writer_.reset();
}

std::wstring WriterHarness::moduleDirectory() const { return dir_.wpath() + L"/"; }

std::string WriterHarness::LogFolder() const {
  return dir_.path() + "/Log/" + platform::WideToUtf8(GetCodeModuleFileName());
}

std::string WriterHarness::LogPath(const std::string& date) const { return LogFolder() + "/" + date + ".log"; }

std::string WriterHarness::ReadLog(const std::string& date) const {
  std::ifstream in(LogPath(date), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> WriterHarness::LogLines(const std::string& date) const {
  std::vector<std::string> lines;
  std::string text = ReadLog(date);
  size_t start = 0;
  // "a\r\nb" gives "a" here and "b" as the tail; when the text ends in CR LF, start equals its
  // size and no empty last line is added.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));  // an unterminated tail shows up too
  return lines;
}

std::string Line(const std::string& time, const std::string& source, unsigned line, uint32_t tid,
                 const std::string& level, const std::string& message) {
  return time + "  " + source + "(" + std::to_string(line) + ")[TID:" + std::to_string(tid) + "]:  " + level + "  " +
         message;
}

}  // namespace logtest
