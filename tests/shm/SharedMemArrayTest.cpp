// The store in one process: the value operations on the area's bytes, the
// error codes and debug texts, the signals, and how a store is opened.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ShmTestSupport.h"
#include "common/TestSupport.h"
#include "platform/ResultCode.h"
#include "platform/NamedEvent.h"
#include "platform/NamedSemaphore.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace {

using shmtest::RawArea;
using shmtest::RawEntry;
using shmtest::U16;
using Impl = VRSharedMemArray::VRImpl;

std::wstring Repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

// Cycles through 26 successive characters from first, so Bytes(20, 'A') is "A" to "T" and byte 26
// is first again. A value that was shifted or cut shows up in a comparison, which a run of one
// character would hide.
std::string Bytes(size_t n, char first) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + static_cast<char>(i % 26));
  return s;
}

// Goes through data() and size() rather than a terminated string, so zero bytes inside a value are
// stored like any others.
bool Set(Impl& store, const std::wstring& key, const std::string& value) {
  return store.SetValue(key.c_str(), value.data(), static_cast<uint32_t>(value.size()));
}

// One row of the table: the store is filled with before, action runs once, and the area must then
// hold exactly after.
struct ValueCase {
  const char* name;
  // Written in this order through Set, so each value must be non-empty and each key new; an empty
  // value would remove a key instead of preparing one.
  std::vector<std::pair<std::wstring, std::string>> before;
  std::function<bool(Impl&)> action;
  bool result;
  // Compared only when result is false; successful rows carry 0 as a filler.
  uint32_t error;
  // In the order of the entries in the area, since the comparison is between vectors. In a failing
  // row, an after equal to before also turns on the byte-for-byte check of the area.
  std::vector<std::pair<std::wstring, std::string>> after;
  const wchar_t* debugText = nullptr;  // must appear on the debug channel
};

// The longest key the store takes is 39 UTF-16 units; K40 is the first length refused.
const std::wstring K39 = Repeat(L'k', 39);
const std::wstring K40 = Repeat(L'k', 40);
// 37 + a surrogate pair = 39 UTF-16 units; 38 + one = 40.
const std::wstring K39Pair = Repeat(L'p', 37) + L"\U0001F600";
// Where wchar_t has 32 bits this string has only 39 elements, because the pair is a single one
// there. A limit checked with size() would let it through; counting UTF-16 units gives 38 + 2 =
// 40.
const std::wstring K40Pair = Repeat(L'p', 38) + L"\U0001F600";
// The key's length plays no part in the sum: an entry costs its fixed header plus the bytes of its
// value. ROOM therefore fits exactly once into an empty area, and ROOM + 1 is refused.
const uint32_t ROOM = SMA_AREA_SIZE - SMA_HEADER_SIZE - SMA_ENTRY_HEADER_SIZE;  // one value filling the area

