// Whole-process checks of the Windows build under Wine's service manager,
// run from Linux (scripts/test-windows runs this program after the Windows
// build): the real installer installs the real service into the Wine prefix
// of $WINEPREFIX (whose persistent wineserver the script keeps), Linux-side
// clients talk to it over loopback, Windows-side programs (vrctl.exe, a
// waiter on the stopped event) run under Wine beside it, and the
// uninstaller takes it all away again.
//
// The cases share one installation and run in the order they are written
// (GoogleTest keeps the order of a file): install, recovery settings,
// serve, control, status file, second instance, stop, runtime folder, held
// locks, fault, a dump folder of another owner, uninstall. Each case first
// puts the service in the state it needs, so that a failed case does not
// hide the next one's fault.
//
// WindowsServiceInstallFolder installs on its own into a folder /D= names,
// after that installation is gone, and reads back the folder's access list.
//
// WindowsServiceAnsiCodePage installs again on its own and needs a Wine
// session whose ANSI code page is 936 (scripts/test-windows starts the
// wineserver again with LC_ALL=zh_CN.UTF-8 and runs it alone).
//
// Environment: WINEPREFIX (required), VR_WINE (the wine program, default
// /usr/bin/wine), VR_WIN_BUILD (the Windows build folder: its
// VRDataServer-setup.exe and the checks' helpers in windows-service/).
// The Linux vrctl and vrconfig are the ones of this program's own build.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ClientCheckOutput.h"
#include "common/HubTestClient.h"
#include "common/LoopbackClient.h"
#include "common/LoopbackPort.h"
#include "common/MinidumpReader.h"
#include "common/PeerListeners.h"
#include "common/TestSupport.h"
#include "config/VRIoXmlFile.h"
#include "hubrecord/VrIpcCmd.h"
#include "platform/CodePageConverter.h"
#include "platform/Text.h"
#include "service/ServiceHost.h"
#include "service/StatusReport.h"
#include "service/ZIDovivivImpl.h"
#include "shm/VRFileMapApiDefs.h"
#include "shm/VRSharedMemArray.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// --- where things are ----------------------------------------------------------

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kService = platform::WideToUtf8(SERVICE_NAME);
const std::string kWinInstallDir = "C:\\Program Files\\VRDataServer";

struct Places {
  std::string wine = EnvOr("VR_WINE", "/usr/bin/wine");
  fs::path prefix = EnvOr("WINEPREFIX", "");
  fs::path winBuild = EnvOr("VR_WIN_BUILD", "");
  fs::path installer() const { return winBuild / "VRDataServer-setup.exe"; }
  fs::path helpers() const { return winBuild / "windows-service"; }
  fs::path installDir() const { return prefix / "drive_c" / "Program Files" / "VRDataServer"; }
  fs::path logDir() const { return installDir() / "Log" / "ZIDoviviv.exe"; }
  fs::path sensorCalls() const { return installDir() / "VRSensor.calls"; }
  fs::path sensorFault() const { return installDir() / "VRSensor.fault"; }
  // The machine's runtime folder (the status file's), and its parent.
  fs::path programData() const { return prefix / "drive_c" / "ProgramData"; }
  fs::path runtimeDir() const { return programData() / "VRDataServer"; }
};
const Places& Where() {
  static const Places places;
  return places;
}

// --- running Windows programs ----------------------------------------------------

struct Ran {
  int status = -1;
  std::string out;  // standard output, CR LF turned into LF
};

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

shmtest::ChildOptions Program(const std::string& executable, const std::vector<std::string>& arguments) {
  shmtest::ChildOptions options;
  options.executable = executable;
  options.arguments = arguments;
  return options;
}

// Runs a Windows program (or a Wine built-in such as sc or reg) to its end.
Ran Wine(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline = 120s) {
  shmtest::ChildProcess child;
  Ran ran;
  if (!child.Start(Program(Where().wine, arguments))) return ran;
  ran.status = child.Wait(deadline);
  ran.out = WithoutCarriageReturns(child.RestOfOutput());
  return ran;
}

// Windows paths of the checks' own Linux paths inside the prefix.
std::string WindowsPathOf(const fs::path& path) {
  std::string relative = fs::relative(path, Where().prefix / "drive_c").string();
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return "C:\\" + relative;
}

// A number of the service's status as "sc query" shows it (the decimal
// first, as in "STATE : 4 RUNNING" or "WIN32_EXIT_CODE : 1066 (0x42a)"),
// -1 when the manager does not know the service or does not show it.
long ServiceStatusNumber(const std::string& key, const std::string& name = kService) {
  Ran q = Wine({"sc", "query", name});
  if (q.status != 0) return -1;
  std::istringstream lines(q.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string found, colon;
    long value = -1;
    if (words >> found >> colon >> value && found == key) return value;
  }
  return -1;
}

// The state number of a service, -1 when the manager does not know it.
int ServiceState(const std::string& name = kService) { return static_cast<int>(ServiceStatusNumber("STATE", name)); }

constexpr int kStopped = 1;
constexpr int kRunning = 4;

bool AwaitState(int state, const std::string& name = kService) {
  return vrtest::WaitFor([&] { return ServiceState(name) == state; }, 60s);
}

// The data of a registry value ("    AppPath    REG_SZ    C:\..."), empty
// when the value or its key is missing.
std::string RegistryValue(const std::string& key, const std::string& value, const std::string& view = "") {
  std::vector<std::string> arguments{"reg", "query", key, "/v", value};
  if (!view.empty()) arguments.push_back(view);
  Ran q = Wine(arguments);
  if (q.status != 0) return "";
  std::istringstream lines(q.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, type;
    if (words >> name >> type && name == value) {
      std::string data;
      std::getline(words >> std::ws, data);
      return data;
    }
  }
  return "";
}

bool RegistryKeyExists(const std::string& key, const std::string& view = "") {
  std::vector<std::string> arguments{"reg", "query", key};
  if (!view.empty()) arguments.push_back(view);
  return Wine(arguments).status == 0;
}

// --- what the service leaves -------------------------------------------------------

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line of every daily log file, in date order, without line ends.
std::vector<std::string> LogLines() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Where().logDir(), ec)) {
    if (entry.path().extension() == ".log") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const fs::path& file : files) {
    std::istringstream in(WithoutCarriageReturns(ReadFile(file)));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) lines.push_back(line);
    }
  }
  return lines;
}

// The index of the first line at or after `from` holding `text`, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The index of the last line holding `text`, or -1.
int FindLastLine(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = lines.size(); i > 0; --i) {
    if (lines[i - 1].find(text) != std::string::npos) return static_cast<int>(i - 1);
  }
  return -1;
}

