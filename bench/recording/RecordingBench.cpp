// The recording file's size and the export's speed: a minute of the client
// stream at a thousand samples a second (frames as the service encodes them,
// the simulated headset's motion, a helmet event every 15 s), written as
// `vrctl record` writes it, then exported as `vrctl export --csv` does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ostream>
#include <streambuf>
#include <string>

#include "RecordCommands.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "vrrecording/Recording.h"

namespace {

std::string FrameOf(const VrIpcCmd& cmd) {
  VRStreamBuffer out;
  AppendFrame(out, SerializeIpcCmd(cmd));
  return std::string(reinterpret_cast<const char*>(out.DataAt(0)), out.Size());
}

// One minute at 1 kHz: 60000 samples and 4 helmet events.
const std::string& Minute() {
  static const std::string bytes = [] {
    vrrecording::RecordingHeader header;
    header.serviceVersion = "1.0.0";
    std::string out = vrrecording::EncodeHeader(header);
    vrrecording::RecordingEncoder encoder;
    for (int ms = 0; ms < 60000; ++ms) {
      const double t = ms / 1000.0;
      const double yaw = 0.61 * std::sin(2 * M_PI * t / 9.0) + 0.17 * std::sin(2 * M_PI * t / 3.7);
      const double pitch = 0.21 * std::sin(2 * M_PI * t / 6.1 + 0.7);
      VrIpcCmd sample;
      sample.clientType = 0;
      sample.cmdType = 5;
      sample.rotation = utl::TQuat(static_cast<float>(std::sin(pitch / 2)), static_cast<float>(std::sin(yaw / 2)),
                                   0.01f, static_cast<float>(std::cos(yaw / 2) * std::cos(pitch / 2)));
      encoder.Append(static_cast<uint64_t>(ms) * 1000 + 37, FrameOf(sample), out);
      if (ms % 15000 == 1000) {
        VrIpcCmd event;
        event.clientType = 0;
        event.cmdType = 7;
        event.helmetEvent = (ms / 15000) % 2 + 1;
        encoder.Append(static_cast<uint64_t>(ms) * 1000 + 40, FrameOf(event), out);
      }
    }
    encoder.AppendEnd(60000000, out);
    return out;
  }();
  return bytes;
}

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<size_t>(n);
    return n;
  }
};

void BM_RecordedMinuteSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Minute().size());
  state.counters["bytes_per_minute_at_1kHz"] = static_cast<double>(Minute().size());
  state.counters["bytes_per_sample"] = static_cast<double>(Minute().size()) / 60000.0;
}
BENCHMARK(BM_RecordedMinuteSize)->Iterations(1);

void BM_ExportCsv(benchmark::State& state) {
  const std::string& bytes = Minute();
  size_t written = 0;
  for (auto _ : state) {
    vrrecording::RecordingReader reader(vrrecording::MemorySource(bytes.data(), bytes.size()));
    vrrecording::RecordingHeader header;
    reader.ReadHeader(header);
    CountingBuffer sink;
    std::ostream out(&sink);
    if (WriteExportRows(reader, state.range(0) != 0, out) != vrrecording::ReadStatus::End) {
      state.SkipWithError("the recording did not read to its end");
    }
    written = sink.count;
  }
  // MB/s of recording read (the figure a user waits on), and the text made.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["text_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_ExportCsv)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
