// The log writer's caller-side cost and end-to-end throughput, side by side
// with spdlog's asynchronous logger writing the same lines to a file.
//
// For one and for four logging threads, each thread logs a burst of lines
// as fast as it can, after a warm-up burst that has been written out (so
// that both loggers run with their buffers in use, as in a service that has
// been up for a while). Per call: the time WriteLog (or spdlog's info)
// takes, as p50 and p99. End to end: lines per second from the first call
// of the measured burst until its last line is in the file (Uninit
// returned; spdlog's thread pool drained and joined). Every file is counted
// afterwards: a lost line fails the run.
//
// The writer runs with the shipped settings (IdleLogSize 100) and with 8192
// records prepared, as many as spdlog's default queue holds; spdlog runs
// with its default queue (8192, callers wait when it is full) and with a
// queue that holds the whole burst (callers never wait).
//
// Each configuration runs several times, in turn with the others, and the
// median of each figure is printed: on a shared machine single runs vary
// a lot.
//
//   bench_log [lines per thread] [runs] [writer|spdlog]   (the last: run only one logger, for profiling)
//
// BENCH_LOG_DETAIL=1 prints, per run, the latency percentiles from p90 to
// the maximum and how many extra records the writer had to make.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/LogImpl.h"
#include "platform/Text.h"
#include "util/FormatText.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The message of line i of thread t, as the service's callers build them.
std::wstring Message(int t, int i) {
  return FormatText(L"recv play path %s format %d clientType=%d thread=%d n=%d", L"/media/videos/movie-2160p.mp4", 2, 3, t, i);
}

struct Lines {
  std::vector<std::vector<std::wstring>> wide;
  std::vector<std::vector<std::string>> narrow;
  Lines(int threads, int perThread, int first) : wide(threads), narrow(threads) {
    for (int t = 0; t < threads; ++t) {
      for (int i = 0; i < perThread; ++i) {
        wide[t].push_back(Message(t, first + i));
        narrow[t].push_back(platform::WideToUtf8(wide[t].back()));
      }
    }
  }
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(const std::wstring& wide, const std::string& narrow) = 0;
  virtual bool Idle() = 0;    // everything queued so far has been taken
  virtual void Finish() = 0;  // returns once every line is in the file
};

class WriterLogger : public Logger {
 public:
  WriterLogger(const fs::path& dir, int idleLogSize) {
    fs::create_directories(dir / "etc");
    std::ofstream(dir / "etc" / "VRConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config><Log><LogLevel>0,1;1,1;2,1;3,1</LogLevel>"
           "<IdleLogSize>" << idleLogSize << "</IdleLogSize></Log></Config>\n";
    writer_.SetModuleDirectoryForTest(platform::Utf8ToWide(dir.string() + "/"));
    if (!writer_.Init()) {
      std::fprintf(stderr, "writer Init failed\n");
      std::exit(1);
    }
  }
  void Log(const std::wstring& wide, const std::string&) override {
    writer_.WriteLog(L"Src\\Hub\\VRRemotSocket", 120, wide, LOG_INFORMATION);
  }
  bool Idle() override {
    LogRecordPool::Stats s = writer_.PoolStats();
    return s.pending == 0 && s.extra == 0 && s.idle == s.prepared;
  }
  void Finish() override {
    if (std::getenv("BENCH_LOG_DETAIL") != nullptr) {
      LogRecordPool::Stats s = writer_.PoolStats();
      std::printf("    extra records made %lld (since the start), %lld still queued when the calls ended\n",
                  static_cast<long long>(s.extraMade), static_cast<long long>(s.pending));
    }
    writer_.Uninit();
  }

 private:
  CLogImpl writer_;
};

class SpdLogger : public Logger {
 public:
  SpdLogger(const fs::path& dir, size_t queueSize) {
    fs::create_directories(dir);
    sink_ = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "spdlog.log").string(), true);
    pool_ = std::make_shared<spdlog::details::thread_pool>(queueSize, 1);
    logger_ = std::make_shared<spdlog::async_logger>("bench", sink_, pool_, spdlog::async_overflow_policy::block);
    // The writer's line layout, source and line included.
    logger_->set_pattern("%H-%M-%S-%e  Src\\Hub\\VRRemotSocket(120)[TID:%t]:  %l  %v", spdlog::pattern_time_type::local);
  }
  void Log(const std::wstring&, const std::string& narrow) override { logger_->info(narrow); }
  bool Idle() override { return pool_->queue_size() == 0; }
  void Finish() override {
    logger_->flush();  // queued behind every line
    logger_.reset();
    pool_.reset();  // joins the worker once it has emptied the queue
    sink_->flush();
    sink_.reset();
  }

 private:
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

struct Result {
  double p50Ns = 0;
  double p99Ns = 0;
  double linesPerSecond = 0;
  size_t linesInFile = 0;
};

size_t CountLines(const fs::path& dir) {
  size_t lines = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" n=") != std::string::npos) ++lines;
    }
  }
  return lines;
}

