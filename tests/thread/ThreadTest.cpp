// VRThreadImpl's life cycle: start, stop, restart, destruction while the
// thread runs, and the body's view of its events.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "common/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "thread/VRThreadImpl.h"

namespace {

using platform::Event;

// What a body gets: the owner's thread object (set after construction) and
// a few things to report with.
struct Worker {
  std::unique_ptr<VRThreadImpl> thread;
  std::atomic<int> runs{0};
  std::atomic<int> finished{0};
  std::atomic<bool> sawStop{false};
  std::atomic<uint32_t> bodyThreadId{0};
  std::atomic<Event*> bodyStopEvent{nullptr};
  std::atomic<bool> stopFromBody{true};
  Event gate{true};  // a body that waits on the gate ends when it is set
};

void ReturnAtOnce(void* ctx) {
  auto* w = static_cast<Worker*>(ctx);
  w->bodyThreadId = platform::CurrentThreadId();
  ++w->runs;
}

void WaitForStop(void* ctx) {
  auto* w = static_cast<Worker*>(ctx);
  Event* stop = w->thread->StopEvent();
  w->bodyStopEvent = stop;
  ++w->runs;
  if (stop != nullptr && stop->Wait(Event::kInfinite)) w->sawStop = true;
}

void WaitForGate(void* ctx) {
  auto* w = static_cast<Worker*>(ctx);
  w->bodyStopEvent = w->thread->StopEvent();
  ++w->runs;
  w->gate.Wait(Event::kInfinite);
  ++w->finished;
}

void StopSelf(void* ctx) {
  auto* w = static_cast<Worker*>(ctx);
  w->stopFromBody = w->thread->Stop();
  w->sawStop = w->thread->StopEvent()->IsSet();
}

TEST(VRThreadImpl, BodyThatReturnsAtOnce) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&ReturnAtOnce, &w);
  EXPECT_EQ(w.thread->DoneEvent(), nullptr);  // no events before Start
  ASSERT_TRUE(w.thread->Start());
  ASSERT_NE(w.thread->DoneEvent(), nullptr);
  ASSERT_TRUE(w.thread->DoneEvent()->Wait(5000));
  EXPECT_TRUE(w.thread->Stop());
  EXPECT_EQ(w.runs, 1);
  EXPECT_NE(w.bodyThreadId.load(), platform::CurrentThreadId());
  EXPECT_EQ(w.thread->ThreadId(), w.bodyThreadId.load());
}

TEST(VRThreadImpl, StopEndsABodyThatWaitsForIt) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&WaitForStop, &w);
  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return w.runs == 1; }));
  EXPECT_FALSE(w.thread->DoneEvent()->IsSet());
  EXPECT_EQ(w.bodyStopEvent.load(), w.thread->StopEvent());
  EXPECT_TRUE(w.thread->Stop());
  EXPECT_TRUE(w.sawStop);
  EXPECT_TRUE(w.thread->DoneEvent()->IsSet());
  EXPECT_TRUE(w.thread->Stop());  // on an ended thread: at once
}

TEST(VRThreadImpl, StartAfterTheEndGivesANewThreadWithFreshEvents) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&WaitForStop, &w);
  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(w.thread->Stop());
  ASSERT_TRUE(w.thread->StopEvent()->IsSet());
  w.sawStop = false;

  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return w.runs == 2; }));
  // The second body runs although the first run's stop event was set.
  EXPECT_FALSE(w.thread->StopEvent()->IsSet());
  EXPECT_FALSE(w.thread->DoneEvent()->IsSet());
  EXPECT_FALSE(w.sawStop);
  EXPECT_TRUE(w.thread->Stop());
  EXPECT_TRUE(w.sawStop);
}

TEST(VRThreadImpl, StopWithoutStartAnswersFalseAtOnce) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&ReturnAtOnce, &w);
  EXPECT_FALSE(w.thread->Stop());
  EXPECT_EQ(w.thread->StopEvent(), nullptr);
  EXPECT_EQ(w.thread->ThreadId(), 0u);
  EXPECT_EQ(w.runs, 0);
}

TEST(VRThreadImpl, StopFromTheBodyDoesNotWaitForItself) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&StopSelf, &w);
  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(w.thread->DoneEvent()->Wait(5000));
  EXPECT_FALSE(w.stopFromBody);
  EXPECT_TRUE(w.sawStop);  // the request itself was made
  EXPECT_TRUE(w.thread->Stop());
}

// The object goes while its thread still runs: the thread must finish on
// its own events without touching the freed object (the sanitizer build
// reports any such touch), and a new object can start meanwhile.
TEST(VRThreadImpl, DestructionWhileTheThreadRuns) {
  Worker first;
  first.thread = std::make_unique<VRThreadImpl>(&WaitForGate, &first);
  ASSERT_TRUE(first.thread->Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return first.runs == 1; }));
  first.thread.reset();

  Worker second;
  second.thread = std::make_unique<VRThreadImpl>(&WaitForGate, &second);
  ASSERT_TRUE(second.thread->Start());
  first.gate.Set();
  ASSERT_TRUE(vrtest::WaitFor([&] { return first.finished == 1; }));
  second.gate.Set();
  EXPECT_TRUE(second.thread->Stop());
  EXPECT_EQ(second.finished, 1);
}

// Start while the earlier thread still runs: that thread keeps its own
// events, and its body still sees them through the owner.
TEST(VRThreadImpl, StartAgainWhileRunning) {
  Worker w;
  w.thread = std::make_unique<VRThreadImpl>(&WaitForGate, &w);
  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return w.runs == 1; }));
  Event* firstStop = w.bodyStopEvent;
  ASSERT_EQ(firstStop, w.thread->StopEvent());

  ASSERT_TRUE(w.thread->Start());
  ASSERT_TRUE(vrtest::WaitFor([&] { return w.runs == 2; }));
  Event* secondStop = w.bodyStopEvent;
  EXPECT_NE(secondStop, firstStop);
  EXPECT_EQ(secondStop, w.thread->StopEvent());
  EXPECT_FALSE(w.thread->DoneEvent()->IsSet());
  // A stop request reaches only the latest run (the first thread, still
  // waiting, keeps its events alive meanwhile).
  w.thread->StopEvent()->Set();
  EXPECT_FALSE(firstStop->IsSet());
  w.gate.Set();
  EXPECT_TRUE(w.thread->Stop());
  ASSERT_TRUE(vrtest::WaitFor([&] { return w.finished == 2; }));  // the first body is done with w
}

}  // namespace
