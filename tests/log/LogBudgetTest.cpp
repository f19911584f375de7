// The log budget: lines per second per source line and key and per source
// line, the summary of what was held back, and the writer's bounded queue
// and its end by a fault.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "log/LogBudget.h"
#include "log/LogUtility.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/Text.h"
#include "util/FormatText.h"

namespace {

constexpr const wchar_t* kSource = L"Src\\Budget";
constexpr const wchar_t* kOther = L"Src\\Other";
const std::string kDay = "2017-06-01";

struct Tally {
  uint32_t admitted = 0;
  uint32_t suppressed = 0;
  uint32_t firstSignals = 0;
};

// count lines of (source, line, key) at tick `now`.
Tally Feed(LogBudget& b, const wchar_t* source, unsigned line, uint64_t key, uint32_t count, uint32_t now,
         int level = LOG_INFORMATION) {
  Tally r;
  for (uint32_t i = 0; i < count; ++i) {
    bool first = false;
    if (b.Admit(source, line, key, level, now, &first)) {
      ++r.admitted;
    } else {
      ++r.suppressed;
    }
    r.firstSignals += first ? 1 : 0;
  }
  return r;
}

std::vector<LogBudget::Summary> Due(LogBudget& b, uint32_t now, bool all = false) {
  LogBudget::Summary out[LogBudget::MAX_SUMMARIES];
  uint32_t n = b.TakeDue(now, all, out);
  return std::vector<LogBudget::Summary>(out, out + n);
}

TEST(LogBudget, AFewLinesASecondAreAllWrittenAndNothingIsSummarised) {
  LogBudget b;
  // Five requests a second from each of three clients for ten seconds.
  for (uint32_t t = 0; t < 10000; t += 200) {
    for (uint64_t key = 1; key <= 3; ++key) EXPECT_TRUE(b.Admit(kSource, 70, key, 0, 5000 + t, nullptr));
  }
  EXPECT_EQ(b.NextDueIn(20000), LogBudget::NONE_DUE);
  EXPECT_TRUE(Due(b, 20000, true).empty());
  EXPECT_EQ(b.SuppressedTotal(), 0u);
}

TEST(LogBudget, PerKeyAndPerLineLimitsWithinOneSecond) {
  struct Case {
    const char* name;
    uint32_t keys;         // keys taking turns, one line each per turn
    uint32_t linesPerKey;
    uint32_t admitted;
  };
  const Case cases[] = {
      {"one key flooding", 1, 1000, LOG_BUDGET_PER_KEY},
      {"one key at its limit", 1, LOG_BUDGET_PER_KEY, LOG_BUDGET_PER_KEY},
      {"four keys at their limit", 4, LOG_BUDGET_PER_KEY, 4 * LOG_BUDGET_PER_KEY},
      {"ten keys flooding share the line's limit", 10, 50, LOG_BUDGET_PER_LINE},
      {"a thousand keys once each", 1000, 1, LOG_BUDGET_PER_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBudget b;
    Tally total;
    for (uint32_t i = 0; i < c.linesPerKey; ++i) {
      for (uint32_t k = 0; k < c.keys; ++k) {
        Tally r = Feed(b, kSource, 50, 0x7f0000001000ull + 0x40ull * k, 1, 100 + i);
        total.admitted += r.admitted;
        total.suppressed += r.suppressed;
        total.firstSignals += r.firstSignals;
      }
    }
    const uint32_t all = c.keys * c.linesPerKey;
    EXPECT_EQ(total.admitted, c.admitted);
    EXPECT_EQ(total.suppressed, all - c.admitted);
    EXPECT_EQ(total.firstSignals, all > c.admitted ? 1u : 0u);
    EXPECT_EQ(b.SuppressedTotal(), all - c.admitted);
    // Nothing is summarised before the second has ended...
    EXPECT_TRUE(Due(b, 100 + 999).empty());
    // ...then one line for the source line.
    std::vector<LogBudget::Summary> due = Due(b, 100 + LOG_BUDGET_WINDOW_MS);
    if (all == c.admitted) {
      EXPECT_TRUE(due.empty());
      continue;
    }
    ASSERT_EQ(due.size(), 1u);
    EXPECT_STREQ(due[0].source, kSource);
    EXPECT_EQ(due[0].line, 50u);
    EXPECT_EQ(due[0].count, all - c.admitted);
    EXPECT_TRUE(Due(b, 100 + 5 * LOG_BUDGET_WINDOW_MS).empty());  // taken once
  }
}

TEST(LogBudget, ANewSecondAdmitsAgainAndTheEndedOnesSummaryWaits) {
  LogBudget b;
  Tally first = Feed(b, kSource, 62, 7, 30, 1000, LOG_WARNING);
  EXPECT_EQ(first.admitted, 20u);
  EXPECT_EQ(b.NextDueIn(1000), LOG_BUDGET_WINDOW_MS);
  EXPECT_EQ(b.NextDueIn(1400), 600u);
  // The next second opens with the next line, before anyone took the
  // summary: that line is admitted and the summary is kept, not lost.
  Tally second = Feed(b, kSource, 62, 7, 25, 2000, LOG_WARNING);
  EXPECT_EQ(second.admitted, 20u);
  EXPECT_EQ(second.firstSignals, 1u);
  EXPECT_EQ(b.NextDueIn(2000), 0u);
  std::vector<LogBudget::Summary> due = Due(b, 2000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 10u);
  EXPECT_EQ(due[0].level, LOG_WARNING);
  due = Due(b, 3000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 5u);
  // Ticks wrap after 49.7 days: the window is measured by difference.
  Tally wrapped = Feed(b, kSource, 62, 7, 21, 0xFFFFFF00u);
  EXPECT_EQ(wrapped.admitted, 20u);
  EXPECT_EQ(b.NextDueIn(0xFFFFFF00u + 100), LOG_BUDGET_WINDOW_MS - 100);
  EXPECT_EQ(Due(b, 0xFFFFFF00u + LOG_BUDGET_WINDOW_MS).size(), 1u);
}

TEST(LogBudget, SourceLinesAreCountedApartAndKnownByTheirText) {
  LogBudget b;
  EXPECT_EQ(Feed(b, kSource, 70, 1, 30, 0).admitted, 20u);
  EXPECT_EQ(Feed(b, kSource, 82, 1, 30, 0).admitted, 20u);
  EXPECT_EQ(Feed(b, kOther, 70, 1, 30, 0).admitted, 20u);
  // The same text at another address is the same source.
  const std::wstring copy(kSource);
  EXPECT_EQ(Feed(b, copy.c_str(), 70, 1, 5, 0).admitted, 0u);
  std::vector<LogBudget::Summary> due = Due(b, 0, true);  // at the stop: all of them
  ASSERT_EQ(due.size(), 3u);
  uint32_t sum = 0;
  for (const auto& s : due) sum += s.count;
  EXPECT_EQ(sum, 10u + 10u + 10u + 5u);
}

TEST(LogBudget, MoreSourceLinesThanTrackedShareOneEntryAndStayBounded) {
  LogBudget b;
  const uint32_t lines = LOG_BUDGET_LINES + 50;
  uint32_t admitted = 0;
  for (uint32_t l = 0; l < lines; ++l) admitted += Feed(b, kSource, 1000 + l, 1, 30, 0).admitted;
  // The tracked ones get 20 each; the 50 beyond share one entry of 20 per key.
  EXPECT_EQ(admitted, LOG_BUDGET_LINES * LOG_BUDGET_PER_KEY + LOG_BUDGET_PER_KEY);
  std::vector<LogBudget::Summary> due = Due(b, LOG_BUDGET_WINDOW_MS);
  ASSERT_EQ(due.size(), LOG_BUDGET_LINES + 1);
  EXPECT_EQ(due.back().line, 1000u + LOG_BUDGET_LINES);  // named after its first line
  EXPECT_EQ(due.back().count, 50u * 30u - LOG_BUDGET_PER_KEY);
}

// --- through the writer ------------------------------------------------------

std::atomic<uint32_t> gTick{0};
uint32_t TestTick() { return gTick.load(); }

class BudgetedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::SetNow(2017, 6, 1, 14, 3, 7, 45);
    h.writer().SetClockForTest(&logtest::FixedNow);
    gTick.store(50000);
    platform::SetTickSourceForTest(&TestTick);
    // These tests are about the budgets per source line: the one all lines
    // share (tested below) is opened wide.
    h.writer().SetSharedBudgetForTest(UINT32_MAX, UINT32_MAX);
  }
  void TearDown() override { platform::SetTickSourceForTest(nullptr); }

