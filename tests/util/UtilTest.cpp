/*
 * Clock text and new identifiers differ on every run, so they are matched by shape, while debug
 * reports are compared exactly.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/TestSupport.h"
#include "platform/Text.h"
#include "util/DebugOutput.h"
#include "util/DllLoader.h"
#include "util/GuidText.h"
#include "util/Timestamp.h"

namespace {

TEST(LocalTime, TextShapes) {
  std::wstring date, time;
  GetLocalDateAndTime(date, time);
  std::string d = platform::WideToUtf8(date), t = platform::WideToUtf8(time);
  EXPECT_TRUE(std::regex_match(d, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << d;
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{2}-\d{2}-\d{2}-\d{3})"))) << t;
  // This is a later reading of the clock than the date and time above, so its milliseconds may
  // differ and only its form is compared.
  std::string stamp = platform::WideToUtf8(GetLocalTimestamp());
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3})"))) << stamp;
}

TEST(Guid, ThirtyTwoUpperHexDigitsAndUnique) {
  std::string a = platform::WideToUtf8(NewGuidText()), b = platform::WideToUtf8(NewGuidText());
  // The match must cover the whole text, so braces, dashes or lowercase digits would fail.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{32}"))) << a;
  EXPECT_NE(a, b);
}

TEST(DebugChannel, OneReportWithCrLf) {
  vrtest::DebugCapture debug;
  // A null text makes no report, hence two reports from three calls.
  OutputDebugText(static_cast<const wchar_t*>(nullptr));
  OutputDebugText(L"hello");
  OutputDebugFormat(L"File:%s,Line:%u,Error:%s", L"f", 7u, L"e");
  auto r = debug.Reports();
  // Stops the test before a missing report is indexed.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], L"hello\r\n");
  EXPECT_EQ(r[1], L"File:f,Line:7,Error:e\r\n");
}

}  // namespace
