// The browser view's server on its own: a stop that comes right after the
// start (Ctrl+C as it starts) still ends it, and the token comparison.
#include <gtest/gtest.h>

#include <string>

#include "ViewServer.h"

namespace {

TEST(ViewServer, AStopRightAfterTheStartEndsIt) {
  for (int i = 0; i < 50; ++i) {
    ViewBoard board;
    ViewServer server(board, std::string(64, 'a'), [](const std::string&) { return ViewActionResult{}; });
    std::string error;
    ASSERT_TRUE(server.Bind(0, error)) << error;
    server.Start();
    ASSERT_TRUE(server.Stop()) << "round " << i;
  }
}

TEST(ViewServer, OnlyTheWholeTokenIsTheToken) {
  const std::string token(64, 'c');
  EXPECT_TRUE(SameToken(token, token));
  for (const std::string& given : {std::string(), std::string(63, 'c'), std::string(65, 'c'),
                                   std::string(63, 'c') + "d", "d" + std::string(63, 'c')}) {
    EXPECT_FALSE(SameToken(given, token)) << given;
  }
}

}  // namespace
