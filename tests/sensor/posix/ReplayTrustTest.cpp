// The replay headset run by root, as the service is: it reads nothing that
// another user could have made.
#include <unistd.h>

#include "../ReplayFixture.h"

namespace {

using namespace replaytest;

TEST_F(ReplayHeadset, AsRootARecordingOfAnotherUserIsNotPlayed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the service runs";
  for (const char* file : {"head.vrrec", "VRSensorReplay.conf"}) {
    SCOPED_TRACE(file);
    Place("Recording=head.vrrec\n", FourSamples());
    ASSERT_EQ(chown((dir_->path() + "/" + file).c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    start_();
    EXPECT_TRUE(Samples(200ms).empty());
  }
  // And the same folder, root's again, plays.
  ASSERT_NO_FATAL_FAILURE(Load("Recording=head.vrrec\n"));
  start_();
  EXPECT_EQ(Samples(1s, 1).size(), 1u);
}

}  // namespace
