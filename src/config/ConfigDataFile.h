// The configuration data file: an XML document as UTF-8 text, scrambled with
// a 16-bit XOR value that the file carries, behind an MD5 text digest that
// guards the rest of the file against damage. Layout (little-endian):
//
//   0   64  digest header: MD5 of bytes 64..end as 32 lower-case hex digits,
//           UTF-16LE, no terminator, no byte-order mark
//   64   4  version (0 marks a low-version file)
//   68   2  scramble
//   70   2  reserved, must be 0
//   72   n  body: body byte k is XORed with scramble's low byte when k is
//           even and with its high byte when k is odd
//
// The bytes from 64 on are the block. The service only reads these files;
// EncodeConfigData is for the tools and tests that make them. Every
// function keeps no state and may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t CONFIG_DIGEST_HEADER_BYTES = 64;
inline constexpr size_t CONFIG_BLOCK_HEADER_BYTES = 8;
inline constexpr size_t CONFIG_BODY_OFFSET = CONFIG_DIGEST_HEADER_BYTES + CONFIG_BLOCK_HEADER_BYTES;

struct ConfigBlockHeader {
  uint32_t version = 0;
  uint16_t scramble = 0;
  uint16_t reserved = 0;
};

// Why a file is refused, for tools and tests; the service itself only tells
// success from failure.
enum ConfigDataFault : int {
  CONFIG_DATA_OK = 0,
  CONFIG_DATA_UNREADABLE = 1,         // cannot be opened or read
  CONFIG_DATA_TOO_SHORT = 2,          // shorter than the 64-byte digest header
  CONFIG_DATA_NO_MD5 = 3,             // the crypto library offers no MD5
  CONFIG_DATA_EMPTY_BLOCK = 4,        // nothing after the digest header
  CONFIG_DATA_DIGEST_MISMATCH = 5,    // header text differs from the block's digest
  CONFIG_DATA_BLOCK_TOO_SHORT = 6,    // block shorter than its 8-byte header
  CONFIG_DATA_RESERVED_NOT_ZERO = 7,  // the reserved field is set
};

// A short English description of a fault.
const char* ConfigDataFaultText(ConfigDataFault fault);

// Verifies and unscrambles the bytes of a whole file: on CONFIG_DATA_OK
// `plainText` holds the unscrambled body (all of it, zero bytes included)
// and `header` the block header; on a fault `plainText` is empty and
// `header` unchanged.
ConfigDataFault DecodeConfigData(std::string_view file, std::string& plainText, ConfigBlockHeader& header);

// Reads the file at `path` whole (closing it before looking at its content)
// and decodes it. On success `plainText` and `version` are set; on failure
// `plainText` is empty and `version` unchanged; `fault`, when given, says
// why.
bool ReadConfigDataFile(const std::wstring& path, std::string& plainText, uint32_t& version,
                        ConfigDataFault* fault = nullptr);

// Splits a block (the file from offset 64 on) into its header and the
// unscrambled body. False, with both outputs unchanged, when the block is
// shorter than 8 bytes or reserved is not 0. An empty body is a success.
bool UnscrambleConfigBody(std::string_view block, ConfigBlockHeader& blockHeader, std::string& plainText);

// XORs `body` in place with the scramble pattern (its own inverse).
void ScrambleConfigBody(std::string& body, uint16_t scramble);

// The digest header's text: its UTF-16LE units up to the first zero unit (at
// most 32), each unit one character. Empty for a file shorter than 64 bytes.
std::wstring ConfigDigestHeaderText(std::string_view file);

// Makes the bytes of a file holding `plainText`; empty when no MD5 is to be
// had.
std::string EncodeConfigData(std::string_view plainText, uint32_t version, uint16_t scramble);
