// Builds configuration data files byte by byte for the tests, including
// broken ones, independently of EncodeConfigData.
#pragma once
#include <cstdint>
#include <string>

#include "config/Md5Provider.h"

namespace configtest {

// A string literal with its embedded zero bytes, without the terminator.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

inline std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16)); }

// The 64-byte header for a digest text (shorter texts are padded with zero
// units).
inline std::string DigestHeader(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += Le16(static_cast<uint16_t>(c));
  out.resize(64, '\0');
  return out;
}

inline std::wstring Md5Of(const std::string& bytes) {
  Md5Provider md5;
  md5.Load();
  return md5.Md5HexDigest(bytes.data(), bytes.size());
}

// version, scramble, reserved and an already scrambled body.
inline std::string Block(uint32_t version, uint16_t scramble, uint16_t reserved, const std::string& rawBody) {
  return Le32(version) + Le16(scramble) + Le16(reserved) + rawBody;
}

// A block behind its correct digest header.
inline std::string Signed(const std::string& block) { return DigestHeader(Md5Of(block)) + block; }

// body byte k XOR scramble's low byte (k even) or high byte (k odd).
inline std::string Scrambled(const std::string& plain, uint16_t scramble) {
  std::string out = plain;
  for (size_t k = 0; k < out.size(); ++k) out[k] ^= static_cast<char>(k % 2 == 0 ? scramble & 0xFF : scramble >> 8);
  return out;
}

inline std::string File(const std::string& plain, uint32_t version = 1, uint16_t scramble = 0x5A3C) {
  return Signed(Block(version, scramble, 0, Scrambled(plain, scramble)));
}

}  // namespace configtest
