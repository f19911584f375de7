// A headset that plays back a recording made with `vrctl record`, behind the
// sensor library's six exports, so that a client author can run the service
// on what a user's head really did, as often as needed. Installed in the
// sensor library's place; which recording it plays, and whether it loops,
// its own settings file beside it says (docs/recording.md, "Playing a
// recording back").
//
// The recording is outside input: it and the settings file are read only
// when their owner and folder show that nobody but the administration (or,
// for a service run by an ordinary user, that user) could have made them,
// and only up to a size limit; a damaged recording plays up to its last
// whole record.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/LibraryFile.h"
#include "platform/LibraryThread.h"
#include "platform/Module.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "sensor/VRSensorAbi.h"
#include "vrrecording/Recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SETTINGS_FILE = "VRSensorReplay.conf";
constexpr size_t SETTINGS_LIMIT = 64 * 1024;
// About 40 minutes at a thousand samples a second.
constexpr size_t RECORDING_LIMIT = 64u << 20;
// Samples and events kept of one recording: bounds the memory a hostile
// file of minimal records can claim (24 bytes each).
constexpr size_t ENTRY_LIMIT = 4u << 20;
// A caller that falls further behind the recording than this skips to the
// sample of the moment instead of catching up one sample per call.
constexpr uint64_t MAX_LAG_US = 100000;
constexpr uint64_t NEVER = UINT64_MAX;

void Report(const std::string& text) { platform::DebugWrite(platform::Utf8ToWide("VRSensorReplay: " + text + "\r\n")); }

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};