  size_t CountLines(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : h.LogLines(kDay)) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  logtest::WriterHarness h;
};

TEST_F(BudgetedWriter, SummaryIsWrittenAfterTheSecondEvenWhenNoFurtherLineComes) {
  vrtest::LogCapture capture;
  ASSERT_TRUE(h.writer().Init());
  uint32_t written = 0;
  for (int i = 0; i < 200; ++i) {
    if (h.writer().AdmitBudgeted(kSource, 50, 0xABC, LOG_INFORMATION)) {
      written += h.writer().WriteLog(kSource, 50, FormatText(L"frame %d", i), LOG_INFORMATION) ? 1 : 0;
    }
  }
  EXPECT_EQ(written, LOG_BUDGET_PER_KEY);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines("Src\\Budget(50)") == LOG_BUDGET_PER_KEY; }));
  EXPECT_EQ(h.writer().Counters().linesSuppressed, 180u);
  // The second ends; nobody logs any more.
  gTick.store(50000 + LOG_BUDGET_WINDOW_MS);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines("  180 similar lines suppressed") == 1; }));
  EXPECT_EQ(capture.Count(kSource, 50), LOG_BUDGET_PER_KEY + 1);
  EXPECT_EQ(capture.Lines().back(), (vrtest::LogLine{kSource, 50, L"180 similar lines suppressed", LOG_INFORMATION}));
  std::vector<std::string> lines = h.LogLines(kDay);
  ASSERT_EQ(lines.size(), 1u + LOG_BUDGET_PER_KEY + 1u);
  // The writer thread wrote it: its thread id, not the caller's.
  EXPECT_TRUE(lines.back().starts_with("14-03-07-045  Src\\Budget(50)[TID:")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with("]:  Information  180 similar lines suppressed")) << lines.back();
  // Exactly once.
  h.writer().Uninit();
  EXPECT_EQ(CountLines("similar lines suppressed"), 1u);
}

