// The settings store: loading a data file, the XML shapes it reads, key
// paths, and the reports of each outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigFileBuilder.h"
#include "common/TestRegistry.h"
#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "config/VRIoXmlFile.h"
#include "logfacade/LogLevels.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "util/Paths.h"

namespace {

using configtest::Bytes;
using configtest::File;

// Runs whole data files through the settings store and checks both what it then holds and what it
// reports. LoadXml packs XML with the File builder and loads it; GetValue and Sections show the
// result, while log_ and debug_ catch the reports. A file that cannot be decoded or parsed empties
// the store and logs one error, whereas version 0 only leaves a debug trace and the file is still
// used. The store is a single instance that outlives each test, so a test may rely only on what it
// has loaded itself.
const std::wstring kLowVersionReport = L"File:Src\\Resource\\VRIoXmlFile,Line:111,Error:Low version meta data list\r\n";
// Compared whole with a logged message, which has no line end; the debug report above carries its
// own CR LF.
const std::wstring kBadXmlMessage = L"File:Src\\Resource\\VRIoXmlFile,Line:128,Error:Failed to load config file";

// GoogleTest builds a new fixture for each test, so the directory and the captures start afresh
// while the store does not.
class ConfigStore : public ::testing::Test {
 protected:
  VRIoXmlFile& store() { return VRIoXmlFile::GetInstance(); }
  // Only forms the path; the file need not exist, which the missing-file case uses.
  std::wstring Path(const char* name) const { return dir_.wpath() + L"/" + platform::Utf8ToWide(name); }

  // Packs `xml` into a file and loads it.
  bool LoadXml(const std::string& xml, uint32_t version = 1) {
    // Each call writes the same file name, so a second load in one test also shows that new
    // contents replace the old.
    dir_.Write("config.data", File(xml, version));
    return store().LoadFile(Path("config.data"));
  }

