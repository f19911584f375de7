// Whole-process tests of the live status: the service's status file read by
// `vrctl status`, the answer when no service runs, and ZIDoviviv's --help
// and --version, which must not touch anything of a service.
#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>

#include "E2EHarness.h"
#include "common/ChildProcess.h"
#include "platform/Clock.h"
#include "service/StatusReport.h"

using namespace e2e;

namespace {

Output VrctlStatus(const Service& service, const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{service.dir() + "/vrctl", "status"};
  argv.insert(argv.end(), more.begin(), more.end());
  return RunCapturing(argv, service.dir());
}

// A client that has told the service its type: its echo has come back.
std::unique_ptr<Client> TypedClient(int port, int32_t type) {
  auto client = std::make_unique<Client>(port);
  EXPECT_TRUE(client->connected());
  client->Send(Cmd(type, 99));
  EXPECT_TRUE(client->WaitFor([&](const VrIpcCmd& c) { return c.cmdType == 99 && c.clientType == type; }));
  return client;
}

TEST(StatusE2E, VrctlStatusShowsClientsByTypeThenSaysWhenTheServiceHasStopped) {
  Service service;
  NotifySocket notify(service.tmp() + "/notify.sock");
  pid_t pid = service.Start(notify.path());
  ASSERT_TRUE(service.WaitListening());
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));

  std::vector<std::unique_ptr<Client>> clients;
  clients.push_back(TypedClient(service.port(), 5));
  clients.push_back(TypedClient(service.port(), CLIENT_PLAYER));
  clients.push_back(TypedClient(service.port(), 5));

  // The file is rewritten once a second: wait for a status that counts all
  // three, then check the rest of that same output.
  Output readable;
  EXPECT_TRUE(vrtest::WaitFor(
      [&] {
        readable = VrctlStatus(service);
        return readable.out.find("clients:  3 (type 3: 1, type 5: 2)") != std::string::npos;
      },
      10s))
      << readable.out << readable.err;
  EXPECT_EQ(readable.status, 0) << readable.err;
  EXPECT_NE(readable.out.find("VRDataServer 1.0.0 running, pid " + std::to_string(pid)), std::string::npos)
      << readable.out;
  EXPECT_NE(readable.out.find("  sensor:   on"), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find("queues:   pending 0, backup 0, echo 0"), std::string::npos) << readable.out;

  // --json is the file as the service wrote it.
  Output json = VrctlStatus(service, {"--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"pid\": " + std::to_string(pid) + ",\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"sensorBound\": true"), std::string::npos) << json.out;

  // systemd's STATUS= line carries the same numbers.
  EXPECT_TRUE(vrtest::WaitFor([&] { return notify.Next(2s).find("STATUS=3 clients, ") == 0; }, 10s));

  // The sensor stopped over the control channel shows as off.
  EXPECT_EQ(service.Vrctl({"sensor", "off"}), 0);
  EXPECT_TRUE(vrtest::WaitFor([&] { return VrctlStatus(service).out.find("  sensor:   off") != std::string::npos; },
                              10s));

  // An orderly stop removes the file: no service any more.
  EXPECT_EQ(service.Stop(pid), 0);
  Output after = VrctlStatus(service);
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.err.find("vrctl: no VRDataServer service is running (no status file in "), std::string::npos)
      << after.err;
  EXPECT_EQ(after.out, "");
}

// Without a running service: no file at all, or a file that a service left
// behind when it was killed (its time stamp is old).
TEST(StatusE2E, WithoutAServiceStatusSaysSoAndEndsWithOne) {
  struct Case {
    const char* name;
    int64_t ageMs;  // < 0: no status file
    const char* sentence;
  };
  const Case cases[] = {
      {"no file", -1, "vrctl: no VRDataServer service is running (no status file in "},
      {"file of a killed service", STATUS_STALE_AFTER_MS + 60000, "s ago by a service that has gone)"},
  };
  Service service;
  const std::string folder = platform::MachineRuntimeFolder();
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder + "/" + STATUS_FILE_NAME);
    if (c.ageMs >= 0) {
      ServiceStatusSnapshot old;
      old.writtenUnixMs = platform::UnixTimeMsNow() - c.ageMs;
      std::ofstream(folder + "/" + STATUS_FILE_NAME) << StatusJson(old);
    }
    Output result = VrctlStatus(service);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.sentence), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  fs::remove(folder + "/" + STATUS_FILE_NAME);
}

