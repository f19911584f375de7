/*
 * Runs a plain function with a context pointer on a thread of its own and checks starting, joining
 * and destruction. Body and the test share a Work: the body reports that it started, then blocks
 * on the gate until the test opens it, so Joinable and the second Start are checked before the
 * body can return.
 */
#include "platform/LibraryThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

struct Work {
  std::promise<void> mayFinish;
  // Initialised from mayFinish, so it must stay declared after it.
  std::shared_future<void> gate = mayFinish.get_future().share();
  std::atomic<bool> ran{false};
  std::thread::id where;
  int result = 0;
};

void Body(void* context) {
  auto* work = static_cast<Work*>(context);
  work->where = std::this_thread::get_id();
  // Stored after where: once the test sees ran, it may read where without a race.
  work->ran = true;
  work->gate.wait();
  work->result = 42;  // written last: Join must make it visible
}

TEST(LibraryThread, RunsTheBodyElsewhereAndJoinWaitsForItsReturn) {
  Work work;
  platform::LibraryThread thread;
  EXPECT_FALSE(thread.Joinable());
  ASSERT_TRUE(thread.Start(&Body, &work));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.Start(&Body, &work)) << "a second start before the join";
  while (!work.ran) std::this_thread::yield();
  EXPECT_NE(work.where, std::this_thread::get_id());
  work.mayFinish.set_value();
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(work.result, 42);
  thread.Join();  // nothing left to join

  Work again;
  again.mayFinish.set_value();
  ASSERT_TRUE(thread.Start(&Body, &again)) << "a joined thread can be started anew";
  thread.Join();
  EXPECT_EQ(again.result, 42);
}

TEST(LibraryThread, DestructionJoinsARunningBody) {
  Work work;
  {
    platform::LibraryThread thread;
    ASSERT_TRUE(thread.Start(&Body, &work));
    // Opened before the scope ends, as the destructor waits for the body.
    work.mayFinish.set_value();
  }
  EXPECT_EQ(work.result, 42);
}

TEST(LibraryThread, NoBodyNoThread) {
  platform::LibraryThread thread;
  EXPECT_FALSE(thread.Start(nullptr, nullptr));
  EXPECT_FALSE(thread.Joinable());
}

}  // namespace
