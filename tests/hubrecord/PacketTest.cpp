// Frames on a client connection: writing, patching, and cutting frames off a
// receive buffer that fills piece by piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "hubrecord/VRPacket.h"
#include "log/LogBudget.h"
#include "log/LogUtility.h"
#include "util/FormatText.h"

namespace {

std::string Held(const VRStreamBuffer& b) {
  if (b.Size() == 0) return {};
  return std::string(reinterpret_cast<const char*>(b.DataAt(0)), b.Size());
}

void Put(VRStreamBuffer& b, const std::string& bytes) {
  ASSERT_TRUE(b.Append(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A frame with the given body bytes (header patched by hand, reserved 0).
std::string RawFrame(const std::string& body) { return U32(static_cast<uint32_t>(body.size())) + std::string(2, '\0') + body; }

// A well-formed frame for message.
std::string Frame(const std::string& message) { return RawFrame(U32(static_cast<uint32_t>(message.size())) + message); }

struct Reader {
  VRStreamBuffer in;
  Reader() { in.Prepare(); }
  // Reads the way a connection's receive handler does: every complete
  // frame, going on past malformed ones, stopping when more bytes are
  // needed or the stream is unusable.
  TakeFrameResult Drain(std::vector<std::string>& messages) {
    for (;;) {
      std::string m;
      TakeFrameResult r = TakeFrame(in, m);
      if (r == FRAME_MESSAGE) {
        messages.push_back(m);
      } else if (r != FRAME_MALFORMED) {
        return r;
      }
    }
  }
};

std::wstring MalformedText(int bodyLength, uint32_t left) {
  return FormatText(PACKET_LOG_MALFORMED.format, bodyLength) + std::to_wstring(left);
}

TEST(PacketWrite, FrameLayoutForAnEightyTwoByteMessage) {
  VRStreamBuffer out;
  out.Prepare();
  std::string message(82, 'm');
  AppendFrame(out, message);
  std::string bytes = Held(out);
  ASSERT_EQ(bytes.size(), 92u);
  EXPECT_EQ(vrtest::ToHex(bytes.substr(0, 10)), "56000000000052000000");
  EXPECT_EQ(bytes.substr(10), message);
}

TEST(PacketWrite, EmptyMessageIsFourZeroBytesOfBody) {
  VRStreamBuffer out;
  out.Prepare();
  AppendFrame(out, "");
  EXPECT_EQ(vrtest::ToHex(Held(out)), "04000000000000000000");
}

TEST(PacketWrite, EachHeaderIsPatchedAlsoWhenTheStorageMoves) {
  VRStreamBuffer out;
  out.Prepare();
  const uint32_t g = VRStreamBuffer::AllocationGranule();
  std::string first(100, 'a');
  // The second frame's body forces the storage to grow twice while it is
  // written, after its header's placeholder went in.
  std::string second(3 * g, 'b');
  AppendFrame(out, first);
  const uint8_t* before = out.DataAt(0);
  AppendFrame(out, second);
  EXPECT_NE(out.DataAt(0), before);
  EXPECT_EQ(Held(out), Frame(first) + Frame(second));

  // The same through the two steps, with the body written in pieces.
  VRStreamBuffer manual;
  manual.Prepare();
  PacketFrame a = BeginFrame(manual);
  Put(manual, std::string(g, 'x'));
  PacketFrame b = BeginFrame(manual);
  EXPECT_EQ(b.headerOffset, g + 6);
  EXPECT_EQ(b.bodyOffset, g + 12);
  EndFrame(manual, b);
  EXPECT_EQ(b.header.bodyLength, 0u);
  Put(manual, std::string(2 * g, 'y'));
  EndFrame(manual, a);
  EXPECT_EQ(a.header.bodyLength, 3 * g + 6);
  EXPECT_EQ(vrtest::ToHex(Held(manual).substr(0, 6)), vrtest::ToHex(U32(3 * g + 6) + std::string(2, '\0')));
  EXPECT_EQ(vrtest::ToHex(Held(manual).substr(g + 6, 6)), "000000000000");
}

TEST(PacketRead, TableOfBuffers) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> messages;
    TakeFrameResult last;
    std::string left;
  };
  const std::string twenty = U32(16) + std::string(16, 'z');
  const std::vector<Case> cases = {
      {"5 bytes wait", std::string(5, '\x01'), {}, FRAME_INCOMPLETE, std::string(5, '\x01')},
      {"20-byte body short by one", RawFrame(twenty).substr(0, 25), {}, FRAME_INCOMPLETE,
       RawFrame(twenty).substr(0, 25)},
      {"two frames and 3 bytes", Frame("one") + Frame("two") + std::string("\x07\x00\x00", 3), {"one", "two"}, FRAME_INCOMPLETE,
       std::string("\x07\x00\x00", 3)},
      {"empty message", RawFrame(U32(0)), {""}, FRAME_INCOMPLETE, ""},
      {"extra body bytes dropped", RawFrame(U32(10) + std::string(10, 'k') + std::string(16, 'd')) + "\x01",
       {std::string(10, 'k')}, FRAME_INCOMPLETE, "\x01"},
      {"reserved is ignored", std::string("\x07\x00\x00\x00\xab\xcd", 6) + U32(3) + "xyz", {"xyz"},
       FRAME_INCOMPLETE, ""},
      {"malformed frame does not hold up the next", RawFrame(U32(20) + std::string(8, 'q')) + Frame("after"),
       {"after"}, FRAME_INCOMPLETE, ""},
  };
  for (const Case& c : cases) {
    Reader r;
    Put(r.in, c.input);
    std::vector<std::string> got;
    EXPECT_EQ(r.Drain(got), c.last) << c.name;
    EXPECT_EQ(got, c.messages) << c.name;
    EXPECT_EQ(vrtest::ToHex(Held(r.in)), vrtest::ToHex(c.left)) << c.name;
  }
}

TEST(PacketRead, MalformedBodiesAreLoggedWithTheirSizes) {
  struct Case {
    std::string body;
    int bodyLength;
    uint32_t left;
  };
  for (const Case& c : {Case{U32(20) + std::string(8, 'q'), 12, 8}, Case{std::string(2, 'q'), 2, 2},
                        Case{"", 0, 0}, Case{U32(0xFFFFFFFFu), 4, 0}}) {
    vrtest::LogCapture log;
    VRStreamBuffer in;
    in.Prepare();
    Put(in, RawFrame(c.body) + Frame("next"));
    std::string m = "stale";
    EXPECT_EQ(TakeFrame(in, m), FRAME_MALFORMED) << c.bodyLength;
    EXPECT_EQ(m, "");
    // The whole malformed frame is gone; the one behind it is intact.
    EXPECT_EQ(Held(in), Frame("next"));
    std::vector<vrtest::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (vrtest::LogLine{L"VRRemotSocket", 50, MalformedText(c.bodyLength, c.left), 0}));
  }
  EXPECT_EQ(MalformedText(12, 8), L"数据包解析出错，包头显示包体长度 = 12, 实际包体长度为8");
}

// A peer that sends nothing but malformed frames gets its lines within the
// log budget of its connection; another connection's lines still appear.
TEST(PacketRead, MalformedFramesAreLoggedWithinEachConnectionsBudget) {
  CLogImpl* writer = CLogUtility::Instance().GetLogImpl();
  writer->ClearBudgetForTest();
  // Only the budget of each connection is looked at: the one that all
  // peer-caused lines of the process share is opened wide.
  writer->SetSharedBudgetForTest(UINT32_MAX, UINT32_MAX);
  vrtest::LogCapture log;
  VRStreamBuffer in;
  in.Prepare();
  std::string flood;
  for (int i = 0; i < 200; ++i) flood += RawFrame(std::string(2, 'q'));
  Put(in, flood);
  std::string m;
  int malformed = 0;
  while (TakeFrame(in, m, 0xA1) == FRAME_MALFORMED) ++malformed;
  EXPECT_EQ(malformed, 200);
  EXPECT_EQ(log.Count(L"VRRemotSocket", 50), LOG_BUDGET_PER_KEY);
  Put(in, RawFrame(std::string(3, 'q')) + RawFrame(std::string(3, 'q')));
  while (TakeFrame(in, m, 0xB2) == FRAME_MALFORMED) {
  }
  EXPECT_EQ(log.Count(L"VRRemotSocket", 50), LOG_BUDGET_PER_KEY + 2);
  EXPECT_EQ(log.Lines().back(), (vrtest::LogLine{L"VRRemotSocket", 50, MalformedText(3, 3), 0}));
  writer->SetSharedBudgetForTest(LOG_BUDGET_SHARED_PER_SECOND, LOG_BUDGET_SHARED_PER_DAY);
  writer->ClearBudgetForTest();
}

TEST(PacketRead, TwentyByteBodyArrivingInPieces) {
  vrtest::LogCapture log;
  Reader r;
  const std::string frame = Frame(std::string(16, 'p'));
  ASSERT_EQ(frame.size(), 26u);
  std::vector<std::string> got;
  for (size_t cut : {1u, 5u, 6u, 7u, 25u}) {
    Put(r.in, frame.substr(r.in.Size(), cut - r.in.Size()));
    EXPECT_EQ(r.Drain(got), FRAME_INCOMPLETE);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(r.in.Size(), cut);
  }
  Put(r.in, frame.substr(25));
  EXPECT_EQ(r.Drain(got), FRAME_INCOMPLETE);
  EXPECT_EQ(got, std::vector<std::string>{std::string(16, 'p')});
  EXPECT_EQ(r.in.Size(), 0u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(PacketRead, OversizedHeaderEndsTheStreamWithOneLine) {
  vrtest::LogCapture log;
  Reader r;
  // Exactly at the limit a frame is still awaited.
  Put(r.in, U32(PACKET_MAX_BODY_LENGTH) + std::string(2, '\0') + "partial");
  std::vector<std::string> got;
  EXPECT_EQ(r.Drain(got), FRAME_INCOMPLETE);
  EXPECT_TRUE(log.Lines().empty());

  Reader big;
  Put(big.in, Frame("fine") + U32(PACKET_MAX_BODY_LENGTH + 1) + std::string(2, '\0') + Frame("lost"));
  EXPECT_EQ(big.Drain(got), FRAME_OVERSIZED);
  EXPECT_EQ(got, std::vector<std::string>{"fine"});
  EXPECT_EQ(big.in.Size(), 0u);
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (vrtest::LogLine{L"VRPacket", 60,
                                       L"Frame body too large, closing connection. bodyLength = 1048577, limit = 1048576",
                                       2}));
}

TEST(PacketRead, WrittenFramesReadBack) {
  VRStreamBuffer out;
  out.Prepare();
  std::vector<std::string> sent = {"", "a", std::string(5000, 'b'), std::string(1, '\0')};
  for (const std::string& m : sent) AppendFrame(out, m);
  Reader r;
  Put(r.in, Held(out));
  std::vector<std::string> got;
  EXPECT_EQ(r.Drain(got), FRAME_INCOMPLETE);
  EXPECT_EQ(got, sent);
}

}  // namespace