bool AwaitLogLine(const std::string& text, int from = 0) {
  return vrtest::WaitFor([&] { return FindLine(LogLines(), text, from) >= 0; }, 30s);
}

// A record line rather than the date line each opening of the file starts
// with: level and text are set apart by two blanks.
size_t RecordLineCount() {
  const std::vector<std::string> lines = LogLines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& l) { return l.find("  ") != std::string::npos; }));
}

// The dump folders the service may choose: Morvanic\dump\ on every drive
// of the prefix, as Linux paths.
std::vector<fs::path> DumpFolders() {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Where().prefix / "dosdevices", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':') continue;
    fs::path root = fs::canonical(entry.path(), ec);
    if (!ec) folders.push_back(root / "Morvanic" / "dump");
  }
  return folders;
}

std::vector<fs::path> ServiceDumps() {
  std::vector<fs::path> dumps;
  for (const fs::path& folder : DumpFolders()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name.rfind("zidoviviv_", 0) == 0 && entry.path().extension() == ".dmp") dumps.push_back(entry.path());
    }
  }
  return dumps;
}

std::string SensorCalls() { return ReadFile(Where().sensorCalls()); }

// The names of a folder's entries, sorted.
std::vector<std::string> EntryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- what the installer set, read back on the Windows side ------------------------

