// The vrconfig tool's answers that name the C library's strerror texts
// ("No such file or directory", "Is a directory"); Windows words its errors
// otherwise.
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
