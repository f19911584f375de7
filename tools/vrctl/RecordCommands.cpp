// vrctl record FILE [--seconds S] [--force] | export FILE [--csv].
#include "RecordCommands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ClientCommands.h"
#include "VrctlCommand.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/FileStream.h"
#include "vrclient/HubClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using vrrecording::ReadStatus;

// Milliseconds between rewrites of the progress line, so about five a second however fast frames
// arrive.
constexpr int PROGRESS_INTERVAL_MS = 200;

// A full disk gets its own plain sentence because the user can act on it; other kinds pass on the
// platform's text.
std::string WriteFailure(const std::string& path, const platform::Error& error) {
  if (error.kind() == platform::ErrorKind::NoSpace) return "writing " + path + " failed: the disk is full";
  return "writing " + path + " failed: " + error.Text();
}

// The first three count frames as they are received, bytes only what flush has written, so during
// a run bytes can lag behind the others.
struct RecordCounts {
  uint64_t samples = 0, events = 0, others = 0, bytes = 0;
};

// The padded field widths keep successive texts the same length, so a rewrite after "\r" covers
// the one before it. The casts match %llu whatever type uint64_t is on the platform.
std::string Progress(double seconds, const RecordCounts& counts) {
  char text[160];
  std::snprintf(text, sizeof(text), "%8.1f s  %10llu samples  %6llu events  %6llu other records", seconds,
                static_cast<unsigned long long>(counts.samples), static_cast<unsigned long long>(counts.events),
                static_cast<unsigned long long>(counts.others));
  return text;
}

// Takes FILE, --seconds S and --force. False after saying what is wrong.
bool RecordArguments(VrctlContext& context, std::string& path, double& seconds, bool& force) {
  const std::vector<std::string>& args = context.arguments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      // A trailing --seconds with no value fails the next test and, as it starts with '-', ends in
      // the usage message below.
      force = true;
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtod(args[i + 1].c_str(), &end);
      // Refuses an empty value, trailing text such as "5s", and through !(seconds > 0) also NaN.
      // The upper limit turns away infinity and keeps the later conversion to clock ticks in
      // range: 1e7 s is 1e16 ns, well inside 64 bits.
      if (end == args[i + 1].c_str() || *end != 0 || !(seconds > 0) || seconds > 1e7) {
        context.err << "vrctl: record: --seconds needs a number of seconds above 0, not: " << args[i + 1] << "\n";
        return false;
      }
      // Steps over the value, which would otherwise be taken as FILE on the next turn.
      ++i;
    } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
      path = args[i];
    } else {
      context.err << "vrctl: record takes one FILE, --seconds S and --force\n";
      return false;
    }
  }
  if (path.empty()) context.err << "vrctl: record needs a FILE to write\n";
  return !path.empty();
}

