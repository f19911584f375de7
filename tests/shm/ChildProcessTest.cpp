// The child processes the multi-process tests start (common/ChildProcess):
// what the child gets is what the parent gave, byte for byte, and what it
// writes and answers reaches the parent as on Linux, whatever the system's
// command-line quoting and line ends.
#include <gtest/gtest.h>

#include "common/ChildProcess.h"
#include "ShmChildRoles.h"

namespace {

using shmtest::ChildOptions;
using shmtest::ChildProcess;
using shmtest::Hex;

ChildOptions EchoOptions(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  ChildOptions options;
  options.arguments = {"--child", "echo"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = environment;
  return options;
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  // The characters a command line quotes or escapes, where each rule of
  // the quoting applies: blanks, quotes, backslashes before a quote and at
  // the end, an empty argument, and text beyond ASCII.
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "with space",
      "tab\there",
      "say \"hi\"",
      "\"",
      "trailing backslash\\",
      "trailing\\\\",
      "back\\slash",
      "\\\\server\\share\\",
      "\\\"quoted\\\\\"",
      "ends with a space ",
      "--child",
      "h\xc3\xa9llo w\xc3\xb6rld \xe4\xb8\xad",
  };
  ChildProcess child;
  ASSERT_TRUE(child.Start(EchoOptions(arguments, {})));
  std::vector<std::string> got;
  std::string line;
  while (child.ReadLine(line) && line.rfind("arg=", 0) == 0) got.push_back(line.substr(4));
  EXPECT_EQ(line, "count=" + std::to_string(arguments.size()));
  ASSERT_EQ(got.size(), arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(got[i], Hex(arguments[i])) << "argument " << i;
  child.WriteLine("exit 0");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, EnvironmentInputOutputAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string env;  // the "env=" line the child answers
    std::string order;
    int status;
  };
  const std::vector<Case> cases = {
      {"no entry", {}, "<none>", "exit 0", 0},
      {"an entry with '=' and blanks", {"VRTEST_ECHO=a=b c "}, Hex("a=b c "), "exit 7", 7},
      {"an empty value, a status above 127", {"VRTEST_ECHO="}, "", "exit 200", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    ASSERT_TRUE(child.Start(EchoOptions({}, c.environment)));
    ASSERT_TRUE(child.ExpectLine("count=0"));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "env=" + c.env) << "a line without its line end";
    ASSERT_TRUE(child.WriteLine(c.order));
    EXPECT_EQ(child.Wait(), c.status);
    EXPECT_EQ(child.RestOfOutput(), "line=" + Hex(c.order) + "\n");
    EXPECT_EQ(child.ErrorOutput(), "");
  }
}

TEST(ChildProcess, AKilledChildAnswersTheStatusOfSigkill) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(EchoOptions({}, {})));
  ASSERT_TRUE(child.ExpectLine("env="));
  child.Kill();
  EXPECT_EQ(child.Wait(), 128 + 9);
  EXPECT_EQ(child.RestOfOutput(), "") << "nothing after the line it was killed behind";
}

}  // namespace
