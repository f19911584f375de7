// Whole-process tests of the live status: the service's status file read by
// `vrctl status`, the answer when no service runs, and ZIDoviviv's --help
// and --version, which must not touch anything of a service.
#include <algorithm>

#include "E2EHarness.h"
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
