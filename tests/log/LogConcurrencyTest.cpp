// Many threads logging while the writer is shut down: nothing accepted is
// lost or doubled, nothing refused or late is written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "log/LogImpl.h"
#include "util/FormatText.h"

namespace {

// A clock that holds its caller, a WriteLog call between its acceptance and
// the queueing of its record, until the test lets it go.
std::atomic<int> gClockState{0};  // 0 idle, 1 a caller is held, 2 let go
platform::LocalTime HoldingClock() {
  gClockState.store(1);
  while (gClockState.load() != 2) std::this_thread::yield();
  return logtest::FixedNow();
}

TEST(LogWriterConcurrency, UninitWaitsForACallAlreadyAcceptedAndTurnsLaterOnesAway) {
  logtest::WriterHarness h;
  logtest::SetNow(2017, 6, 1, 12, 0, 0, 0);
  gClockState.store(0);
  h.writer().SetClockForTest(&HoldingClock);
  ASSERT_TRUE(h.writer().Init());
  bool accepted = false;
  uint32_t callerTid = 0;
  std::thread caller([&] {
    callerTid = platform::CurrentThreadId();
    accepted = h.writer().WriteLog(L"S", 1, L"in flight", LOG_INFORMATION);
  });
  ASSERT_TRUE(vrtest::WaitFor([] { return gClockState.load() == 1; }));
  std::thread stopper([&] { h.writer().Uninit(); });
  ASSERT_TRUE(vrtest::WaitFor([&] { return !h.writer().IsInitialised(); }));
  EXPECT_FALSE(h.writer().WriteLog(L"S", 2, L"late", LOG_INFORMATION));
  gClockState.store(2);
  caller.join();
  stopper.join();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(h.LogLines("2017-06-01"),
            (std::vector<std::string>{"2017-06-01", logtest::Line("12-00-00-000", "S", 1, callerTid, "Information", "in flight")}));
}

// Uninit waits while a call is in flight; the call's leaving must end that
// wait whenever it comes: while Uninit still looks at the count, as it goes
// to sleep, or once asleep. Each round lets the held call go at another
// moment after the stop began (a wake-up that fell between Uninit's last
// look and its sleep was lost on the Windows build, and Uninit never
// returned). A stop that does not return is reported, not waited for.
TEST(LogWriterConcurrency, UninitEndsWhenTheLastCallInFlightLeavesWhateverTheMoment) {
  constexpr int kRounds = 100;
  auto harness = std::make_unique<logtest::WriterHarness>();
  CLogImpl* writer = &harness->writer();
  logtest::SetNow(2017, 6, 1, 12, 0, 0, 0);
  writer->SetClockForTest(&HoldingClock);
  int accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    gClockState.store(0);
    ASSERT_TRUE(writer->Init()) << "round " << round;
    std::atomic<bool> ok{false};
    std::thread caller([&] { ok.store(writer->WriteLog(L"S", 1, FormatText(L"round %d", round), LOG_INFORMATION)); });
    while (gClockState.load() != 1) std::this_thread::yield();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([writer, stopped] {
      writer->Uninit();
      stopped->store(true);
    });
    while (writer->IsInitialised()) std::this_thread::yield();
    for (int i = 0; i < round % 16; ++i) std::this_thread::yield();
    gClockState.store(2);
    caller.join();
    if (!vrtest::WaitFor([&] { return stopped->load(); }, std::chrono::seconds(30))) {
      // The stop is stuck inside the writer: both are left as they are.
      stopper.detach();
      (void)harness.release();
      FAIL() << "round " << round << ": Uninit did not return after the last call in flight left";
    }
    stopper.join();
    accepted += ok.load() ? 1 : 0;
    EXPECT_TRUE(ok.load()) << "round " << round;
  }
  // Every round's start writes the date line afresh, then its one record.
  std::vector<std::string> lines = harness->LogLines("2017-06-01");
  ASSERT_EQ(lines.size(), 2u * kRounds);
  EXPECT_EQ(accepted, kRounds);
  EXPECT_EQ(lines[2 * kRounds - 1].substr(lines[2 * kRounds - 1].rfind("  ") + 2), "round " + std::to_string(kRounds - 1));
}

TEST(LogWriterConcurrency, EightThreadsLoggingWhileUninitRuns) {
  constexpr int kThreads = 8;
  // All the lines together fit in the writer's queue: however far the
  // writer falls behind (a loaded machine), no line is dropped for a full
  // queue, and every refusal comes from the stop.
  constexpr int kLines = static_cast<int>(LOG_QUEUE_MAX_RECORDS / kThreads);
  logtest::WriterHarness h;
  logtest::SetNow(2017, 6, 1, 12, 0, 0, 0);
  h.writer().SetClockForTest(&logtest::FixedNow);
  ASSERT_TRUE(h.writer().Init());

  std::vector<std::vector<char>> accepted(kThreads, std::vector<char>(kLines, 0));
  std::atomic<int> acceptedCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        bool ok = h.writer().WriteLog(L"Src\\Race", static_cast<unsigned>(t), FormatText(L"t=%d i=%d", t, i), LOG_INFORMATION);
        accepted[t][i] = ok ? 1 : 0;
        if (ok) acceptedCount.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Shut down while the threads are still logging.
  ASSERT_TRUE(vrtest::WaitFor([&] { return acceptedCount.load() >= kThreads * kLines / 4; }, std::chrono::seconds(120)));
  h.writer().Uninit();
  const std::string atUninit = h.ReadLog("2017-06-01");
  for (auto& th : threads) th.join();
  EXPECT_EQ(h.ReadLog("2017-06-01"), atUninit) << "written after Uninit returned";

  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
  std::vector<int> lastSeen(kThreads, -1);
  std::vector<std::string> lines = h.LogLines("2017-06-01");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "2017-06-01");
  for (size_t n = 1; n < lines.size(); ++n) {
    size_t pos = lines[n].rfind("  ");
    int t = -1;
    int i = -1;
    ASSERT_NE(pos, std::string::npos);
    ASSERT_EQ(std::sscanf(lines[n].c_str() + pos + 2, "t=%d i=%d", &t, &i), 2) << lines[n];
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << lines[n];
    ++seen[t][i];
    EXPECT_GT(i, lastSeen[t]) << "out of order: " << lines[n];
    lastSeen[t] = i;
  }
  int written = 0;
  int refused = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(seen[t][i], accepted[t][i] ? 1 : 0) << "t=" << t << " i=" << i;
      written += seen[t][i];
      // Once refused, a thread is refused for good.
      if (i > 0 && accepted[t][i]) {
        ASSERT_TRUE(accepted[t][i - 1]) << "t=" << t << " i=" << i;
      }
      refused += accepted[t][i] ? 0 : 1;
    }
  }
  EXPECT_EQ(written, acceptedCount.load());
  // Not a check of the writer; it tells whether Uninit really raced the loggers.
  RecordProperty("refused", refused);
}

}  // namespace
