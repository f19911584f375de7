// Frames as the service sends them to clients, built by hand for tests of
// the recording file and the replay headset: a gyro sample, a helmet event,
// any other message.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace vrtest {

// A frame: the 6-byte header (body length, little-endian, then two zero
// bytes), the message's length and the message's bytes.
inline std::string Frame(const std::string& message) {
  std::string f;
  const uint32_t body = static_cast<uint32_t>(message.size() + 4);
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(body >> (8 * i)));
  f.append(2, '\0');
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(message.size() >> (8 * i)));
  return f + message;
}

inline std::string FloatBytes(float v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

// {clientType 0, cmdType 5, rotation {x, y, z, w}}
inline std::string SampleFrame(float x, float y, float z, float w) {
  const std::string rotation =
      "\x0d" + FloatBytes(x) + "\x15" + FloatBytes(y) + "\x1d" + FloatBytes(z) + "\x25" + FloatBytes(w);
  return Frame(std::string("\x08\x00\x10\x05\x4a", 5) + static_cast<char>(rotation.size()) + rotation);
}

// {clientType 0, cmdType 7, helmetEvent code} (a code below 128)
inline std::string EventFrame(int code) {
  return Frame(std::string("\x08\x00\x10\x07\x50", 5) + static_cast<char>(code));
}

}  // namespace vrtest
