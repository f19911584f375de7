// vrctl record against the service with the simulated headset, and the
// replay headset in the sensor library's place playing that recording back
// to a client; vrctl record on a full disk.
#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "E2EHarness.h"
#include "vrclient/HubClient.h"
#include "vrrecording/Recording.h"

namespace e2e {
namespace {

using vrrecording::FrameContent;
using vrrecording::FrameKind;
using vrrecording::ReadStatus;

struct Received {
  std::vector<double> sampleMs;  // arrival, ms from the first sample
  std::vector<FrameContent> samples;
  // Whether the sample came in one read with another one: the reader was
  // behind, so its arrival time is the reader's, not the sender's.
  std::vector<bool> late;
  std::vector<double> eventMs;
  std::vector<int32_t> eventCodes;

  void Add(double ms, const FrameContent& c, bool batched = false) {
    if (c.kind == FrameKind::Sample) {
      if (samples.empty()) origin = ms;
      sampleMs.push_back(ms - origin);
      samples.push_back(c);
      late.push_back(batched);
    } else if (c.kind == FrameKind::HelmetEvent) {
      pendingEvents.push_back({ms, c.helmetEvent});
    }
  }
  // Adds what one read brought.
  void AddRead(double ms, const std::vector<std::string>& frames) {
    std::vector<FrameContent> contents;
    size_t sampleCount = 0;
    for (const std::string& f : frames) {
      contents.push_back(vrrecording::DecodeFrame(f));
      if (contents.back().kind == FrameKind::Sample) ++sampleCount;
    }
    for (const FrameContent& c : contents) Add(ms, c, sampleCount > 1);
  }
  // Events are measured from the first sample, which may come after them.
  void Finish() {
    for (const auto& [ms, code] : pendingEvents) {
      eventMs.push_back(ms - origin);
      eventCodes.push_back(code);
    }
  }
  double origin = 0;
  std::vector<std::pair<double, int32_t>> pendingEvents;
};

Received ReadRecording(const std::string& path, ReadStatus& end) {
  const std::string bytes = ReadFile(path);
  vrrecording::RecordingReader reader(vrrecording::MemorySource(bytes.data(), bytes.size()));
  vrrecording::RecordingHeader header;
  Received r;
  end = reader.ReadHeader(header);
  if (end != ReadStatus::Record) return r;
  // vrctl record gives the frames of one read one time: a read is the
  // records of one offset.
  uint64_t offset = 0, readAt = 0;
  std::string frame;
  std::vector<std::string> read;
  while ((end = reader.Next(offset, frame)) == ReadStatus::Record) {
    if (!read.empty() && offset != readAt) {
      r.AddRead(static_cast<double>(readAt) / 1000.0, read);
      read.clear();
    }
    readAt = offset;
    read.push_back(frame);
  }
  if (!read.empty()) r.AddRead(static_cast<double>(readAt) / 1000.0, read);
  r.Finish();
  return r;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

TEST(RecordingE2E, AReplayedRecordingReachesAClientBitExactAtItsRecordedPace) {
  vrtest::TempDir work;
  const std::string recording = work.path() + "/head.vrrec";
  {
    Service service(Service::Options{true, false, true});
    // Several helmet events within the three seconds.
    service.SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "700");
    service.Start();
    ASSERT_TRUE(service.WaitListening());
    Output recorded = RunCapturing({service.dir() + "/vrctl", "record", recording, "--seconds", "3"}, service.dir());
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_NE(recorded.out.find("recorded"), std::string::npos) << recorded.out;
  }
  ReadStatus end;
  const Received original = ReadRecording(recording, end);
  ASSERT_EQ(end, ReadStatus::End);
  ASSERT_GT(original.samples.size(), 2000u);
  ASSERT_GE(original.eventCodes.size(), 3u);

  Service replay(Service::Options{false, false, false});
  fs::copy_file(VR_BIN_DIR "/libVRSensorReplay.so", replay.dir() + "/libVRSensor.so");
  fs::copy_file(recording, replay.dir() + "/head.vrrec");
  std::ofstream(replay.dir() + "/VRSensorReplay.conf") << "# the recording of this test\nRecording=head.vrrec\nLoop=no\n";
  replay.Start();
  // No probe connection: a client would start the playback. The library
  // reports what it plays once the service has started it.
  ASSERT_TRUE(vrtest::WaitFor([&] { return replay.StandardError().find("VRSensorReplay:") != std::string::npos; }, 10s));
  EXPECT_NE(replay.StandardError().find("playing " + std::to_string(original.samples.size()) + " samples"),
            std::string::npos)
      << replay.StandardError();
  vrclient::HubClient client;
  ASSERT_TRUE(vrtest::WaitFor([&] { return client.Connect(replay.port(), nullptr); }, 10s));
  Received replayed;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> frames;
  while (replayed.samples.size() < original.samples.size() && std::chrono::steady_clock::now() - start < 8s) {
    frames.clear();
    ASSERT_TRUE(client.ReceiveFrames(20000, frames));
    replayed.AddRead(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                     frames);
  }
  // Events due after the last sample have a moment more to come.
  const auto tail = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < tail) {
    frames.clear();
    client.ReceiveFrames(20000, frames);
    replayed.AddRead(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                     frames);
  }
  replayed.Finish();

