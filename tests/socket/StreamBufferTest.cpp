/*
 * Checks a growable byte queue whose storage comes in granules: capacity doubles on Append and
 * Reserve, halves back on Consume and Shrink, and integers and length-prefixed strings pass
 * through it. Most tests fill a prepared buffer and compare Held, a copy of the remaining bytes,
 * with what should be left. Expected capacities are multiples of the granule the class reports, so
 * they follow the system's page size. The queue tests at the end drain with Skip and use a plain
 * string as reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "platform/PageSize.h"
#include "socket/VRStreamBuffer.h"

namespace {

// The empty case is answered first because DataAt(0) is null on a buffer without storage.
std::string Held(const VRStreamBuffer& b) {
  if (b.Size() == 0) return {};
  return std::string(reinterpret_cast<const char*>(b.DataAt(0)), b.Size());
}

// A failed ASSERT_TRUE leaves just this helper; the calling test goes on with the bytes missing.
void AppendText(VRStreamBuffer& b, const std::string& bytes) {
  ASSERT_TRUE(b.Append(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

VRStreamBuffer* NewPrepared() {
  auto* b = new VRStreamBuffer();
  b->Prepare();
  return b;
}

TEST(StreamBufferGranule, MultipleOfThePageSizeAtLeast8192) {
  struct Case {
    uint32_t page;
    uint32_t granule;
  };
  // Page size 3000 shows the rounding: two pages are 6000, below 8192, so three are needed, 9000.
  // Page size 0 answers the minimum.
  for (Case c : {Case{4096, 8192}, Case{65536, 65536}, Case{16384, 16384}, Case{8192, 8192}, Case{3000, 9000},
                 Case{0, 8192}}) {
    EXPECT_EQ(VRStreamBuffer::GranuleForPageSize(c.page), c.granule) << c.page;
  }
  EXPECT_EQ(VRStreamBuffer::AllocationGranule(), VRStreamBuffer::GranuleForPageSize(platform::MemoryPageSize()));
}

TEST(StreamBuffer, FreshBufferHasNoStorage) {
  VRStreamBuffer b;
  EXPECT_EQ(b.DataAt(0), nullptr);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(b.Capacity(), 0u);
  // Consuming from nothing is harmless.
  EXPECT_EQ(b.Consume(5), 0u);
  uint32_t v = 77;
  EXPECT_EQ(b.ReadUInt32(v), 0u);
  EXPECT_EQ(v, 77u);
}

TEST(StreamBuffer, PreparedCapacityIsTheGranule) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  const uint32_t g = VRStreamBuffer::AllocationGranule();
  EXPECT_EQ(b->Capacity(), g);
  EXPECT_EQ(b->MinCapacity(), g);
  EXPECT_NE(b->DataAt(0), nullptr);
}

TEST(StreamBuffer, ReserveDoublesFromTheGranule) {
  const uint32_t g = VRStreamBuffer::AllocationGranule();
  struct Case {
    uint32_t request;
    uint32_t capacity;
  };
  // With a granule of 8192, 5 * g - 960 is 40000: doubling passes 16384 and 32768 and stops at
  // 65536, 8 * g.
  for (Case c : {Case{g + 1, 2 * g}, Case{5 * g - 960, 8 * g}, Case{2 * g, 2 * g}, Case{1, g}}) {
    std::unique_ptr<VRStreamBuffer> b(NewPrepared());
    uint32_t answer = b->Reserve(c.request);
    EXPECT_EQ(b->Capacity(), c.capacity) << c.request;
    // Reserve answers the new capacity when it had to grow and 0 when the storage was already
    // enough.
    EXPECT_EQ(answer, c.capacity == g ? 0u : c.capacity) << c.request;
  }
  // Beyond what doubling can reach in 32 bits nothing changes.
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  // One above 2^31: doubling a power-of-two granule reaches 0x80000000, and the next step no
  // longer fits in 32 bits. The 0 alone does not tell this refusal from a request that already
  // fitted.
  EXPECT_EQ(b->Reserve(0x80000001u), 0u);
  EXPECT_EQ(b->Capacity(), g);
}

TEST(StreamBuffer, ReserveKeepsTheHeldBytes) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  AppendText(*b, "abcdef");
  b->Reserve(10 * VRStreamBuffer::AllocationGranule());
  EXPECT_EQ(Held(*b), "abcdef");
}

TEST(StreamBuffer, GrowsOnAppendAndShrinksBackOnConsume) {
  const uint32_t g = VRStreamBuffer::AllocationGranule();
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  std::string bytes(g + 1, 'x');
  AppendText(*b, bytes);
  EXPECT_EQ(b->Capacity(), 2 * g);
  EXPECT_EQ(b->Consume(g + 1), g + 1);
  EXPECT_EQ(b->Capacity(), g);
  EXPECT_EQ(b->Size(), 0u);
}

TEST(StreamBuffer, ShrinkHalvesWhileTwiceTheTargetFits) {
  const uint32_t g = VRStreamBuffer::AllocationGranule();
  struct Case {
    uint32_t held;
    uint32_t target;
    uint32_t capacity;
  };
  // Grown to 8 granules: empty falls back to one; with 10000/8192 of a
  // granule held the limit is 2.44 granules, so two remain.
  for (Case c : {Case{0, 0, g}, Case{g + g / 4, g + g / 4, 2 * g}, Case{100, 3 * g, 4 * g},
                 Case{100, 50, 8 * g}}) {
    std::unique_ptr<VRStreamBuffer> b(NewPrepared());
    b->Reserve(8 * g);
    ASSERT_EQ(b->Capacity(), 8 * g);
    std::string bytes(c.held, 'h');
    AppendText(*b, bytes);
    // Halving goes on while the capacity exceeds twice the target: for 3 * g the limit is 6 * g,
    // so 8 * g becomes 4 * g and stays. A target of 50 with 100 bytes held would cut into the
    // content, so nothing changes.
    b->Shrink(c.target);
    EXPECT_EQ(b->Capacity(), c.capacity) << c.held << "/" << c.target;
    EXPECT_EQ(Held(*b), bytes);
  }
}

TEST(StreamBuffer, ShrinkNeverGoesBelowThePreparedCapacity) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  b->Shrink(0);
  EXPECT_EQ(b->Capacity(), VRStreamBuffer::AllocationGranule());
}

TEST(StreamBuffer, ConsumeTakesFromTheFront) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  AppendText(*b, "0123456789");
  EXPECT_EQ(b->Consume(3), 3u);
  EXPECT_EQ(Held(*b), "3456789");
  EXPECT_EQ(b->Consume(0), 0u);
  EXPECT_EQ(Held(*b), "3456789");

  std::unique_ptr<VRStreamBuffer> small(NewPrepared());
  AppendText(*small, "abcd");
  EXPECT_EQ(small->Consume(10), 4u);
  EXPECT_EQ(small->Size(), 0u);
}

TEST(StreamBuffer, ReadUInt32IsLittleEndianAndNeedsFourBytes) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  // Three of four bytes: the read takes nothing, so a later append can complete the value. With 12
  // added, 78 56 34 12 reads as 0x12345678.
  AppendText(*b, vrtest::FromHex("785634"));
  uint32_t v = 5;
  EXPECT_EQ(b->ReadUInt32(v), 0u);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(b->Size(), 3u);
  AppendText(*b, vrtest::FromHex("12ff"));
  EXPECT_EQ(b->ReadUInt32(v), 4u);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(vrtest::ToHex(Held(*b)), "ff");
}

TEST(StreamBuffer, WriteStringPrefixesTheLength) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  // The answer counts the prefix, so an empty string still writes four bytes; the stored length
  // counts the text alone.
  EXPECT_EQ(b->WriteString(""), 4u);
  EXPECT_EQ(vrtest::ToHex(Held(*b)), "00000000");
  EXPECT_EQ(b->WriteString("abc"), 7u);
  EXPECT_EQ(vrtest::ToHex(Held(*b)), "0000000003000000616263");
}

TEST(StreamBuffer, ReadStringResults) {
  struct Case {
    const char* name;
    std::string input;  // hex
    uint32_t answer;
    std::string text;
    std::string left;  // hex
  };
  const std::vector<Case> cases = {
      {"empty string", "00000000", 4, "", ""},
      {"abc", "03000000616263", 7, "abc", ""},
      {"abc and more", "0300000061626364", 7, "abc", "64"},
      {"short body keeps the bytes behind the prefix", "0a0000000102030405", 0, "", "0102030405"},
      {"short prefix keeps everything", "0a0000", 0, "", "0a0000"},
      {"nothing held", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<VRStreamBuffer> b(NewPrepared());
    AppendText(*b, vrtest::FromHex(c.input));
    // The old text must be gone after a failure too, unlike ReadUInt32, which leaves its variable
    // alone. In the short body case the prefix asks for 10 bytes and five follow: the prefix is
    // used up, so a repeated call would take body bytes for a length.
    std::string text = "stale";
    EXPECT_EQ(b->ReadString(text), c.answer) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(vrtest::ToHex(Held(*b)), c.left) << c.name;
  }
}

TEST(StreamBuffer, LargeStringRoundTripsThroughGrowth) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  std::string big(100000, '\0');
  // 31 is odd, so the pattern runs through all 256 byte values, zeros included, before it repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  EXPECT_EQ(b->WriteString(big), big.size() + 4);
  std::string back;
  EXPECT_EQ(b->ReadString(back), big.size() + 4);
  EXPECT_EQ(back, big);
  EXPECT_EQ(b->Capacity(), VRStreamBuffer::AllocationGranule());
}

TEST(StreamBuffer, AppendRefusesToPassFourGibibytes) {
  std::unique_ptr<VRStreamBuffer> b(NewPrepared());
  AppendText(*b, "x");
  char byte = 'y';
  // 1 + 0xFFFFFFFF is 2^32, one more than a 32-bit size can hold. Only one byte lies behind the
  // pointer, so the refusal has to come before any copying.
  EXPECT_FALSE(b->Append(&byte, 0xFFFFFFFFu));
  EXPECT_EQ(Held(*b), "x");
}

}  // namespace

// Appending to a buffer that was never prepared and then draining it must
// end: without a floor of its own the granule bounds the shrink.
TEST(StreamBuffer, UnpreparedBufferShrinksToTheGranuleAndStops) {
  VRStreamBuffer buffer;
  std::string bytes(3 * VRStreamBuffer::AllocationGranule(), 'x');
  ASSERT_TRUE(buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(buffer.Consume(static_cast<uint32_t>(bytes.size())), bytes.size());
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), VRStreamBuffer::AllocationGranule());
}

namespace {

// A send queue drained with Skip in steps of every size while frames keep
// coming: the held bytes are always exactly the rest of the stream, the
// storage stays within a small multiple of what is held, and an emptied
// queue is back at its prepared capacity.
TEST(StreamBufferQueue, SkipKeepsTheStreamAndBoundsTheStorage) {
  // The rows differ in net flow: the first empties at each step, the second and last lose 4000 and
  // 6 bytes a step until Skip gets less than it asks for, and the third and fourth gain 1 and
  // 2999.
  struct Case {
    uint32_t backlog;  // bytes queued before draining starts
    uint32_t append;   // bytes appended per step
    uint32_t take;     // bytes skipped per step
  } cases[] = {{0, 100, 100}, {1 << 20, 100, 4100}, {4 << 20, 8192, 8191}, {100000, 3000, 1}, {5000, 1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.backlog << "/" << c.append << "/" << c.take);
    VRStreamBuffer q;
    q.Prepare();
    std::string model;
    // Runs on across appends, so the pattern does not start over with each chunk and a shifted
    // stream shows.
    uint32_t next = 0;
    auto append = [&](uint32_t n) {
      std::string bytes;
      for (uint32_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(next++ * 7));
      ASSERT_TRUE(q.Append(bytes.data(), n));
      model += bytes;
    };
    append(c.backlog);
    for (int step = 0; step < 2000; ++step) {
      append(c.append);
      uint32_t took = q.Skip(c.take);
      EXPECT_EQ(took, std::min<uint32_t>(c.take, static_cast<uint32_t>(model.size())));
      model.erase(0, took);
      ASSERT_EQ(q.Size(), model.size());
      // The content can be megabytes long, so it is compared on every 97th step, while the size is
      // checked on each.
      if (step % 97 == 0) {
        ASSERT_TRUE(Held(q) == model);
      }
      // Skipped bytes never take more room than the ones still held, and a
      // queue that holds less than an eighth of its storage gives it back.
      ASSERT_LE(q.Capacity(), 8ull * std::max<uint64_t>(q.Size() + c.append, q.MinCapacity()));
    }
    EXPECT_TRUE(Held(q) == model);
    EXPECT_EQ(q.Skip(UINT32_MAX), model.size());
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.Capacity(), q.MinCapacity());
  }
}

TEST(StreamBufferQueue, SpecifiedOperationsWorkBehindASkip) {
  VRStreamBuffer b;
  b.Prepare();
  AppendText(b, "xxxx");
  b.WriteString("abc");
  // The count is passed because the literal holds zero bytes. The stream is now xxxx, 03000000
  // 616263, 05000000, so skipping 4 puts the string's prefix at the front.
  b.Append("\x05\x00\x00\x00", 4);
  EXPECT_EQ(b.Skip(4), 4u);
  std::string text;
  EXPECT_EQ(b.ReadString(text), 7u);
  EXPECT_EQ(text, "abc");
  uint32_t value = 0;
  EXPECT_EQ(b.ReadUInt32(value), 4u);
  EXPECT_EQ(value, 5u);
  AppendText(b, "0123456789");
  EXPECT_EQ(b.Skip(3), 3u);
  // Consume must start where Skip left off: 3 + 2 of the ten digits are gone.
  EXPECT_EQ(b.Consume(2), 2u);
  EXPECT_EQ(Held(b), "56789");
  EXPECT_EQ(b.Capacity(), b.MinCapacity());
}

}  // namespace