// Runs each row against a store of its own and judges the outcome through a second view of the
// same memory, RawArea, so that a mistake shared by the store's writing and reading code cannot
// hide itself.
TEST(SharedMemArray, ValueCases) {
  const std::string twenty = Bytes(20, 'A');
  const std::vector<ValueCase> cases = {
      {"39-unit key is stored", {}, [](Impl& s) { return Set(s, K39, "v"); }, true, 0, {{K39, "v"}}},
      {"39 units with a surrogate pair", {}, [](Impl& s) { return Set(s, K39Pair, "v"); }, true, 0, {{K39Pair, "v"}}},
      {"40-unit key is refused", {}, [](Impl& s) { return Set(s, K40, "v"); }, false, SMA_ERROR_KEY_TOO_LONG, {},
       SMA_DEBUG_KEY_TOO_LONG},
      {"40 units through a surrogate pair", {}, [](Impl& s) { return Set(s, K40Pair, "v"); }, false,
       SMA_ERROR_KEY_TOO_LONG, {}, SMA_DEBUG_KEY_TOO_LONG},
      {"shorter value keeps the length, zeros behind", {{L"k", twenty}},
       [](Impl& s) { return Set(s, L"k", std::string(10, 'z')); }, true, 0,
       {{L"k", std::string(10, 'z') + std::string(10, '\0')}}},
      {"longer value is refused, value unchanged", {{L"k", twenty}},
       [](Impl& s) { return Set(s, L"k", std::string(30, 'z')); }, false, SMA_ERROR_VALUE_TOO_LONG, {{L"k", twenty}}},
      {"a value that fills the area exactly", {}, [](Impl& s) { return Set(s, L"k", Bytes(ROOM, 'a')); }, true, 0,
       {{L"k", Bytes(ROOM, 'a')}}},
      {"one byte more does not fit", {}, [](Impl& s) { return Set(s, L"k", Bytes(ROOM + 1, 'a')); }, false,
       SMA_ERROR_AREA_FULL, {}},
      {"full area refuses, area unchanged", {{L"a", Bytes(6000, 'a')}},
       [](Impl& s) { return Set(s, L"b", Bytes(100, 'b')); }, false, SMA_ERROR_AREA_FULL, {{L"a", Bytes(6000, 'a')}}},
      {"removing the first of three moves the rest down", {{L"a", "1"}, {L"b", "22"}, {L"c", "333"}},
       [](Impl& s) { return s.RemoveValue(L"a"); }, true, 0, {{L"b", "22"}, {L"c", "333"}}},
      {"removing the middle one", {{L"a", "1"}, {L"b", "22"}, {L"c", "333"}},
       [](Impl& s) { return s.RemoveValue(L"b"); }, true, 0, {{L"a", "1"}, {L"c", "333"}}},
      {"removing a missing key", {{L"a", "1"}}, [](Impl& s) { return s.RemoveValue(L"x"); }, false,
       SMA_ERROR_NOT_FOUND, {{L"a", "1"}}},
      {"keys are compared case by case", {{L"Key", "1"}}, [](Impl& s) { return s.RemoveValue(L"key"); }, false,
       SMA_ERROR_NOT_FOUND, {{L"Key", "1"}}},
      {"an empty value removes the key", {{L"a", "1"}, {L"b", "2"}},
       [](Impl& s) { return s.SetValue(L"a", nullptr, 0); }, true, 0, {{L"b", "2"}}},
      {"an empty value on a missing key still succeeds", {{L"b", "2"}},
       [](Impl& s) { return s.SetValue(L"a", "", 0); }, true, 0, {{L"b", "2"}}},
      {"a null key", {}, [](Impl& s) { return s.SetValue(nullptr, "x", 1); }, false, SMA_ERROR_INVALID_PARAMETER, {}},
      {"null data with a length", {}, [](Impl& s) { return s.SetValue(L"k", nullptr, 4); }, false,
       SMA_ERROR_INVALID_PARAMETER, {}},
      {"AddEntry refuses an empty value", {},
       [](Impl& s) {
         // AddEntry is called here without SetValue around it, so the row takes the area lock
         // itself. The result is kept in ok until the lock is released, and the error code is read
         // only after that, so UnlockArea must leave the code as AddEntry set it.
         s.LockArea();
         bool ok = s.AddEntry(L"k", 0, "");
         s.UnlockArea();
         return ok;
       },
       false, SMA_ERROR_EMPTY_VALUE, {}},
      {"AddEntry refuses an existing key", {{L"k", "1"}},
       [](Impl& s) {
         // Same locking as in the row above. The refused value "2" has the same length as the
         // stored "1", so only the existing key can be the reason for the refusal.
         s.LockArea();
         bool ok = s.AddEntry(L"k", 1, "2");
         s.UnlockArea();
         return ok;
       },
       false, SMA_ERROR_KEY_EXISTS, {{L"k", "1"}}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one row. The area disappears when its last holder closes it, which is what gives
    // the next row an empty one.
    Impl store;
    ASSERT_TRUE(store.ready());
    // Without this check, entries left in an area that someone else still holds would make later
    // comparisons fail for reasons unrelated to the row.
    ASSERT_TRUE(store.creator()) << "an earlier test left the store open";
    for (const auto& [key, value] : c.before) ASSERT_TRUE(Set(store, key, value));
    RawArea raw;
    ASSERT_TRUE(raw.Open());
    // Copies the whole area after the setup and before the action, header and unused tail
    // included.
    std::vector<uint8_t> snapshot(raw.bytes(), raw.bytes() + SMA_AREA_SIZE);

    // Set up after the before entries are written, so that the count of reports below concerns the
    // action alone.
    vrtest::DebugCapture debug;
    EXPECT_EQ(c.action(store), c.result);
    if (!c.result) {
      // The code is kept in two places, in the store and as the platform's result code, and
      // callers may read either, so both must agree.
      EXPECT_EQ(store.lastError(), c.error);
      EXPECT_EQ(platform::ResultCode(), c.error);
      // Stricter than comparing entries: it also catches a failed call that touched the header,
      // the padding or the tail and left the list of entries readable.
      if (c.after == c.before) {
        EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.end(), raw.bytes())) << "a failed call changed the area";
      }
    }
    bool tailZero = false;
    std::vector<RawEntry> expected;
    for (const auto& [key, value] : c.after) expected.push_back({U16(key), value});
    EXPECT_EQ(raw.Entries(&tailZero), expected);
    // The area begins with two 32-bit numbers, the count of entries at offset 0 and the size of
    // the area at offset 4. The size must stay the same whatever the action did.
    EXPECT_EQ(raw.U32(0), expected.size());
    EXPECT_EQ(raw.U32(4), SMA_AREA_SIZE);
    EXPECT_TRUE(tailZero) << "bytes after the last entry must be zero";
    if (c.debugText != nullptr) {
      // Exactly one report is allowed, so a refusal that is announced twice fails as well. The
      // line end is added to the text on its way to the debug channel.
      std::vector<std::wstring> reports = debug.Reports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], std::wstring(c.debugText) + L"\r\n");
    }
  }
}