// The lines of vrsecurityprobe.exe (tests/windows-service/probe) that start
// with `key` and a blank: what follows, one element per line.
std::vector<std::string> ProbeValues(const Ran& probe, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

Ran Probe(const std::string& mode, const std::string& what) {
  return Wine({(Where().helpers() / "vrsecurityprobe.exe").string(), mode, what});
}

const std::string kSystemSid = "S-1-5-18";
const std::string kAdministratorsSid = "S-1-5-32-544";
const std::string kUsersSid = "S-1-5-32-545";
// FILE_ALL_ACCESS, and FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
constexpr unsigned long kAllRights = 0x1f01ff;
constexpr unsigned long kReadAndRun = 0x1200a9;
// Writing data, adding or removing entries, and changing the list or owner.
constexpr unsigned long kWriteRights = 0x0002 | 0x0004 | 0x0010 | 0x0040 | 0x0100 | 0x10000 | 0x40000 | 0x80000 |
                                       0x40000000 | 0x10000000;

struct AccessEntry {
  std::string sid;
  unsigned long mask = 0;
};

// The "allow" entries of `path`'s access list, and its owner and protection.
struct AccessList {
  std::string owner;
  bool isProtected = false;
  std::vector<AccessEntry> allowed;
  std::string text;  // the probe's output, for messages
};

AccessList ReadAccessList(const fs::path& path) {
  const Ran probe = Probe("acl", WindowsPathOf(path));
  AccessList list;
  list.text = probe.out;
  const std::vector<std::string> owner = ProbeValues(probe, "owner");
  if (probe.status != 0 || owner.size() != 1) return list;
  list.owner = owner[0];
  list.isProtected = ProbeValues(probe, "protected") == std::vector<std::string>{"1"};
  for (const std::string& entry : ProbeValues(probe, "allow")) {
    std::istringstream words(entry);
    AccessEntry e;
    words >> e.sid >> std::hex >> e.mask;
    list.allowed.push_back(e);
  }
  return list;
}

// The installation folder's list (and its entries') as the installer sets
// it, as far as the system shows it. A real Windows keeps the list itself
// (protected, owned by the Administrators: LocalSystem and Administrators
// every right, Users reading and running). Wine 8 keeps only the Unix owner
// and mode bits and answers a list made from them: LocalSystem every right,
// the owner (the prefix's user, who ran the installer) the owner's bits,
// Everyone the others' bits; the Administrators' and Users' grants become
// the group's bits, which the list does not show, and neither the
// protection nor an owner set through the security API is kept. What both
// show: nobody but LocalSystem, the Administrators and the owner may do
// more than read and run.
void ExpectTheAdministrations(const AccessList& list) {
  SCOPED_TRACE(list.text);
  ASSERT_FALSE(list.owner.empty()) << "the list could not be read";
  EXPECT_NE(list.owner, "S-1-5-7") << "owned by another user";
  bool systemAll = false;
  for (const AccessEntry& e : list.allowed) {
    if (e.sid == kSystemSid) systemAll = (e.mask & kAllRights) == kAllRights;
    if (e.sid == kSystemSid || e.sid == kAdministratorsSid || e.sid == list.owner) continue;
    EXPECT_EQ(e.mask & ~kReadAndRun, 0u) << e.sid << " may do more than read and run";
  }
  EXPECT_TRUE(systemAll);
  if (list.isProtected) {
    // A system that keeps the list: exactly the installer's.
    EXPECT_EQ(list.owner, kAdministratorsSid);
    ASSERT_EQ(list.allowed.size(), 3u);
    EXPECT_EQ(list.allowed[0].sid, kSystemSid);
    EXPECT_EQ(list.allowed[1].sid, kAdministratorsSid);
    EXPECT_EQ(list.allowed[2].sid, kUsersSid);
    EXPECT_EQ(list.allowed[2].mask, kReadAndRun);
  }
}

// Whether somebody besides LocalSystem, the Administrators and the owner
// may write: the state the installer must mend.
bool OthersMayWrite(const AccessList& list) {
  return std::any_of(list.allowed.begin(), list.allowed.end(), [&](const AccessEntry& e) {
    return e.sid != kSystemSid && e.sid != kAdministratorsSid && e.sid != list.owner && (e.mask & kWriteRights) != 0;
  });
}

// Runs the uninstaller silently and waits until the folder is gone.
int Uninstall() {
  std::error_code ec;
  // The checks' own files in the installation folder are not the
  // installer's to know.
  fs::remove(Where().sensorCalls(), ec);
  fs::remove(Where().sensorFault(), ec);
  // The uninstaller copies itself to the temporary folder and runs from
  // there (so that it can delete itself): the first process returns at once.
  const int status = Wine({(Where().installDir() / "Uninstall.exe").string(), "/S"}).status;
  vrtest::WaitFor([] { return !fs::exists(Where().installDir()); }, 60s);
  return status;
}

// Installs silently into the prefix, after taking away what a run that
// failed half way left, so that what follows is this run's doing.
Ran FreshInstall() {
  if (Where().prefix.empty()) return Ran{-1, "WINEPREFIX names the Wine prefix to install into"};
  if (fs::exists(Where().installDir() / "Uninstall.exe")) Uninstall();
  // Where builds that took ProgramData from the service's environment wrote
  // their status under Wine: a prefix kept from such a run still has it, and
  // the status check makes sure the service no longer writes there.
  std::error_code ec;
  fs::remove_all(Where().prefix / "drive_c" / "users" / "Public" / "VRDataServer", ec);
  return Wine({Where().installer().string(), "/S"}, 300s);
}

// A condition for HubTestClient::WaitFor: some record received so far
// satisfies `pred`.
template <typename Pred>
auto AnyRecord(Pred pred) {
  return [pred](const std::vector<vrtest::Received>& all) { return std::any_of(all.begin(), all.end(), pred); };
}

// --- the shared installation ---------------------------------------------------------

class WindowsService : public ::testing::Test {
 protected:
  // The client port this run's configuration data file names: a port the
  // default settings do not use, so that a service that did not read the
  // file (digest, scramble) listens elsewhere and the clients find nobody.
  static int port;
  static Ran installerRun;
  static bool installed;

  static void SetUpTestSuite() {
    installerRun = FreshInstall();
    installed = installerRun.status == 0 && fs::exists(Where().installDir() / "ZIDoviviv.exe");
    port = vrtest::FreeLoopbackPort();
  }

  // The service as the checks want it: the recording sensor library in
  // VRSensor.dll's place, this run's data file, running.
  static void RunWithRecordingSensor() {
    ASSERT_TRUE(installed) << "the installation failed: " << installerRun.out;
    if (ServiceState() == kRunning && fs::exists(Where().sensorCalls())) return;
    Wine({"sc", "stop", kService});
    ASSERT_TRUE(AwaitState(kStopped)) << "the service does not stop";
    std::error_code ec;
    fs::copy_file(Where().helpers() / "VRTestSensor.dll", Where().installDir() / "VRSensor.dll",
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "the recording sensor library: " << ec.message();
    fs::remove(Where().sensorFault(), ec);
    // This run's settings, packed by the Linux vrconfig: the same file format.
    vrtest::TempDir tmp;
    const std::string xml = tmp.path() + "/settings.xml";
    std::ofstream(xml) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root><ServerLocal><Port>" << port
                       << "</Port></ServerLocal></Root>\n";
    const fs::path data = Where().installDir() / "etc" / "VRDovra.data";
    shmtest::ChildProcess pack;
    ASSERT_TRUE(pack.Start(Program(std::string(VR_LINUX_BIN_DIR) + "/vrconfig",
                                   {"pack", xml, data.string(), "--scramble", "0x2b71", "--version", "3"})));
    ASSERT_EQ(pack.Wait(), 0) << pack.ErrorOutput();
    // Sensor records start with this start.
    fs::remove(Where().sensorCalls(), ec);
    ASSERT_EQ(Wine({"sc", "start", kService}).status, 0);
    ASSERT_TRUE(AwaitState(kRunning));
    ASSERT_TRUE(AwaitLogLine("ZIDovivivImpl::InitInstance-Finish", FindLastLine(LogLines(), "CZIDovivivApp::ExitInstance")));
  }

  // Makes the sensor library fault in ResetGyro (a file VRSensor.fault
  // beside it asks for it), which the server thread calls, and waits for
  // the thread's line after the dump: its fence caught the fault. `from`:
  // the log's line count before.
  static void FaultTheServerThread(int& from) {
    std::ofstream(Where().sensorFault()) << "fault in ResetGyro\n";
    from = static_cast<int>(LogLines().size());
    vrtest::HubTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(vrtest::Cmd(5, CMD_GYRO_RESET)));
    ASSERT_TRUE(AwaitLogLine("ModName ZIDoviviv.exe is exception", from));
  }

  static int RunLinuxVrctl(const std::vector<std::string>& arguments) {
    shmtest::ChildProcess vrctl;
    std::vector<std::string> all{"--port", std::to_string(port)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!vrctl.Start(Program(std::string(VR_LINUX_BIN_DIR) + "/vrctl", all))) return -1;
    return vrctl.Wait();
  }
};
int WindowsService::port = 0;
Ran WindowsService::installerRun;
bool WindowsService::installed = false;

TEST_F(WindowsService, InstallerInstallsTheProductAndStartsTheService) {
  ASSERT_EQ(installerRun.status, 0) << installerRun.out;
  for (const char* file : {"ZIDoviviv.exe", "VRSensor.dll", "VRInterProcess.dll", "vrctl.exe", "vrconfig.exe",
                           "Uninstall.exe", "etc/VRConfig.xml", "etc/VRDovra.xml", "etc/VRDovra.data",
                           "sdk/vrclient.dll", "sdk/vrclient.lib", "sdk/vrclient.h", "sdk/VrClient.cs",
                           "sdk/OrientationExample.cs"}) {
    EXPECT_TRUE(fs::is_regular_file(Where().installDir() / file)) << file;
  }
  // The default settings byte for byte as the build made them.
  for (const char* file : {"VRConfig.xml", "VRDovra.xml", "VRDovra.data"}) {
    const std::string shipped = ReadFile(Where().winBuild / "bin" / "etc" / file);
    EXPECT_FALSE(shipped.empty()) << file;
    EXPECT_EQ(ReadFile(Where().installDir() / "etc" / file), shipped) << file;
  }
  // Where the service reads it on a 64-bit system: the 32-bit view.
  EXPECT_EQ(RegistryValue("HKLM\\SOFTWARE\\Morvanic", "AppPath", "/reg:32"), kWinInstallDir);
  EXPECT_EQ(RegistryValue("HKLM\\SOFTWARE\\Wow6432Node\\Morvanic", "AppPath", "/reg:64"), kWinInstallDir);
  EXPECT_FALSE(RegistryKeyExists("HKLM\\SOFTWARE\\Morvanic", "/reg:64"));
  const std::string serviceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + kService;
  EXPECT_EQ(RegistryValue(serviceKey, "Start"), "0x2");  // automatic
  EXPECT_EQ(RegistryValue(serviceKey, "ImagePath"), "\"" + kWinInstallDir + "\\ZIDoviviv.exe\"");
  EXPECT_TRUE(AwaitState(kRunning));
  EXPECT_TRUE(AwaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
}

// The recovery settings the installer gives the service: restart after 2 s
// three times, the count reset after a day, a stop with an error code
// counted as a failure. Read from the service manager where it answers;
// Wine 8's manager stores neither setting and answers
// ERROR_INVALID_LEVEL (124) for both, so there only the values the
// installer wrote where the manager keeps them can be read back (Wine does
// not act on them: whether a failed service is restarted is for a real
// Windows to show).
TEST_F(WindowsService, RecoverySettingsAreReadBack) {
  ASSERT_TRUE(installed) << installerRun.out;
  const Ran probe = Probe("recovery", kService);
  ASSERT_EQ(probe.status, 0) << probe.out;
  const std::vector<std::string> expected{"86400 1/2000 1/2000 1/2000"};
  const std::vector<std::string> managerActions = ProbeValues(probe, "manager actions");
  if (managerActions == std::vector<std::string>{"error 124"}) {
    EXPECT_EQ(ProbeValues(probe, "manager flag"), std::vector<std::string>{"error 124"}) << probe.out;
    std::cout << "[ NOTE     ] the service manager answers 124 (Wine): recovery settings read from the registry\n";
  } else {
    EXPECT_EQ(managerActions, expected) << probe.out;
    EXPECT_EQ(ProbeValues(probe, "manager flag"), std::vector<std::string>{"1"}) << probe.out;
  }
  EXPECT_EQ(ProbeValues(probe, "registry actions"), expected) << probe.out;
  EXPECT_EQ(ProbeValues(probe, "registry flag"), std::vector<std::string>{"1"}) << probe.out;
}

TEST_F(WindowsService, LinuxClientsGetEchoGyroHelmetEventsAndRoutedPlayback) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  // The port of this run's data file: read through Cryptdll's MD5 check.
  vrtest::HubTestClient other;
  ASSERT_TRUE(vrtest::WaitFor([&] { return other.Connect(port); }, 30s)) << "nothing listens on " << port;
  ASSERT_TRUE(other.Send(vrtest::Cmd(5, 99)));
  EXPECT_TRUE(other.WaitFor(AnyRecord([](const vrtest::Received& r) { return r.cmdType == 99 && r.clientType == 5; })));
  ASSERT_TRUE(other.WaitFor(AnyRecord([](const vrtest::Received& r) { return r.cmdType == CMD_GYRO_DATA; })));
  const std::vector<vrtest::Received> gyro = other.OfCmd(CMD_GYRO_DATA);
  ASSERT_FALSE(gyro.empty());
  EXPECT_EQ(gyro[0].clientType, CLIENT_ALL);
  EXPECT_FLOAT_EQ(gyro[0].rx, 0.1f);
  EXPECT_FLOAT_EQ(gyro[0].ry, 0.2f);
  EXPECT_FLOAT_EQ(gyro[0].rz, 0.3f);
  EXPECT_FLOAT_EQ(gyro[0].rw, 1.0f);
  EXPECT_TRUE(other.WaitFor(
      AnyRecord([](const vrtest::Received& r) { return r.cmdType == CMD_HELMET_EVENT && r.helmetEvent == 42; })));

  // The player declares its type; the Linux vrctl asks for a video.
  vrtest::HubTestClient player;
  ASSERT_TRUE(player.Connect(port));
  ASSERT_TRUE(player.Send(vrtest::Cmd(CLIENT_PLAYER, 99)));
  ASSERT_TRUE(player.WaitFor(AnyRecord([](const vrtest::Received& r) { return r.cmdType == 99; })));
  const std::string video = "C:\\media\\视频.mp4";
  EXPECT_EQ(RunLinuxVrctl({"play-video", video}), 0);
  EXPECT_TRUE(player.WaitFor(AnyRecord([&](const vrtest::Received& r) {
    return r.cmdType == CMD_VIDEO_PLAY && r.clientType == CLIENT_PLAYER && r.playPath == video;
  })));
  // A reset request reaches the sensor library.
  EXPECT_EQ(RunLinuxVrctl({"reset-gyro"}), 0);
  EXPECT_TRUE(vrtest::WaitFor([] { return SensorCalls().find("ResetGyro") != std::string::npos; }));
}

// The C program of the Linux e2e tests, built for Windows on the import
// library, runs beside the vrclient.dll the installer put into sdk\: it
// connects, declares, gets samples and a helmet event, has a request routed
// to its player and resets the gyro, and meets a missing service, a peer
// that closes and a full queue.
TEST_F(WindowsService, CProgramOnTheInstalledClientLibraryTalksToTheService) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  vrtest::TempDir folder;
  std::error_code ec;
  for (const fs::path& file : {Where().helpers() / "vrclientcheck.exe", Where().installDir() / "sdk" / "vrclient.dll"}) {
    fs::copy_file(file, fs::path(folder.path()) / file.filename(), ec);
    ASSERT_FALSE(ec) << file << ": " << ec.message();
  }
  vrtest::ClosingPeer closing;
  vrtest::FullListener full;
  // Without them the program's failure checks would be skipped, not failed.
  ASSERT_GT(closing.port(), 0);
  ASSERT_GT(full.port(), 0);
  ASSERT_TRUE(vrtest::WaitFor([&] { return vrtest::HubTestClient().Connect(port); }, 30s));
  fs::remove(Where().sensorCalls(), ec);
  const Ran run = Wine({folder.path() + "/vrclientcheck.exe", std::to_string(port),
                        std::to_string(vrtest::FreeLoopbackPort()), std::to_string(closing.port()),
                        std::to_string(full.port())});
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(vrtest::ExpectClientCheckPassed(run.out)) << run.out;
  EXPECT_TRUE(vrtest::WaitFor([] { return SensorCalls().find("ResetGyro") != std::string::npos; })) << SensorCalls();
}

