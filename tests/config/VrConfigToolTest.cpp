// The vrconfig tool: pack, unpack and check, and its answers to bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ConfigFileBuilder.h"
#include "VrConfigTool.h"
#include "common/TestSupport.h"
#include "config/ConfigDataFile.h"
#include "platform/FileSystem.h"

namespace {

using namespace configtest;

struct Result {
  int status = -1;
  std::string out, err;
};

Result Tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  Result r;
  r.status = RunVrConfig(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string Read(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, bytes);
  return bytes;
}

class VrConfigTool : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.path() + "/" + name; }
  vrtest::TempDir dir_;
};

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
    EXPECT_EQ(unpack.out, xml);
    EXPECT_EQ(Read(P("in.xml")), xml);  // the input is left alone
    EXPECT_FALSE(std::filesystem::exists(P("out.data.partial")));
  }
}

TEST_F(VrConfigTool, PackOptions) {
  dir_.Write("in.xml", "<Root><ServerLocal><Port>1</Port></ServerLocal></Root>");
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
    ASSERT_EQ(Tool(args).status, VRCONFIG_OK);
    std::string text;
    ConfigBlockHeader header;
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
  EXPECT_NE(header.scramble, 0);
}

TEST_F(VrConfigTool, UsageErrors) {
  dir_.Write("in.xml", "<Root/>");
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
  EXPECT_FALSE(std::filesystem::exists(P("out.data")));
  Result help = Tool({"--help"});
  EXPECT_EQ(help.status, VRCONFIG_OK);
  EXPECT_NE(help.out.find("vrconfig pack"), std::string::npos);
}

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

TEST_F(VrConfigTool, CheckNamesTheFault) {
  const std::string good = Block(1, 0x1234, 0, Scrambled("<Root><ServerLocal><Port>8168</Port></ServerLocal></Root>", 0x1234));
  const std::wstring digest = Md5Of(good);
  std::wstring upper = digest;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::string damaged = Signed(good);
  damaged[80] ^= 0x40;
  struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"0 bytes", "", "shorter than its 64-byte digest header (0 bytes)"},
      {"63 bytes", std::string(63, 'a'), "(63 bytes)"},
      {"64 bytes", DigestHeader(digest), "nothing after the digest header"},
      {"65 bytes", Signed(std::string(1, '\1')), "block header after the digest is incomplete (1 of 8 bytes)"},
      {"71 bytes", Signed(std::string(7, '\1')), "(7 of 8 bytes)"},
      {"upper-case digest", DigestHeader(upper) + good, "upper-case digits"},
      {"early zero unit", DigestHeader(digest.substr(0, 20)) + good, "ends after 20 of 32 digits"},
      {"damaged", damaged, "damaged or changed"},
      {"reserved 1", Signed(Block(1, 0, 1, "<Root/>")), "reserved field is not 0 (it is 1)"},
      {"72 bytes", Signed(Block(1, 0x1234, 0, "")), "not a well-formed XML document: the text is empty"},
      {"bad XML", File("<Root><S></Root>"), "XML document: <unended_start_tag tagname=\"S\""},
      {"zero byte cut", File(Bytes("<Root><S>\0</S></Root>")), "not a well-formed XML document"},
  };
  for (const auto& c : cases) {
    dir_.Write("in.data", c.file);
    Result r = Tool({"check", P("in.data")});
    EXPECT_EQ(r.status, VRCONFIG_FAILED) << c.what;
    EXPECT_NE(r.err.find(P("in.data") + ": refused: "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("accepted"), std::string::npos) << c.what;
    // unpack refuses the same files unless only the XML is at fault.
    EXPECT_EQ(Tool({"unpack", P("in.data")}).status == VRCONFIG_OK, c.message.find("XML") != std::string::npos)
        << c.what;
  }
  Result missing = Tool({"check", P("missing.data")});
  EXPECT_EQ(missing.status, VRCONFIG_FAILED);
  EXPECT_NE(missing.err.find("cannot read " + P("missing.data") + ": No such file"), std::string::npos) << missing.err;
}

TEST_F(VrConfigTool, CheckListsTheSettings) {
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
    const std::string xml = std::string("<Root><ServerLocal><Port>") + c.value + "</Port></ServerLocal></Root>";
    dir_.Write("in.data", File(xml));
    Result check = Tool({"check", P("in.data")});
    EXPECT_EQ(check.status, VRCONFIG_OK) << c.value;
    dir_.Write("in.xml", xml);
    Result pack = Tool({"pack", P("in.xml"), P("out.data")});
    EXPECT_EQ(pack.status, VRCONFIG_OK) << c.value;
    for (const Result* r : {&check, &pack}) {
      if (*c.warning == 0) {
        EXPECT_EQ(r->err.find("warning"), std::string::npos) << c.value << ": " << r->err;
      } else {
        EXPECT_NE(r->err.find("warning: ServerLocal/Port is \"" + std::string(c.value) + "\""), std::string::npos)
            << c.value << ": " << r->err;
        EXPECT_NE(r->err.find(c.warning), std::string::npos) << c.value << ": " << r->err;
      }
    }
  }
}

// pack writes a new file beside the target and never through a name that
// is taken meanwhile; a write that cannot happen leaves nothing behind.
TEST_F(VrConfigTool, PackWritesANewFileOrNothing) {
  dir_.Write("in.xml", "<Root><ServerLocal><Port>8168</Port></ServerLocal></Root>");
  Result missingFolder = Tool({"pack", P("in.xml"), P("no-such-folder/out.data")});
  EXPECT_EQ(missingFolder.status, VRCONFIG_FAILED);
  EXPECT_NE(missingFolder.err.find("cannot write " + P("no-such-folder/out.data.partial") + ": No such file"),
            std::string::npos) << missingFolder.err;
  EXPECT_FALSE(std::filesystem::exists(P("no-such-folder")));

  // A folder where the partial file would go cannot be removed and is not
  // written into; the target stays as it was.
  dir_.Write("out.data", "old");
  dir_.Write("out.data.partial/inside", "x");
  Result blocked = Tool({"pack", P("in.xml"), P("out.data")});
  EXPECT_EQ(blocked.status, VRCONFIG_FAILED);
  EXPECT_NE(blocked.err.find("cannot write " + P("out.data.partial")), std::string::npos) << blocked.err;
  EXPECT_EQ(Read(P("out.data")), "old");
  EXPECT_EQ(Read(P("out.data.partial/inside")), "x");

  // A relative target (the folder to flush is the working folder).
  std::filesystem::remove_all(P("out.data.partial"));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  Result relative = Tool({"pack", "in.xml", "rel.data"});
  std::filesystem::current_path(before);
  EXPECT_EQ(relative.status, VRCONFIG_OK) << relative.err;
  std::string text;
  ConfigBlockHeader header;
  EXPECT_EQ(DecodeConfigData(Read(P("rel.data")), text, header), CONFIG_DATA_OK);
  EXPECT_FALSE(std::filesystem::exists(P("rel.data.partial")));
}

}  // namespace