// Follows the length parameter through its two uses: on entry it is the room in the buffer, on
// return the length of the stored value, also when the buffer was too small.
TEST(SharedMemArray, GetValueBuffers) {
  Impl store;
  ASSERT_TRUE(store.ready());
  const std::string value = Bytes(20, 'A');
  ASSERT_TRUE(Set(store, L"k", value));

  // A null buffer asks only for the length. The 999 is there to be overwritten, so an untouched
  // parameter would be noticed.
  uint32_t length = 999;
  EXPECT_TRUE(store.GetValue(L"k", nullptr, length));
  EXPECT_EQ(length, 20u);

  // One byte short of the 20 stored, the nearest size that must be refused. The length that comes
  // back tells the caller how much to allocate for a second try.
  std::string buffer(19, '\0');
  length = 19;
  EXPECT_FALSE(store.GetValue(L"k", buffer.data(), length));
  EXPECT_EQ(store.lastError(), SMA_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(platform::ResultCode(), SMA_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(buffer, std::string(19, '\0')) << "nothing is copied into a short buffer";

  // The filler shows where copying stops: bytes 0 to 19 become the value and the remaining 12 stay
  // '#', so no terminator is added.
  buffer.assign(32, '#');
  length = 32;
  EXPECT_TRUE(store.GetValue(L"k", buffer.data(), length));
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(buffer.substr(0, 20), value);
  EXPECT_EQ(buffer.substr(20), std::string(12, '#'));

  length = 32;
  EXPECT_FALSE(store.GetValue(L"missing", buffer.data(), length));
  EXPECT_EQ(store.lastError(), SMA_ERROR_NOT_FOUND);
}

// Each thread reads the code of its own last call, whatever other threads'
// calls on the same store answered in between.
TEST(SharedMemArray, LastErrorBelongsToTheCallingThread) {
  VRSharedMemArray store;
  ASSERT_TRUE(store.impl().ready());
  const char v = 'v';
  ASSERT_TRUE(store.SetValue(L"busy", &v, 1));
  // Atomic because one thread writes it while the other polls it; a plain bool would be a data
  // race.
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done.load()) {
      uint32_t length = 0;
      store.GetValue(L"busy", nullptr, length);  // each success answers 0
    }
  });
  // Counts both kinds of failure, a lookup that finds the missing key and an error code replaced
  // by the other thread's 0, and is judged once after the loop.
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    uint32_t length = 0;
    if (store.GetValue(L"missing", nullptr, length)) ++wrong;
    std::this_thread::yield();  // the other thread's calls run in between
    if (store.lastError() != SMA_ERROR_NOT_FOUND) ++wrong;
  }
  // Has to come before join, since the other thread's loop ends only when it sees this flag.
  done = true;
  other.join();
  EXPECT_EQ(wrong, 0);
  // This thread's last code was SMA_ERROR_NOT_FOUND from the loop, so the 0 expected next shows
  // that a success resets the code.
  store.RemoveValue(L"busy");
  EXPECT_EQ(store.lastError(), 0u);
}