TEST_F(WindowsService, VrctlExeSwitchesTheSensorThroughTheChannelLibrary) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  const std::string vrctl = (Where().installDir() / "vrctl.exe").string();
  EXPECT_EQ(Wine({vrctl, "sensor", "off"}).status, 0);
  EXPECT_TRUE(vrtest::WaitFor([] { return SensorCalls().find("EndSensor") != std::string::npos; }, 10s))
      << SensorCalls();
  EXPECT_EQ(Wine({vrctl, "sensor", "on"}).status, 0);
  EXPECT_TRUE(vrtest::WaitFor([] {
    const std::string calls = SensorCalls();
    const size_t off = calls.find("EndSensor");
    return off != std::string::npos && calls.find("StartSensor", off) != std::string::npos;
  }, 10s)) << SensorCalls();
  EXPECT_TRUE(AwaitLogLine("ZIDovivivImpl(228)"));
}

// One HTTP GET of 127.0.0.1:port naming it as Host: what came back until
// the server closed, `until` appeared or the deadline passed.
std::string HttpGet(int port, const std::string& path, const std::string& until = "",
                    std::chrono::milliseconds deadline = 10s) {
  vrtest::LoopbackClient client;
  std::string answer;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (!client.Connect(port) || !client.SendBytes(request)) return answer;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while ((until.empty() || answer.find(until) == std::string::npos) && std::chrono::steady_clock::now() < end) {
    if (client.Receive(answer, 50000) < 0) break;
  }
  return answer;
}

