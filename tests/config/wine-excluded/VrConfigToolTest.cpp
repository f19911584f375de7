// The vrconfig tool's answers to bad input, links among it. Left out under
// Wine: it plants symbolic links, which Wine 8 cannot make
// (CreateSymbolicLinkW is not implemented); a real Windows must run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VrConfigTool.h"
#include "common/TestSupport.h"
#include "config/ConfigDataFile.h"
#include "config/ConfigFileBuilder.h"
#include "config/VrConfigToolFixture.h"

namespace {

using namespace configtest;

TEST_F(VrConfigTool, PackRefusesBadInput) {
  struct {
    const char* what;
    std::string xml;
    std::string message;
  } cases[] = {
      {"not well formed", "<Root><S></Root>", "not a well-formed XML document"},
      {"two top elements", "<A/><B/>", "root_has_sibling"},
      {"no element", "just text", "no_root_element"},
      {"empty", "", "the text is empty"},
      {"zero byte", Bytes("<Root/>\0"), "zero byte at offset 7"},
      {"invalid UTF-8", "<Root>\xff</Root>", "not valid UTF-8 (at byte offset 6)"},
  };
  for (const auto& c : cases) {
    dir_.Write("in.xml", c.xml);
    Result r = Tool({"pack", P("in.xml"), P("out.data")});
    EXPECT_EQ(r.status, VRCONFIG_FAILED) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(P("out.data"))) << c.what;
  }
  Result missing = Tool({"pack", P("missing.xml"), P("out.data")});
  EXPECT_EQ(missing.status, VRCONFIG_FAILED);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

  // The output never replaces the input, however it is spelt.
  dir_.Write("in.xml", "<Root/>");
  for (const std::string& out : {P("in.xml"), dir_.path() + "/./in.xml"}) {
    Result same = Tool({"pack", P("in.xml"), out});
    EXPECT_EQ(same.status, VRCONFIG_FAILED) << out;
    EXPECT_NE(same.err.find("never overwritten"), std::string::npos) << same.err;
  }
  EXPECT_EQ(Read(P("in.xml")), "<Root/>");
  // ... nor through the file written on the way.
  dir_.Write("in.data.partial", "<Root/>");
  Result viaPartial = Tool({"pack", P("in.data.partial"), P("in.data")});
  EXPECT_EQ(viaPartial.status, VRCONFIG_FAILED);
  EXPECT_EQ(Read(P("in.data.partial")), "<Root/>");
  // A link left where the partial file goes is replaced, not written through.
  dir_.Write("victim", "keep");
  std::filesystem::create_symlink(P("victim"), P("out.data.partial"));
  ASSERT_EQ(Tool({"pack", P("in.xml"), P("out.data")}).status, VRCONFIG_OK);
  EXPECT_EQ(Read(P("victim")), "keep");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(P("out.data"))));

  // A byte-order mark is left out, with a note.
  dir_.Write("bom.xml", "\xEF\xBB\xBF<Root/>");
  Result bom = Tool({"pack", P("bom.xml"), P("out.data")});
  ASSERT_EQ(bom.status, VRCONFIG_OK) << bom.err;
  EXPECT_NE(bom.err.find("byte-order mark"), std::string::npos);
  EXPECT_EQ(Tool({"unpack", P("out.data")}).out, "<Root/>");
}

}  // namespace
