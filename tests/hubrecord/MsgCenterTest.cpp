/*
 * Checks the message center whose pending and backup queues are bounded as well as ordered.
 * Besides order, broadcast purge and expiry by age, the tests fill each queue to its limits of
 * 1024 records and 4 MiB of path bytes and see that popping or purging makes room again. Time
 * comes from gTick, which the fixture installs as tick source and removes afterwards. The bounds
 * are tested through the push results, so a push that must succeed is asserted before the test
 * goes on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "hubrecord/VRMsgCenter.h"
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
  // Built anew for each test, so no record carries over and the shared Instance() stays untouched.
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
  // The alias turns the next line into a self-assignment; a copy that cleared its target first
  // would lose the path.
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
  // A pop from an empty queue must leave the caller's record as it was, hence the recognisable 5
  // and 42.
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
  // Removing the two zeros leaves 3, 5: one match lies between kept records and one at the end.
  for (int32_t t : {3, 0, 5, 0}) center.PushPending(To(t));
  center.PurgeBroadcastPending();
  VrIpcCmd out;
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.clientType, 3);
  ASSERT_TRUE(center.PopPending(out));
  EXPECT_EQ(out.clientType, 5);
  EXPECT_FALSE(center.PopPending(out));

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
  // 11000 - 1000 = 10000 ms is the last live age; at 10001 the peek discards the record.
  gTick = 11000;
  EXPECT_EQ(center.PeekBackupClientType(), 3);
  gTick = 11001;
  EXPECT_EQ(center.PeekBackupClientType(), CLIENT_NONE);
  EXPECT_EQ(center.BackupCount(), 0u);
}

TEST_F(MsgCenterTest, BackupAgeSurvivesTheTickWrap) {
  gTick = 0xFFFFFFFFu - 295;  // 296 ms before the wrap
  center.PushBackup(To(3));
  // The tick has wrapped to a smaller number than the enqueue tick, yet the unsigned difference is
  // 9296 ms, below the limit.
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
  // One peek removes one expired front and answers CLIENT_NONE, even with a live record further
  // back. Three records thus take three peeks before 5 is seen.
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
  // Ages are now 7000 ms for the front and 11000 ms behind it. The live front ends the check, so
  // both records remain.
  gTick = 12000;
  EXPECT_EQ(center.PeekBackupClientType(), 3);
  EXPECT_EQ(center.BackupCount(), 2u);
}

// Both queues refuse what does not fit, by count and by path bytes, keep
// what they accepted in order, and take records again once room is made.
TEST_F(MsgCenterTest, QueuesAreBoundedByRecordsAndPathBytes) {
  // Gives both queues one push and pop shape, so that the same steps run on each.
  struct Queue {
    const char* name;
    std::function<bool(VRMsgCenter&, const VrIpcCmd&)> push;
    std::function<bool(VRMsgCenter&, VrIpcCmd&)> pop;
  } queues[] = {
      {"pending", [](VRMsgCenter& c, const VrIpcCmd& r) { return c.PushPending(r); },
       [](VRMsgCenter& c, VrIpcCmd& r) { return c.PopPending(r); }},
      {"backup", [](VRMsgCenter& c, const VrIpcCmd& r) { return c.PushBackup(r); },
       [](VRMsgCenter& c, VrIpcCmd& r) {
         // Backup entries wrap the command together with its enqueue tick; only the command is
         // compared here.
         BackupEntry e;
         if (!c.PopBackup(e)) return false;
         r = e.cmd;
         return true;
       }},
  };
  for (const Queue& q : queues) {
    // A fresh center for each queue, hiding the fixture's, so that the second round starts empty.
    VRMsgCenter center;
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(q.push(center, To(3, i))) << q.name << i;
    // The marker 9999 would turn up in the drain below if the refused record had been queued after
    // all.
    EXPECT_FALSE(q.push(center, To(3, 9999))) << q.name;
    VrIpcCmd out;
    ASSERT_TRUE(q.pop(center, out));
    EXPECT_EQ(out.param1, 0) << q.name;
    EXPECT_TRUE(q.push(center, To(3, 1024))) << q.name;  // room again
    // Record 0 was popped and 1024 added, so exactly 1 to 1024 must come out.
    for (int i = 1; i <= 1024; ++i) {
      ASSERT_TRUE(q.pop(center, out)) << q.name;
      ASSERT_EQ(out.param1, i) << q.name;  // in order, the refused one absent
    }
    EXPECT_FALSE(q.pop(center, out)) << q.name;

    // 4 MiB of paths fill a queue long before 1024 records do.
    VrIpcCmd big = To(3, 1);
    big.playPath.assign(1024 * 1024, 'p');
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.push(center, big)) << q.name << i;
    VrIpcCmd small = To(3, 2);
    small.playPath = "x";
    // Four paths of 1 MiB use up the byte limit, so a single further byte is refused although only
    // four records are queued.
    EXPECT_FALSE(q.push(center, small)) << q.name;
    EXPECT_TRUE(q.push(center, To(3, 3))) << q.name << ": a record without a path still fits";
    ASSERT_TRUE(q.pop(center, out));
    EXPECT_TRUE(q.push(center, small)) << q.name << ": the popped path's bytes are free again";
  }
}

TEST_F(MsgCenterTest, BackupHasRoomAnswersWhatPushBackupWouldDo) {
  VrIpcCmd big = To(3);
  // One path of exactly 4 MiB is accepted, so the byte limit is inclusive.
  big.playPath.assign(4 * 1024 * 1024, 'p');
  EXPECT_TRUE(center.BackupHasRoom(big));
  ASSERT_TRUE(center.PushBackup(big));
  EXPECT_FALSE(center.BackupHasRoom(big));
  EXPECT_TRUE(center.BackupHasRoom(To(3, 1))) << "no path: only the count matters";
  VrIpcCmd one = To(3);
  one.playPath = "x";
  // The question and the push must agree: one byte over the limit fails both.
  EXPECT_FALSE(center.BackupHasRoom(one));
  EXPECT_FALSE(center.PushBackup(one));
  // Starts at 1 because the big record already counts, so 1023 more bring the queue to 1024.
  for (int i = 1; i < 1024; ++i) ASSERT_TRUE(center.PushBackup(To(3, i)));
  EXPECT_FALSE(center.BackupHasRoom(To(3)));
  EXPECT_EQ(center.BackupCount(), 1024u);
}

TEST_F(MsgCenterTest, PurgeGivesBackThePathBytesOfWhatItRemoved) {
  VrIpcCmd big = To(CLIENT_ALL);
  big.playPath.assign(1024 * 1024, 'p');
  // Fills the byte limit with broadcast records, so the push after the purge succeeds only if
  // their bytes were given back.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(center.PushPending(big));
  center.PurgeBroadcastPending();
  EXPECT_EQ(center.PendingCount(), 0u);
  big.clientType = 3;
  EXPECT_TRUE(center.PushPending(big));
}

TEST(MsgCenterInstance, IsOneObject) { EXPECT_EQ(&VRMsgCenter::Instance(), &VRMsgCenter::Instance()); }

}  // namespace
