/*
 * Turns the bytes of a configuration file into plain text and back. Decoding checks from the
 * outside in: file length, digest, block header, and only then is the XOR undone, so nothing in
 * the block is parsed before the digest matches. The first check that fails decides the reported
 * fault. Encoding computes the digest after scrambling, because the digest covers the scrambled
 * bytes.
 */
#include "config/ConfigDataFile.h"

#include "config/Md5Provider.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

uint16_t Read16(std::string_view bytes, size_t at) {
  // Each byte passes through uint8_t because a signed char of 0x80 or more would sign-extend and
  // set the upper bits. Bytes 34 12 give 0x1234. The caller must have checked that at + 1 is in
  // range.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Read32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(Read16(bytes, at)) | static_cast<uint32_t>(Read16(bytes, at + 2)) << 16;
}

void Append16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

const char* ConfigDataFaultText(ConfigDataFault fault) {
  switch (fault) {
    case CONFIG_DATA_OK: return "accepted";
    case CONFIG_DATA_UNREADABLE: return "the file cannot be read";
    case CONFIG_DATA_TOO_SHORT: return "the file is shorter than its 64-byte digest header";
    case CONFIG_DATA_NO_MD5: return "no MD5 implementation is available";
    case CONFIG_DATA_EMPTY_BLOCK: return "the file holds nothing after the digest header";
    case CONFIG_DATA_DIGEST_MISMATCH: return "the digest header does not match the file's content";
    case CONFIG_DATA_BLOCK_TOO_SHORT: return "the block header after the digest is incomplete";
    case CONFIG_DATA_RESERVED_NOT_ZERO: return "the reserved field is not 0";
  }
  return "unknown fault";
}

std::wstring ConfigDigestHeaderText(std::string_view file) {
  std::wstring text;
  if (file.size() < CONFIG_DIGEST_HEADER_BYTES) return text;
  for (size_t at = 0; at < CONFIG_DIGEST_HEADER_BYTES; at += 2) {
    uint16_t unit = Read16(file, at);
    if (unit == 0) break;
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

void ScrambleConfigBody(std::string& body, uint16_t scramble) {
  const char low = static_cast<char>(scramble & 0xFF);
  const char high = static_cast<char>(scramble >> 8);
  // k counts from the start of the body, not of the file. With scramble 0x1234, body[0] is XORed
  // with 0x34, body[1] with 0x12 and body[2] with 0x34 again.
  for (size_t k = 0; k < body.size(); ++k) body[k] ^= (k % 2 == 0) ? low : high;
}

bool UnscrambleConfigBody(std::string_view block, ConfigBlockHeader& blockHeader, std::string& plainText) {
  if (block.size() < CONFIG_BLOCK_HEADER_BYTES) return false;
  ConfigBlockHeader header;
  header.version = Read32(block, 0);
  header.scramble = Read16(block, 4);
  header.reserved = Read16(block, 6);
  if (header.reserved != 0) return false;
  std::string body(block.substr(CONFIG_BLOCK_HEADER_BYTES));
  ScrambleConfigBody(body, header.scramble);
  blockHeader = header;
  plainText = std::move(body);
  return true;
}

ConfigDataFault DecodeConfigData(std::string_view file, std::string& plainText, ConfigBlockHeader& header) {
  plainText.clear();
  if (file.size() < CONFIG_DIGEST_HEADER_BYTES) return CONFIG_DATA_TOO_SHORT;
  const std::wstring headerText = ConfigDigestHeaderText(file);
  Md5Provider md5;
  if (!md5.Load()) return CONFIG_DATA_NO_MD5;
  const std::string_view block = file.substr(CONFIG_DIGEST_HEADER_BYTES);
  const std::wstring digest = md5.Md5HexDigest(block.data(), block.size());
  // An empty digest has two causes, told apart by the block: a file of exactly 64 bytes leaves
  // nothing to hash, otherwise the computation failed. This must precede the comparison, since a
  // header starting with a zero unit yields empty text, which an empty digest would equal.
  if (digest.empty()) return block.empty() ? CONFIG_DATA_EMPTY_BLOCK : CONFIG_DATA_NO_MD5;
  // Compared exactly: upper-case digits do not pass.
  if (digest != headerText) return CONFIG_DATA_DIGEST_MISMATCH;
  // With the length checked here, a nonzero reserved field is the only reason left for
  // UnscrambleConfigBody to fail, so its false maps to one fault.
  if (block.size() < CONFIG_BLOCK_HEADER_BYTES) return CONFIG_DATA_BLOCK_TOO_SHORT;
  ConfigBlockHeader parsed;
  std::string body;
  if (!UnscrambleConfigBody(block, parsed, body)) return CONFIG_DATA_RESERVED_NOT_ZERO;
  header = parsed;
  plainText = std::move(body);
  return CONFIG_DATA_OK;
}

bool ReadConfigDataFile(const std::wstring& path, std::string& plainText, uint32_t& version, ConfigDataFault* fault) {
  plainText.clear();
  std::string file;
  ConfigDataFault result = CONFIG_DATA_UNREADABLE;
  if (!path.empty() && platform::ReadWholeFile(platform::WideToUtf8(path), file)) {
    ConfigBlockHeader header;
    result = DecodeConfigData(file, plainText, header);
    if (result == CONFIG_DATA_OK) version = header.version;
  }
  if (fault != nullptr) *fault = result;
  return result == CONFIG_DATA_OK;
}

std::string EncodeConfigData(std::string_view plainText, uint32_t version, uint16_t scramble) {
  std::string block;
  block.reserve(CONFIG_BLOCK_HEADER_BYTES + plainText.size());
  // Low half first, as Read32 expects: version 0x00020001 is stored as 01 00 02 00.
  Append16(block, static_cast<uint16_t>(version & 0xFFFF));
  Append16(block, static_cast<uint16_t>(version >> 16));
  Append16(block, scramble);
  Append16(block, 0);
  std::string body(plainText);
  ScrambleConfigBody(body, scramble);
  block += body;

  Md5Provider md5;
  if (!md5.Load()) return {};
  const std::wstring digest = md5.Md5HexDigest(block.data(), block.size());
  // 32 digits of two bytes each fill the 64-byte header exactly; any other length would move the
  // block away from its offset.
  if (digest.size() != MD5_HEX_DIGITS) return {};
  std::string file;
  file.reserve(CONFIG_DIGEST_HEADER_BYTES + block.size());
  for (wchar_t c : digest) Append16(file, static_cast<uint16_t>(c));
  return file + block;
}