Quat Multiply(const Quat& a, const Quat& b) {
  return Quat{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
              a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

struct Recorded {
  uint64_t at;  // µs from the start of the playback
  float w, x, y, z;
};

struct Event {
  uint64_t at;
  int32_t code;
};

struct Settings {
  std::string recording;  // as written: absolute, or relative to the library's folder
  bool loop = false;
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Lines "Name=Value"; '#' starts a comment line. False with the reason.
bool ParseSettings(const std::string& text, Settings& out, std::string& why) {
  size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? line : Trimmed(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1));
    if (name == "Recording" && equals != std::string::npos) {
      out.recording = value;
    } else if (name == "Loop" && (value == "1" || value == "yes" || value == "true")) {
      out.loop = true;
    } else if (name == "Loop" && (value == "0" || value == "no" || value == "false")) {
      out.loop = false;
    } else {
      why = "line " + std::to_string(lineNumber) + " of " + SETTINGS_FILE +
            " is not \"Recording=FILE\" or \"Loop=yes|no\": " + line.substr(0, 80);
      return false;
    }
  }
  if (out.recording.empty()) {
    why = std::string(SETTINGS_FILE) + " names no recording (a line \"Recording=FILE\")";
    return false;
  }
  return true;
}

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// Reads `name` of `folder` if the administration (root) made both, or, in a
// process of an ordinary user, that user.
bool ReadTrusted(const std::string& folder, const std::string& name, size_t limit, std::string& out,
                 std::string& why) {
  platform::Error error;
  if (platform::ReadOwnedFile(folder, name, 0, 0755, limit, out, &error)) return true;
  // Root never reads what a user made (UserRuntimeFolder is empty for root).
  if (error.kind() == platform::ErrorKind::AccessDenied && !platform::UserRuntimeFolder().empty() &&
      platform::ReadOwnedFile(folder, name, platform::CurrentUserId(), 0755, limit, out, &error)) {
    return true;
  }
  const std::string path = folder + "/" + name;
  switch (error.kind()) {
    case platform::ErrorKind::NotFound: why = path + " does not exist"; break;
    case platform::ErrorKind::Unsafe: why = path + " refused: it or its folder is a link"; break;
    case platform::ErrorKind::AccessDenied:
      why = path + " refused: it or its folder belongs to another user or others may write there";
      break;
    case platform::ErrorKind::NotAFolder: why = path + " refused: its folder is not a folder"; break;
    case platform::ErrorKind::Invalid: why = path + " refused: not a regular file"; break;
    case platform::ErrorKind::TooLarge:
      why = path + " refused: larger than " + std::to_string(limit) + " bytes";
      break;
    default: why = path + " cannot be read: " + error.Text(); break;
  }
  return false;
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of("/\\");
  folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

class Replay {
 public:
  void Start() {
    std::lock_guard<std::mutex> guard(lock);
    if (!loaded) Load();
    running = true;
    UpdateClock();
    if (!eventThread.Joinable() && !quit && !events.empty()) {
      eventThread.Start([](void* self) { static_cast<Replay*>(self)->EventLoop(); }, this);
    }
    wake.notify_all();
  }

  void End() {
    std::lock_guard<std::mutex> guard(lock);
    running = false;
    UpdateClock();
    wake.notify_all();
  }

  // Each recorded sample once, in order, when its time has come; false
  // while none is due, so that the service sends a sample when the
  // recording had one.
  bool Sample(float* w, float* x, float* y, float* z) {
    if (w == nullptr || x == nullptr || y == nullptr || z == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock);
    if (!running || samples.empty()) return false;
    if (armed) {
      armed = false;
      ticking = true;
      resumedAt = Clock::now();
      wake.notify_all();
    }
    const uint64_t now = Now();
    uint64_t due = DueAt(nextSample, samples.size(), samples[nextSample % samples.size()].at);
    if (due > now) return false;
    while (now - due > MAX_LAG_US) {
      const uint64_t following = DueAt(nextSample + 1, samples.size(), samples[(nextSample + 1) % samples.size()].at);
      if (following > now) break;
      ++nextSample;
      due = following;
    }
    const Recorded& s = samples[nextSample % samples.size()];
    ++nextSample;
    last = s;
    haveLast = true;
    if (!recentred) {
      // Untouched: the floats as they were recorded, bit for bit.
      *w = s.w, *x = s.x, *y = s.y, *z = s.z;
      return true;
    }
    Quat q = Multiply(reference, Quat{s.w, s.x, s.y, s.z});
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = Quat{q.w / n, q.x / n, q.y / n, q.z / n};
    *w = static_cast<float>(q.w), *x = static_cast<float>(q.x), *y = static_cast<float>(q.y),
    *z = static_cast<float>(q.z);
    return true;
  }

  // The orientation of the moment (the sample handed out last) becomes the
  // reference: the samples that follow are relative to it.
  void Recentre() {
    std::lock_guard<std::mutex> guard(lock);
    if (!haveLast && samples.empty()) return;
    const Recorded& s = haveLast ? last : samples.front();
    reference = Quat{s.w, -s.x, -s.y, -s.z};
    recentred = true;
  }

  void SetClientCount(int32_t count) {
    std::lock_guard<std::mutex> guard(lock);
    clientCount = count < 0 ? 0 : count;
    UpdateClock();
    wake.notify_all();
  }

  void Register(VRHelmetCallback cb, void* ctx) {
    std::lock_guard<std::mutex> guard(lock);
    callback = cb;
    context = ctx;
    wake.notify_all();
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
      wake.notify_all();
    }
    eventThread.Join();
  }

 private:
  // The playback clock runs while the sensor is started and somebody
  // listens (a library never told a count counts as listened to): a client
  // that connects to an idle service sees the recording from its start. It
  // starts with the first sample asked for, so that the sample handed out
  // first and the events keep their recorded distance.
  void UpdateClock() {
    const bool run = running && clientCount != 0;
    if (run == (ticking || armed)) return;
    if (!run) {
      if (ticking) played = Now();
      ticking = armed = false;
    } else if (samples.empty()) {
      resumedAt = Clock::now();
      ticking = true;
    } else {
      armed = true;
    }
  }

  uint64_t Now() const {
    if (!ticking) return played;
    return played + static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - resumedAt).count());
  }

  // When the entry of sequence number `sequence` (its place in the
  // recording `at`, of `count` entries) is due: in pass sequence / count.
  uint64_t DueAt(uint64_t sequence, size_t count, uint64_t at) const {
    const uint64_t pass = sequence / count;
    if (pass == 0) return at;
    if (!loop || pass > (NEVER - at) / period) return NEVER;
    return pass * period + at;
  }

  // Under the lock, once. Leaves the recording empty (nothing to play) on
  // any failure, with the reason on the debug channel.
  void Load() {
    loaded = true;
    std::string folder, name, text, why;
    SplitPath(platform::ModulePathOf(reinterpret_cast<const void*>(&Report)), folder, name);
    Settings settings;
    if (!ReadTrusted(folder, SETTINGS_FILE, SETTINGS_LIMIT, text, why) || !ParseSettings(text, settings, why)) {
      Report(why + "; nothing to play");
      return;
    }
    loop = settings.loop;
    const std::string path = IsAbsolute(settings.recording) ? settings.recording : folder + "/" + settings.recording;
    std::string recordingFolder, recordingName;
    SplitPath(path, recordingFolder, recordingName);
    if (!ReadTrusted(recordingFolder, recordingName, RECORDING_LIMIT, text, why)) {
      Report(why + "; nothing to play");
      return;
    }
    Decode(path, text);
    std::string().swap(text);
  }

  void Decode(const std::string& path, const std::string& bytes) {
    vrrecording::RecordingReader reader(vrrecording::MemorySource(bytes.data(), bytes.size()));
    vrrecording::RecordingHeader header;
    if (reader.ReadHeader(header) != vrrecording::ReadStatus::Record) {
      Report(path + ": " + reader.Error() + "; nothing to play");
      return;
    }
    uint64_t offset = 0;
    std::string frame;
    vrrecording::ReadStatus status;
    while ((status = reader.Next(offset, frame)) == vrrecording::ReadStatus::Record) {
      if (samples.size() + events.size() >= ENTRY_LIMIT) {
        Report(path + ": more than " + std::to_string(ENTRY_LIMIT) + " samples and events; playing the first ones");
        break;
      }
      const vrrecording::FrameContent content = vrrecording::DecodeFrame(frame);
      if (content.kind == vrrecording::FrameKind::Sample) {
        samples.push_back({offset, content.w, content.x, content.y, content.z});
      } else if (content.kind == vrrecording::FrameKind::HelmetEvent) {
        events.push_back({offset, content.helmetEvent});
      }
    }
    if (status != vrrecording::ReadStatus::Record && status != vrrecording::ReadStatus::End) {
      Report(path + ": " + reader.Error() + "; playing what came before");
    }
    // Time 0 of the playback is the first sample or event of the recording.
    uint64_t first = NEVER, lastAt = 0;
    for (const Recorded& s : samples) first = std::min(first, s.at), lastAt = std::max(lastAt, s.at);
    for (const Event& e : events) first = std::min(first, e.at), lastAt = std::max(lastAt, e.at);
    for (Recorded& s : samples) s.at -= first;
    for (Event& e : events) e.at -= first;
    // A pass lasts up to its last entry and one mean sample interval more,
    // so that the first sample of the next pass keeps the recorded pace.
    const uint64_t span = samples.empty() && events.empty() ? 0 : lastAt - first;
    const uint64_t gap = samples.size() > 1 ? (samples.back().at - samples.front().at) / (samples.size() - 1) : 1000;
    period = span + std::max<uint64_t>(gap, 1);
    Report(path + ": playing " + std::to_string(samples.size()) + " samples and " + std::to_string(events.size()) +
           " helmet events over " + std::to_string(span / 1000) + " ms" + (loop ? ", looping" : ""));
  }

  void EventLoop() {
    std::unique_lock<std::mutex> guard(lock);
    while (!quit) {
      if (!running || clientCount == 0 || callback == nullptr || !ticking) {
        wake.wait(guard);
        continue;
      }
      const uint64_t due = DueAt(nextEvent, events.size(), events[nextEvent % events.size()].at);
      if (due == NEVER) {
        wake.wait(guard);
        continue;
      }
      const uint64_t now = Now();
      if (due > now) {
        wake.wait_for(guard, std::chrono::microseconds(due - now));
        continue;
      }
      const int32_t code = events[nextEvent % events.size()].code;
      ++nextEvent;
      VRHelmetCallback cb = callback;
      void* ctx = context;
      // Without the lock: the callback may call the library's entry points.
      guard.unlock();
      cb(code, ctx);
      guard.lock();
    }
  }

  std::mutex lock;
  std::condition_variable wake;
  platform::LibraryThread eventThread;
  bool quit = false;
  bool loaded = false;
  bool loop = false;
  bool running = false;
  int32_t clientCount = -1;
  VRHelmetCallback callback = nullptr;
  void* context = nullptr;

  std::vector<Recorded> samples;
  std::vector<Event> events;
  uint64_t period = 1;

  bool ticking = false;
  bool armed = false;  // to tick from the next GetGyro
  uint64_t played = 0;  // µs of playback before resumedAt
  Clock::time_point resumedAt;
  uint64_t nextSample = 0;  // sequence numbers: pass * count + index
  uint64_t nextEvent = 0;

  Recorded last{};
  bool haveLast = false;
  bool recentred = false;
  Quat reference;  // the conjugate of the reference pose
};