TEST(SharedMemArray, UserNamesRoundTripThroughGrowthAndShrink) {
  Impl store;
  ASSERT_TRUE(store.ready());
  // Starts with text in it to show that a failed read empties the string instead of leaving an old
  // list for the caller to use.
  std::wstring none = L"stale";
  EXPECT_FALSE(store.ReadUserNames(none)) << "no list yet";
  EXPECT_EQ(none, L"");
  ASSERT_TRUE(store.WriteUserNames(L"0;1"));
  EXPECT_EQ(shmtest::NamesOf(store), L"0;1");
  // Longer than the stored value: removed and written anew.
  ASSERT_TRUE(store.WriteUserNames(L"0;1;2;3"));
  EXPECT_EQ(shmtest::NamesOf(store), L"0;1;2;3");
  // Shorter: written over, the rest zero.
  ASSERT_TRUE(store.WriteUserNames(L"5"));
  EXPECT_EQ(shmtest::NamesOf(store), L"5");
  // The list takes one byte per character. "0;1;2;3" made the value 7 bytes long, and writing "5"
  // over it keeps that length, hence six zeros. Reading the names must stop at the first zero, as
  // the line above checks.
  EXPECT_EQ(shmtest::ValueOf(store, SMA_KEY_USER_NAMES), std::string("5\0\0\0\0\0\0", 7));
  // More than 64 bytes: read in a second, larger buffer.
  std::wstring many;
  // Forty three-digit numbers and 39 separators make 159 characters, well beyond the 64 bytes of
  // the first read.
  for (int i = 100; i < 140; ++i) many += (many.empty() ? L"" : L";") + std::to_wstring(i);
  ASSERT_GT(many.size(), 64u);
  ASSERT_TRUE(store.WriteUserNames(many));
  EXPECT_EQ(shmtest::NamesOf(store), many);
  // Empty: the key goes.
  ASSERT_TRUE(store.WriteUserNames(L""));
  // ValueOf answers with the error code in this form when a key cannot be read; 2 is the one for a
  // key that is not there.
  EXPECT_EQ(shmtest::ValueOf(store, SMA_KEY_USER_NAMES), "<error 2>");
}

TEST(SharedMemArray, AListThatNoLongerFitsKeepsTheOldOne) {
  Impl store;
  ASSERT_TRUE(store.ready());
  ASSERT_TRUE(store.WriteUserNames(L"0"));
  // Fill the area so that the one-byte list's entry is all the room left.
  ASSERT_TRUE(Set(store, L"fill", Bytes(SMA_AREA_SIZE - SMA_HEADER_SIZE - (SMA_ENTRY_HEADER_SIZE + 1) -
                                            SMA_ENTRY_HEADER_SIZE, 'f')));
  vrtest::DebugCapture debug;
  // The new list needs an entry header and 3 bytes, while giving up the old entry frees only a
  // header and 1 byte. The write is thus 2 bytes short even with the old list out of the way, and
  // the old list must still be there afterwards.
  EXPECT_FALSE(store.WriteUserNames(L"0;1"));
  EXPECT_EQ(store.lastError(), SMA_ERROR_AREA_FULL);
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{FormatText(SMA_DEBUG_WRITE_FAILED, 14) + L"\r\n"});
  // Spells the text out so that a change to the format constant is noticed, which the comparison
  // above would follow silently. The first line feed belongs to the text, the other two characters
  // are the added line end.
  EXPECT_EQ(debug.Reports()[0], L"共享内存写入错误 code = 14 \n\r\n");
  EXPECT_EQ(shmtest::NamesOf(store), L"0") << "the old list is not lost";
}

