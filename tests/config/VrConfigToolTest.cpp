// The vrconfig tool: pack, unpack and check, and its answers to bad input.
// (posix/VrConfigToolTest.cpp: the C library's words for a failure and a
// file written anew; wine-excluded/VrConfigToolTest.cpp: links and other
// bad input.)
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "VrConfigTool.h"
#include "common/TestSupport.h"
#include "config/ConfigDataFile.h"
#include "config/ConfigFileBuilder.h"
#include "config/VrConfigToolFixture.h"
#include "platform/FileSystem.h"

namespace {

using namespace configtest;

// Drives pack, unpack and check through Tool and judges the runs by status, by the two text
// streams and by the files left in the folder. Pack gets XML files and its result is read back
// with unpack or DecodeConfigData, while check mostly gets data files that File builds with a
// chosen version and scramble. The tables reuse the same file names from row to row, so a row's
// input must be written before the tool is run for it.
TEST_F(VrConfigTool, PackThenUnpackGivesTheXmlBack) {
  const std::string documents[] = {
      "<Root><ServerLocal><Port>8168</Port></ServerLocal></Root>",
      "<?xml version=\"1.0\"?>\n<!-- comment -->\n<Root>\n  <区><键>值</键></区>\n</Root>\n",
      "<S><K> spaced &amp; raw </K></S>",
      "<a/>",  // odd length
  };
  for (const std::string& xml : documents) {
    dir_.Write("in.xml", xml);
    Result pack = Tool({"pack", P("in.xml"), P("out.data")});
    ASSERT_EQ(pack.status, VRCONFIG_OK) << pack.err;
    EXPECT_NE(pack.out.find("wrote " + P("out.data")), std::string::npos) << pack.out;
    Result unpack = Tool({"unpack", P("out.data")});
    ASSERT_EQ(unpack.status, VRCONFIG_OK) << unpack.err;
    // Compared as a whole string: the XML declaration, comments, blanks and the escaped &amp; must
    // come back as they went in, so unpack may not reformat the text.
    EXPECT_EQ(unpack.out, xml);
    EXPECT_EQ(Read(P("in.xml")), xml);  // the input is left alone
    // Pack writes under this name on the way to the target; after a success it must be gone.
    EXPECT_FALSE(std::filesystem::exists(P("out.data.partial")));
  }
}

TEST_F(VrConfigTool, PackOptions) {
  dir_.Write("in.xml", "<Root><ServerLocal><Port>1</Port></ServerLocal></Root>");
  // The scramble is read as hexadecimal with or without a prefix, so "1234" gives 0x1234 and "f"
  // gives 0x000F. The version is decimal, and 4294967295 is the largest that fits 32 bits. The
  // options may come in either order.
  struct {
    std::vector<std::string> options;
    uint16_t scramble;
    uint32_t version;
  } cases[] = {
      {{"--scramble", "1234"}, 0x1234, 1},
      {{"--scramble", "0xABcd", "--version", "7"}, 0xABCD, 7},
      {{"--version", "0", "--scramble", "0X0"}, 0, 0},
      {{"--version", "4294967295", "--scramble", "f"}, 0x000F, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", P("in.xml"), P("out.data")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // From the second row on out.data already exists, so this also needs pack to replace an
    // earlier target.
    ASSERT_EQ(Tool(args).status, VRCONFIG_OK);
    std::string text;
    ConfigBlockHeader header;
    // Decoded directly instead of through unpack, because the header fields are what the rows
    // compare.
    ASSERT_EQ(DecodeConfigData(Read(P("out.data")), text, header), CONFIG_DATA_OK);
    EXPECT_EQ(header.scramble, c.scramble);
    EXPECT_EQ(header.version, c.version);
  }
  // Without options: version 1 and a scramble that hides the text.
  ASSERT_EQ(Tool({"pack", P("in.xml"), P("out.data")}).status, VRCONFIG_OK);
  std::string text;
  ConfigBlockHeader header;
  ASSERT_EQ(DecodeConfigData(Read(P("out.data")), text, header), CONFIG_DATA_OK);
  EXPECT_EQ(header.version, 1u);
  // Zero is accepted when asked for, as in the third row above, but must not be the default.
  EXPECT_NE(header.scramble, 0);
}

TEST_F(VrConfigTool, UsageErrors) {
  dir_.Write("in.xml", "<Root/>");
  // Besides wrong argument counts, these sit just past the limits: "12345" has five hex digits
  // where 16 bits hold four, "0x" has no digit after its prefix, and 4294967296 is one more than
  // 32 bits hold. The last row gives check an option that pack takes.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate", P("in.xml")},
      {"pack", P("in.xml")},
      {"pack", P("in.xml"), P("out.data"), P("extra")},
      {"unpack"},
      {"check", P("a"), P("b")},
      {"pack", P("in.xml"), P("out.data"), "--scramble"},
      {"pack", P("in.xml"), P("out.data"), "--scramble", "0x"},
      {"pack", P("in.xml"), P("out.data"), "--scramble", "12345"},
      {"pack", P("in.xml"), P("out.data"), "--scramble", "zz"},
      {"pack", P("in.xml"), P("out.data"), "--scramble", "-1"},
      {"pack", P("in.xml"), P("out.data"), "--version", "4294967296"},
      {"pack", P("in.xml"), P("out.data"), "--version", "1x"},
      {"pack", P("in.xml"), P("out.data"), "--force"},
      {"check", P("in.xml"), "--version", "1"},
  };
  for (const auto& args : cases) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, VRCONFIG_USAGE) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  // One look after the loop is enough, since no run above may succeed: a bad option has to be
  // found before anything is written, even when both paths are good.
  EXPECT_FALSE(std::filesystem::exists(P("out.data")));
  // Help that was asked for is a success and goes to the normal output, unlike the usage text
  // above.
  Result help = Tool({"--help"});
  EXPECT_EQ(help.status, VRCONFIG_OK);
  EXPECT_NE(help.out.find("vrconfig pack"), std::string::npos);
}