// vrctl.exe view serves its page under Wine, with the run's token only,
// and its stream reports the service's client port connected.
TEST_F(WindowsService, VrctlExeViewServesThePageOnlyWithItsToken) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  shmtest::ChildProcess view;
  ASSERT_TRUE(view.Start(Program(Where().wine, {(Where().installDir() / "vrctl.exe").string(), "view", "--no-open"})));
  std::string line;
  ASSERT_TRUE(view.ExpectLine("vrctl view: http://127.0.0.1:", &line, 60s));
  line = WithoutCarriageReturns(line);
  const size_t portAt = line.find("127.0.0.1:") + 10, tokenAt = line.find("?token=");
  ASSERT_NE(tokenAt, std::string::npos) << line;
  const int webPort = std::atoi(line.substr(portAt).c_str());
  const std::string token = line.substr(tokenAt + 7);
  ASSERT_EQ(token.size(), 64u) << line;

  const std::string page = HttpGet(webPort, "/?token=" + token);
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("view.js?token=" + token), std::string::npos) << page;
  for (const std::string& refused : {std::string("/"), "/?token=" + std::string(64, '0'), std::string("/events")}) {
    const std::string answer = HttpGet(webPort, refused);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << refused << ": " << answer;
  }
  const std::string stream = HttpGet(webPort, "/events?token=" + token, "\"connected\":true", 20s);
  EXPECT_NE(stream.find("\"connected\":true,\"port\":" + std::to_string(port)), std::string::npos) << stream;
  view.Kill();
}

// The status file is replaced while the service runs, where vrctl.exe
// looks for it: two reads seconds apart differ.
TEST_F(WindowsService, StatusFileIsReplacedWhereVrctlExeLooks) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  const std::string vrctl = (Where().installDir() / "vrctl.exe").string();
  Ran first;
  ASSERT_TRUE(vrtest::WaitFor([&] { return (first = Wine({vrctl, "status", "--json"})).status == 0; }, 10s))
      << first.out;
  std::this_thread::sleep_for(2s);
  const Ran second = Wine({vrctl, "status", "--json"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(first.out.find(std::string("\"") + STATUS_KEY_PID + "\""), std::string::npos) << first.out;
  EXPECT_NE(first.out, second.out) << "the status file was not replaced";
  // The one folder both ask for, and no temporary file left beside it.
  EXPECT_TRUE(fs::is_regular_file(Where().runtimeDir() / STATUS_FILE_NAME));
  EXPECT_FALSE(fs::exists(Where().prefix / "drive_c" / "users" / "Public" / "VRDataServer"));
}

// A process of another user takes the control channel's name while the
// service is stopped: the service says so at its start, and vrctl.exe
// refuses to call the squatter the service (nothing is sent to it).
TEST_F(WindowsService, AChannelNameTakenFirstIsLoggedAndVrctlExeRefusesIt) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  Wine({"sc", "stop", kService});
  ASSERT_TRUE(AwaitState(kStopped));
  std::string pipeName = platform::WideToUtf8(FILEMAP_CONTROL_CHANNEL);
  shmtest::ChildProcess squatter;
  ASSERT_TRUE(squatter.Start(Program(Where().wine, {(Where().helpers() / "vrsquatchannel.exe").string(), pipeName,
                                                     "60000"})));
  std::string line;
  ASSERT_TRUE(squatter.ReadLine(line, 60s));
  // Held, with the other owner read back from the pipe.
  EXPECT_EQ(WithoutCarriageReturns(line), "held S-1-5-21-1-2-3-1001");

  const int from = static_cast<int>(LogLines().size());
  ASSERT_EQ(Wine({"sc", "start", kService}).status, 0);
  ASSERT_TRUE(AwaitState(kRunning));
  ASSERT_TRUE(AwaitLogLine("ZIDovivivImpl::InitInstance-Finish", from));
  EXPECT_TRUE(AwaitLogLine("VRFileMapApiDefs(" + std::to_string(FILEMAP_LOG_NAME_TAKEN.line) + ")", from));
  const std::vector<std::string> lines = LogLines();
  const int taken = FindLine(lines, "is taken by another process", from);
  ASSERT_GE(taken, 0);
  EXPECT_NE(lines[static_cast<size_t>(taken)].find("  Error  "), std::string::npos) << lines[static_cast<size_t>(taken)];

  const std::string before = SensorCalls();
  shmtest::ChildProcess vrctl;
  ASSERT_TRUE(vrctl.Start(Program(Where().wine, {(Where().installDir() / "vrctl.exe").string(), "sensor", "off"})));
  EXPECT_EQ(vrctl.Wait(120s), 1);
  const std::string said = WithoutCarriageReturns(vrctl.RestOfOutput() + vrctl.ErrorOutput());
  EXPECT_NE(said.find("is not the " + kService + " service"), std::string::npos) << said;
  EXPECT_EQ(said.find("delivered\n"), std::string::npos) << said;
  squatter.Kill();
  squatter.Wait();
  EXPECT_EQ(squatter.RestOfOutput().find("got"), std::string::npos) << "a message reached the squatter";
  EXPECT_EQ(SensorCalls(), before);

  // The service takes its name again at its next start.
  Wine({"sc", "stop", kService});
  ASSERT_TRUE(AwaitState(kStopped));
}