TEST(SharedMemArray, WritesAndRemovalsSetTheKeySignal) {
  Impl store;
  ASSERT_TRUE(store.ready());
  platform::NamedEvent signal;
  // Opened before the first write and under a name made from the key, so each key has a signal of
  // its own. Wait(0) only polls and never blocks the test.
  ASSERT_TRUE(signal.Open(std::wstring(L"color") + SMA_KEY_SIGNAL_SUFFIX, platform::ObjectAccess::CurrentUser, false,
                          false));
  EXPECT_FALSE(signal.Wait(0));
  ASSERT_TRUE(store.SetValue(L"color", "red", 3));
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_FALSE(signal.Wait(0)) << "automatic reset";
  // Two bytes over a stored three are accepted and the value keeps its length of 3, so the four
  // bytes of "blue" below are too long and refused.
  ASSERT_TRUE(store.SetValue(L"color", "re", 2));
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_FALSE(store.SetValue(L"color", "blue", 4));
  EXPECT_FALSE(signal.Wait(0)) << "a refused write signals nothing";
  ASSERT_TRUE(store.RemoveValue(L"color"));
  EXPECT_TRUE(signal.Wait(0));
}

// Two stores in one process stand for two users. Each has a numbered semaphore, and a removal by
// either one must release both, the remover's own included.
TEST(SharedMemArray, RemovalReleasesEveryRegisteredUsersSignal) {
  VRSharedMemArray first;
  VRSharedMemArray second;
  ASSERT_EQ(first.userIndex(), 0);
  ASSERT_EQ(second.userIndex(), 1);
  platform::NamedSemaphore signal0, signal1;
  const std::wstring base = SMA_BASE_NAME;
  ASSERT_TRUE(signal0.Open(base + SMA_USER_SIGNAL_INFIX + L"0", platform::ObjectAccess::Everyone, 0, SMA_USER_SIGNAL_MAXIMUM));
  ASSERT_TRUE(signal1.Open(base + SMA_USER_SIGNAL_INFIX + L"1", platform::ObjectAccess::Everyone, 0, SMA_USER_SIGNAL_MAXIMUM));
  // Later counts are compared with these, so the test does not depend on what registering the two
  // users did to the semaphores.
  const uint32_t before0 = signal0.Count(), before1 = signal1.Count();

  ASSERT_TRUE(first.SetValue(L"x", "1", 1));
  EXPECT_EQ(signal0.Count(), before0) << "a write releases no user signal";
  ASSERT_TRUE(first.RemoveValue(L"x"));
  EXPECT_EQ(signal0.Count(), before0 + 1);
  EXPECT_EQ(signal1.Count(), before1 + 1);
  ASSERT_TRUE(second.SetValue(L"x", "1", 1));
  ASSERT_TRUE(second.RemoveValue(L"x"));
  EXPECT_EQ(signal0.Count(), before0 + 2);
  // Both removals released this semaphore and nobody has waited on it, so a unit can be taken at
  // once.
  EXPECT_TRUE(signal1.Wait(0));
}

