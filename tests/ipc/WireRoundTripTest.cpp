// The wire schema's messages through the protobuf runtime the build links
// (on Windows the cross-built protobuf-lite, under Wine): client command
// messages serialised, parsed back and compared field by field, the bytes
// checked against the wire format worked out by hand, and broken input
// refused. A fault of a cross build (a wrong float or varint encoding, a
// runtime that does not match the host's protoc) fails here by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VRIPC.pb.h"

namespace {

using VRIPC::VRIpcCmd;

// Every field the message has, presence included, so that a lost optional
// field or a value read into the wrong field fails with its name.
void ExpectSameCommand(const VRIpcCmd& want, const VRIpcCmd& got) {
  EXPECT_EQ(want.clienttype(), got.clienttype());
  EXPECT_EQ(want.cmdtype(), got.cmdtype());
  EXPECT_EQ(want.has_playformat(), got.has_playformat());
  EXPECT_EQ(want.playformat(), got.playformat());
  EXPECT_EQ(want.has_param1(), got.has_param1());
  EXPECT_EQ(want.param1(), got.param1());
  EXPECT_EQ(want.has_param2(), got.has_param2());
  EXPECT_EQ(want.param2(), got.param2());
  EXPECT_EQ(want.has_param3(), got.has_param3());
  EXPECT_EQ(want.param3(), got.param3());
  EXPECT_EQ(want.has_playpath(), got.has_playpath());
  EXPECT_EQ(want.playpath(), got.playpath());
  EXPECT_EQ(want.has_helmetevent(), got.has_helmetevent());
  EXPECT_EQ(want.helmetevent(), got.helmetevent());
  ASSERT_EQ(want.has_rotation(), got.has_rotation());
  if (want.has_rotation()) {
    EXPECT_EQ(want.rotation().x(), got.rotation().x());
    EXPECT_EQ(want.rotation().y(), got.rotation().y());
    EXPECT_EQ(want.rotation().z(), got.rotation().z());
    EXPECT_EQ(want.rotation().w(), got.rotation().w());
  }
  ASSERT_EQ(want.has_gesture(), got.has_gesture());
  if (want.has_gesture()) {
    const auto& w = want.gesture();
    const auto& g = got.gesture();
    EXPECT_EQ(w.code(), g.code());
    EXPECT_EQ(w.value(), g.value());
    EXPECT_EQ(w.vec3().x(), g.vec3().x());
    EXPECT_EQ(w.vec3().y(), g.vec3().y());
    EXPECT_EQ(w.vec3().z(), g.vec3().z());
    EXPECT_EQ(w.vec2().x(), g.vec2().x());
    EXPECT_EQ(w.vec2().y(), g.vec2().y());
  }
}

struct RoundTripCase {
  const char* name;
  std::function<void(VRIpcCmd&)> fill;
};

const std::vector<RoundTripCase>& RoundTripCases() {
  static const std::vector<RoundTripCase> cases = {
      {"required fields only", [](VRIpcCmd& m) {
         m.set_clienttype(1);
         m.set_cmdtype(2);
       }},
      {"every field set", [](VRIpcCmd& m) {
         m.set_clienttype(3);
         m.set_cmdtype(1001);
         m.set_playformat(4);
         m.set_param1(5);
         m.set_param2(600);
         m.set_param3(70000);
         m.set_playpath("C:\\Videos\\m.mp4");
         m.set_helmetevent(2);
         auto* q = m.mutable_rotation();
         q->set_x(0.25f);
         q->set_y(-0.5f);
         q->set_z(0.125f);
         q->set_w(0.8f);
         auto* g = m.mutable_gesture();
         g->set_code(7);
         g->set_value(-8);
         g->mutable_vec3()->set_x(1.5f);
         g->mutable_vec3()->set_y(-2.5f);
         g->mutable_vec3()->set_z(3.0e-8f);
         g->mutable_vec2()->set_x(-0.0f);
         g->mutable_vec2()->set_y(1.0e30f);
       }},
      // Negative int32 values take ten bytes on the wire; the extremes
      // catch a varint coder that truncates or sign-extends wrongly.
      {"negative and extreme integers", [](VRIpcCmd& m) {
         m.set_clienttype(-1);
         m.set_cmdtype(std::numeric_limits<int32_t>::min());
         m.set_param1(std::numeric_limits<int32_t>::max());
         m.set_param2(-300);
         m.set_param3(0);
       }},
      // A path whose length needs a two-byte length prefix, with UTF-8
      // text and a NUL byte inside: strings are bytes on the wire.
      {"long path with UTF-8 and NUL", [](VRIpcCmd& m) {
         m.set_clienttype(2);
         m.set_cmdtype(9);
         std::string path = "D:\\\xE8\xA7\x86\xE9\xA2\x91\\";
         path.push_back('\0');
         path.append(300, 'x');
         m.set_playpath(path);
       }},
      {"empty path present", [](VRIpcCmd& m) {
         m.set_clienttype(2);
         m.set_cmdtype(9);
         m.set_playpath("");
       }},
  };
  return cases;
}

TEST(WireRoundTrip, ParsedMessageHasEveryFieldOfTheSerialisedOne) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    VRIpcCmd sent;
    c.fill(sent);
    ASSERT_TRUE(sent.IsInitialized());
    std::string bytes;
    ASSERT_TRUE(sent.SerializeToString(&bytes));
    EXPECT_EQ(bytes.size(), sent.ByteSizeLong());

