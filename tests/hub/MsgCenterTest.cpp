/*
 * Checks a message center's two queues: a pending queue, first in first out, that can be purged of
 * broadcast records, and a backup queue whose records expire by age. The fixture puts a settable
 * tick in place of the platform clock, so a test moves time by assigning gTick and never sleeps.
 * Each fixture test gets a center of its own, but gTick keeps its last value between tests, so
 * tests that depend on age set it before they push.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "hub/VRMsgCenter.h"
#include "platform/Clock.h"

namespace {

std::atomic<uint32_t> gTick{0};
uint32_t FakeTick() { return gTick.load(); }

class MsgCenterTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetTickSourceForTest(&FakeTick); }
  void TearDown() override { platform::SetTickSourceForTest(nullptr); }
  static VrIpcCmd To(int32_t clientType, int32_t param1 = 0) {
    VrIpcCmd c;
    c.clientType = clientType;
    c.param1 = param1;
    return c;
  }
  VRMsgCenter center;
};

TEST(VrIpcCmdRecord, DefaultsAndCopies) {
  VrIpcCmd c;
  EXPECT_EQ(c.param3, 0);
  EXPECT_EQ(c.gestureValue, -1);
  EXPECT_EQ(c.rotation.x, 0.0f);
  EXPECT_EQ(c.rotation.w, 1.0f);
  EXPECT_EQ(c.clientType, CLIENT_ALL);
  c.playPath = "p";
  c.rotation = utl::TQuat(1, 2, 3, 4);
  // Going through a reference makes this a self-assignment, which must leave path and rotation
  // intact.
  VrIpcCmd& self = c;
  c = self;
  EXPECT_EQ(c.playPath, "p");
  EXPECT_EQ(c.rotation.z, 3.0f);
  VrIpcCmd copy(c);
  c.playPath = "changed";
  EXPECT_EQ(copy.playPath, "p");
  EXPECT_EQ(copy.rotation.w, 4.0f);
}

TEST_F(MsgCenterTest, EmptyPendingQueue) {
  EXPECT_EQ(center.PeekPendingClientType(), CLIENT_NONE);
  // Filled with values other than the defaults, so that a failed pop which wrote to its output
  // would show.
  VrIpcCmd out = To(5, 42);
  EXPECT_FALSE(center.PopPending(out));
  EXPECT_EQ(out.clientType, 5);
  EXPECT_EQ(out.param1, 42);
}

TEST_F(MsgCenterTest, PendingIsFirstInFirstOut) {
  center.PushPending(To(3, 1));
  center.PushPending(To(4, 2));
  EXPECT_EQ(center.PeekPendingClientType(), 3);
  VrIpcCmd out;
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.param1, 1);
  EXPECT_EQ(center.PeekPendingClientType(), 4);
}

TEST_F(MsgCenterTest, PurgeBroadcastPendingKeepsTheOthersInOrder) {
  for (int32_t t : {3, 0, 5, 0}) center.PushPending(To(t));
  center.PurgeBroadcastPending();
  VrIpcCmd out;
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.clientType, 3);
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.clientType, 5);
  EXPECT_FALSE(center.PopPending(out));

  // With no broadcast record queued, the purge must remove nothing.
  center.PushPending(To(3, 1));
  center.PushPending(To(4, 2));
  center.PurgeBroadcastPending();
  EXPECT_EQ(center.PendingCount(), 2u);
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.param1, 1);
}

TEST_F(MsgCenterTest, BackupExpiresAfterTenSeconds) {
  gTick = 1000;
  center.PushBackup(To(3, 7));
  // Exactly 10000 ms old is still live; one more millisecond expires the record, and the peek
  // itself removes it.
  gTick = 11000;
  EXPECT_EQ(center.PeekBackupClientType(), 3);
  gTick = 11001;
  EXPECT_EQ(center.PeekBackupClientType(), CLIENT_NONE);
  EXPECT_EQ(center.BackupCount(), 0u);
}

TEST_F(MsgCenterTest, BackupAgeSurvivesTheTickWrap) {
  gTick = 0xFFFFFFFFu - 295;  // 296 ms before the wrap
  center.PushBackup(To(3));
  // The age is 296 + 9000 = 9296 ms in unsigned arithmetic modulo 2^32, so the record is still
  // live.
  gTick = 9000;
  EXPECT_EQ(center.PeekBackupClientType(), 3);
  BackupEntry entry;
  ASSERT_TRUE(center.PopBackup(entry));
  EXPECT_EQ(entry.enqueueTick, 0xFFFFFFFFu - 295);
  EXPECT_EQ(entry.cmd.clientType, 3);
  EXPECT_FALSE(center.PopBackup(entry));
}

TEST_F(MsgCenterTest, OneExpiredEntryIsDiscardedPerCall) {
  gTick = 100;
  center.PushBackup(To(3));
  center.PushBackup(To(4));
  gTick = 200;
  center.PushBackup(To(5));
  gTick = 10150;  // the first two are 10050 ms old, the third 9950 ms
  EXPECT_EQ(center.PeekBackupClientType(), CLIENT_NONE);
  EXPECT_EQ(center.BackupCount(), 2u);
  EXPECT_EQ(center.PeekBackupClientType(), CLIENT_NONE);
  EXPECT_EQ(center.PeekBackupClientType(), 5);
}

TEST_F(MsgCenterTest, LiveFrontHoldsBackExpiredEntriesBehindIt) {
  gTick = 5000;
  center.PushBackup(To(3));
  gTick = 1000;  // the second entry looks older than the front one
  center.PushBackup(To(4));
  // The front is 7000 ms old and live; the one behind it is 11000 ms old but stays, since expiry
  // looks at the front alone.
  gTick = 12000;
  EXPECT_EQ(center.PeekBackupClientType(), 3);
  EXPECT_EQ(center.BackupCount(), 2u);
}

TEST(MsgCenterInstance, IsOneObject) { EXPECT_EQ(&VRMsgCenter::Instance(), &VRMsgCenter::Instance()); }

}  // namespace