// Keeps itself alive as a client of type 9 and writes every frame it
// receives, with its arrival time, until the time is up, Ctrl+C, the
// service's close or a failed write.
int Record(VrctlContext& context) {
  std::string path;
  // Zero stands for no time limit; the parser refuses a given 0, so the two can't be confused.
  double seconds = 0;
  bool force = false;
  if (!RecordArguments(context, path, seconds, force)) return VRCTL_EXIT_USAGE;
  vrclient::HubClient client;
  int port = 0;
  // Connecting comes before creating the file, so when no service answers, an existing FILE is
  // left as it was even with --force.
  if (!ConnectToService(context, client, port)) return VRCTL_EXIT_NOT_DELIVERED;
  platform::AppendFile file;
  platform::Error error;
  if (!file.Create(path, force, &error)) {
    if (error.kind() == platform::ErrorKind::AlreadyExists) {
      context.err << "vrctl: " << path << " exists; give --force to replace it\n";
    } else if (error.kind() == platform::ErrorKind::Unsafe) {
      context.err << "vrctl: " << path << " refused: a link or not a regular file\n";
    } else {
      context.err << "vrctl: cannot create " << path << ": " << error.Text() << "\n";
    }
    return VRCTL_EXIT_FILE_FAILED;
  }
  platform::CatchInterrupt();
  const bool terminal = platform::StandardErrorIsTerminal();
  vrrecording::RecordingHeader header;
  // The header holds microseconds but the clock gives milliseconds, so the last three digits are
  // zero.
  header.startUnixMicros = platform::UnixTimeMsNow() * 1000;
  header.serviceVersion = RunningServiceVersion();
  const Clock::time_point start = Clock::now();
  // Without --seconds the end is the largest time point, which the loop's test does not reach, so
  // no separate case is needed there.
  const Clock::time_point end =
      seconds > 0 ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                  : Clock::time_point::max();
  // The header waits in the same buffer as the records, which puts it first in the file at the
  // first flush.
  std::string pending = vrrecording::EncodeHeader(header);
  if (!client.DeclareType(VRCTL_CLIENT_TYPE)) {
    context.err << "vrctl: the connection to port " << port << " failed while sending\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  context.out << "recording 127.0.0.1:" << port << " to " << path << (seconds > 0 ? "" : " (Ctrl+C ends)")
              << std::endl;
  vrrecording::RecordingEncoder encoder;
  RecordCounts counts;
  std::vector<std::string> frames;
  Clock::time_point lastKeepAlive = start, lastFlush = start, nextProgress = start;
  // Offsets come from the steady clock, so setting the machine's clock during a recording neither
  // moves records nor puts them out of order.
  auto elapsedMicros = [&](Clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - start).count());
  };
  // Clears pending and moves lastFlush only after a successful append. On failure the reason stays
  // in error, which the callers print.
  auto flush = [&]() {
    if (!file.Append(pending.data(), pending.size(), &error)) return false;
    counts.bytes += pending.size();
    pending.clear();
    lastFlush = Clock::now();
    return true;
  };
  int status = VRCTL_EXIT_OK;
  std::string failure;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end || platform::InterruptRequested()) break;
    frames.clear();
    // The limited wait brings the loop round to the time, Ctrl+C, keep-alive and flush checks even
    // when nothing arrives.
    const bool open = client.ReceiveFrames(50000, frames);
    // Taken again after the wait, so offsets reflect arrival. Frames returned by one call share
    // one offset.
    now = Clock::now();
    for (const std::string& frame : frames) {
      // The frame is stored as received; the decoding below serves only the counts, so an
      // undecodable frame is kept too and counted under others.
      encoder.Append(elapsedMicros(now), frame, pending);
      switch (vrrecording::DecodeFrame(frame).kind) {
        case vrrecording::FrameKind::Sample: ++counts.samples; break;
        case vrrecording::FrameKind::HelmetEvent: ++counts.events; break;
        default: ++counts.others; break;
      }
    }
    // Tested after the frames are stored, because the last call can return frames along with the
    // close. Leaving by break still writes the end record, although the exit status tells of the
    // lost connection.
    if (!open) {
      failure = "the service on port " + std::to_string(port) + " closed the connection";
      status = VRCTL_EXIT_NOT_DELIVERED;
      break;
    }
    if (now - lastKeepAlive >= std::chrono::milliseconds(vrclient::KEEPALIVE_INTERVAL_MS)) {
      client.KeepAlive();
      lastKeepAlive = now;
    }
    // The size test bounds memory in a fast stream, the time test bounds what a crash loses in a
    // slow one. flush runs only when one of them holds.
    if ((pending.size() >= VRCTL_RECORD_FLUSH_BYTES || now - lastFlush >= std::chrono::milliseconds(VRCTL_RECORD_FLUSH_MS)) &&
        !flush()) {
      // Leaves the progress line, which has no line feed, so that the message starts on its own
      // line.
      if (terminal) context.err << "\n";
      context.err << "vrctl: " << WriteFailure(path, error) << "; " << path
                  << " holds what was written before, up to its last whole record\n";
      return VRCTL_EXIT_FILE_FAILED;
    }
    if (terminal && now >= nextProgress) {
      context.err << "\r" << Progress(std::chrono::duration<double>(now - start).count(), counts) << std::flush;
      nextProgress = now + std::chrono::milliseconds(PROGRESS_INTERVAL_MS);
    }
  }
  const Clock::time_point stopped = Clock::now();
  // Time up, Ctrl+C and a closed connection all arrive here, and the end record lets a reader tell
  // a finished recording from one that was cut off. A failed write returns earlier and adds none.
  encoder.AppendEnd(elapsedMicros(stopped), pending);
  // The last bytes may fail as late as the close, so success is reported only after both steps.
  if (!flush() || !file.Close(&error)) {
    if (terminal) context.err << "\n";
    context.err << "vrctl: " << WriteFailure(path, error) << "; " << path
                << " holds what was written before, up to its last whole record\n";
    return VRCTL_EXIT_FILE_FAILED;
  }
  if (terminal) context.err << "\r" << Progress(std::chrono::duration<double>(stopped - start).count(), counts) << "\n";
  if (!failure.empty()) context.err << "vrctl: " << failure << "; the recording up to then is complete\n";
  context.out << "recorded " << Progress(std::chrono::duration<double>(stopped - start).count(), counts) << " ("
              << counts.bytes << " bytes) to " << path << std::endl;
  return status;
}

// In CSV the eight commas leave the seven number columns empty and put detail in the ninth, event:
// 1.5 s gives "1.500000,,,,,,,," and then the text. Detail is not quoted, so it must hold no
// comma.
void Row(std::ostream& out, bool csv, double seconds, const std::string& detail) {
  char text[64];
  std::snprintf(text, sizeof(text), csv ? "%.6f,,,,,,,," : "%12.6f  ", seconds);
  out << text << detail << '\n';
}