// A status file is believed only when nobody but the service could have
// written it and its service is still there. Each case plants a file (or
// a folder) as another user could, or a root-owned file that is not a live
// service's report; vrctl must answer in time, and never "running" for any
// of them but the one whose writer lives.
TEST(StatusE2E, VrctlStatusBelievesOnlyTheServicesOwnFileOfALiveProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "plants files of other users";
  const std::string folder = platform::MachineRuntimeFolder();
  const std::string file = folder + "/" + STATUS_FILE_NAME;
  Service service;
  const std::string elsewhere = service.tmp() + "/elsewhere.json";
  // A process id that has just gone: a reaped child's.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  auto snapshot = [](uint32_t pid, int64_t aheadMs, bool failed, const std::string& version) {
    ServiceStatusSnapshot s;
    s.version = version;
    s.processId = pid;
    s.writtenUnixMs = platform::UnixTimeMsNow() + aheadMs;
    s.failed = failed;
    return StatusJson(s);
  };
  const std::string live = snapshot(getpid(), 0, false, "1.0.0");
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  struct Case {
    const char* name;
    std::function<void()> plant;
    int status;
    const char* said;  // on standard error, or on standard output when status is 0 or 4
  };
  const std::string ownFolder = "/dev/shm/" + platform::ObjectNamePrefixForTest() + ".u0";
  const Case cases[] = {
      {"the service's own file", [&] { write(file, live); }, 0, "VRDataServer 1.0.0 running, pid "},
      {"a file of another user", [&] { write(file, live); ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); }, 1,
       "status.json refused: it or its folder belongs to another user or is open to others)"},
      {"the folder of another user", [&] { write(file, live); ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); }, 1,
       "status.json refused: it or its folder belongs to another user or is open to others)"},
      {"a link to a live report", [&] { write(elsewhere, live); fs::create_symlink(elsewhere, file); }, 1,
       "status.json refused: it or its folder is a link)"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, 1, "status.json refused: not a regular file)"},
      {"a sparse file of 1 TiB", [&] { write(file, live); ASSERT_EQ(truncate(file.c_str(), 1LL << 40), 0); }, 1,
       "status.json refused: larger than 65536 bytes)"},
      {"a member missing", [&] {
         std::string text = live;
         text.erase(text.find("  \"state\""), text.find('\n', text.find("  \"state\"")) + 1 - text.find("  \"state\""));
         write(file, text);
       }, 1, "status.json lacks the member \"state\")"},
      {"not JSON", [&] { write(file, "running\n"); }, 1, "status.json is not a status file of this service)"},
      {"an unknown state", [&] {
         std::string text = live;
         text.replace(text.find("\"running\""), 9, "\"sleepy\"");
         write(file, text);
       }, 1, "status.json holds an unknown state \"sleepy\")"},
      {"control characters in a member", [&] { write(file, snapshot(getpid(), 0, false, "1.0\x1b[2J\x07\x7f.0")); },
       0, "VRDataServer 1.0[2J.0 running, pid "},
      {"a far-future time of a process that has gone", [&] { write(file, snapshot(gone, 86400000LL * 365, false, "1")); },
       1, "s ahead of this machine's clock)"},
      {"a fresh time of a process that has gone", [&] { write(file, snapshot(gone, 0, false, "1")); }, 1,
       (", which has gone)")},
      {"a service that is failing", [&] { write(file, snapshot(getpid(), 0, true, "1.0.0")); }, 4,
       "VRDataServer 1.0.0 failed (its server thread ended by a fault; the service manager restarts it), pid "},
      {"a service that failed and ended, not restarted for a minute",
       [&] { write(file, snapshot(gone, -60000, true, "1.0.0")); }, 4, "VRDataServer 1.0.0 failed (its server thread"},
      {"a failed service's file with a far-future time", [&] { write(file, snapshot(gone, 86400000LL, true, "1")); },
       1, "s ahead of this machine's clock)"},
      {"root's per-user folder", [&] {
         fs::create_directories(ownFolder);
         chmod(ownFolder.c_str(), 0700);
         write(ownFolder + "/" + STATUS_FILE_NAME, live);
       }, 1, "(no status file in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove_all(ownFolder);
    fs::remove(elsewhere);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    c.plant();
    shmtest::ChildProcess vrctl;
    shmtest::ChildOptions options;
    options.executable = service.dir() + "/vrctl";
    options.arguments = {"status"};
    ASSERT_TRUE(vrctl.Start(options));
    const int status = vrctl.Wait(10s);
    const std::string out = vrctl.RestOfOutput(), err = vrctl.ErrorOutput();
    ASSERT_NE(status, -1) << "vrctl status hung";
    EXPECT_EQ(status, c.status) << out << err;
    if (c.status == 0 || c.status == 4) {
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind("vrctl: no VRDataServer service is running (", 0), 0u) << err;
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
      EXPECT_EQ(err.find(".u0"), std::string::npos) << "root never looks in a per-user folder: " << err;
    }
    for (char ch : out + err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    EXPECT_EQ((out + err).find('\x7f'), std::string::npos);
  }
  fs::remove_all(folder);
  fs::remove_all(ownFolder);
}

// --help and --version print and end before the service's objects exist:
// no runtime folder (the shared store would make it), no log file, and a
// running service is not disturbed.
TEST(StatusE2E, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    const char* argument;
    const char* printed;
  };
  const Case cases[] = {
      {"--help", "Usage: ZIDoviviv [--help | --version]\n"},
      {"-h", "Usage: ZIDoviviv [--help | --version]\n"},
      {"--version", "ZIDoviviv (VRDataServer) 1.0.0\n"},
  };
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  // The running service may go on logging (its threads start after the
  // finish line), so count what a start would have written.
  auto startLines = [&service] {
    const auto lines = service.LogLines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("ZIDovivivImpl::InitInstance") != std::string::npos;
    });
  };
  const auto startLinesBefore = startLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Alone, with object names nobody has used yet.
    const std::string fresh = platform::ObjectNamePrefixForTest() + "h" + std::to_string(&c - cases);
    Output alone = RunCapturing({service.dir() + "/ZIDoviviv", c.argument}, service.tmp(),
                                {{platform::OBJECT_PREFIX_VARIABLE, fresh}});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out.rfind(c.printed, 0), 0u) << alone.out;
    EXPECT_EQ(alone.err, "");
    EXPECT_FALSE(fs::exists("/dev/shm/" + fresh + ".run"));
    EXPECT_FALSE(fs::exists("/dev/shm/" + fresh + ".u" + std::to_string(getuid())));

    // Beside the running service, on its object names: no start line, and
    // the service still runs.
    Output beside = RunCapturing({service.dir() + "/ZIDoviviv", c.argument}, service.dir());
    EXPECT_EQ(beside.status, 0);
    EXPECT_EQ(beside.out.rfind(c.printed, 0), 0u) << beside.out;
  }
  EXPECT_EQ(startLines(), startLinesBefore);
  EXPECT_TRUE(service.Listening());
  EXPECT_EQ(service.Stop(pid), 0);
}

}  // namespace
