// The replay headset loaded as the service loads a sensor library: what it
// plays of a recording, once or looped, re-centred, paused by EndSensor,
// and settings or recordings it cannot use.
#include <cmath>

#include "ReplayFixture.h"

namespace {

using namespace replaytest;

TEST_F(ReplayHeadset, PlaysEverySampleOnceInOrderAndItsEventThenStops) {
  ASSERT_NO_FATAL_FAILURE(Load("# played once\nRecording=head.vrrec\nLoop=no\n"));
  Pose p{};
  EXPECT_FALSE(gyro_(&p.w, &p.x, &p.y, &p.z)) << "before StartSensor";
  start_();
  EXPECT_EQ(Samples(1s, kPoses.size()), kPoses);
  EXPECT_TRUE(Samples(200ms).empty()) << "played once, then nothing";
  EXPECT_TRUE(vrtest::WaitFor([] { return Events() == std::vector<int32_t>{2}; }, 2s));
}

TEST_F(ReplayHeadset, LoopsWhenItsSettingsSaySo) {
  ASSERT_NO_FATAL_FAILURE(Load("Recording=" + dir_->path() + "/head.vrrec\nLoop=yes\n"));
  start_();
  const std::vector<Pose> got = Samples(3s, 2 * kPoses.size() + 1);
  ASSERT_EQ(got.size(), 2 * kPoses.size() + 1);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], kPoses[i % kPoses.size()]) << i;
  EXPECT_TRUE(vrtest::WaitFor([] { return Events().size() >= 2; }, 2s)) << "the event once a pass";
}

TEST_F(ReplayHeadset, ResetGyroRecentresAndEndSensorPausesThePlayback) {
  ASSERT_NO_FATAL_FAILURE(Load("Recording=head.vrrec\n"));
  start_();
  ASSERT_EQ(Samples(1s, 1), std::vector<Pose>{kPoses[0]});
  // The pose of the moment becomes the reference: the second sample, the
  // same pose, is the identity.
  reset_();
  end_();
  EXPECT_TRUE(Samples(100ms).empty()) << "ended";
  start_();
  const std::vector<Pose> after = Samples(1s, 1);
  ASSERT_EQ(after.size(), 1u) << "the playback goes on where it paused";
  EXPECT_NEAR(after[0].w, 1.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(after[0].x) + std::fabs(after[0].y) + std::fabs(after[0].z), 0.0f, 1e-6f);
  // The next ones relative to the reference: no longer the recorded floats.
  const std::vector<Pose> rest = Samples(1s, 2);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_FALSE(rest[0] == kPoses[2]);
  const float norm = rest[0].w * rest[0].w + rest[0].x * rest[0].x + rest[0].y * rest[0].y + rest[0].z * rest[0].z;
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
}

// What it cannot trust or read leaves nothing to play; the library still
// answers every call.
TEST_F(ReplayHeadset, SettingsOrARecordingItCannotUsePlayNothing) {
  struct Case {
    const char* what;
    std::string settings;
    std::string recording;
  } cases[] = {
      {"no recording named", "Loop=yes\n", FourSamples()},
      {"an unknown setting", "Recording=head.vrrec\nSpeed=2\n", FourSamples()},
      {"a missing recording", "Recording=nowhere.vrrec\n", FourSamples()},
      {"not a recording", "Recording=head.vrrec\n", "VRREX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Load(c.settings, c.recording));
    start_();
    reset_();
    EXPECT_TRUE(Samples(150ms).empty());
    end_();
  }
}


}  // namespace