    VRIpcCmd received;
    ASSERT_TRUE(received.ParseFromString(bytes));
    ExpectSameCommand(sent, received);

    std::string again;
    ASSERT_TRUE(received.SerializeToString(&again));
    EXPECT_EQ(bytes, again);
  }
}

// clientType 3, cmdType 300, playPath "a", rotation (0, 0, 0, 1), encoded by
// hand from the wire format: field keys, a two-byte varint, a length-delimited
// string and a nested message of four little-endian floats.
const std::vector<uint8_t> kKnownEncoding = {
    0x08, 0x03,                    // 1: clientType = 3
    0x10, 0xAC, 0x02,              // 2: cmdType = 300
    0x3A, 0x01, 'a',               // 7: playPath = "a"
    0x4A, 0x14,                    // 9: rotation, 20 bytes
    0x0D, 0x00, 0x00, 0x00, 0x00,  //    x = 0
    0x15, 0x00, 0x00, 0x00, 0x00,  //    y = 0
    0x1D, 0x00, 0x00, 0x00, 0x00,  //    z = 0
    0x25, 0x00, 0x00, 0x80, 0x3F,  //    w = 1
};

TEST(WireRoundTrip, BytesAreTheWireFormatBothWays) {
  VRIpcCmd m;
  m.set_clienttype(3);
  m.set_cmdtype(300);
  m.set_playpath("a");
  m.mutable_rotation()->set_x(0);
  m.mutable_rotation()->set_y(0);
  m.mutable_rotation()->set_z(0);
  m.mutable_rotation()->set_w(1);
  std::string bytes;
  ASSERT_TRUE(m.SerializeToString(&bytes));
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.end()), ::testing::ElementsAreArray(kKnownEncoding));

  VRIpcCmd parsed;
  ASSERT_TRUE(parsed.ParseFromArray(kKnownEncoding.data(), static_cast<int>(kKnownEncoding.size())));
  ExpectSameCommand(m, parsed);
}

TEST(WireRoundTrip, BrokenInputIsRefused) {
  const std::string full(kKnownEncoding.begin(), kKnownEncoding.end());
  struct Broken {
    const char* name;
    std::string bytes;
  };
  const Broken cases[] = {
      {"cut inside the nested rotation", full.substr(0, full.size() - 3)},
      {"cut inside a varint", full.substr(0, 4)},
      {"required cmdType missing", std::string("\x08\x03", 2)},
      {"string longer than the input", std::string("\x08\x03\x10\x01\x3A\x05" "ab", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VRIpcCmd m;
    EXPECT_FALSE(m.ParseFromString(c.bytes));
  }
}

}  // namespace
