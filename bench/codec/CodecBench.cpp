// Cost of the command conversion on every frame and of FormatText on every
// log line.
#include <benchmark/benchmark.h>

#include "ipc/IpcCmdConvert.h"
#include "util/FormatText.h"

namespace {

// The path is pathBytes copies of 'p', so Arg(0) measures a command with an empty path and
// Arg(200) shows what the path adds.
VrIpcCmd WithPath(size_t pathBytes) {
  VrIpcCmd c;
  c.clientType = 3;
  c.cmdType = CMD_VIDEO_PLAY;
  c.playPath.assign(pathBytes, 'p');
  return c;
}

void BM_Serialize(benchmark::State& state) {
  VrIpcCmd c = WithPath(static_cast<size_t>(state.range(0)));
  // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(SerializeIpcCmd(c));
}
BENCHMARK(BM_Serialize)->Arg(0)->Arg(200);

void BM_Parse(benchmark::State& state) {
  // Serialized once, ahead of the timed loop, so that only parsing is measured.
  std::string body = SerializeIpcCmd(WithPath(static_cast<size_t>(state.range(0))));
  VrIpcCmd out;
  for (auto _ : state) benchmark::DoNotOptimize(ParseIpcCmd(body, out));
  // Throughput counts the whole serialized body, not just the path.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(200);

void BM_FormatTextLogLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatText(L"recv 影像播放路径%s：播放格式 %d clientType=%d", L"/media/视频/movie.mp4", 2, 3));
  }
}
BENCHMARK(BM_FormatTextLogLine);

void BM_FormatTextNumbers(benchmark::State& state) {
  for (auto _ : state) {
    // Seven zero-padded integers and no string argument, which leaves number formatting as the
    // main cost.
    benchmark::DoNotOptimize(FormatText(L"%04d-%02d-%02d %02d-%02d-%02d-%03d", 2026, 12, 16, 10, 50, 44, 123));
  }
}
BENCHMARK(BM_FormatTextNumbers);

}  // namespace

BENCHMARK_MAIN();