// One burst: every thread logs its lines; answers the calls' latencies.
std::vector<uint32_t> Burst(Logger& logger, const Lines& lines) {
  const int threads = static_cast<int>(lines.wide.size());
  std::vector<std::vector<uint32_t>> latency(threads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    latency[t].resize(lines.wide[t].size());
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (size_t i = 0; i < lines.wide[t].size(); ++i) {
        auto a = Clock::now();
        logger.Log(lines.wide[t][i], lines.narrow[t][i]);
        auto b = Clock::now();
        latency[t][i] = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();
  std::vector<uint32_t> all;
  for (auto& v : latency) all.insert(all.end(), v.begin(), v.end());
  return all;
}

Result Run(Logger& logger, const Lines& warm, const Lines& measured, const fs::path& dir) {
  Burst(logger, warm);
  while (!logger.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = Clock::now();
  std::vector<uint32_t> all = Burst(logger, measured);
  logger.Finish();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(all.begin(), all.end());
  if (std::getenv("BENCH_LOG_DETAIL") != nullptr) {
    std::printf("    p90 %u p95 %u p98 %u p99 %u p99.5 %u p99.9 %u max %u\n", all[all.size() * 90 / 100],
                all[all.size() * 95 / 100], all[all.size() * 98 / 100], all[all.size() * 99 / 100],
                all[all.size() * 995 / 1000], all[all.size() * 999 / 1000], all.back());
  }
  Result r;
  r.p50Ns = all[all.size() / 2];
  r.p99Ns = all[all.size() * 99 / 100];
  r.linesPerSecond = static_cast<double>(all.size()) / seconds;
  r.linesInFile = CountLines(dir);
  return r;
}

void Print(const char* name, const Result& r) {
  std::printf("  %-30s p50 %6.0f ns  p99 %8.0f ns  %9.0f lines/s  lines in file %zu\n", name, r.p50Ns, r.p99Ns,
              r.linesPerSecond, r.linesInFile);
}

Result Median(std::vector<Result> runs) {
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const Result& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Result m;
  m.p50Ns = median(&Result::p50Ns);
  m.p99Ns = median(&Result::p99Ns);
  m.linesPerSecond = median(&Result::linesPerSecond);
  m.linesInFile = runs.front().linesInFile;
  for (const Result& r : runs) m.linesInFile = std::min(m.linesInFile, r.linesInFile);  // the worst run counts
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int perThread = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  const int warmPerThread = std::min(perThread, 20000);
  fs::path root = fs::temp_directory_path() / ("bench_log_" + std::to_string(Clock::now().time_since_epoch().count()));
  bool lost = false;
  std::printf("log writer vs spdlog async logger: %d lines per thread after %d warm-up lines per thread, median of %d runs\n",
              perThread, warmPerThread, runs);
  for (int threads : {1, 4}) {
    const size_t total = static_cast<size_t>(threads) * (perThread + warmPerThread);
    Lines warm(threads, warmPerThread, 0);
    Lines measured(threads, perThread, warmPerThread);
    int serial = 0;
    auto runWriter = [&](int idle) {
      fs::path dir = root / ("writer" + std::to_string(serial++));
      WriterLogger logger(dir, idle);
      Result r = Run(logger, warm, measured, dir);
      fs::remove_all(dir);
      return r;
    };
    auto runSpdlog = [&](size_t queue) {
      fs::path dir = root / ("spdlog" + std::to_string(serial++));
      SpdLogger logger(dir, queue);
      Result r = Run(logger, warm, measured, dir);
      fs::remove_all(dir);
      return r;
    };
    const size_t burstQueue = static_cast<size_t>(threads) * perThread + 1;
    struct Config {
      const char* name;
      std::function<Result()> run;
      std::vector<Result> results;
    };
    std::vector<Config> configs;
    if (only.empty() || only == "writer") {
      configs.push_back({"CLogImpl (IdleLogSize 100)", [&] { return runWriter(100); }, {}});
      configs.push_back({"CLogImpl (IdleLogSize 8192)", [&] { return runWriter(8192); }, {}});
    }
    if (only.empty() || only == "spdlog") {
      configs.push_back({"spdlog async (queue 8192)", [&] { return runSpdlog(spdlog::details::default_async_q_size); }, {}});
      configs.push_back({"spdlog async (queue = burst)", [&] { return runSpdlog(burstQueue); }, {}});
    }
    for (int i = 0; i < runs; ++i) {
      for (Config& c : configs) c.results.push_back(c.run());
    }
    std::printf("%d logging thread%s:\n", threads, threads > 1 ? "s" : "");
    std::vector<Result> medians;
    for (Config& c : configs) {
      medians.push_back(Median(c.results));
      Print(c.name, medians.back());
      lost = lost || medians.back().linesInFile != total;
    }
    if (configs.size() == 4) {
      for (int w = 0; w < 2; ++w) {
        const Result& ours = medians[w];
        std::printf("  ratio %-27s / spdlog (8192, burst):  p50 %.2f, %.2f   p99 %.2f, %.2f   lines/s %.2f, %.2f\n",
                    configs[w].name, ours.p50Ns / medians[2].p50Ns, ours.p50Ns / medians[3].p50Ns,
                    ours.p99Ns / medians[2].p99Ns, ours.p99Ns / medians[3].p99Ns,
                    ours.linesPerSecond / medians[2].linesPerSecond, ours.linesPerSecond / medians[3].linesPerSecond);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  if (lost) {
    std::printf("LINES LOST\n");
    return 1;
  }
  return 0;
}
