// The configuration data file: digest, block header, scrambling, and the
// reading of a file from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ConfigFileBuilder.h"
#include "common/TestSupport.h"
#include "config/ConfigDataFile.h"
#include "config/Md5Provider.h"
#include "platform/Text.h"

namespace {

using namespace configtest;

// Checks the data file format layer by layer: the digest, the 64-byte digest header, the 8-byte
// block header with its scrambled body, and the reading from disk. Most inputs come from the
// byte-level builders in ConfigFileBuilder.h, which do not call EncodeConfigData, so a mistake
// made alike in encoder and decoder cannot cancel itself out. The builders do take their digests
// from Md5Provider, so the standard digests tested first carry the rest. An Md5Provider answers
// with an empty string until Load has run.
TEST(Md5Provider, StandardDigests) {
  Md5Provider md5;
  EXPECT_EQ(md5.Md5HexDigest("abc", 3), L"");  // not loaded yet
  ASSERT_TRUE(md5.Load());
  EXPECT_EQ(md5.Md5HexDigest("abc", 3), L"900150983cd24fb0d6963f7d28e17f72");
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(md5.Md5HexDigest(fox.data(), fox.size()), L"9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(md5.Md5HexDigest("abc", 0), L"");
  EXPECT_EQ(md5.Md5HexDigest(nullptr, 3), L"");
}

// Decodes from a buffer of exactly the file's size, so that a read past its
// end is caught by the address sanitizer.
ConfigDataFault Decode(const std::string& file, std::string& text, ConfigBlockHeader& header) {
  // A std::string keeps a terminator behind its last byte, so reading one byte too far there would
  // go unnoticed; the vector has no such spare byte.
  std::vector<char> exact(file.begin(), file.end());
  return DecodeConfigData(std::string_view(exact.data(), exact.size()), text, header);
}

// Takes its argument by value, so the caller's digest stays in lower case for the other cases.
std::string UpperCase(std::wstring digest) {
  for (wchar_t& c : digest) c = static_cast<wchar_t>(std::towupper(c));
  return platform::WideToUtf8(digest);
}

TEST(ConfigDataFile, RefusedFiles) {
  // The block is sound in itself, so the cases that put a header before it can fail only through
  // that header.
  const std::string good = Block(1, 0x1234, 0, Scrambled("<Root/>", 0x1234));
  const std::wstring digest = Md5Of(good);
  // One bit of the last body byte flips after signing; the header still holds the digest of the
  // old block.
  std::string changedBody = Signed(good);
  changedBody.back() ^= 1;
  // The digest header fills 64 bytes, so 63 are too short and exactly 64 leave an empty block. A
  // header cut after 31 digits is padded with a zero unit: a mere prefix of the right digest must
  // not match. The reserved cases are signed correctly and so get past the digest check.
  struct {
    std::string what;
    std::string file;
    ConfigDataFault fault;
  } cases[] = {
      {"0 bytes", "", CONFIG_DATA_TOO_SHORT},
      {"1 byte", "3", CONFIG_DATA_TOO_SHORT},
      {"63 bytes", DigestHeader(digest).substr(0, 63), CONFIG_DATA_TOO_SHORT},
      {"64 bytes: empty block", DigestHeader(digest), CONFIG_DATA_EMPTY_BLOCK},
      {"upper-case digest", DigestHeader(platform::Utf8ToWide(UpperCase(digest))) + good, CONFIG_DATA_DIGEST_MISMATCH},
      {"header ends after 31 digits", DigestHeader(digest.substr(0, 31)) + good, CONFIG_DATA_DIGEST_MISMATCH},
      {"header ends after 1 digit", DigestHeader(digest.substr(0, 1)) + good, CONFIG_DATA_DIGEST_MISMATCH},
      {"empty header", DigestHeader(L"") + good, CONFIG_DATA_DIGEST_MISMATCH},
      {"digest of another block", DigestHeader(Md5Of("x")) + good, CONFIG_DATA_DIGEST_MISMATCH},
      {"body changed after signing", changedBody, CONFIG_DATA_DIGEST_MISMATCH},
      {"reserved 1", Signed(Block(1, 0x1234, 1, "")), CONFIG_DATA_RESERVED_NOT_ZERO},
      {"reserved 0x8000", Signed(Block(1, 0, 0x8000, "<Root/>")), CONFIG_DATA_RESERVED_NOT_ZERO},
  };
  for (auto& c : cases) {
    // Both outputs start with recognisable values: a refusal must empty the text but leave the
    // header as it was.
    std::string text = "stale";
    ConfigBlockHeader header{7, 7, 7};
    EXPECT_EQ(Decode(c.file, text, header), c.fault) << c.what;
    EXPECT_EQ(text, "") << c.what;
    EXPECT_EQ(header.version, 7u) << c.what;
  }
  // 65 to 71 bytes whose header matches its block: the block header is cut.
  for (size_t blockSize = 1; blockSize < CONFIG_BLOCK_HEADER_BYTES; ++blockSize) {
    std::string text;
    ConfigBlockHeader header;
    // Even this stub of zeros gets its correct digest, so only its length can be the reason for
    // the refusal.
    std::string file = Signed(std::string(blockSize, '\0'));
    ASSERT_EQ(file.size(), 64 + blockSize);
    EXPECT_EQ(Decode(file, text, header), CONFIG_DATA_BLOCK_TOO_SHORT) << file.size();
  }
}

TEST(ConfigDataFile, AcceptedFiles) {
  // With scramble 0x1234 the low byte 0x34 comes first: 0x75 ^ 0x34 is 'A', 0x50 ^ 0x12 is 'B',
  // and a third byte 0x77 ^ 0x34 is 'C'. A body that repeats 34 12 therefore decodes to zero
  // bytes.
  struct {
    std::string what;
    std::string file;
    uint32_t version;
    uint16_t scramble;
    std::string text;
  } cases[] = {
      {"72 bytes: empty body", Signed(Block(1, 0x1234, 0, "")), 1, 0x1234, ""},
      {"zero scramble keeps the text in the clear", Signed(Block(3, 0, 0, "<Root/>")), 3, 0, "<Root/>"},
      {"even body", Signed(Block(1, 0x1234, 0, "\x75\x50")), 1, 0x1234, "AB"},
      // The last byte of an odd body meets the low byte only.
      {"odd body", Signed(Block(1, 0x1234, 0, "\x75\x50\x77")), 1, 0x1234, "ABC"},
      {"five bytes repeating the scramble", Signed(Block(1, 0x1234, 0, "\x34\x12\x34\x12\x34")), 1, 0x1234,
       std::string(5, '\0')},
      {"version 0", File("<Root/>", 0), 0, 0x5A3C, "<Root/>"},
      {"largest version", File("<Root/>", 0xFFFFFFFF), 0xFFFFFFFF, 0x5A3C, "<Root/>"},
      // Zero bytes stay in the body; the store cuts the text at the first.
      {"zero byte inside", File(Bytes("<a/>\0<b/>")), 1, 0x5A3C, Bytes("<a/>\0<b/>")},
  };
  for (auto& c : cases) {
    std::string text;
    ConfigBlockHeader header;
    ASSERT_EQ(Decode(c.file, text, header), CONFIG_DATA_OK) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(header.version, c.version) << c.what;
    EXPECT_EQ(header.scramble, c.scramble) << c.what;
    EXPECT_EQ(header.reserved, 0) << c.what;
  }
}

// UnscrambleConfigBody takes the block without its digest header. When it refuses, it leaves text
// and header alone, whereas DecodeConfigData empties the text.
TEST(ConfigDataFile, UnscrambleBlock) {
  ConfigBlockHeader header{9, 9, 9};
  std::string text = "unchanged";
  // Seven bytes are one short of the block header; the next call has a whole header but a reserved
  // field of 1.
  EXPECT_FALSE(UnscrambleConfigBody(std::string(7, '\0'), header, text));
  EXPECT_FALSE(UnscrambleConfigBody(Block(1, 0, 1, "x"), header, text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(header.version, 9u);
  // The bytes of the version all differ, as do the two of the scramble, so a wrong byte order
  // would show.
  ASSERT_TRUE(UnscrambleConfigBody(Block(0x01020304, 0xA55A, 0, Scrambled("hello", 0xA55A)), header, text));
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(header.version, 0x01020304u);
  EXPECT_EQ(header.scramble, 0xA55A);
}

// A file made here is the same, byte for byte, as one made by an independent
// implementation of the format.
TEST(ConfigDataFile, EncodeMatchesTheFormat) {
  // The first 128 hex digits are the digest as little-endian 16-bit units ("3300" is '3'). Then
  // come version 01000000, scramble 3412, reserved 0000 and the body, whose first byte is '<' 0x3C
  // ^ 0x34 = 0x08.
  EXPECT_EQ(vrtest::ToHex(EncodeConfigData("<Root/>", 1, 0x1234)),
            "33003800370062006300660035006600320062003800610032006600640061003000390035006600650034003600610039"
            "006300650034006400660034006500010000003412000008405b7d403d0a");
  const std::string text = Bytes("<Root><S><K>\xe4\xb8\xad</K></S></Root>\0tail");
  // 0 leaves the body in the clear, 1 changes only even bytes, 0xFF00 only odd ones and 0xFFFF all
  // of them. The text must come back whole, including what follows its zero byte.
  for (uint16_t scramble : {0, 1, 0xFF00, 0xFFFF}) {
    std::string plain;
    ConfigBlockHeader header;
    ASSERT_EQ(DecodeConfigData(EncodeConfigData(text, 42, scramble), plain, header), CONFIG_DATA_OK);
    EXPECT_EQ(plain, text);
    EXPECT_EQ(header.version, 42u);
    EXPECT_EQ(header.scramble, scramble);
  }
}

// The header's text ends at its first zero unit or after 32 units, and bytes behind the 64 do not
// count. Units are taken over as they are, even a lone surrogate such as 0xD800.
TEST(ConfigDataFile, DigestHeaderText) {
  EXPECT_EQ(ConfigDigestHeaderText(std::string(63, 'a')), L"");
  EXPECT_EQ(ConfigDigestHeaderText(DigestHeader(L"abc") + "tail"), L"abc");
  EXPECT_EQ(ConfigDigestHeaderText(DigestHeader(std::wstring(32, L'f'))), std::wstring(32, L'f'));
  EXPECT_EQ(ConfigDigestHeaderText(DigestHeader(std::wstring(1, wchar_t(0xD800)))), std::wstring(1, wchar_t(0xD800)));
}

TEST(ConfigDataFile, ReadFromDisk) {
  vrtest::TempDir dir;
  dir.Write("good.data", File("<Root/>", 5));
  dir.Write("short.data", std::string(10, 'x'));
  // A directory with a data file's name must be reported as unreadable, like a missing file.
  std::filesystem::create_directories(dir.path() + "/folder.data");
  struct {
    const char* name;
    bool ok;
    ConfigDataFault fault;
  } cases[] = {
      {"good.data", true, CONFIG_DATA_OK},
      {"short.data", false, CONFIG_DATA_TOO_SHORT},
      {"missing.data", false, CONFIG_DATA_UNREADABLE},
      {"folder.data", false, CONFIG_DATA_UNREADABLE},
      {"", false, CONFIG_DATA_UNREADABLE},
  };
  for (const auto& c : cases) {
    // The empty name stands for an empty path; joined as usual it would name the directory
    // instead.
    std::wstring path = *c.name ? dir.wpath() + L"/" + platform::Utf8ToWide(c.name) : L"";
    std::string text = "stale";
    // A failed read keeps the caller's version, here 77, but empties the text.
    uint32_t version = 77;
    ConfigDataFault fault = CONFIG_DATA_OK;
    EXPECT_EQ(ReadConfigDataFile(path, text, version, &fault), c.ok) << c.name;
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_EQ(text, c.ok ? "<Root/>" : "") << c.name;
    EXPECT_EQ(version, c.ok ? 5u : 77u) << c.name;
  }
  std::string text;
  uint32_t version = 0;
  EXPECT_TRUE(ReadConfigDataFile(dir.wpath() + L"/good.data", text, version));  // fault is optional
}

}  // namespace