alignas(Replay) unsigned char gStorage[sizeof(Replay)];
Replay* gReplay = nullptr;

__attribute__((constructor)) void CreateReplay() { gReplay = new (gStorage) Replay(); }

__attribute__((destructor)) void DestroyReplay() {
  if (gReplay == nullptr) return;
  gReplay->Shutdown();
  gReplay->~Replay();
  gReplay = nullptr;
}

}  // namespace

VR_LIBRARY_EXPORT void StartSensor() {
  if (gReplay != nullptr) gReplay->Start();
}

VR_LIBRARY_EXPORT bool GetGyro(float* w, float* x, float* y, float* z) {
  return gReplay != nullptr && gReplay->Sample(w, x, y, z);
}

VR_LIBRARY_EXPORT void ResetGyro() {
  if (gReplay != nullptr) gReplay->Recentre();
}

VR_LIBRARY_EXPORT void EndSensor() {
  if (gReplay != nullptr) gReplay->End();
}

VR_LIBRARY_EXPORT void SetClientCount(int32_t count) {
  if (gReplay != nullptr) gReplay->SetClientCount(count);
}

VR_LIBRARY_EXPORT void VRRegisterHelmetCallback(VRHelmetCallback callback, void* context) {
  if (gReplay != nullptr) gReplay->Register(callback, context);
}
