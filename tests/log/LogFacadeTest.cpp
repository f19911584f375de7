/*
 * Checks what the log answers before any Init: the shared writer refuses a call that the capturing
 * listener still records, and level numbers without a text of their own share one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/TestSupport.h"
#include "log/LogUtility.h"

namespace {

// Holds only while nothing run earlier in this process has left the shared writer initialised.
TEST(LogFacade, UninitialisedWriterWritesNothingAndAnswersFalse) {
  vrtest::LogCapture capture;
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  ASSERT_NE(log, nullptr);
  EXPECT_FALSE(log->IsInitialised());
  EXPECT_FALSE(log->WriteLog(L"Src\\Test", 12, L"before init", LOG_ERROR));
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);  // the listener sees the call anyway
  EXPECT_EQ(lines[0], (vrtest::LogLine{L"Src\\Test", 12, L"before init", LOG_ERROR}));
}

TEST(LogFacade, LevelTexts) {
  EXPECT_STREQ(LogLevelText(0), L"Information");
  EXPECT_STREQ(LogLevelText(1), L"Warning");
  EXPECT_STREQ(LogLevelText(2), L"Error");
  EXPECT_STREQ(LogLevelText(3), L"System Error");
  EXPECT_STREQ(LogLevelText(4), L"Unknown Error");
  EXPECT_STREQ(LogLevelText(15), L"Unknown Error");
}

}  // namespace