TEST_F(WindowsService, ASecondStartEndsQuietlyAndTheFirstServesOn) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  const std::string exe = kWinInstallDir + "\\ZIDoviviv.exe";
  // Started by hand, outside the service manager: the dispatcher refuses
  // at once and the process ends with 0 before the service starts at all.
  size_t before = RecordLineCount();
  EXPECT_EQ(Wine({exe}, 60s).status, 0);
  EXPECT_EQ(RecordLineCount(), before);

  // A second service of the same program: it gets as far as the instance
  // check, writes its start line (34) and nothing else, and the manager
  // sees it stop by itself.
  const std::string second = kService + "Second";
  Wine({"sc", "delete", second});
  ASSERT_EQ(Wine({"sc", "create", second, "binPath=", "\"" + exe + "\"", "start=", "demand"}).status, 0);
  before = RecordLineCount();
  Wine({"sc", "start", second});
  EXPECT_TRUE(AwaitState(kStopped, second));
  EXPECT_TRUE(vrtest::WaitFor([&] { return RecordLineCount() > before; }, 30s));
  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> added;
  for (const std::string& line : lines) {
    if (line.find("  ") != std::string::npos) added.push_back(line);
  }
  added.erase(added.begin(), added.begin() + static_cast<long>(std::min(before, added.size())));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].find("ZIDovivivImpl(34)"), std::string::npos) << added[0];
  EXPECT_EQ(Wine({"sc", "delete", second}).status, 0);

  EXPECT_EQ(ServiceState(), kRunning);
  vrtest::HubTestClient after;
  ASSERT_TRUE(after.Connect(port));
  ASSERT_TRUE(after.Send(vrtest::Cmd(5, 98)));
  EXPECT_TRUE(after.WaitFor(AnyRecord([](const vrtest::Received& r) { return r.cmdType == 98; })));
}

TEST_F(WindowsService, StopWritesTheFourStopLinesAndSignalsTheStoppedEvent) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  const int started = FindLine(LogLines(), "VRServerSock Start begin",
                               FindLastLine(LogLines(), "CZIDovivivApp::ExitInstance"));
  // Another process holds the stopped event and waits for it.
  shmtest::ChildProcess waiter;
  ASSERT_TRUE(waiter.Start(Program(Where().wine, {(Where().helpers() / "vrwaitevent.exe").string(),
                                                   platform::WideToUtf8(SERVICE_STOPPED_EVENT_NAME), "60000"})));
  std::string line;
  ASSERT_TRUE(waiter.ReadLine(line, 60s));
  EXPECT_EQ(WithoutCarriageReturns(line), "open unsignalled");

  EXPECT_EQ(Wine({"sc", "stop", kService}).status, 0);
  EXPECT_TRUE(AwaitState(kStopped));
  EXPECT_EQ(waiter.Wait(90s), 0) << "the stopped event was not signalled";
  // The stop unbinds the sensor library without ending the sensor.
  const std::string calls = SensorCalls();
  EXPECT_EQ(calls.find("EndSensor", calls.rfind("StartSensor")), std::string::npos) << calls;

  const std::vector<std::string> lines = LogLines();
  const int a = FindLine(lines, "VRServerSock Stop begin", started);
  const int b = FindLine(lines, "VRServerSock Start end", a);
  const int c = FindLine(lines, "VRServerSock Stop end", b);
  const int d = FindLine(lines, "CZIDovivivApp::ExitInstance", c);
  EXPECT_GT(started, 0);
  EXPECT_GT(a, started);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  ASSERT_GT(d, c);
  EXPECT_NE(lines[static_cast<size_t>(d)].find("ZIDovivivImpl(118)"), std::string::npos) << lines[static_cast<size_t>(d)];
  // The stop itself reports no error (a client's reset before it may).
  for (size_t i = static_cast<size_t>(std::max(a, 0)); i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("  Error  "), std::string::npos) << lines[i];
  }
}

// Another user who came first: what holds the runtime folder's name when
// the service starts (a file; a folder of another owner, Users, set through
// the security API) is moved aside and the folder made anew; nothing of it
// is used.
TEST_F(WindowsService, WhatAnotherUserPutInTheRuntimeFoldersPlaceIsMovedAsideNotUsed) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  const std::string folder = WindowsPathOf(Where().runtimeDir());
  const std::string helper = (Where().helpers() / "vrforeignfolder.exe").string();
  // The entries moved aside, removed as they are found.
  auto takeAside = [] {
    std::vector<fs::path> aside;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Where().programData(), ec)) {
      if (entry.path().filename().string().rfind("VRDataServer.refused-", 0) == 0) aside.push_back(entry.path());
    }
    return aside;
  };
  for (const std::string what : {"a file", "a folder of another owner"}) {
    SCOPED_TRACE(what);
    Wine({"sc", "stop", kService});
    ASSERT_TRUE(AwaitState(kStopped));
    std::error_code ec;
    for (const fs::path& old : takeAside()) fs::remove_all(old, ec);
    fs::remove_all(Where().runtimeDir(), ec);
    if (what == "a file") {
      std::ofstream(Where().runtimeDir()) << "planted\n";
    } else {
      const Ran made = Wine({helper, "make", folder});
      if (made.status != 0) {
        // Wine 8 keeps no owner set through the security API; it tells a
        // folder's owner from its Unix owner (another uid reads back as
        // Anonymous, S-1-5-7), so the other user is made on this side.
        fs::remove_all(Where().runtimeDir(), ec);
        fs::create_directory(Where().runtimeDir());
        std::ofstream(Where().runtimeDir() / "planted") << "planted\n";
        for (const fs::path& p : {Where().runtimeDir() / "planted", Where().runtimeDir()}) {
          ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
        }
        const Ran owner = Wine({helper, "owner", folder});
        ASSERT_NE(owner.out.find("S-1-5-7"), std::string::npos) << owner.out;
      }
    }
    ASSERT_EQ(Wine({"sc", "start", kService}).status, 0);
    ASSERT_TRUE(AwaitState(kRunning));
    ASSERT_TRUE(vrtest::WaitFor([] { return fs::is_regular_file(Where().runtimeDir() / STATUS_FILE_NAME); }, 20s));
    EXPECT_FALSE(fs::exists(Where().runtimeDir() / "planted"));
    const Ran owner = Wine({helper, "owner", folder});
    EXPECT_EQ(owner.status, 0) << owner.out;
    EXPECT_EQ(owner.out.find("S-1-5-32-545"), std::string::npos) << owner.out;
    const std::vector<fs::path> aside = takeAside();
    ASSERT_EQ(aside.size(), 1u);
    if (what == "a file") {
      EXPECT_EQ(ReadFile(aside[0]), "planted\n");
    } else {
      EXPECT_TRUE(fs::exists(aside[0] / "planted"));
    }
    EXPECT_FALSE(fs::exists(aside[0] / STATUS_FILE_NAME));
    fs::remove_all(aside[0], ec);
  }
}