TEST_F(VrConfigTool, CheckListsTheSettings) {
  // Every piece in out must occur, in whatever order. An empty err means that nothing at all may
  // be written there, so the notes on version 0 and on the zero byte belong to the normal output.
  // That zero byte directly follows the closing tag of a 54-byte document, hence offset 54.
  struct {
    const char* what;
    std::string file;
    std::vector<std::string> out;
    std::string err;
  } cases[] = {
      {"good", File("<Root><ServerLocal><Port>8168</Port></ServerLocal></Root>", 3, 0x00FF),
       {"version 3, scramble 0x00ff", "settings: 1 section, 1 key", "ServerLocal/Port = 8168", ": accepted"}, ""},
      {"version 0", File("<Root><ServerLocal><Port>1</Port></ServerLocal></Root>", 0),
       {"note: version 0", ": accepted"}, ""},
      {"zero byte", File(Bytes("<Root><ServerLocal><Port>1</Port></ServerLocal></Root>\0x")),
       {"zero byte at offset 54", ": accepted"}, ""},
      {"no port", File("<Root><Other><K>v</K></Other></Root>"), {"Other/K = v", ": accepted"},
       "ServerLocal/Port is not set"},
      {"no settings", File("<Root/>"), {"settings: 0 sections, 0 keys", ": accepted"}, "holds no settings"},
  };
  for (const auto& c : cases) {
    dir_.Write("in.data", c.file);
    Result r = Tool({"check", P("in.data")});
    // A missing port or an empty document is only warned about; the file still counts as accepted.
    EXPECT_EQ(r.status, VRCONFIG_OK) << c.what << ": " << r.err;
    for (const std::string& line : c.out) EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    }
  }
}

// The port as the service reads it: warned about when it would be 0 or is
// outside 1-65535, both by check and by pack.
TEST_F(VrConfigTool, PortWarnings) {
  // The port is the low 16 bits of the number read: 70000 - 65536 = 4464, -5 + 65536 = 65531, and
  // 65536 leaves 0.
  struct {
    const char* value;
    const char* warning;  // empty: none
  } cases[] = {
      {"8168", ""},
      {" 8168", ""},       // leading blanks are read past
      {"8168abc", ""},     // digits up to the first other character
      {"65535", ""},
      {"1", ""},
      {"0", "is \"0\", which the service reads as 0: it would listen on port 0"},
      {"abc", "is \"abc\", which the service reads as 0: it would listen on port 0"},
      {"", "reads as 0: it would listen on port 0"},
      {"-5", "reads as -5, outside 1-65535: it would listen on port 65531 (the low 16 bits)"},
      {"70000", "reads as 70000, outside 1-65535: it would listen on port 4464 (the low 16 bits)"},
      {"65536", "reads as 65536, outside 1-65535: it would listen on port 0, a port the system picks"},
  };
  for (const auto& c : cases) {
    // The value goes into the XML unescaped, so a new row must not contain markup characters.
    const std::string xml = std::string("<Root><ServerLocal><Port>") + c.value + "</Port></ServerLocal></Root>";
    dir_.Write("in.data", File(xml));
    Result check = Tool({"check", P("in.data")});
    EXPECT_EQ(check.status, VRCONFIG_OK) << c.value;
    dir_.Write("in.xml", xml);
    Result pack = Tool({"pack", P("in.xml"), P("out.data")});
    // A doubtful port does not stop pack: it warns and still succeeds.
    EXPECT_EQ(pack.status, VRCONFIG_OK) << c.value;
    // Both commands saw the same XML, one in a built data file and one as plain text, and must
    // give the same warning.
    for (const Result* r : {&check, &pack}) {
      if (*c.warning == 0) {
        EXPECT_EQ(r->err.find("warning"), std::string::npos) << c.value << ": " << r->err;
      } else {
        // The value is quoted as it stands in the file, before any reading as a number, so the
        // empty one shows as a pair of quotes.
        EXPECT_NE(r->err.find("warning: ServerLocal/Port is \"" + std::string(c.value) + "\""), std::string::npos)
            << c.value << ": " << r->err;
        EXPECT_NE(r->err.find(c.warning), std::string::npos) << c.value << ": " << r->err;
      }
    }
  }
}

}  // namespace