TEST_F(BudgetedWriter, WhatIsHeldBackAtTheStopIsSummarisedBeforeTheWriterEnds) {
  ASSERT_TRUE(h.writer().Init());
  for (int i = 0; i < 150; ++i) {
    for (uint64_t key = 1; key <= 3; ++key) {
      if (h.writer().AdmitBudgeted(kOther, 228, key, LOG_INFORMATION)) h.writer().WriteLog(kOther, 228, L"ctrl", LOG_INFORMATION);
    }
  }
  h.writer().Uninit();
  EXPECT_EQ(CountLines("Src\\Other(228)"), 3u * LOG_BUDGET_PER_KEY + 1u);
  EXPECT_EQ(CountLines("  390 similar lines suppressed"), 1u);
}

TEST(LogBudgetFacade, CallSitesThroughTheFacadeAreBudgetedWhetherOrNotTheWriterRuns) {
  vrtest::LogCapture capture;
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  ASSERT_NE(log, nullptr);
  log->ClearBudgetForTest();
  log->SetSharedBudgetForTest(UINT32_MAX, UINT32_MAX);
  const uint64_t before = GetLogCounters().linesSuppressed;
  uint32_t admitted = 0;
  for (int i = 0; i < 30; ++i) {
    VRLogBudgeted(L"Src\\FacadeBudget", 9, 1, L"budgeted", LOG_ERROR);
    if (VRLogBudgetAdmits(L"Src\\FacadeBudget", 10, 1, LOG_ERROR)) {
      ++admitted;
      VRLog(L"Src\\FacadeBudget", 10, L"checked first", LOG_ERROR);
    }
  }
  EXPECT_EQ(capture.Count(L"Src\\FacadeBudget", 9), LOG_BUDGET_PER_KEY);
  EXPECT_EQ(capture.Count(L"Src\\FacadeBudget", 10), LOG_BUDGET_PER_KEY);
  EXPECT_EQ(admitted, LOG_BUDGET_PER_KEY);
  EXPECT_EQ(GetLogCounters().linesSuppressed - before, 20u);
  log->SetSharedBudgetForTest(LOG_BUDGET_SHARED_PER_SECOND, LOG_BUDGET_SHARED_PER_DAY);
  log->ClearBudgetForTest();
}

