// The log writer's caller-side cost and end-to-end throughput, side by side
// with spdlog's asynchronous logger writing the same lines to a file.
//
// For one and for four logging threads, each thread logs a burst of lines
// as fast as it can. Per call: the time WriteLog (or spdlog's info) takes,
// as p50 and p99. End to end: lines per second from the first call until
// the last line is in the file (Uninit returned; spdlog's thread pool
// drained and joined). Every file is counted afterwards: a lost line fails
// the run.
//
//   bench_log [lines per thread]
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log/LogImpl.h"
#include "platform/Text.h"
#include "util/ComUtility.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
  double p50Ns = 0;
  double p99Ns = 0;
  double linesPerSecond = 0;
  size_t linesInFile = 0;
};

// The message of line i of thread t, as the service's callers build them.
std::wstring Message(int t, int i) {
  return FormatText(L"recv play path %s format %d clientType=%d thread=%d n=%d", L"/media/videos/movie-2160p.mp4", 2, 3, t, i);
}

size_t CountLines(const fs::path& dir) {
  size_t lines = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("n=") != std::string::npos) ++lines;
    }
  }
  return lines;
}

// Runs `threads` loggers, each calling log(t, i, message) for its lines;
// `finish` returns once everything is in the file.
Result Run(int threads, int linesPerThread, const std::function<void(int, int, const std::wstring&, const std::string&)>& log,
           const std::function<void()>& finish, const fs::path& dir) {
  // Messages are made before the clock runs: building them is the caller's
  // business and the same for both loggers.
  std::vector<std::vector<std::wstring>> wide(threads);
  std::vector<std::vector<std::string>> narrow(threads);
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < linesPerThread; ++i) {
      wide[t].push_back(Message(t, i));
      narrow[t].push_back(platform::WideToUtf8(wide[t].back()));
    }
  }
  std::vector<std::vector<uint32_t>> latency(threads, std::vector<uint32_t>(linesPerThread));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < linesPerThread; ++i) {
        auto a = Clock::now();
        log(t, i, wide[t][i], narrow[t][i]);
        auto b = Clock::now();
        latency[t][i] = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  auto start = Clock::now();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();
  finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<uint32_t> all;
  for (auto& v : latency) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.p50Ns = all[all.size() / 2];
  r.p99Ns = all[all.size() * 99 / 100];
  r.linesPerSecond = static_cast<double>(threads) * linesPerThread / seconds;
  r.linesInFile = CountLines(dir);
  return r;
}

Result RunWriter(int threads, int linesPerThread, const fs::path& dir) {
  fs::create_directories(dir / "etc");
  // The shipped settings: levels 0 to 3, 100 records prepared.
  std::ofstream(dir / "etc" / "VRConfig.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config><Log><LogLevel>0,1;1,1;2,1;3,1</LogLevel>"
         "<IdleLogSize>100</IdleLogSize></Log></Config>\n";
  CLogImpl writer;
  writer.SetModuleDirectoryForTest(platform::Utf8ToWide(dir.string() + "/"));
  if (!writer.Init()) {
    std::fprintf(stderr, "writer Init failed\n");
    std::exit(1);
  }
  return Run(
      threads, linesPerThread,
      [&](int, int, const std::wstring& message, const std::string&) {
        writer.WriteLog(L"Src\\Hub\\VRRemotSocket", 120, message, LOG_INFORMATION);
      },
      [&] { writer.Uninit(); }, dir);
}

Result RunSpdlog(int threads, int linesPerThread, const fs::path& dir, size_t queueSize) {
  fs::create_directories(dir);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "spdlog.log").string(), true);
  auto pool = std::make_shared<spdlog::details::thread_pool>(queueSize, 1);
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
  // The writer's line layout, source and line included.
  logger->set_pattern("%H-%M-%S-%e  Src\\Hub\\VRRemotSocket(120)[TID:%t]:  %l  %v", spdlog::pattern_time_type::local);
  return Run(
      threads, linesPerThread,
      [&](int, int, const std::wstring&, const std::string& message) { logger->info(message); },
      [&] {
        logger->flush();  // queued behind every line; the pool drains in order
        logger.reset();
        pool.reset();  // joins the worker after it has emptied the queue
        sink->flush();
        sink.reset();
      },
      dir);
}

void Print(const char* name, const Result& r) {
  std::printf("  %-28s p50 %7.0f ns  p99 %8.0f ns  %10.0f lines/s  lines in file %zu\n", name, r.p50Ns, r.p99Ns,
              r.linesPerSecond, r.linesInFile);
}

}  // namespace

int main(int argc, char** argv) {
  const int linesPerThread = argc > 1 ? std::atoi(argv[1]) : 200000;
  fs::path root = fs::temp_directory_path() / ("bench_log_" + std::to_string(Clock::now().time_since_epoch().count()));
  bool lost = false;
  std::printf("log writer vs spdlog async logger, %d lines per thread\n", linesPerThread);
  for (int threads : {1, 4}) {
    const size_t total = static_cast<size_t>(threads) * linesPerThread;
    Result ours = RunWriter(threads, linesPerThread, root / ("writer" + std::to_string(threads)));
    Result peer = RunSpdlog(threads, linesPerThread, root / ("spdlog" + std::to_string(threads)), spdlog::details::default_async_q_size);
    // A queue that holds the whole burst, as the writer's unbounded one does:
    // callers never wait for room.
    Result peerBig = RunSpdlog(threads, linesPerThread, root / ("spdlogbig" + std::to_string(threads)), total + 1);
    std::printf("%d logging thread%s:\n", threads, threads > 1 ? "s" : "");
    Print("CLogImpl", ours);
    Print("spdlog async (queue 8192)", peer);
    Print("spdlog async (queue = burst)", peerBig);
    std::printf("  ratios writer/spdlog (8192, burst): p50 %.2f, %.2f  p99 %.2f, %.2f  lines/s %.2f, %.2f\n",
                ours.p50Ns / peer.p50Ns, ours.p50Ns / peerBig.p50Ns, ours.p99Ns / peer.p99Ns, ours.p99Ns / peerBig.p99Ns,
                ours.linesPerSecond / peer.linesPerSecond, ours.linesPerSecond / peerBig.linesPerSecond);
    for (const Result* r : {&ours, &peer, &peerBig}) lost = lost || r->linesInFile != total;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  if (lost) {
    std::printf("LINES LOST\n");
    return 1;
  }
  return 0;
}