TEST(SharedMemArray, PostMsgCallsTheCallbacksInOrder) {
  Impl store;
  std::vector<int> calls;
  // Captures nothing, so the vector has to reach it through the context pointer that was handed to
  // AddCallback with it.
  auto record = [](void* context) { static_cast<std::vector<int>*>(context)->push_back(1); };
  auto record2 = [](void* context) { static_cast<std::vector<int>*>(context)->push_back(2); };
  store.AddCallback(record, &calls);
  store.AddCallback(record2, &calls);
  store.PostMsg(nullptr);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(SharedMemArray, LaterOpenersShareTheAreaAndAFreshOneStartsEmpty) {
  {
    Impl first;
    ASSERT_TRUE(first.creator());
    EXPECT_EQ(platform::ResultCode(), 0u);
    ASSERT_TRUE(Set(first, L"k", "kept"));
    // Opened while first still holds the area, so it must join it and leave the entries alone;
    // only a creator may start from empty.
    Impl second;
    EXPECT_FALSE(second.creator());
    EXPECT_EQ(second.size(), SMA_AREA_SIZE);
    EXPECT_EQ(shmtest::ValueOf(second, L"k"), "kept");
  }
  // Everyone closed it: like a Windows object, it is gone.
  Impl again;
  EXPECT_TRUE(again.creator());
  EXPECT_EQ(shmtest::ValueOf(again, L"k"), "<error 2>");
}

TEST(SharedMemArray, AnAreaWhoseSizeWasNeverWrittenIsNotTakenAsEmpty) {
  // A creator that ended before it wrote areaSize leaves zero bytes behind.
  platform::SharedMemory unfinished;
  // Stays open to the end of the test, so the store below finds an existing object and is not its
  // creator.
  ASSERT_TRUE(unfinished.Open(SMA_BASE_NAME, platform::ObjectKind::SharedMemory, SMA_AREA_SIZE,
                              platform::ObjectAccess::Everyone));
  ASSERT_EQ(static_cast<uint8_t*>(unfinished.data())[4], 0);
  Impl store;
  ASSERT_TRUE(store.ready());
  // Not being the creator must not keep the store from filling in the missing size. If it took the
  // 0 as it stands, there would be no room for any entry; the 1000-byte write below shows that the
  // room is there.
  EXPECT_FALSE(store.creator());
  EXPECT_EQ(store.size(), SMA_AREA_SIZE);
  RawArea raw;
  ASSERT_TRUE(raw.Open());
  EXPECT_EQ(raw.U32(4), SMA_AREA_SIZE);
  EXPECT_TRUE(Set(store, L"k", Bytes(1000, 'a')));
  EXPECT_EQ(shmtest::ValueOf(store, L"k"), Bytes(1000, 'a'));
}

TEST(SharedMemArray, AStoreThatCannotOpenFailsEveryOperationWith4312) {
  // Something else of another size holds the area's name.
  platform::SharedMemory squatter;
  // Must outlive the store: 16 bytes cannot hold the area, and the name stays taken as long as
  // this object is open.
  ASSERT_TRUE(squatter.Open(SMA_BASE_NAME, platform::ObjectKind::SharedMemory, 16, platform::ObjectAccess::Everyone));
  // Created before the store, so that reports made while it is being opened are caught too.
  vrtest::DebugCapture debug;
  {
    VRSharedMemArray store;  // registration runs on and does nothing useful
    EXPECT_FALSE(store.impl().ready());
    uint32_t length = 4;
    char buffer[4];
    EXPECT_FALSE(store.SetValue(L"k", "v", 1));
    EXPECT_EQ(store.lastError(), SMA_ERROR_NOT_READY);
    EXPECT_EQ(platform::ResultCode(), SMA_ERROR_NOT_READY);
    EXPECT_FALSE(store.GetValue(L"k", buffer, length));
    EXPECT_FALSE(store.RemoveValue(L"k"));
    std::wstring names = L"x";
    EXPECT_FALSE(store.ReadUserNames(names));
    EXPECT_EQ(names, L"");
    EXPECT_EQ(store.lastError(), SMA_ERROR_NOT_READY);
  }
  // Read after the store is gone, so that reports from its destruction count as well. At least one
  // is required, and each must be the same not-ready text.
  std::vector<std::wstring> reports = debug.Reports();
  ASSERT_FALSE(reports.empty());
  for (const std::wstring& r : reports) EXPECT_EQ(r, std::wstring(SMA_DEBUG_NOT_READY) + L"\r\n");
}

}  // namespace