TEST(LogBudgetFacade, TheSharedBudgetHoldsEveryBudgetedLineOfTheProcess) {
  vrtest::LogCapture capture;
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  ASSERT_NE(log, nullptr);
  log->ClearBudgetForTest();
  // Five source lines with four keys each, all far within their own
  // budgets: together they get the shared 20.
  uint32_t admitted = 0;
  for (unsigned line = 1; line <= 5; ++line) {
    for (uint64_t key = 1; key <= 4; ++key) {
      for (int i = 0; i < 3; ++i) {
        if (!VRLogBudgetAdmits(L"Src\\Shared", line, key, LOG_ERROR)) continue;
        ++admitted;
        VRLog(L"Src\\Shared", line, L"peer", LOG_ERROR);
      }
    }
  }
  EXPECT_EQ(admitted, LOG_BUDGET_SHARED_PER_SECOND);
  size_t seen = 0;
  for (unsigned line = 1; line <= 5; ++line) seen += capture.Count(L"Src\\Shared", line);
  EXPECT_EQ(seen, LOG_BUDGET_SHARED_PER_SECOND);
  log->ClearBudgetForTest();
}

// --- the budget every peer-caused line shares ---------------------------------

constexpr uint32_t kDay1 = 20170601;
constexpr uint32_t kDay2 = 20170602;

uint32_t FeedShared(LogSharedBudget& b, uint32_t count, uint32_t now, uint32_t day, uint32_t* signals = nullptr) {
  uint32_t admitted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    bool first = false;
    admitted += b.Admit(now, day, &first) ? 1 : 0;
    if (signals != nullptr) *signals += first ? 1 : 0;
  }
  return admitted;
}