  vrtest::TempDir dir_;
  // Lines pile up over all loads of a test; call Clear before comparing the whole list for a
  // single step.
  vrtest::LogCapture log_;
  vrtest::DebugCapture debug_;
};

TEST_F(ConfigStore, XmlShapes) {
  // Only an element named exactly Root is looked through, at whatever depth. The first other
  // element is a section, its children are keys, and a key's content is kept as raw source text.
  // So B under three Roots is read as B/K, while Config is a section whose key ServerLocal holds
  // "<Port>6000</Port>". An absent path gives an empty string, the same as an empty value.
  struct {
    const char* what;
    std::string xml;
    std::vector<std::pair<std::wstring, std::wstring>> values;  // key path, value
  } cases[] = {
      {"Root wrapper", "<Root><ServerLocal><Port>6000</Port></ServerLocal></Root>", {{L"ServerLocal/Port", L"6000"}}},
      {"no Root", "<ServerLocal><Port>6000</Port></ServerLocal>", {{L"ServerLocal/Port", L"6000"}}},
      {"Config is a section",
       "<Config><ServerLocal><Port>6000</Port></ServerLocal></Config>",
       {{L"ServerLocal/Port", L""}, {L"Config/ServerLocal", L"<Port>6000</Port>"}}},
      {"lower-case root is a section",
       "<root><ServerLocal><Port>6000</Port></ServerLocal></root>",
       {{L"ServerLocal/Port", L""}, {L"root/ServerLocal", L"<Port>6000</Port>"}}},
      {"Root at any depth",
       "<Root><A><K>1</K></A><Root><Root><B><K>2</K></B></Root></Root><C><K>3</K></C></Root>",
       {{L"A/K", L"1"}, {L"B/K", L"2"}, {L"C/K", L"3"}, {L"Root/K", L""}}},
      {"spaces kept", "<Root><ServerLocal><Port> 6000 </Port></ServerLocal></Root>", {{L"ServerLocal/Port", L" 6000 "}}},
      {"references kept raw", "<Root><S><Port>&#54;000</Port><A>a&amp;b</A></S></Root>",
       {{L"S/Port", L"&#54;000"}, {L"S/A", L"a&amp;b"}}},
      {"markup below the key kept raw", "<Root><S><K><Deep x='1'>v</Deep></K></S></Root>",
       {{L"S/K", L"<Deep x='1'>v</Deep>"}, {L"S/Deep", L""}, {L"K/Deep", L""}}},
      {"CDATA and comments kept raw", "<Root><S><K><![CDATA[<x>]]><!--c--></K></S></Root>",
       {{L"S/K", L"<![CDATA[<x>]]><!--c-->"}}},
      {"attributes not read", "<Root a=\"1\"><S k=\"v\"><K x=\"y\">v</K></S></Root>", {{L"S/K", L"v"}, {L"S/k", L""}}},
      {"text and comments between elements",
       "<?xml version=\"1.0\"?>\n<!-- c --><Root>text<!--x--><S>\n\t<K>v</K>\n</S></Root>\n",
       {{L"S/K", L"v"}}},
      {"UTF-8 text", "<Root><区><键>值 \xe2\x82\xac</键></区></Root>", {{L"区/键", L"值 €"}}},
      {"names keep their case", "<Root><ServerLocal><Port>1</Port></ServerLocal></Root>",
       {{L"serverlocal/port", L""}, {L"ServerLocal/port", L""}, {L"ServerLocal/Port", L"1"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadXml(c.xml)) << c.what;
    for (const auto& [path, value] : c.values) {
      EXPECT_EQ(store().GetValue(path), value) << c.what << ": " << platform::WideToUtf8(path);
    }
  }
  // Checked once after all the loads: a successful load of version 1 reports nothing at all.
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_TRUE(debug_.Reports().empty());
}

TEST_F(ConfigStore, SectionsMergeAndLaterKeysWin) {
  ASSERT_TRUE(LoadXml(
      "<Root><ServerLocal><Port>1</Port><Host>h</Host></ServerLocal><Other><K/></Other>"
      "<ServerLocal><Port>2</Port><Port>3</Port></ServerLocal><Empty/></Root>"));
  // The second ServerLocal adds to the first: Port goes from 1 to 2 to 3, and Host survives.
  // Comparing Sections also shows what GetValue cannot: K exists with an empty value, and Empty
  // exists without keys.
  const ConfigSections want = {
      {L"ServerLocal", {{L"Port", L"3"}, {L"Host", L"h"}}},
      {L"Other", {{L"K", L""}}},
      {L"Empty", {}},
  };
  EXPECT_EQ(store().Sections(), want);
}

TEST_F(ConfigStore, KeyPaths) {
  ASSERT_TRUE(LoadXml("<Root><ServerLocal><Port>6000</Port></ServerLocal><A><B>x</B></A></Root>"));
  // A path is section/key with at most one slash after it. A leading, doubled or second trailing
  // slash finds nothing, and neither does a key that belongs to another section.
  struct {
    const wchar_t* path;
    const wchar_t* value;
  } cases[] = {
      {L"ServerLocal/Port", L"6000"}, {L"ServerLocal/Port/", L"6000"}, {L"ServerLocal", L""},
      {L"ServerLocal/Port/x", L""},   {L"/Port", L""},                 {L"ServerLocal//Port", L""},
      {L"ServerLocal/Port//", L""},   {L"", L""},                      {L"/", L""},
      {L"A/B", L"x"},                 {L"ServerLocal/B", L""},         {L"Missing/Port", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(store().GetValue(c.path), c.value) << platform::WideToUtf8(c.path);
}

TEST_F(ConfigStore, FailedLoadsEmptyTheStoreAndSayWhy) {
  const std::string good = "<Root><ServerLocal><Port>6000</Port></ServerLocal></Root>";
  // Bytes 0 to 63 are the digest header and 64 to 71 the block header, so byte 100 lies in the
  // body and no longer fits the digest.
  std::string badDigest = File(good);
  badDigest[100] ^= 1;
  // The first four fail before there is any text, and their report names the path, so the loop
  // builds the message. The others decode well but do not parse, and share one fixed message.
  struct {
    const char* what;
    std::optional<std::string> file;  // nullopt: no file at all
    unsigned line;
    std::wstring message;
  } cases[] = {
      {"missing file", std::nullopt, IOXML_LOG_DECRYPT.line, L""},
      {"63 bytes", std::string(63, 'a'), IOXML_LOG_DECRYPT.line, L""},
      {"changed byte", badDigest, IOXML_LOG_DECRYPT.line, L""},
      {"reserved 1", configtest::Signed(configtest::Block(1, 0, 1, good)), IOXML_LOG_DECRYPT.line, L""},
      {"72 bytes: empty text", File(""), IOXML_LOG_BAD_XML.line, kBadXmlMessage},
      {"not well formed", File("<Root><ServerLocal></Root>"), IOXML_LOG_BAD_XML.line, kBadXmlMessage},
      {"two top elements", File("<A><K>1</K></A><B/>"), IOXML_LOG_BAD_XML.line, kBadXmlMessage},
      {"zero byte cuts the text", File(Bytes("<Root><S>\0</S></Root>")), IOXML_LOG_BAD_XML.line, kBadXmlMessage},
  };
  for (const auto& c : cases) {
    // A good load comes before each case, so that an empty store afterwards is the work of the
    // failed load and not left from the case before.
    ASSERT_TRUE(LoadXml(good)) << c.what;
    ASSERT_EQ(store().GetValue(L"ServerLocal/Port"), L"6000");
    log_.Clear();
    // The label doubles as the file name, which gives each decoding report a path of its own.
    const std::wstring path = Path(c.what);
    if (c.file) dir_.Write(c.what, *c.file);
    EXPECT_FALSE(store().LoadFile(path)) << c.what;
    EXPECT_TRUE(store().Sections().empty()) << c.what;
    EXPECT_EQ(store().GetValue(L"ServerLocal/Port"), L"") << c.what;
    const std::wstring message = c.line == IOXML_LOG_DECRYPT.line ? L"解密" + path + L"文件失败" : c.message;
    // The whole list is compared, so a second report for the same failure would fail the test too.
    EXPECT_EQ(log_.Lines(), (std::vector<vrtest::LogLine>{{IOXML_SOURCE, c.line, message, LOG_ERROR}})) << c.what;
  }
  EXPECT_TRUE(debug_.Reports().empty());
}

TEST_F(ConfigStore, ZeroByteEndsTheText) {
  // The bytes after the zero would not parse, so success shows that the parser never got them. In
  // the failure table the zero falls inside an open element, and the same cut makes the load fail.
  ASSERT_TRUE(LoadXml(Bytes("<Root><S><K>1</K></S></Root>\0<<garbage")));
  EXPECT_EQ(store().GetValue(L"S/K"), L"1");
}

TEST_F(ConfigStore, LowVersionIsTracedAndUsed) {
  ASSERT_TRUE(LoadXml("<Root><S><K>1</K></S></Root>", 0));
  EXPECT_EQ(store().GetValue(L"S/K"), L"1");
  EXPECT_EQ(debug_.Reports(), std::vector<std::wstring>{kLowVersionReport});
  EXPECT_TRUE(log_.Lines().empty());
  // A version-0 file that then fails at the XML stage still leaves the trace.
  ASSERT_FALSE(LoadXml("", 0));
  // Nothing was cleared in between: one report is from the first load, the other from the one that
  // failed.
  EXPECT_EQ(debug_.Reports(), (std::vector<std::wstring>{kLowVersionReport, kLowVersionReport}));
  EXPECT_EQ(log_.Count(IOXML_SOURCE, IOXML_LOG_BAD_XML.line), 1u);
  // Any other version passes silently.
  ASSERT_TRUE(LoadXml("<Root/>", 2));
  // Still two, so the load of version 2 added none.
  EXPECT_EQ(debug_.Reports().size(), 2u);
}

TEST_F(ConfigStore, DeeplyNestedRootWrappers) {
  std::string xml;
  // A walk that recursed once per wrapper would need 20000 nested calls and could exhaust the
  // stack; the wrappers alone make 260000 bytes of XML.
  const int depth = 20000;
  for (int i = 0; i < depth; ++i) xml += "<Root>";
  xml += "<S><K>deep</K></S>";
  for (int i = 0; i < depth; ++i) xml += "</Root>";
  ASSERT_TRUE(LoadXml(xml));
  EXPECT_EQ(store().GetValue(L"S/K"), L"deep");
}

TEST_F(ConfigStore, LoadFindsTheFileThroughTheRegistry) {
  vrtest::TestRegistry registry;
  // Pinned so that the result does not depend on the machine running the test; with this name,
  // Load finds AppPath under the key written next.
  platform::SetMachineArchitectureForTest("aarch64");
  registry.SetValue(CONFIG_REGISTRY_KEY_32, CONFIG_APPPATH_VALUE, dir_.wpath() + L"/install");
  dir_.Write("install/etc/VRDataConfig.data", File("<Root><S><K>default</K></S></Root>"));
  dir_.Write("install/etc/VRDovra.data", File("<Root><S><K>service</K></S></Root>"));

  // An empty name selects the default file, VRDataConfig.data; both files are looked for in etc
  // below AppPath. Their values differ, so a mix-up would show.
  EXPECT_TRUE(store().Load(L""));
  EXPECT_EQ(store().GetValue(L"S/K"), L"default");
  EXPECT_TRUE(store().Load(IOXML_SERVICE_FILE));
  EXPECT_EQ(store().GetValue(L"S/K"), L"service");
  EXPECT_TRUE(log_.Lines().empty());

  // Without AppPath the path is empty, and the report says so.
  registry.RemoveValue(CONFIG_REGISTRY_KEY_32, CONFIG_APPPATH_VALUE);
  EXPECT_FALSE(store().Load(IOXML_SERVICE_FILE));
  // The service value loaded before must be gone, although this load had no path to open.
  EXPECT_EQ(store().GetValue(L"S/K"), L"");
  EXPECT_EQ(log_.Lines(), (std::vector<vrtest::LogLine>{{IOXML_SOURCE, IOXML_LOG_DECRYPT.line, L"解密文件失败", LOG_ERROR}}));

  // The override would otherwise last into later tests. The checks above are EXPECTs, which carry
  // on after a failure, so this line is still reached.
  platform::SetMachineArchitectureForTest(std::nullopt);
}

// The build packs packaging/etc/VRDovra.xml into bin/etc/VRDovra.data.
TEST_F(ConfigStore, PackagedDefaultSettings) {
  // The directory is joined without a slash, so it has to end in one already.
  const std::wstring path = GetModuleDirectory() + L"../bin/etc/" + IOXML_SERVICE_FILE;
  // Tells a data file that was not built from one that does not load.
  ASSERT_TRUE(platform::IsRegularFile(platform::WideToUtf8(path))) << platform::WideToUtf8(path);
  ASSERT_TRUE(store().LoadFile(path));
  // This number has to change together with the port in the packaged XML.
  EXPECT_EQ(store().GetValue(L"ServerLocal/Port"), L"8168");
}

}  // namespace
