// The control channel wrapper's tests: a copy of the test binary in a
// folder of the test's making, with or without a channel library beside it
// or in the installation directory, run as a child that reports what the
// wrapper did.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TestRegistry.h"
#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "platform/Text.h"
#include "shm/ShmChildRoles.h"
#include "shm/VRFileMapApiDefs.h"
#include "util/FormatText.h"

namespace shmtest {

struct ChildRun {
  std::vector<std::string> lines;
  int status = -1;
  std::string Value(const std::string& head) const {
    for (const std::string& l : lines) {
      if (l.rfind(head, 0) == 0) return l.substr(head.size());
    }
    return "<none>";
  }
  std::vector<std::string> All(const std::string& head) const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
    }
    return out;
  }
};

// The file name the wrapper loads (libVRInterProcess.so, VRInterProcess.dll).
inline const std::string kLibrary = platform::WideToUtf8(FILEMAP_LIBRARY_NAME);

// A folder holding a copy of this binary (app/) and an installation
// directory (install/), and a registry of the test's own that the copy reads.
class Installation {
 public:
  Installation() {
    std::filesystem::create_directories(App());
    std::filesystem::create_directories(Install());
    std::filesystem::copy_file(shmtest::SelfPath(), Executable());
  }
  std::string App() const { return dir_.path() + "/app"; }
  std::string Install() const { return dir_.path() + "/install"; }
  // The copy keeps this binary's file name (".exe" on Windows).
  std::string Executable() const { return App() + "/" + std::filesystem::path(shmtest::SelfPath()).filename().string(); }
  void Beside(const std::string& library) { std::filesystem::copy_file(library, App() + "/" + kLibrary); }
  void Installed(const std::string& library) { std::filesystem::copy_file(library, Install() + "/" + kLibrary); }
  void RecordInstallDirectory() {
    registry_.SetValue(InstallRegistryKey(), CONFIG_APPPATH_VALUE, platform::Utf8ToWide(Install()));
  }
  bool Start(ChildProcess& child, const std::vector<std::string>& args, const std::string& ready = "1") const {
    ChildOptions options;
    options.executable = Executable();
    options.arguments = {"--child"};
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    options.environment = {"VRTEST_REGISTRY_ROOT=" + registry_.root(), "FAKE_CHANNEL_READY=" + ready};
    return child.Start(options);
  }
  ChildRun FileMap(const std::string& ready = "1") const {
    ChildRun run;
    ChildProcess child;
    if (!Start(child, {"filemap"}, ready)) return run;
    std::string line;
    while (child.ReadLine(line) && line != "end") run.lines.push_back(line);
    run.status = child.Wait();
    if (run.status != 0) ADD_FAILURE() << child.ErrorOutput();
    return run;
  }

 private:
  vrtest::TempDir dir_;
  vrtest::TestRegistry registry_;
};

inline const std::string kLoadFailed = platform::WideToUtf8(FILEMAP_LOG_LOAD_FAILED.format);

inline std::string LoadFailedLine(const std::string& path) {
  return "2|" + platform::WideToUtf8(FormatText(FILEMAP_LOG_LOAD_FAILED.format, FILEMAP_LOAD_ERROR_CODE,
                                                platform::Utf8ToWide(path).c_str()));
}

}  // namespace shmtest