TEST(LogSharedBudget, TwentyASecondTheRestSummarisedOnceTheSecondHasEnded) {
  struct Case {
    const char* name;
    uint32_t lines;  // in one second
    uint32_t admitted;
  };
  const Case cases[] = {
      {"a few", 5, 5},
      {"exactly the limit", LOG_BUDGET_SHARED_PER_SECOND, LOG_BUDGET_SHARED_PER_SECOND},
      {"one over", LOG_BUDGET_SHARED_PER_SECOND + 1, LOG_BUDGET_SHARED_PER_SECOND},
      {"a flood", 5000, LOG_BUDGET_SHARED_PER_SECOND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogSharedBudget b;
    uint32_t signals = 0;
    EXPECT_EQ(FeedShared(b, c.lines, 1000, kDay1, &signals), c.admitted);
    const uint32_t held = c.lines - c.admitted;
    EXPECT_EQ(signals, held != 0 ? 1u : 0u);
    EXPECT_EQ(b.SuppressedTotal(), held);
    EXPECT_EQ(b.NextDueIn(1300), held != 0 ? 700u : LogBudget::NONE_DUE);
    EXPECT_EQ(b.TakeDue(1999, false).suppressed, 0u);  // the second runs on
    EXPECT_EQ(b.TakeDue(2000, false).suppressed, held);
    EXPECT_EQ(b.TakeDue(5000, false).suppressed, 0u);  // taken once
    // The next second admits again.
    EXPECT_EQ(FeedShared(b, 30, 2000, kDay1), LOG_BUDGET_SHARED_PER_SECOND);
  }
}

TEST(LogSharedBudget, TheDaysLinesRunOutOnceAndComeBackWithTheNextDay) {
  LogSharedBudget b;
  const uint32_t seconds = LOG_BUDGET_SHARED_PER_DAY / LOG_BUDGET_SHARED_PER_SECOND;
  uint32_t admitted = 0;
  for (uint32_t s = 0; s < seconds; ++s) admitted += FeedShared(b, LOG_BUDGET_SHARED_PER_SECOND, s * 1000, kDay1);
  ASSERT_EQ(admitted, LOG_BUDGET_SHARED_PER_DAY);
  EXPECT_EQ(b.NextDueIn(seconds * 1000), LogBudget::NONE_DUE);
  // The next line, in a fresh second, finds the day used up: one signal
  // and one rest-of-day report, at once.
  uint32_t signals = 0;
  EXPECT_EQ(FeedShared(b, 7, seconds * 1000, kDay1, &signals), 0u);
  EXPECT_EQ(signals, 1u);
  EXPECT_EQ(b.NextDueIn(seconds * 1000), 0u);
  LogSharedBudget::Due due = b.TakeDue(seconds * 1000, false);
  EXPECT_TRUE(due.restOfDay);
  EXPECT_EQ(due.suppressed, 0u);
  // Hours later, still the same day: nothing, and no summary a second.
  signals = 0;
  EXPECT_EQ(FeedShared(b, 100, seconds * 1000 + 3600000, kDay1, &signals), 0u);
  EXPECT_EQ(signals, 0u);
  EXPECT_EQ(b.NextDueIn(seconds * 1000 + 3602000), LogBudget::NONE_DUE);
  due = b.TakeDue(seconds * 1000 + 3602000, false);
  EXPECT_FALSE(due.restOfDay);
  EXPECT_EQ(due.suppressed, 0u);
  EXPECT_EQ(b.SuppressedTotal(), 107u);
  // The log's day changes: lines are admitted again (within the second's
  // limit), and the rest of the closed day is told once.
  EXPECT_EQ(FeedShared(b, 25, seconds * 1000 + 7200000, kDay2), LOG_BUDGET_SHARED_PER_SECOND);
  due = b.TakeDue(seconds * 1000 + 7200000, false);
  EXPECT_EQ(due.suppressed, 107u);
  EXPECT_FALSE(due.restOfDay);
  EXPECT_EQ(b.TakeDue(seconds * 1000 + 7201000, false).suppressed, 5u);
}

TEST(LogSharedBudget, APerLineSummaryIsOneLineAndARefusedOneJoinsTheSharedCount) {
  LogSharedBudget b;
  EXPECT_TRUE(b.AdmitSummary(180, 0, kDay1));
  EXPECT_EQ(FeedShared(b, LOG_BUDGET_SHARED_PER_SECOND, 0, kDay1), LOG_BUDGET_SHARED_PER_SECOND - 1);
  EXPECT_FALSE(b.AdmitSummary(180, 10, kDay1));
  EXPECT_EQ(b.SuppressedTotal(), 1u);  // the summary's lines were counted where they were held
  EXPECT_EQ(b.TakeDue(1000, false).suppressed, 181u);
  // At the stop everything held is due, the second ended or not.
  FeedShared(b, 30, 1000, kDay1);
  EXPECT_EQ(b.TakeDue(1001, true).suppressed, 10u);
}

// Through the writer, with the shared budget as the service has it (the day
// made short where the test needs the day's end).
class SharedBudgetWriter : public BudgetedWriter {
 protected:
  void SetUp() override {
    BudgetedWriter::SetUp();
    h.writer().SetSharedBudgetForTest(LOG_BUDGET_SHARED_PER_SECOND, LOG_BUDGET_SHARED_PER_DAY);
  }
  // One line of each of `count` source lines (each far within its own
  // budget); how many were written.
  uint32_t Peers(uint32_t count, unsigned firstLine = 1) {
    uint32_t written = 0;
    for (unsigned line = firstLine; line < firstLine + count; ++line) {
      if (h.writer().AdmitBudgeted(kSource, line, line, LOG_ERROR)) {
        written += h.writer().WriteLog(kSource, line, L"peer", LOG_ERROR) ? 1 : 0;
      }
    }
    return written;
  }
};

TEST_F(SharedBudgetWriter, ManySourceLinesShareTwentyASecondAndOneSummarySaysTheRest) {
  ASSERT_TRUE(h.writer().Init());
  EXPECT_EQ(Peers(50), LOG_BUDGET_SHARED_PER_SECOND);
  EXPECT_EQ(h.writer().Counters().linesSuppressed, 30u);
  gTick.store(50000 + LOG_BUDGET_WINDOW_MS);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines("30 peer-caused lines suppressed") == 1; }));
  EXPECT_EQ(Peers(50, 100), LOG_BUDGET_SHARED_PER_SECOND);
  h.writer().Uninit();
  EXPECT_EQ(CountLines("Src\\Budget("), 2u * LOG_BUDGET_SHARED_PER_SECOND);
  EXPECT_EQ(CountLines("peer-caused lines suppressed"), 2u);  // the second one at the stop
  EXPECT_EQ(CountLines("]:  Warning  30 peer-caused lines suppressed"), 2u);
  EXPECT_EQ(CountLines("Src\\Log\\LogImpl(237)[TID:"), 2u);
}