// Another process holds every store lock it can open (the store's two
// locks, and the open locks of the store and of the control channel):
// the service still listens within 2 s of its start and stops within 5 s.
TEST_F(WindowsService, HeldStoreLocksKeepTheServiceNeitherFromListeningNorFromStopping) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  Wine({"sc", "stop", kService});
  ASSERT_TRUE(AwaitState(kStopped));
  const std::wstring store = SMA_BASE_NAME;
  const std::vector<std::wstring> locks{store + SMA_AREA_LOCK_SUFFIX, store + SMA_REGISTRATION_LOCK_SUFFIX,
                                        store + L"#open", std::wstring(FILEMAP_CONTROL_CHANNEL) + L"#open"};
  std::vector<std::string> arguments{(Where().helpers() / "vrholdlocks.exe").string(), "120000"};
  for (const std::wstring& lock : locks) arguments.push_back(platform::WideToUtf8(lock));
  shmtest::ChildProcess holder;
  ASSERT_TRUE(holder.Start(Program(Where().wine, arguments)));
  std::string line;
  ASSERT_TRUE(holder.ReadLine(line, 60s));
  EXPECT_EQ(WithoutCarriageReturns(line), "held 4 of 4");

  // From the moment the manager has started it: sc start returns then.
  ASSERT_EQ(Wine({"sc", "start", kService}).status, 0);
  const auto started = std::chrono::steady_clock::now();
  vrtest::HubTestClient client;
  ASSERT_TRUE(vrtest::WaitFor([&] { return client.Connect(port); }, 30s));
  const auto listening = std::chrono::steady_clock::now() - started;
  EXPECT_LT(listening, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(listening).count() << " ms";
  client.Close();

  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(Wine({"sc", "stop", kService}).status, 0);
  ASSERT_TRUE(AwaitState(kStopped));
  const auto stopped = std::chrono::steady_clock::now() - stopping;
  EXPECT_LT(stopped, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms";
  holder.Kill();
  holder.Wait(30s);
}

TEST_F(WindowsService, FaultInTheServerThreadWritesAValidDumpAndStopsTheServiceForARestart) {
  ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
  // The dump writer keeps the oldest dump of a program: earlier runs' go.
  for (const fs::path& old : ServiceDumps()) fs::remove(old);
  int from = 0;
  ASSERT_NO_FATAL_FAILURE(FaultTheServerThread(from));
  const std::vector<fs::path> dumps = ServiceDumps();
  ASSERT_EQ(dumps.size(), 1u);
  vrtest::ParsedDump dump;
  ASSERT_TRUE(vrtest::ReadDumpFile(dumps[0].string(), dump));
  for (const std::string& problem : vrtest::ProblemsOfASystemDump(dump)) ADD_FAILURE() << problem;
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->exceptionCode, 0xC0000005u);  // access violation
  EXPECT_NE(dump.Thread(dump.exception->threadId), nullptr);
  for (const char* module : {"ZIDoviviv.exe", "VRSensor.dll"}) {
    EXPECT_TRUE(std::any_of(dump.modules.begin(), dump.modules.end(), [&](const vrtest::DumpModule& m) {
      return m.name.find(module) != std::string::npos;
    })) << module;
  }

  // Nobody would be served any more: the service stops by itself, tells the
  // manager it failed (service-specific code 2, which with the installer's
  // failure flag runs the recovery actions), and writes its stop lines.
  std::error_code ec;
  fs::remove(Where().sensorFault(), ec);
  EXPECT_TRUE(vrtest::WaitFor([] { return ServiceState() == kStopped; }, 5s));
  EXPECT_EQ(ServiceStatusNumber("WIN32_EXIT_CODE"), 1066);  // ERROR_SERVICE_SPECIFIC_ERROR
  EXPECT_EQ(ServiceStatusNumber("SERVICE_EXIT_CODE"), 2);
  EXPECT_TRUE(AwaitLogLine("ZIDovivivImpl(119)", from));
  EXPECT_TRUE(AwaitLogLine("CZIDovivivApp::ExitInstance", from));
}

// Another user who came first: a company or dump folder of another owner
// (made on the Linux side and handed to uid 65534, which Wine shows as
// Anonymous, S-1-5-7) where the dump would go is refused. The fault still
// ends the service for a restart; no dump is written anywhere, and nothing
// in that folder is touched.
TEST_F(WindowsService, ADumpFolderOfAnotherOwnerIsRefusedNotWritten) {
  const fs::path company = Where().prefix / "drive_c" / "Morvanic";
  const std::string helper = (Where().helpers() / "vrforeignfolder.exe").string();
  for (const char* foreign : {"Morvanic", "Morvanic/dump"}) {
    SCOPED_TRACE(foreign);
    ASSERT_NO_FATAL_FAILURE(RunWithRecordingSensor());
    std::error_code ec;
    fs::remove_all(company, ec);
    for (const fs::path& old : ServiceDumps()) fs::remove(old, ec);
    fs::create_directories(company / "dump");
    std::ofstream(company / "dump" / "planted.dmp") << "planted\n";
    const fs::path taken = Where().prefix / "drive_c" / foreign;
    for (const fs::path& p : {taken, taken / "dump", taken / "dump" / "planted.dmp", taken / "planted.dmp"}) {
      if (fs::exists(p)) {
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
      }
    }
    const Ran owner = Wine({helper, "owner", WindowsPathOf(taken)});
    ASSERT_EQ(owner.out, "owner S-1-5-7\n") << "Wine no longer shows the other owner";

    int from = 0;
    ASSERT_NO_FATAL_FAILURE(FaultTheServerThread(from));
    fs::remove(Where().sensorFault(), ec);
    EXPECT_TRUE(vrtest::WaitFor([] { return ServiceState() == kStopped; }, 5s));
    EXPECT_EQ(ServiceStatusNumber("SERVICE_EXIT_CODE"), 2);
    EXPECT_TRUE(ServiceDumps().empty());
    EXPECT_EQ(EntryNames(company / "dump"), std::vector<std::string>{"planted.dmp"});
    EXPECT_EQ(ReadFile(company / "dump" / "planted.dmp"), "planted\n");
  }
  std::error_code ec;
  fs::remove_all(company, ec);
}

TEST_F(WindowsService, UninstallerLeavesNothingBehind) {
  ASSERT_TRUE(installed);
  EXPECT_EQ(Uninstall(), 0);
  EXPECT_FALSE(fs::exists(Where().installDir()))
      << "left in the installation folder: " << [] {
           std::string left;
           std::error_code e;
           for (const auto& f : fs::recursive_directory_iterator(Where().installDir(), e)) left += f.path().string() + " ";
           return left;
         }();
  EXPECT_TRUE(vrtest::WaitFor([] { return ServiceState() == -1; }, 60s)) << "the service is still known";
  EXPECT_FALSE(RegistryKeyExists("HKLM\\SOFTWARE\\Morvanic", "/reg:32"));
  EXPECT_FALSE(RegistryKeyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + kService));
  EXPECT_FALSE(RegistryKeyExists("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VRDataServer"));
}

