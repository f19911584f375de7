// The browser opener on Linux: every user may read every process's command
// line, so the opener is handed a page only this user may read, never the
// address with its secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TestSupport.h"
#include "platform/DefaultBrowser.h"
#include "platform/FileSystem.h"

namespace {

TEST(DefaultBrowser, TheOpenerGetsAPrivatePageNotTheAddress) {
  vrtest::TempDir bin, runtime;
  // An opener of the test's own: it notes its arguments and the page's
  // mode, folder mode and content while the page is there.
  const std::string seen = bin.path() + "/seen";
  bin.Write("xdg-open", "#!/bin/sh\n"
                        "page=\"${1#file://}\"\n"
                        "{ echo \"args=$#:$1\"; stat -c 'page=%a' \"$page\"; stat -c 'folder=%a' \"$(dirname \"$page\")\";"
                        " cat \"$page\"; } > " + seen + ".new && mv " + seen + ".new " + seen + "\n");
  std::filesystem::permissions(bin.path() + "/xdg-open", std::filesystem::perms::owner_all);
  vrtest::ScopedEnvironment path("PATH", bin.path() + ":/usr/bin:/bin");
  vrtest::ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path());
  const std::string url = "http://127.0.0.1:4321/?token=" + std::string(64, 'e');
  platform::Error error;
  ASSERT_TRUE(platform::OpenInDefaultBrowser(url, &error)) << error.Text();
  ASSERT_TRUE(vrtest::WaitFor([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(10)));
  std::string noted;
  ASSERT_TRUE(platform::ReadWholeFile(seen, noted));
  EXPECT_NE(noted.find("args=1:file://" + runtime.path() + "/vrctl-view-"), std::string::npos) << noted;
  EXPECT_EQ(noted.substr(0, noted.find('\n')).find("token"), std::string::npos) << "no secret on the command line";
  EXPECT_NE(noted.find("page=600\n"), std::string::npos) << noted;
  EXPECT_NE(noted.find("folder=700\n"), std::string::npos) << noted;
  EXPECT_NE(noted.find("content=\"0;url=" + url + "\""), std::string::npos) << "the page sends the browser on";
}

}  // namespace