TEST_F(SharedBudgetWriter, PerLineSummariesCountAgainstTheSharedBudget) {
  ASSERT_TRUE(h.writer().Init());
  // Thirty source lines each flooded by one key: 20 lines in all are
  // written, then thirty per-line summaries come due in the next second,
  // of which the shared budget lets 20 through.
  for (unsigned line = 1; line <= 30; ++line) {
    for (int i = 0; i < 40; ++i) {
      if (h.writer().AdmitBudgeted(kSource, line, 7, LOG_ERROR)) h.writer().WriteLog(kSource, line, L"peer", LOG_ERROR);
    }
  }
  gTick.store(50000 + LOG_BUDGET_WINDOW_MS);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines("similar lines suppressed") == LOG_BUDGET_SHARED_PER_SECOND; }));
  gTick.store(50000 + 2 * LOG_BUDGET_WINDOW_MS);
  h.writer().Uninit();
  EXPECT_EQ(CountLines("similar lines suppressed"), LOG_BUDGET_SHARED_PER_SECOND);
  // Every line held back is told by one summary or another.
  uint64_t told = 0;
  for (const std::string& l : h.LogLines(kDay)) {
    const size_t at = l.rfind("  ");
    if (l.find("lines suppressed") != std::string::npos) told += std::stoull(l.substr(at + 2));
  }
  EXPECT_EQ(told, 30u * 40u - LOG_BUDGET_SHARED_PER_SECOND);
}

TEST_F(SharedBudgetWriter, TheDaysEndKeepsPeerLinesOutButNeverTheServicesOwnAndTheNextDayOpensAgain) {
  h.writer().SetSharedBudgetForTest(LOG_BUDGET_SHARED_PER_SECOND, 50);
  ASSERT_TRUE(h.writer().Init());
  uint32_t written = 0;
  for (uint32_t s = 0; s < 10; ++s) {
    gTick.store(50000 + s * LOG_BUDGET_WINDOW_MS);
    written += Peers(LOG_BUDGET_SHARED_PER_SECOND);
  }
  EXPECT_EQ(written, 50u);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines(platform::WideToUtf8(LOG_SHARED_REST_OF_DAY.format)) == 1; }));
  // Start, stop and failure lines are not budgeted: always written.
  EXPECT_TRUE(h.writer().WriteLog(L"Src\\Socket\\VRServerSock", 66, L"VRServerSock Start begin", LOG_INFORMATION));
  EXPECT_TRUE(h.writer().WriteLog(L"Src\\Socket\\VRSocket", 104, L"Failed to bind. Error:98", LOG_ERROR));
  // The log's day changes: peer lines are written again, into the new
  // day's file, after the count of the rest of the old day.
  logtest::SetNow(2017, 6, 2, 0, 0, 1, 0);
  gTick.store(50000 + 20 * LOG_BUDGET_WINDOW_MS);
  EXPECT_EQ(Peers(3), 3u);
  h.writer().Uninit();
  EXPECT_EQ(CountLines(platform::WideToUtf8(LOG_SHARED_REST_OF_DAY.format)), 1u);
  size_t perSecond = 0;  // no summary a second after the day's end
  for (const std::string& l : h.LogLines(kDay)) perSecond += l.ends_with("peer-caused lines suppressed") ? 1 : 0;
  EXPECT_EQ(perSecond, 0u);
  EXPECT_EQ(CountLines("VRServerSock Start begin"), 1u);
  EXPECT_EQ(CountLines("Failed to bind. Error:98"), 1u);
  EXPECT_EQ(CountLines("Src\\Budget("), 50u);
  std::vector<std::string> next = h.LogLines("2017-06-02");
  size_t peers = 0, rest = 0;
  for (const std::string& l : next) {
    peers += l.find("Src\\Budget(") != std::string::npos ? 1 : 0;
    rest += l.ends_with("  150 peer-caused lines suppressed") ? 1 : 0;
  }
  EXPECT_EQ(peers, 3u);
  EXPECT_EQ(rest, 1u);
}

// --- the bounded queue ---------------------------------------------------------