  ASSERT_EQ(replayed.samples.size(), original.samples.size());
  size_t differentValues = 0, measured = 0, offPace = 0;
  double worstPace = 0;
  for (size_t i = 0; i < original.samples.size(); ++i) {
    const FrameContent &a = original.samples[i], &b = replayed.samples[i];
    if (!SameBits(a.w, b.w) || !SameBits(a.x, b.x) || !SameBits(a.y, b.y) || !SameBits(a.z, b.z)) ++differentValues;
    if (i == 0 || replayed.late[i] || replayed.late[i - 1] || original.late[i] || original.late[i - 1]) continue;
    // A sample read alone, after one read alone, on both sides: its
    // arrival tells when it was sent.
    ++measured;
    const double pace = std::fabs((replayed.sampleMs[i] - replayed.sampleMs[i - 1]) -
                                  (original.sampleMs[i] - original.sampleMs[i - 1]));
    worstPace = std::max(worstPace, pace);
    if (pace > 2.0) ++offPace;
  }
  EXPECT_EQ(differentValues, 0u);
  // When a reader falls behind (the machine has two cores, shared with the
  // test's other programs), samples come in one read and their arrival
  // says nothing of the sender: those are left out, and most are measured.
  EXPECT_GE(measured, original.samples.size() * 8 / 10) << "too few samples read one at a time to judge the pace";
  // A stall of the service or of a reader still shows in the intervals
  // around a sample; it may touch a few in a hundred, no more.
  EXPECT_LE(offPace, measured / 100)
      << offPace << " of " << measured << " intervals more than 2 ms from the recorded ones; the worst by "
      << worstPace << " ms";
  // (Where each sample comes is not checked against the recording: the
  // service sends one sample a loop cycle, and a loop slowed by a busy
  // machine hands each one out up to a cycle late, which adds up; the
  // library skips ahead only when it is 100 ms behind, so that every
  // recorded value reaches the client.)
  ASSERT_EQ(replayed.eventCodes, original.eventCodes);
  for (size_t i = 0; i < original.eventMs.size(); ++i) {
    EXPECT_NEAR(replayed.eventMs[i], original.eventMs[i], 5.0) << "helmet event " << i;
  }
  // Without a loop the playback stops at the end: no further samples.
  frames.clear();
  client.ReceiveFrames(300000, frames);
  for (const std::string& f : frames) EXPECT_NE(vrrecording::DecodeFrame(f).kind, FrameKind::Sample);
}

// A small tmpfs for the recording; unmounted and removed at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    folder_ = tmp_.path() + "/disk";
    fs::create_directories(folder_);
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& folder() const { return folder_; }

 private:
  vrtest::TempDir tmp_;
  std::string folder_;
  bool mounted_ = false;
};

TEST(RecordingE2E, AFullDiskEndsTheRecordingWithAClearErrorAndAReadableFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
  SmallDisk disk("64k");
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  Service service(Service::Options{true, false, true});
  service.Start();
  ASSERT_TRUE(service.WaitListening());
  const std::string file = disk.folder() + "/full.vrrec";
  // About 26 bytes a sample: 64 KiB last some 2.5 s.
  Output recorded = RunCapturing({service.dir() + "/vrctl", "record", file, "--seconds", "30"}, service.dir());
  EXPECT_EQ(recorded.status, 5);
  EXPECT_NE(recorded.err.find("the disk is full"), std::string::npos) << recorded.err;

  Output exported = RunCapturing({service.dir() + "/vrctl", "export", file, "--csv"}, service.dir());
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_GT(std::count(exported.out.begin(), exported.out.end(), '\n'), 1000);
  EXPECT_TRUE(exported.err.find("ends inside record") != std::string::npos ||
              exported.err.find("without its end mark") != std::string::npos)
      << exported.err;
}

TEST(RecordingE2E, RecordRefusesAnExistingFileAndAMissingService) {
  vrtest::TempDir work;
  const std::string taken = work.path() + "/taken.vrrec";
  std::ofstream(taken) << "mine";
  Service service(Service::Options{true, false, true});
  service.Start();
  ASSERT_TRUE(service.WaitListening());
  Output refused = RunCapturing({service.dir() + "/vrctl", "record", taken, "--seconds", "1"}, service.dir());
  EXPECT_EQ(refused.status, 5);
  EXPECT_NE(refused.err.find("exists; give --force"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(taken), "mine");
  Output forced = RunCapturing({service.dir() + "/vrctl", "record", taken, "--seconds", "0.3", "--force"}, service.dir());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadFile(taken).substr(0, 5), "VRREC");

  const std::string port = std::to_string(vrtest::FreeLoopbackPort());
  Output nobody = RunCapturing({service.dir() + "/vrctl", "--port", port, "record", work.path() + "/new.vrrec"},
                               service.dir());
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("is the service running?"), std::string::npos) << nobody.err;
  EXPECT_FALSE(fs::exists(work.path() + "/new.vrrec"));
}

}  // namespace
}  // namespace e2e
