/*
 * Pins how the VrIpcCmd record is turned into protobuf wire bytes and back, then checks the schema
 * types and the handling of the library's own error reports. SerializeIpcCmd is compared with a
 * fixed hex body, and hand-written hex messages go through ParseIpcCmd to show which are accepted
 * and what the record holds afterwards. Several tests cut or extend that same body to build their
 * input, so a change to it reaches those cases too.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "VRIPC.pb.h"
#include "common/TestSupport.h"
#include "ipc/IpcCmdConvert.h"
#include "ipc/ProtobufLog.h"
#include "log/LogBudget.h"
#include "platform/Text.h"

#include <google/protobuf/stubs/logging.h>

using vrtest::FromHex;
using vrtest::ToHex;

namespace {

const char* kDefaultBody =
    "0800100018002000280030003a00422a080010ffffffffffffffffff011a0f0d0000000015000000001d00000000220a0d0000000015"
    "000000004a140d0000000015000000001d00000000250000803f5000";

// Two of these defaults, -1 and 1, are not zero, so a parse that cleared the record before failing
// would show. Most failing bodies carry clientType 1, so a value copied too early would show as
// well.
void ExpectUntouchedDefault(const VrIpcCmd& c) {
  EXPECT_EQ(c.gestureValue, -1);
  EXPECT_EQ(c.rotation.w, 1.0f);
  EXPECT_EQ(c.clientType, 0);
  EXPECT_EQ(c.cmdType, 0);
}

TEST(IpcCmdConvert, DefaultRecordSerialisesToTheKnown82Bytes) {
  std::string body = SerializeIpcCmd(VrIpcCmd());
  EXPECT_EQ(body.size(), 82u);
  EXPECT_EQ(ToHex(body), kDefaultBody);
}

TEST(IpcCmdConvert, PlayPathAbcGives85Bytes) {
  VrIpcCmd c;
  c.playPath = "abc";
  std::string body = SerializeIpcCmd(c);
  // An empty playPath is still written with its key and length, so "abc" adds just its three
  // characters: 82 + 3 = 85.
  ASSERT_EQ(body.size(), 85u);
  // The literal is split because a hex escape takes every hex digit after it: "\x03abc" would be
  // read as one escape.
  EXPECT_NE(body.find(std::string("\x3a\x03" "abc", 5)), std::string::npos);
}

TEST(IpcCmdConvert, RoundTripKeepsEveryMemberButHelmetEvent) {
  VrIpcCmd c;
  c.clientType = 3;
  c.cmdType = -7;  // a negative number travels as a ten-byte varint
  c.playFormat = 2;
  c.param1 = 11;
  c.param2 = -12;
  c.param3 = 13;
  c.playPath = "/视频/movie.mp4";
  c.gestureCode = 4;
  c.gestureValue = 99;
  c.gestureVec3 = utl::TVec3(1.5f, -2.25f, 3.0f);
  c.gestureVec2 = utl::TVec2(0.125f, -0.5f);
  c.rotation = utl::TQuat(0.1f, 0.2f, 0.3f, 0.9f);
  c.helmetEvent = 5;
  VrIpcCmd back;
  ASSERT_TRUE(ParseIpcCmd(SerializeIpcCmd(c), back));
  EXPECT_EQ(back.clientType, 3);
  EXPECT_EQ(back.cmdType, -7);
  EXPECT_EQ(back.playFormat, 2);
  EXPECT_EQ(back.param1, 11);
  EXPECT_EQ(back.param2, -12);
  EXPECT_EQ(back.param3, 13);
  EXPECT_EQ(back.playPath, c.playPath);
  EXPECT_EQ(back.gestureCode, 4);
  EXPECT_EQ(back.gestureValue, 99);
  EXPECT_EQ(back.gestureVec3.x, 1.5f);
  EXPECT_EQ(back.gestureVec3.y, -2.25f);
  EXPECT_EQ(back.gestureVec3.z, 3.0f);
  EXPECT_EQ(back.gestureVec2.x, 0.125f);
  EXPECT_EQ(back.gestureVec2.y, -0.5f);
  // Exact comparison is right even for 0.1f: a float travels as its four raw bytes, so nothing is
  // rounded.
  EXPECT_EQ(back.rotation.x, 0.1f);
  EXPECT_EQ(back.rotation.y, 0.2f);
  EXPECT_EQ(back.rotation.z, 0.3f);
  EXPECT_EQ(back.rotation.w, 0.9f);
  EXPECT_EQ(back.helmetEvent, 0);
}

TEST(IpcCmdConvert, FailedParsesLeaveTheRecordAlone) {
  std::string noField2 = FromHex(kDefaultBody);
  // The explicit length keeps the zero byte, which would otherwise end the string. The check
  // proves that the two bytes erased next really are cmdType.
  ASSERT_EQ(noField2.substr(2, 2), std::string("\x10\x00", 2));
  noField2.erase(2, 2);
  // Each body breaks one parse. The rotation without w has a correct length of 15, three floats of
  // five bytes each, and fails only for the missing field. "length past end" announces five bytes
  // and supplies one. "bad varint" runs to eleven bytes where ten is the limit.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"no cmdType", noField2},
      {"truncated", FromHex(kDefaultBody).substr(0, 40)},
      {"gesture without vec2", FromHex("08011002" "4209" "08001000" "1a050d00000000")},
      {"rotation lacking w", FromHex("08011002" "4a0f" "0d00000000" "1500000000" "1d00000000")},
      {"length past end", FromHex("080110023a05ab")},
      {"bad varint", FromHex("0801108080808080808080808001")},
  };
  for (const Case& c : cases) {
    VrIpcCmd rec;
    EXPECT_FALSE(ParseIpcCmd(c.body, rec)) << c.name;
    ExpectUntouchedDefault(rec);
  }
}

// Absent parts overwrite the record's defaults: gestureValue goes from -1 to 0 and rotation.w from
// 1 to 0, so a successful parse does not leave an identity rotation behind.
TEST(IpcCmdConvert, AbsentNestedMessagesReadAsZero) {
  VrIpcCmd rec;
  rec.helmetEvent = 2;
  // clientType 1, cmdType 9, helmetEvent 5; no gesture, no rotation.
  ASSERT_TRUE(ParseIpcCmd(FromHex("080110095005"), rec));
  EXPECT_EQ(rec.clientType, 1);
  EXPECT_EQ(rec.cmdType, 9);
  EXPECT_EQ(rec.gestureValue, 0);
  EXPECT_EQ(rec.gestureVec3.x, 0.0f);
  EXPECT_EQ(rec.gestureVec2.y, 0.0f);
  EXPECT_EQ(rec.rotation.x, 0.0f);
  EXPECT_EQ(rec.rotation.w, 0.0f);
  EXPECT_EQ(rec.helmetEvent, 2);  // never decoded
}

TEST(IpcCmdConvert, UnknownFieldIsDroppedAndNeverWrittenAgain) {
  std::string body = FromHex(kDefaultBody) + FromHex("5801");  // field 11, varint 1
  VrIpcCmd rec;
  ASSERT_TRUE(ParseIpcCmd(body, rec));
  EXPECT_EQ(ToHex(SerializeIpcCmd(rec)), kDefaultBody);
}

TEST(IpcCmdConvert, FieldsInAnyOrderAndRepeatedScalarsOverwrite) {
  VrIpcCmd rec;
  // cmdType arrives as 2, then clientType as 3, then cmdType again as 7; the last value wins.
  ASSERT_TRUE(ParseIpcCmd(FromHex("10020803" "1007"), rec));
  EXPECT_EQ(rec.clientType, 3);
  EXPECT_EQ(rec.cmdType, 7);
}

TEST(VripcSchema, TypeNamesAndControlCommand) {
  EXPECT_EQ(VRIPC::VRIpcCmd().GetTypeName(), "VRIPC.VRIpcCmd");
  EXPECT_EQ(VRIPC::VRServerCtrlCmd().GetTypeName(), "VRIPC.VRServerCtrlCmd");
  EXPECT_EQ(VRIPC::VRTQuat().GetTypeName(), "VRIPC.VRTQuat");
  EXPECT_EQ(VRIPC::VRTGuestureData().GetTypeName(), "VRIPC.VRTGuestureData");
  VRIPC::VRServerCtrlCmd ctrl;
  ASSERT_TRUE(ctrl.ParseFromString(FromHex("08011001")));
  EXPECT_EQ(ctrl.cmdtype(), 1);
  EXPECT_TRUE(ctrl.has_sensoron());
  EXPECT_TRUE(ctrl.sensoron());
  // A required field sent as 0 counts as present, so this parses, while the empty input below is
  // refused.
  ASSERT_TRUE(ctrl.ParseFromString(FromHex("08001001")));
  EXPECT_EQ(ctrl.cmdtype(), 0);
  ASSERT_TRUE(ctrl.ParseFromString(FromHex("08011005")));  // any non-zero varint is true
  EXPECT_TRUE(ctrl.sensoron());
  EXPECT_FALSE(ctrl.ParseFromString(""));
  EXPECT_FALSE(VRIPC::VRIpcCmd().ParseFromString(""));
}

}  // namespace

// Any local client can send incomplete messages: refusing one must not make
// the protobuf library print an error line (a flood on the journal).
TEST(IpcCmdConvertQuiet, IncompleteMessageWritesNothingOnStandardError) {
  VrIpcCmd rec;
  // Starts as true so that the check below passes only if the parse really ran and refused the
  // message.
  bool parsed = true;
  const std::string written =
      vrtest::CaptureStandardError([&] { parsed = ParseIpcCmd(vrtest::FromHex("0801"), rec); });  // no cmdType
  EXPECT_FALSE(parsed);
  EXPECT_EQ(written, "");
}

// The library's own reports go to the debug channel, named after their
// origin, and a stream of them is held to the budget of one source line.
TEST(ProtobufLog, LibraryReportsGoToTheDebugChannelWithinTheBudget) {
  vrtest::DebugCapture debug;
  // The handler is global to the process. Setting a null one returns the current handler, which is
  // kept so the last line can restore it.
  google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(nullptr);
  InstallProtobufLogHandler();
  std::string err = vrtest::CaptureStandardError([] {
    // The one parse that still reports: the full parse of a message without
    // its required field (the service itself never uses it on outside bytes).
    EXPECT_FALSE(VRIPC::VRServerCtrlCmd().ParseFromString(FromHex("1001")));
  });
  EXPECT_EQ(err, "");
  std::vector<std::wstring> reports = debug.Reports();
  ASSERT_EQ(reports.size(), 1u);
  // Only the fixed start is compared whole; the library's own file name and line follow it and may
  // change with its version.
  const std::wstring head = L"File:Src\\IPC\\ProtobufLog,Line:31,Error:protobuf ERROR ";
  EXPECT_EQ(reports[0].substr(0, head.size()), head) << platform::WideToUtf8(reports[0]);
  EXPECT_NE(reports[0].find(L"VRIPC.VRServerCtrlCmd"), std::wstring::npos);
  EXPECT_NE(reports[0].find(L"because it is missing required fields"), std::wstring::npos) << platform::WideToUtf8(reports[0]);
  EXPECT_TRUE(reports[0].ends_with(L"\r\n"));

  // Non-ASCII bytes in a report are UTF-8, widened as such.
  ReportProtobufMessage(google::protobuf::LOGLEVEL_WARNING, "f.cc", 7, "\xE6\xB6\x88\xE6\x81\xAF");
  ASSERT_EQ(debug.Reports().size(), 2u);
  EXPECT_EQ(debug.Reports()[1],
            L"File:Src\\IPC\\ProtobufLog,Line:31,Error:protobuf WARNING f.cc:7: \u6D88\u606F\r\n");
  // The two earlier reports count too, although their level and origin differ: with a budget of
  // 20, only 18 of these 50 get through.
  for (int i = 0; i < 50; ++i) ReportProtobufMessage(google::protobuf::LOGLEVEL_ERROR, "f.cc", 8, "again");
  EXPECT_EQ(debug.Reports().size(), LOG_BUDGET_PER_KEY);
  google::protobuf::SetLogHandler(previous);
}