TEST_F(WindowsService, UninstallerRemovesTheRuntimeFolder) {
  ASSERT_TRUE(installed);
  EXPECT_FALSE(fs::exists(Where().runtimeDir()));
}

// An installation into a folder that /D= names, whose parent lets every
// user write (as a second disk's root usually does): the folder gets the
// administration's access list; an update over it after the list was
// loosened sets it again. Installs on its own, after WindowsService's
// installation is gone.
TEST(WindowsServiceInstallFolder, TheFolderIsTheAdministrationsAndAnUpdateResetsIt) {
  const fs::path tools = Where().prefix / "drive_c" / "Tools";
  const fs::path folder = tools / "VRDataServer";
  std::error_code ec;
  if (fs::exists(folder / "Uninstall.exe")) Wine({(folder / "Uninstall.exe").string(), "/S"});
  fs::remove_all(tools, ec);
  fs::create_directories(tools);
  fs::permissions(tools, fs::perms::all);
  const std::vector<std::string> install{Where().installer().string(), "/S", "/D=" + WindowsPathOf(folder)};

  const Ran first = Wine(install, 300s);
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(fs::is_regular_file(folder / "ZIDoviviv.exe"));
  EXPECT_EQ(RegistryValue("HKLM\\SOFTWARE\\Morvanic", "AppPath", "/reg:32"), WindowsPathOf(folder));
  ExpectTheAdministrations(ReadAccessList(folder));
  ExpectTheAdministrations(ReadAccessList(folder / "VRSensor.dll"));

  // Loosened since: every user may write the folder and the library.
  fs::permissions(folder, fs::perms::all);
  fs::permissions(folder / "VRSensor.dll", fs::perms::all);
  ASSERT_TRUE(OthersMayWrite(ReadAccessList(folder))) << ReadAccessList(folder).text;
  ASSERT_TRUE(OthersMayWrite(ReadAccessList(folder / "VRSensor.dll")));

  const Ran update = Wine(install, 300s);
  ASSERT_EQ(update.status, 0) << update.out;
  ExpectTheAdministrations(ReadAccessList(folder));
  ExpectTheAdministrations(ReadAccessList(folder / "VRSensor.dll"));
  EXPECT_TRUE(AwaitState(kRunning));
  EXPECT_EQ(RegistryValue("HKLM\\SOFTWARE\\Morvanic", "AppPath", "/reg:32"), WindowsPathOf(folder));

  Wine({(folder / "Uninstall.exe").string(), "/S"});
  EXPECT_TRUE(vrtest::WaitFor([&] { return !fs::exists(folder); }, 60s));
  EXPECT_TRUE(vrtest::WaitFor([] { return ServiceState() == -1; }, 60s));
  fs::remove_all(tools, ec);
}

// A folder whose access list cannot be set (made immutable on the Linux
// side, so that Wine's change of its mode fails): the installer says so,
// ends with status 4, and installs nothing (no file, no service, no
// AppPath).
TEST(WindowsServiceInstallFolder, AFolderWhoseListCannotBeSetGetsNothing) {
  const fs::path tools = Where().prefix / "drive_c" / "Tools";
  const fs::path folder = tools / "Locked";
  std::error_code ec;
  fs::remove_all(tools, ec);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  auto chattr = [&](const char* flag) {
    shmtest::ChildProcess child;
    return child.Start(Program("/usr/bin/chattr", {flag, folder.string()})) && child.Wait(30s) == 0;
  };
  if (!chattr("+i")) GTEST_SKIP() << "this file system keeps no immutable flag: the failure is not shown";
  const Ran install = Wine({Where().installer().string(), "/S", "/D=" + WindowsPathOf(folder)}, 300s);
  chattr("-i");
  EXPECT_EQ(install.status, 4) << install.out;
  EXPECT_EQ(EntryNames(folder), std::vector<std::string>{});
  EXPECT_EQ(ServiceState(), -1) << "a service was created";
  EXPECT_FALSE(RegistryKeyExists("HKLM\\SOFTWARE\\Morvanic", "/reg:32"));
  fs::remove_all(tools, ec);
}

// The log file's bytes are in the ANSI code page: with code page 936 the
// configuration's failure line, whose text is Chinese, is written in GBK.
TEST(WindowsServiceAnsiCodePage, LogLinesAreWrittenInTheAnsiCodePage) {
  const Ran install = FreshInstall();
  ASSERT_EQ(install.status, 0) << install.out;
  ASSERT_TRUE(AwaitState(kRunning));
  Wine({"sc", "stop", kService});
  ASSERT_TRUE(AwaitState(kStopped));
  // A data file whose digest does not match: the load fails and says so.
  const fs::path data = Where().installDir() / "etc" / "VRDovra.data";
  std::string bytes = ReadFile(data);
  ASSERT_GT(bytes.size(), 20u);
  bytes[bytes.size() - 1] ^= 0x5a;
  std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(Wine({"sc", "start", kService}).status, 0);
  ASSERT_TRUE(AwaitLogLine("VRIoXmlFile(" + std::to_string(IOXML_LOG_DECRYPT.line) + ")"));

  // The format's text around the path, as code page 936 (GBK) writes it.
  const std::wstring format = IOXML_LOG_DECRYPT.format;
  const size_t hole = format.find(L"%s");
  ASSERT_NE(hole, std::wstring::npos);
  platform::CodePageConverter gbk(936);
  std::string before, after, utf8Before;
  ASSERT_TRUE(gbk.FromWide(format.substr(0, hole), before));
  ASSERT_TRUE(gbk.FromWide(format.substr(hole + 2), after));
  platform::CodePageConverter utf8(65001);
  ASSERT_TRUE(utf8.FromWide(format.substr(0, hole), utf8Before));
  ASSERT_NE(before, utf8Before);
  std::string log;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Where().logDir(), ec)) log += ReadFile(entry.path());
  const std::string expected = before + kWinInstallDir + "\\etc\\VRDovra.data" + after;
  EXPECT_NE(log.find(expected), std::string::npos) << "no GBK line of the failed load in:\n" << log;
  EXPECT_EQ(log.find(utf8Before), std::string::npos) << "UTF-8 text in the log";

  Wine({"sc", "stop", kService});
  EXPECT_TRUE(AwaitState(kStopped));
  EXPECT_EQ(Uninstall(), 0);
}

}  // namespace
