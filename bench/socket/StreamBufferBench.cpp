// Throughput of the stream buffer the way the transport uses it: bytes
// appended at the end and taken from the front, as a receive buffer (1 KiB
// chunks in, whole frames out) and as a send queue (frames in, everything
// out at once).
#include <benchmark/benchmark.h>

#include <string>

#include "hubrecord/VRPacket.h"
#include "socket/VRStreamBuffer.h"

namespace {

// Append `chunk` bytes and consume them again: one step of a buffer that is
// drained completely each time.
void BM_AppendConsume(benchmark::State& state) {
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  std::string bytes(chunk, 'x');
  VRStreamBuffer b;
  b.Prepare();
  for (auto _ : state) {
    b.Append(bytes.data(), chunk);
    benchmark::DoNotOptimize(b.DataAt(0));
    b.Consume(chunk);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_AppendConsume)->Arg(100)->Arg(1024)->Arg(16384)->Arg(262144);

// A receive buffer: 1 KiB reads in, 100-byte frames cut off the front.
void BM_ReceiveFrames(benchmark::State& state) {
  VRStreamBuffer frames;
  frames.Prepare();
  for (int i = 0; i < 1024; ++i) AppendFrame(frames, std::string(90, 'm'));
  const uint32_t total = frames.Size();
  VRStreamBuffer in;
  in.Prepare();
  std::string message;
  for (auto _ : state) {
    for (uint32_t at = 0; at < total; at += 1024) {
      uint32_t n = total - at < 1024 ? total - at : 1024;
      in.Append(frames.DataAt(at), n);
      while (TakeFrame(in, message) == FRAME_MESSAGE) benchmark::DoNotOptimize(message.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_ReceiveFrames);

// A send queue that a slow peer drains 4 KiB at a time while 100-byte
// frames keep coming: each partial removal moves the rest to the front.
void BM_SlowDrainQueue(benchmark::State& state) {
  const uint32_t backlog = static_cast<uint32_t>(state.range(0));
  std::string frame(100, 'f');
  VRStreamBuffer q;
  q.Prepare();
  std::string fill(backlog, 'q');
  q.Append(fill.data(), backlog);
  for (auto _ : state) {
    for (int i = 0; i < 41; ++i) q.Append(frame.data(), 100);
    q.Consume(4100);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4100);
}
BENCHMARK(BM_SlowDrainQueue)->Arg(64 * 1024)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