// A reading that ended short of what the file should hold: a recording
// cut by its writer's end (a crash, a full disk) reads up to its last whole
// record and is not a failure; a damaged or foreign one is.
bool Failed(ReadStatus status) {
  return status != ReadStatus::End && status != ReadStatus::Unclosed && status != ReadStatus::Truncated;
}

int Export(VrctlContext& context) {
  std::string path;
  bool csv = false;
  for (const std::string& a : context.arguments) {
    if (a == "--csv") {
      csv = true;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      context.err << "vrctl: export takes one FILE and --csv\n";
      return VRCTL_EXIT_USAGE;
    }
  }
  if (path.empty()) {
    context.err << "vrctl: export needs the FILE of a recording\n";
    return VRCTL_EXIT_USAGE;
  }
  platform::FileStream file;
  platform::Error error;
  if (!file.Open(path, "rb", &error)) {
    context.err << "vrctl: cannot open " << path << ": " << error.Text() << "\n";
    return VRCTL_EXIT_FILE_FAILED;
  }
  // The reader pulls its bytes through this reference to file, so file must be declared first and
  // outlive it.
  vrrecording::RecordingReader reader([&file](char* buffer, size_t length) { return file.Read(buffer, length, nullptr); });
  vrrecording::RecordingHeader header;
  if (reader.ReadHeader(header) != ReadStatus::Record) {
    context.err << "vrctl: " << path << ": " << reader.Error() << "\n";
    return VRCTL_EXIT_FILE_FAILED;
  }
  // Left out for CSV, whose first line must be the column headings.
  if (!csv) {
    const int64_t ms = header.startUnixMicros / 1000;
    context.out << "# recording of VRDataServer "
                << (header.serviceVersion.empty() ? std::string("(version unknown)") : header.serviceVersion)
                << ", started " << ms << " ms after 1970-01-01 UTC; time in seconds from then\n";
  }
  const ReadStatus status = WriteExportRows(reader, csv, context.out);
  // Puts the rows out before a message on the error stream, so the two appear in order on a
  // terminal.
  context.out.flush();
  // Each ending but End is explained, yet a cut recording still exits with success: its whole
  // records have been printed.
  if (status != ReadStatus::End) context.err << "vrctl: " << path << ": " << reader.Error() << "\n";
  return Failed(status) ? VRCTL_EXIT_FILE_FAILED : VRCTL_EXIT_OK;
}

}  // namespace

ReadStatus WriteExportRows(vrrecording::RecordingReader& reader, bool csv, std::ostream& out) {
  if (csv) {
    out << "time,w,x,y,z,yaw,pitch,roll,event\n";
  } else {
    out << "#       time            w            x            y            z        yaw      pitch       roll  "
           "event\n";
  }
  uint64_t offset = 0;
  std::string frame;
  ReadStatus status;
  char text[256];
  // The assignment in the condition keeps the status that stopped the loop, which is the return
  // value.
  while ((status = reader.Next(offset, frame)) == ReadStatus::Record) {
    // Offsets are microseconds since the start of the recording: 1500000 prints as 1.500000.
    const double seconds = static_cast<double>(offset) / 1e6;
    const vrrecording::FrameContent c = vrrecording::DecodeFrame(frame);
    switch (c.kind) {
      case vrrecording::FrameKind::Sample: {
        // The angles are worked out here from the recorded quaternion; note that w goes first.
        const vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(c.w, c.x, c.y, c.z);
        // Nine significant digits give every float back bit for bit.
        std::snprintf(text, sizeof(text),
                      csv ? "%.6f,%.9g,%.9g,%.9g,%.9g,%.4f,%.4f,%.4f,\n"
                          : "%12.6f  %11.8f  %11.8f  %11.8f  %11.8f  %9.4f  %9.4f  %9.4f\n",
                      seconds, c.w, c.x, c.y, c.z, o.yaw, o.pitch, o.roll);
        out << text;
        break;
      }
      case vrrecording::FrameKind::HelmetEvent:
        Row(out, csv, seconds, "helmet event " + std::to_string(c.helmetEvent) + HelmetEventName(c.helmetEvent));
        break;
      case vrrecording::FrameKind::Record:
        Row(out, csv, seconds,
            "record cmdType " + std::to_string(c.cmdType) + " clientType " + std::to_string(c.clientType));
        break;
      case vrrecording::FrameKind::Undecodable:
        // Such a frame still gets a row, so the output shows when it came and how large it was.
        Row(out, csv, seconds, "undecodable frame of " + std::to_string(frame.size()) + " bytes");
        break;
    }
  }
  return status;
}

// Both handlers are local to this file, so they have to be registered here.
VRCTL_COMMAND("record", "write what a client receives to FILE until Ctrl+C [--seconds S] [--force]", Record);
VRCTL_COMMAND("export", "print a recording as rows of time, quaternion and angles [--csv]", Export);
