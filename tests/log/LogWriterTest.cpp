/*
 * Takes the log writer through whole runs, from settings and Init over WriteLog to Uninit, and
 * compares the day files it leaves with expected text. Expected lines can be worked out beforehand
 * because the time comes from a clock the test sets and the thread id from the calling thread.
 * Settings must be in the folder before Init, which reads them. A day file is read after Uninit,
 * which returns once the queue is written, or polled with WaitFor while the writer still runs.
 * Errors the writer reports are caught by a debug capture instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <set>

#include "log/LogTestSupport.h"
#include "log/LogUtility.h"
#include "platform/AnsiText.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "util/FormatText.h"
#include "util/Paths.h"
#include "xml/XmlDocument.h"

namespace {

using logtest::Line;
using logtest::LogWriter;
using logtest::SettingsXml;
using logtest::WriterHarness;

// The date the fixture's clock starts at. It serves both as the day file's name and as the date
// line in it, so it must change together with SetUp.
const std::string kDay = "2017-06-01";

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// Counts reports, not occurrences: a report that holds the needle twice still adds one.
size_t CountReports(const vrtest::DebugCapture& debug, const std::wstring& needle) {
  size_t n = 0;
  for (const std::wstring& r : debug.Reports()) n += r.find(needle) != std::wstring::npos ? 1 : 0;
  return n;
}

// Builds the expected report from the writer's own format and source constants, so only the line
// constant and the text tell one error from another. The CR LF is part of the report as captured.
std::wstring ErrorReport(unsigned line, const wchar_t* text) {
  return FormatText(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, line, text) + L"\r\n";
}


// --- settings ----------------------------------------------------------------

struct SettingsCase {
  const char* name;
  std::optional<std::string> file;  // etc/VRConfig.xml, none when absent
  // When false, mask and idle are not compared; the test checks the error report and the refusals
  // instead.
  bool initOk;
  // Bit n stands for level n: "2,1" gives 0x0004 and "5,1" gives 0x0020.
  uint16_t mask;
  // Also the number of records the pool must hold ready right after Init.
  int32_t idle;
};

TEST_F(LogWriter, SettingsFileChoosesLevelsAndPreparedRecords) {
  // Three kinds of outcome meet here. An absent, empty or badly formed file gives the defaults, a
  // level list without one usable item fails Init, and items that parse but name no valid level
  // are accepted and enable nothing. A switch counts as on when it is not 0: "1,7;3,-2;4,0" sets
  // bits 1 and 3, which is 0x000A. Without an IdleLogSize after LogLevel the count is read from
  // the level list itself, so "2,1" gives 2.
  const SettingsCase cases[] = {
      {"no settings file", std::nullopt, true, 0x000F, 100},
      {"not well formed", std::string("<Config><Log><LogLevel>2,1</LogLevel></Log>"), true, 0x000F, 100},
      {"empty file", std::string(""), true, 0x000F, 100},
      {"only level 2", SettingsXml("2,1", "50"), true, 0x0004, 50},
      {"0,0 enables nothing", SettingsXml("0,0", "10"), true, 0x0000, 10},
      {"16,1;-1,1 enables nothing", SettingsXml("16,1;-1,1", "10"), true, 0x0000, 10},
      {"5,1", SettingsXml("5,1", "10"), true, 0x0020, 10},
      {"switch other than 1", SettingsXml("1,7;3,-2;4,0", "10"), true, 0x000A, 10},
      {"malformed items skipped", SettingsXml("1,1,1;x;;6,1;", "10"), true, 0x0040, 10},
      {"white space before numbers", SettingsXml(" 7 , 1;\t9,1", "10"), true, 0x0280, 10},
      {"abc", SettingsXml("abc", "10"), false, 0, 0},
      {"empty LogLevel", SettingsXml("", "10"), false, 0, 0},
      {"IdleLogSize 0", SettingsXml("0,1", "0"), true, 0x0001, 0},
      {"IdleLogSize missing reads the level list", SettingsXml("2,1", std::nullopt), true, 0x0004, 2},
      {"IdleLogSize before LogLevel reads the level list", SettingsXml("2,1", "50", true), true, 0x0004, 2},
      {"IdleLogSize with trailing text", SettingsXml("0,1", "  12 records"), true, 0x0001, 12},
      {"negative IdleLogSize counts as 0", SettingsXml("0,1", "-5"), true, 0x0001, 0},
      {"huge IdleLogSize is held at the limit", SettingsXml("0,1", "99999999999"), true, 0x0001, LOG_MAX_IDLE_COUNT},
      {"root of any name", SettingsXml("3,1", "4", false, "Anything"), true, 0x0008, 4},
      {"references decoded", SettingsXml("&#49;,1", "4"), true, 0x0002, 4},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that a case without a file cannot pick up the settings of
    // the one before.
    WriterHarness local;
    if (c.file) local.WriteSettings(*c.file);
    vrtest::DebugCapture debug;
    EXPECT_EQ(local.writer().Init(), c.initOk);
    EXPECT_EQ(local.writer().IsInitialised(), c.initOk);
    // A refused level list is reported exactly once; falling back to the defaults is not reported
    // as this error.
    EXPECT_EQ(CountReports(debug, ErrorReport(LOG_LINE_GET_LOG_LEVEL, LOG_TEXT_GET_LOG_LEVEL)), c.initOk ? 0u : 1u);
    if (!c.initOk) {
      for (int level = 0; level < LOG_LEVEL_COUNT; ++level) EXPECT_FALSE(local.writer().WriteLog(L"S", 1, L"m", level));
      continue;
    }
    EXPECT_EQ(local.writer().Settings().levelMask, c.mask);
    EXPECT_EQ(local.writer().Settings().idleCount, c.idle);
    LogRecordPool::Stats stats = local.writer().PoolStats();
    // Nothing has been logged yet, so the prepared records all lie idle and both numbers equal the
    // setting.
    EXPECT_EQ(stats.prepared, c.idle);
    EXPECT_EQ(stats.idle, c.idle);
  }
}

// The return value tells whether a call was accepted, not whether a line will appear: a disabled
// level in range answers true and is dropped. A caller therefore cannot detect a level that is
// switched off from the result.
TEST_F(LogWriter, OnlyEnabledLevelsReachTheFileYetEveryCallIsAccepted) {
  struct Case {
    std::string levels;
    std::vector<int> written;
  };
  // The written levels are listed in the order of the calls, lowest first, and not in the order of
  // the settings: "5,1;3,1" gives 3, then 5.
  const Case cases[] = {{"2,1", {2}}, {"0,0", {}}, {"5,1;3,1", {3, 5}}, {"16,1;-1,1", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    WriterHarness local;
    local.writer().SetClockForTest(&logtest::FixedNow);
    local.WriteSettings(SettingsXml(c.levels, "8"));
    ASSERT_TRUE(local.writer().Init());
    for (int level = 0; level < LOG_LEVEL_COUNT; ++level) {
      EXPECT_TRUE(local.writer().WriteLog(L"Src\\Test", 10, FormatText(L"level %d", level), level));
    }
    local.writer().Uninit();
    std::vector<std::string> expected;
    // The date line comes with the first record written, so a run whose levels are all off leaves
    // no file at all, not even one with a bare date.
    if (!c.written.empty()) expected.push_back(kDay);
    for (int level : c.written) {
      expected.push_back(Line("14-03-07-045", "Src\\Test", 10, platform::CurrentThreadId(),
                              platform::WideToUtf8(LogLevelText(level)), "level " + std::to_string(level)));
    }
    EXPECT_EQ(local.LogLines(kDay), expected);
    if (c.written.empty()) {
      EXPECT_FALSE(std::filesystem::exists(local.LogPath(kDay)));
    }
  }
}

TEST_F(LogWriter, ShippedSettingsFileGivesTheDefaults) {
  // The build puts it beside the executables: build/bin/etc/, next to build/tests/.
  const std::wstring shipped = GetModuleDirectory() + L"../bin/etc/VRConfig.xml";
  XmlDocument document;  // well formed, so the values below are read, not defaulted
  ASSERT_TRUE(document.ReadFromFile(shipped)) << document.ResultText();
  std::ifstream in(platform::WideToUtf8(shipped), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  h.WriteSettings(text);
  vrtest::DebugCapture debug;
  ASSERT_TRUE(h.writer().Init());
  EXPECT_EQ(h.writer().Settings().levelMask, 0x000F);
  EXPECT_EQ(h.writer().Settings().idleCount, 100);
  EXPECT_TRUE(debug.Reports().empty());
}

TEST_F(LogWriter, EmptyModuleDirectoryFailsInit) {
  vrtest::DebugCapture debug;
  // Replaces the directory the harness constructor has set. Init must then fail before it accepts
  // anything, with this one report and no other.
  h.writer().SetModuleDirectoryForTest(L"");
  EXPECT_FALSE(h.writer().Init());
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{ErrorReport(LOG_LINE_PARAMETER_EMPTY, LOG_TEXT_PARAMETER_EMPTY)});
  EXPECT_FALSE(h.writer().WriteLog(L"S", 1, L"m", LOG_ERROR));
}

// Pins down the parsing: leading white space is skipped, one sign may follow, and digits are taken
// up to the first other character. A sign without a digit straight after it gives 0, as in "- 5"
// and "--5". Values beyond 32 bits stop at the nearest limit, so "99999999999" gives INT32_MAX
// instead of wrapping round.
TEST(LogSettingsParse, IntegersAsTheSettingsFileWritesThem) {
  const std::pair<const wchar_t*, int32_t> cases[] = {
      {L"42", 42},         {L"  42abc", 42},    {L"\t\r\n 5", 5},         {L"-7", -7},
      {L"+3", 3},          {L"abc", 0},         {L"", 0},                 {L"- 5", 0},
      {L"--5", 0},         {L"2147483647", INT32_MAX}, {L"99999999999", INT32_MAX}, {L"-2147483648", INT32_MIN},
      {L"-99999999999", INT32_MIN}, {L"0012", 12},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LogSettings::ParseInteger(text), value) << text;
}

// ReadFile works on settings that already hold values. It adds level bits to those set, and 0x0100
// with "2,1" becomes 0x0104. On a refused file it leaves the count alone, so 77 stays although the
// file says 10.
TEST(LogSettingsRead, RefusedFileLeavesTheCountAndMissingFileGivesTheDefaults) {
  vrtest::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool ok;
    uint16_t mask;
    int32_t idle;
  } cases[] = {
      {"missing", std::nullopt, true, 0x000F, LOG_DEFAULT_IDLE_COUNT},
      {"no level item", SettingsXml("abc", "10"), false, 0x0100, 77},
      {"levels added to those set", SettingsXml("2,1", "10"), true, 0x0104, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name + ".xml";
    if (c.file) dir.Write(std::string(c.name) + ".xml", *c.file);
    LogSettings settings;
    // The missing file starts from an empty mask, so the 0x000F expected there can only come from
    // ReadFile. The other cases start with bit 8 set, to show that it survives.
    settings.levelMask = c.file ? 0x0100 : 0;
    settings.idleCount = 77;
    EXPECT_EQ(settings.ReadFile(W(path)), c.ok);
    EXPECT_EQ(settings.levelMask, c.mask);
    EXPECT_EQ(settings.idleCount, c.idle);
  }
}

// --- the file ------------------------------------------------------------------

TEST_F(LogWriter, LineLayoutToTheCharacter) {
  // No settings file is written, so the defaults apply and levels 0 to 3, the ones used below, are
  // enabled.
  ASSERT_TRUE(h.writer().Init());
  const uint32_t tid = platform::CurrentThreadId();
  h.writer().WriteLog(L"VRSocket", 120, L"connect failed", LOG_ERROR);
  h.writer().WriteLog(L"ZIDovivivImpl", 7, L"服务启动", LOG_INFORMATION);
  // The largest 32-bit line number would show as -1 if it were formatted as signed. The empty
  // message must still leave the two spaces after the level.
  h.writer().WriteLog(L"Src\\Socket\\VRSocket", 4294967295u, L"", LOG_WARNING);
  h.writer().WriteLog(L"S", 0, L"x", LOG_SYSTEM_ERROR);
  // A zero character inside a message must not cut off the rest of the line.
  h.writer().WriteLog(L"S", 1, std::wstring(L"a\0b", 3), LOG_INFORMATION);
  h.writer().Uninit();
  // Spelled out instead of built with Line, so a mistake in that helper cannot hide here; the
  // other tests rely on Line having this very layout. Non-ASCII text is expected in the ANSI
  // encoding, not in UTF-8.
  std::string expected = kDay + "\r\n" +
                         "14-03-07-045  VRSocket(120)[TID:" + std::to_string(tid) + "]:  Error  connect failed\r\n" +
                         "14-03-07-045  ZIDovivivImpl(7)[TID:" + std::to_string(tid) +
                         "]:  Information  " + platform::WideToAnsi(L"服务启动") + "\r\n" +
                         "14-03-07-045  Src\\Socket\\VRSocket(4294967295)[TID:" + std::to_string(tid) +
                         "]:  Warning  \r\n" +
                         "14-03-07-045  S(0)[TID:" + std::to_string(tid) + "]:  System Error  x\r\n" +
                         "14-03-07-045  S(1)[TID:" + std::to_string(tid) + "]:  Information  " + std::string("a\0b", 3) +
                         "\r\n";
  EXPECT_EQ(h.ReadLog(kDay), expected);
}

TEST_F(LogWriter, LevelFiveIsWrittenAsUnknownError) {
  // Levels 5 and 7 lie outside the default mask 0x000F and would be dropped without these
  // settings.
  h.WriteSettings(SettingsXml("5,1;7,1", "4"));
  ASSERT_TRUE(h.writer().Init());
  h.writer().WriteLog(L"S", 1, L"five", 5);
  h.writer().WriteLog(L"S", 2, L"seven", 7);
  h.writer().Uninit();
  const uint32_t tid = platform::CurrentThreadId();
  EXPECT_EQ(h.LogLines(kDay), (std::vector<std::string>{kDay, Line("14-03-07-045", "S", 1, tid, "Unknown Error", "five"),
                                                        Line("14-03-07-045", "S", 2, tid, "Unknown Error", "seven")}));
}

TEST_F(LogWriter, ThreadIdIsTheKernelThreadIdOfTheCaller) {
  ASSERT_TRUE(h.writer().Init());
  uint32_t otherTid = 0;
  std::thread other([&] {
    // Written on the other thread and read only after join, so it needs no lock.
    otherTid = platform::CurrentThreadId();
    h.writer().WriteLog(L"S", 1, L"other", LOG_INFORMATION);
  });
  // Joining before the main thread logs fixes the order of the two lines.
  other.join();
  h.writer().WriteLog(L"S", 2, L"main", LOG_INFORMATION);
  h.writer().Uninit();
  // With equal ids the comparison below could not show whose id a line carries.
  ASSERT_NE(otherTid, platform::CurrentThreadId());
  EXPECT_EQ(h.LogLines(kDay), (std::vector<std::string>{kDay, Line("14-03-07-045", "S", 1, otherTid, "Information", "other"),
                                                        Line("14-03-07-045", "S", 2, platform::CurrentThreadId(),
                                                             "Information", "main")}));
}

TEST_F(LogWriter, RestartOnTheSameDayAppendsADateLineAfterTheOldContent) {
  h.dir().Write("Log/" + platform::WideToUtf8(GetCodeModuleFileName()) + "/" + kDay + ".log", "old line\r\n");
  const uint32_t tid = platform::CurrentThreadId();
  // The same writer is started twice, so this also shows that Init works again after Uninit. Each
  // start opens the file anew and adds its own date line, even on an unchanged date.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(h.writer().Init());
    h.writer().WriteLog(L"S", 1, FormatText(L"run %d", run), LOG_INFORMATION);
    h.writer().Uninit();
  }
  EXPECT_EQ(h.LogLines(kDay), (std::vector<std::string>{"old line", kDay, Line("14-03-07-045", "S", 1, tid, "Information", "run 0"),
                                                        kDay, Line("14-03-07-045", "S", 1, tid, "Information", "run 1")}));
}

// The writer goes from one day's file to the next and back again. Each change of file brings a
// date line, which is why the first day ends up with two of them for two records.
TEST_F(LogWriter, TheRecordsOwnDateChoosesTheFile) {
  ASSERT_TRUE(h.writer().Init());
  const uint32_t tid = platform::CurrentThreadId();
  logtest::SetNow(2017, 6, 1, 23, 59, 59, 999);
  h.writer().WriteLog(L"S", 1, L"before midnight", LOG_INFORMATION);
  logtest::SetNow(2017, 6, 2, 0, 0, 0, 1);
  h.writer().WriteLog(L"S", 2, L"after midnight", LOG_INFORMATION);
  // A record stamped on the earlier day but written later still goes to the
  // earlier day's file, which is opened afresh with its date line.
  logtest::SetNow(2017, 6, 1, 23, 59, 59, 999);
  h.writer().WriteLog(L"S", 3, L"late", LOG_INFORMATION);
  h.writer().Uninit();
  EXPECT_EQ(h.LogLines(kDay), (std::vector<std::string>{kDay, Line("23-59-59-999", "S", 1, tid, "Information", "before midnight"),
                                                        kDay, Line("23-59-59-999", "S", 3, tid, "Information", "late")}));
  EXPECT_EQ(h.LogLines("2017-06-02"),
            (std::vector<std::string>{"2017-06-02", Line("00-00-00-001", "S", 2, tid, "Information", "after midnight")}));
}

TEST_F(LogWriter, ShortWritesContinueWhereTheyStopped) {
  // With at most 7 bytes taken at a time, one line needs several writes, and a break can fall
  // inside a multi-byte character. A writer that gave up after a short write, or started the line
  // again, would lose or repeat text.
  platform::AppendFile::SetWriteChunkLimitForTest(7);
  ASSERT_TRUE(h.writer().Init());
  std::vector<std::string> expected{kDay};
  for (int i = 0; i < 40; ++i) {
    h.writer().WriteLog(L"Src\\Short", static_cast<unsigned>(i), FormatText(L"短写 line %d", i), LOG_WARNING);
    expected.push_back(Line("14-03-07-045", "Src\\Short", static_cast<unsigned>(i), platform::CurrentThreadId(), "Warning",
                            platform::WideToAnsi(L"短写") + " line " + std::to_string(i)));
  }
  h.writer().Uninit();
  // The limit belongs to the class, not to this writer, so it must not stay set for later tests.
  // It is lifted only after Uninit, when the queued lines have been written under it.
  platform::AppendFile::SetWriteChunkLimitForTest(0);
  EXPECT_EQ(h.LogLines(kDay), expected);
}

TEST_F(LogWriter, LinesReachTheFileWithoutWaitingForLaterOnesOrForUninit) {
  ASSERT_TRUE(h.writer().Init());
  for (int i = 0; i < 3; ++i) h.writer().WriteLog(L"S", 1, FormatText(L"line %d", i), LOG_INFORMATION);
  // Three records and the date line make 4. The fifth line below comes without another date line,
  // as the day has not changed.
  EXPECT_TRUE(vrtest::WaitFor([&] { return h.LogLines(kDay).size() == 4; }));
  h.writer().WriteLog(L"S", 1, L"one more", LOG_INFORMATION);
  EXPECT_TRUE(vrtest::WaitFor([&] { return h.LogLines(kDay).size() == 5; }));
}

// --- records -------------------------------------------------------------------

TEST_F(LogWriter, PreparedRecordsAreReusedAndExtraOnesMadeAndDestroyedPerLine) {
  struct Case {
    const char* idle;
    int32_t prepared;
  };
  // With 0 prepared records, each of the 20 lines needs an extra one, so extraMade reaches 20.
  // With 100 prepared, the 20 lines fit even if none has been given back yet, and no extra record
  // is made.
  for (const Case& c : {Case{"0", 0}, Case{"100", 100}}) {
    SCOPED_TRACE(c.idle);
    WriterHarness local;
    local.writer().SetClockForTest(&logtest::FixedNow);
    local.WriteSettings(SettingsXml("0,1", c.idle));
    ASSERT_TRUE(local.writer().Init());
    for (int i = 0; i < 20; ++i) local.writer().WriteLog(L"S", 1, L"m", LOG_INFORMATION);
    ASSERT_TRUE(vrtest::WaitFor([&] { return local.LogLines(kDay).size() == 21; }));
    // Every record has been given back once its line is in the file.
    ASSERT_TRUE(vrtest::WaitFor([&] { return local.writer().PoolStats().idle == c.prepared; }));
    LogRecordPool::Stats stats = local.writer().PoolStats();
    EXPECT_EQ(stats.prepared, c.prepared);
    // Counts the extra records that exist now, while extraMade counts those made since the start.
    // After the lines are written the first is back at 0 and the second keeps its total.
    EXPECT_EQ(stats.extra, 0);
    EXPECT_EQ(stats.extraMade, c.prepared == 0 ? 20 : 0);
  }
}

TEST_F(LogWriter, FiveHundredLinesQueuedAtUninitAreAllWrittenInOrder) {
  h.WriteSettings(SettingsXml("0,1", "10"));  // most of them are extra records
  ASSERT_TRUE(h.writer().Init());
  // Asserted for each call, since one refused line would shift the numbering checked below.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(h.writer().WriteLog(L"S", 1, FormatText(L"n=%d", i), LOG_INFORMATION));
  EXPECT_TRUE(h.writer().Uninit());
  std::vector<std::string> lines = h.LogLines(kDay);
  ASSERT_EQ(lines.size(), 501u);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(lines[i + 1].ends_with("  n=" + std::to_string(i))) << lines[i + 1];
  LogRecordPool::Stats stats = h.writer().PoolStats();
  // Uninit frees the prepared records as well, so the pool is empty here and not back at its 10.
  EXPECT_EQ(stats.prepared + stats.extra + stats.pending, 0);  // every record released
}

// --- lifecycle -----------------------------------------------------------------

TEST_F(LogWriter, WritesNothingBeforeInitAfterUninitOrForALevelOutOfRange) {
  vrtest::LogCapture capture;
  EXPECT_FALSE(h.writer().WriteLog(L"S", 1, L"before", LOG_INFORMATION));
  ASSERT_TRUE(h.writer().Init());
  // A repeated Init answers true but starts nothing anew: the file below has one date line only.
  EXPECT_TRUE(h.writer().Init());  // a second call on an initialised writer
  // The mask has 16 bits, so valid levels run from 0 to 15. The values tried are the nearest on
  // either side and the largest int, and they are refused outright, unlike a level that is merely
  // disabled.
  EXPECT_FALSE(h.writer().WriteLog(L"S", 2, L"minus one", -1));
  EXPECT_FALSE(h.writer().WriteLog(L"S", 3, L"sixteen", 16));
  EXPECT_FALSE(h.writer().WriteLog(L"S", 4, L"huge", INT_MAX));
  EXPECT_TRUE(h.writer().WriteLog(L"S", 5, L"inside", LOG_INFORMATION));
  EXPECT_TRUE(h.writer().Uninit());
  EXPECT_FALSE(h.writer().WriteLog(L"S", 6, L"after", LOG_INFORMATION));
  EXPECT_TRUE(h.writer().Uninit());  // twice is harmless
  EXPECT_EQ(h.LogLines(kDay),
            (std::vector<std::string>{kDay, Line("14-03-07-045", "S", 5, platform::CurrentThreadId(), "Information", "inside")}));
  // The test listener sees every call, accepted or not.
  EXPECT_EQ(capture.Lines().size(), 6u);
}

// WriterLoop is called on the test's own thread here, so a loop that waited instead of returning
// would hang the test. Both calls must give the same report, one each.
TEST_F(LogWriter, BodyWithoutQueueEventOrThreadReportsParameterIsNull) {
  vrtest::DebugCapture debug;
  CLogImpl::WriterLoop(&h.writer());  // not initialised: no event, no thread; must return at once
  CLogImpl::WriterLoop(nullptr);
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>(2, ErrorReport(LOG_LINE_PARAMETER_NULL, LOG_TEXT_PARAMETER_NULL)));
}

TEST(LogWriterLifetime, DestroyingAnInitialisedWriterWritesItsQueueFirst) {
  // This harness's own writer is never initialised, so the file in the folder comes from the
  // second writer alone.
  WriterHarness paths;  // the folder and the reading back
  // The date must be the one in kDay, or the lines would land in another day's file.
  logtest::SetNow(2017, 6, 1, 9, 0, 0, 0);
  auto writer = std::make_unique<CLogImpl>();
  writer->SetModuleDirectoryForTest(paths.moduleDirectory());
  writer->SetClockForTest(&logtest::FixedNow);
  ASSERT_TRUE(writer->Init());
  for (int i = 0; i < 300; ++i) writer->WriteLog(L"S", 1, FormatText(L"n=%d", i), LOG_INFORMATION);
  // The destructor has to do what Uninit does: stop accepting, write the queue out and end the
  // writer thread before the members go.
  writer.reset();  // no Uninit
  std::vector<std::string> lines = paths.LogLines(kDay);
  // The date line and 300 records; the last message shows that the end of the queue was reached.
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_TRUE(lines.back().ends_with("  n=299"));
}

}  // namespace