TEST_F(BudgetedWriter, AFullQueueDropsAndCountsAndSaysSoOnceThereIsRoom) {
  vrtest::LogCapture capture;
  h.WriteSettings(logtest::SettingsXml("0,1;1,1", "100"));
  ASSERT_TRUE(h.writer().Init());
  h.writer().HoldWriterForTest(true);
  for (uint64_t i = 0; i < LOG_QUEUE_MAX_RECORDS; ++i) {
    ASSERT_TRUE(h.writer().WriteLog(L"S", 1, L"q", LOG_INFORMATION)) << i;
  }
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(h.writer().WriteLog(L"S", 2, L"over", LOG_INFORMATION));
  EXPECT_EQ(h.writer().Counters().recordsDropped, 7u);
  EXPECT_EQ(h.writer().PoolStats().pending, static_cast<int64_t>(LOG_QUEUE_MAX_RECORDS));
  h.writer().HoldWriterForTest(false);
  ASSERT_TRUE(vrtest::WaitFor([&] { return CountLines("  7 log lines dropped") == 1; }, std::chrono::seconds(60)));
  EXPECT_TRUE(h.writer().WriteLog(L"S", 3, L"room again", LOG_INFORMATION));
  h.writer().Uninit();
  std::vector<std::string> lines = h.LogLines(kDay);
  ASSERT_EQ(lines.size(), 1u + LOG_QUEUE_MAX_RECORDS + 2u);
  EXPECT_EQ(CountLines("  over"), 0u);
  EXPECT_TRUE(lines[LOG_QUEUE_MAX_RECORDS + 1].find("Src\\Log\\LogImpl(236)") != std::string::npos)
      << lines[LOG_QUEUE_MAX_RECORDS + 1];
  EXPECT_TRUE(lines[LOG_QUEUE_MAX_RECORDS + 1].ends_with("Warning  7 log lines dropped"));
  EXPECT_TRUE(lines.back().ends_with("  room again"));
  EXPECT_EQ(capture.Count(LOG_DROPPED.source, LOG_DROPPED.line), 1u);
}

TEST_F(BudgetedWriter, TheTextBoundHoldsFirstAndUninitWritesEverythingAccepted) {
  ASSERT_TRUE(h.writer().Init());
  h.writer().HoldWriterForTest(true);
  // "S" and the message make exactly 1 MiB of text per record.
  const std::wstring mib((1u << 20) / sizeof(wchar_t) - 1, L'x');
  const uint64_t fit = LOG_QUEUE_MAX_BYTES >> 20;
  for (uint64_t i = 0; i < fit; ++i) ASSERT_TRUE(h.writer().WriteLog(L"S", 1, mib, LOG_INFORMATION)) << i;
  EXPECT_FALSE(h.writer().WriteLog(L"S", 1, mib, LOG_INFORMATION));
  EXPECT_FALSE(h.writer().WriteLog(L"S", 2, L"short, but the text is full", LOG_INFORMATION));
  EXPECT_EQ(h.writer().Counters().recordsDropped, 2u);
  // The stop ends the hold and drains the queue.
  h.writer().Uninit();
  std::vector<std::string> lines = h.LogLines(kDay);
  ASSERT_EQ(lines.size(), 1u + fit + 1u);
  EXPECT_TRUE(lines.back().ends_with("  2 log lines dropped"));
  LogRecordPool::Stats stats = h.writer().PoolStats();
  EXPECT_EQ(stats.prepared + stats.extra + stats.pending, 0);
}

// --- the writer's end by a fault ------------------------------------------------

TEST_F(BudgetedWriter, AFailedWriterRefusesLinesReportsOnceAndTheProcessRunsOn) {
  vrtest::TempDir disk;  // the crash dump goes here
  platform::SetMountedLocalDisksForTest(std::vector<std::string>{disk.path() + "/"});
  vrtest::DebugCapture debug;
  ASSERT_TRUE(h.writer().Init());
  ASSERT_TRUE(h.writer().WriteLog(L"S", 1, L"before", LOG_INFORMATION));
  ASSERT_TRUE(vrtest::WaitFor([&] { return h.LogLines(kDay).size() == 2; }));
  h.writer().FailWriterForTest();
  ASSERT_TRUE(vrtest::WaitFor([&] { return h.writer().Counters().writerStopped; }, std::chrono::seconds(60)));
  const std::wstring report = FormatText(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, LOG_LINE_WRITER_STOPPED, LOG_TEXT_WRITER_STOPPED);
  EXPECT_EQ(report, L"File:Src\\Log\\LogImpl,Line:272,Error:Log writer stopped after a failure; later log lines are not written");
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(h.writer().WriteLog(L"S", 2, L"after", LOG_INFORMATION));
  EXPECT_EQ(h.writer().PoolStats().pending, 0);  // nothing queued for nobody
  size_t reports = 0;
  for (const std::wstring& r : debug.Reports()) reports += r == report + L"\r\n" ? 1 : 0;
  EXPECT_EQ(reports, 1u);
  EXPECT_TRUE(h.writer().Uninit());  // the stop still completes
  EXPECT_EQ(h.LogLines(kDay).size(), 2u);
  platform::SetMountedLocalDisksForTest(std::nullopt);
}

}  // namespace
