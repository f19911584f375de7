#include "platform/DefaultBrowser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

bool HasDesktopSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

namespace {

// How long the launch page stays for the browser to read it.
constexpr auto LAUNCH_PAGE_KEPT = std::chrono::seconds(30);

// A page of this user's only (a folder of mode 0700, the file 0600) that
// sends the browser on to `url`: its path, or empty. The opener and the
// browser get this path on their command lines, which every user of the
// machine may read in /proc, instead of the address and its secret.
std::string WriteLaunchPage(const std::string& url, std::string& folder) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string pattern = std::string(runtime != nullptr && *runtime == '/' ? runtime : "/tmp") + "/vrctl-view-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  folder = pattern;
  const std::string path = folder + "/open.html";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    rmdir(folder.c_str());
    return std::string();
  }
  // The address is ours (http://127.0.0.1:PORT/?token=HEX): nothing in it
  // needs escaping in an attribute.
  const std::string page = "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
                           "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>vrctl view</title>"
                           "<a href=\"" + url + "\">vrctl view</a>\n";
  const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    rmdir(folder.c_str());
    return std::string();
  }
  return path;
}

}  // namespace

bool OpenInDefaultBrowser(const std::string& url, Error* error) {
  std::string folder;
  const std::string launch = WriteLaunchPage(url, folder);
  if (launch.empty()) return Fail(error, SystemErrorNow(), false);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return Fail(error, SystemErrorNow(), false);
  // The opener and the browser it may run in its place keep none of our
  // descriptors (a listening socket left in a browser would hold the port
  // after we end), and their chatter stays off our terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = "xdg-open", argument = "file://" + launch;
  char* const argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    unlink(launch.c_str());
    rmdir(folder.c_str());
    return Fail(error, SystemError(failed), false);
  }
  // xdg-open may run the browser in the foreground: it is reaped whenever
  // it ends, and not waited for. The launch page goes once the browser has
  // had time to read it (or with the machine's next clean of its folder,
  // should this process end first; the secret ends with the view anyway).
  std::thread([pid, launch, folder] {
    std::this_thread::sleep_for(LAUNCH_PAGE_KEPT);
    unlink(launch.c_str());
    rmdir(folder.c_str());
    waitpid(pid, nullptr, 0);
  }).detach();
  return true;
}

}  // namespace platform
