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
#include "util/ComUtility.h"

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
  EXPECT_EQ(capture.Count(LOG_DROPPED_SOURCE, LOG_DROPPED_LINE), 1u);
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
