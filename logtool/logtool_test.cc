// The tool's parts that need no installation: reading log files in chunks,
// merging them in time order, pairing jobs, the output formats, the
// operator's times, and the warnings drawn from gathered facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtool/check.h"
#include "logtool/filter.h"
#include "logtool/jobs.h"
#include "logtool/merge.h"
#include "logtool/output.h"
#include "logtool/reader.h"
#include "logtool/sources.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/records.h"
#include "tests/testing.h"

namespace logtool {
namespace {

using testing_support::TempDir;

std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string Record(std::u16string_view time, std::u16string_view job, int64_t number,
                      std::u16string_view code = u"DV") {
  return runtimelog::FormatLogRecord(time, job, code, 0, number, u"-Lid" + std::u16string(job) + u" run");
}

std::u16string Time(int second, int millis = 0) {
  std::u16string text = u"2026/12/13,14:24:";
  text += static_cast<char16_t>(u'0' + second / 10);
  text += static_cast<char16_t>(u'0' + second % 10);
  text += u'.';
  text += static_cast<char16_t>(u'0' + millis / 100);
  text += static_cast<char16_t>(u'0' + millis / 10 % 10);
  text += static_cast<char16_t>(u'0' + millis % 10);
  return text;
}

std::vector<std::string> ReadAll(std::u16string_view path, std::vector<LineKind>* kinds = nullptr) {
  LogFileReader reader;
  EXPECT_TRUE(OpenReader(reader, path));
  std::vector<std::string> lines;
  while (NextLine(reader)) {
    lines.push_back(Narrow(reader.line.text));
    if (kinds) kinds->push_back(reader.line.kind);
  }
  return lines;
}

// Lines end only at CR LF, wherever the chunks of the read fall; a lone CR
// or LF belongs to the line; the last line without CR LF is torn, and an
// odd last byte is part of it.
TEST(LogFileReaderTest, LinesAcrossChunksGarbledAndTorn) {
  TempDir dir;
  std::u16string text;
  std::vector<std::string> expected;
  std::vector<LineKind> expectedKinds;
  // Long enough that chunk borders (4 KiB, then 16 KiB, ...) fall inside
  // lines and between CR and LF.
  for (int i = 0; i < 400; ++i) {
    std::u16string record = Record(Time(i % 60, i), u"J" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 101);
    text += record;
    expected.push_back(Narrow(record.substr(0, record.size() - 2)));
    expectedKinds.push_back(LineKind::Record);
    if (i % 97 == 5) {
      text += u"half a line\rwith a CR\nand an LF\r\n";
      expected.push_back("half a line\rwith a CR\nand an LF");
      expectedKinds.push_back(LineKind::Garbled);
    }
  }
  text += u"2026/12/13,14:24:59.999,Z,Informat";
  expected.push_back("2026/12/13,14:24:59.999,Z,Informat");
  expectedKinds.push_back(LineKind::Torn);
  std::string bytes = testing_support::Utf16LeWithBom(text) + "x";
  testing_support::WriteBytes(dir.path() / "a.log", bytes);

  std::vector<LineKind> kinds;
  std::vector<std::string> lines = ReadAll(dir.CorePath("a.log"), &kinds);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_EQ(kinds[i], expectedKinds[i]) << i;
  }
}

// A follower resumes where the complete lines end: an unfinished last line
// is left for later, and the offset points at its start.
TEST(LogFileReaderTest, CompleteLinesOnlyStopsBeforeAnUnfinishedLine) {
  TempDir dir;
  std::u16string first = Record(Time(1), u"A", 101);
  std::string bytes = testing_support::Utf16LeWithBom(first + u"2026/12/13,14:2");
  testing_support::WriteBytes(dir.path() / "a.log", bytes);
  LogFileReader reader;
  ASSERT_TRUE(OpenReader(reader, dir.CorePath("a.log")));
  ASSERT_TRUE(NextLine(reader, true));
  EXPECT_EQ(reader.line.kind, LineKind::Record);
  EXPECT_FALSE(NextLine(reader, true));
  EXPECT_EQ(ConsumedBytes(reader), static_cast<int64_t>(2 + 2 * first.size()));

  testing_support::WriteBytes(dir.path() / "a.log", bytes + testing_support::Utf16LeWithBom(u"4:33.133,B").substr(2));
  ASSERT_TRUE(OpenReader(reader, dir.CorePath("a.log"), 2 + 2 * static_cast<int64_t>(first.size())));
  ASSERT_TRUE(NextLine(reader));
  EXPECT_EQ(Narrow(reader.line.text), "2026/12/13,14:24:33.133,B");
  EXPECT_EQ(reader.line.kind, LineKind::Torn);
}

// A file the tool has open stays the launchers' to write, move and delete at
// once (no lock taken, reading, writing and deletion shared), and the tool
// reads on in the file it opened, wherever it went.
TEST(SharedReadTest, LaunchersWriteMoveAndDeleteAFileTheToolHasOpen) {
  TempDir dir;
  const std::u16string first = Record(Time(1), u"A", 101);
  testing_support::WriteBytes(dir.path() / "a.log", testing_support::Utf16LeWithBom(first));
  LogFileReader reader;
  ASSERT_TRUE(OpenReader(reader, dir.CorePath("a.log")));
  std::optional<platform::OpenFileFacts> before = platform::FactsOfOpenFile(reader.file);
  ASSERT_TRUE(before);
  {
    platform::OpenResult writer = platform::OpenForAppend(dir.CorePath("a.log"));
    ASSERT_EQ(writer.error, platform::OpenError::None);
    const std::string bytes = runtimelog::Utf16LeBytes(Record(Time(2), u"B", 101));
    EXPECT_TRUE(platform::AppendWhole(writer.file, bytes));
  }
  EXPECT_TRUE(platform::MoveFile(dir.CorePath("a.log"), dir.CorePath("a_1.log")));
  std::vector<std::string> jobs;
  while (NextLine(reader)) jobs.push_back(Narrow(reader.line.record.jobId));
  EXPECT_EQ(jobs, (std::vector<std::string>{"A", "B"}));
  std::optional<platform::OpenFileFacts> after = platform::FactsOfOpenFile(reader.file);
  ASSERT_TRUE(after);
  // The index stays (wine reports the volume of a moved file as 0).
  EXPECT_EQ(after->index, before->index);
  EXPECT_EQ(after->size, static_cast<int64_t>(2 + 4 * first.size()));
  EXPECT_TRUE(platform::DeleteFile(dir.CorePath("a_1.log")));
}

// A line far longer than any record is handed out in bounded pieces.
TEST(LogFileReaderTest, OverlongLineComesInPieces) {
  TempDir dir;
  std::u16string text(kMaxLineUnits + 10, u'x');
  text += u"\r\n";
  text += Record(Time(1), u"A", 101);
  testing_support::WriteBytes(dir.path() / "a.log", testing_support::Utf16LeWithBom(text));
  std::vector<LineKind> kinds;
  std::vector<std::string> lines = ReadAll(dir.CorePath("a.log"), &kinds);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), kMaxLineUnits);
  EXPECT_EQ(lines[1], std::string(10, 'x'));
  EXPECT_EQ(kinds, (std::vector<LineKind>{LineKind::Garbled, LineKind::Garbled, LineKind::Record}));
}

// Files are interleaved by record time; a garbled line stays right after
// the record before it in its own file.
TEST(LineMergeTest, InterleavesFilesByTime) {
  TempDir dir;
  struct File {
    std::string name;
    std::u16string text;
  };
  const File files[] = {
      {"old.log", Record(Time(1), u"A", 101) + Record(Time(2), u"A", 102)},
      {"log.log", Record(Time(3), u"B", 101) + u"garbage\r\n" + Record(Time(6), u"B", 102)},
      {"LogWriteError_C.log", Record(Time(4), u"C", 1284) + Record(Time(7), u"C", 1284)},
      {"empty.log", u""},
      {"late.log", Record(Time(9), u"D", 101)},
  };
  std::vector<LogSource> sources;
  for (const File& file : files) {
    testing_support::WriteBytes(dir.path() / file.name, testing_support::Utf16LeWithBom(file.text));
    std::u16string name = platform::Utf8ToUtf16(file.name);
    sources.push_back({dir.CorePath(file.name), name, SourceKind::Other});
  }
  sources.push_back({dir.CorePath("missing.log"), u"missing.log", SourceKind::Other});
  LineMerge merge;
  StartMerge(merge, sources);
  std::vector<std::string> order;
  size_t source = 0;
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    order.push_back(Narrow(merge.sources[source].label) + ":" +
                    (line.kind == LineKind::Record ? Narrow(line.record.jobId) + std::to_string(line.record.number)
                                                   : Narrow(line.text)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"old.log:A101", "old.log:A102", "log.log:B101", "log.log:garbage",
                                             "LogWriteError_C.log:C1284", "log.log:B102",
                                             "LogWriteError_C.log:C1284", "late.log:D101"}));
  EXPECT_EQ(merge.unreadable, std::vector<std::u16string>{dir.CorePath("missing.log")});
}

struct Fed {
  std::u16string time;
  std::u16string job;
  int64_t number;
};

std::vector<std::string> Pair(const std::vector<Fed>& records, size_t maxOpen = 100000) {
  JobTracker tracker;
  tracker.maxOpen = maxOpen;
  std::vector<Job> jobs;
  for (const Fed& fed : records) {
    std::u16string line = Record(fed.time, fed.job, fed.number);
    line.resize(line.size() - 2);
    std::optional<runtimelog::ParsedRecord> record = runtimelog::ParseRecordLine(line);
    EXPECT_TRUE(record);
    for (Job& job : FeedRecord(tracker, *record, u"f")) jobs.push_back(std::move(job));
  }
  for (Job& job : FinishJobs(tracker)) jobs.push_back(std::move(job));
  std::vector<std::string> shown;
  for (const Job& job : jobs) {
    std::string text = Narrow(job.jobId) + (job.start ? " start" : " -");
    text += job.outcome == JobOutcome::Ok ? " ok" : job.outcome == JobOutcome::Failed ? " failed" : " unfinished";
    if (job.closing) text += " " + std::to_string(JobCode(job));
    if (std::optional<int64_t> duration = JobDurationMillis(job)) text += " " + std::to_string(*duration) + "ms";
    shown.push_back(text);
  }
  return shown;
}

TEST(JobTrackerTest, PairsStartsWithTheirClosingRecords) {
  EXPECT_EQ(Pair({{Time(1), u"A", 101},
                  {Time(2, 5), u"B", 101},
                  {Time(3), u"A", 102},
                  {Time(4), u"B", 2500},
                  {Time(5), u"C", 101},
                  {Time(6), u"D", 102}}),
            (std::vector<std::string>{"A start ok 0 2000ms", "B start failed -2500 1995ms", "D - ok 0",
                                      "C start unfinished"}));
  // One job identifier run twice: the second start gives up the first.
  EXPECT_EQ(Pair({{Time(1), u"A", 101}, {Time(2), u"A", 101}, {Time(3), u"A", 0}}),
            (std::vector<std::string>{"A start unfinished", "A start failed 0 1000ms"}));
  // 1284 stands in for a start record that missed the log; after a start it
  // is the closing record of a run whose end record missed it.
  EXPECT_EQ(Pair({{Time(1), u"A", 1284}, {Time(2), u"A", 102}, {Time(3), u"B", 101}, {Time(4), u"B", 1284}}),
            (std::vector<std::string>{"A start ok 0 1000ms", "B start failed -1284 1000ms"}));
}

TEST(JobTrackerTest, GivesUpTheOldestWhenTooManyAreOpen) {
  EXPECT_EQ(Pair({{Time(1), u"A", 101}, {Time(2), u"B", 101}, {Time(3), u"C", 101}, {Time(4), u"B", 102}}, 2),
            (std::vector<std::string>{"A start unfinished", "B start ok 0 2000ms", "C start unfinished"}));
}

TEST(OutputTest, EachFormatOfARecordAndAGarbledLine) {
  std::u16string text = Record(u"2026/12/13,14:24:33.133", u"A17", 2001);
  text.resize(text.size() - 2);
  text += u",\"x\"\x01\xd800";
  LogLine record{text, LineKind::Record, *runtimelog::ParseRecordLine(text), 7};
  LogLine garbled{u"oops,\"\r", LineKind::Garbled, {}, 8};
  LineSource source{u"dovra.log", u"/l/dovra.log"};
  TextColumns columns;
  struct Case {
    OutputFormat format;
    std::string record;
    std::string garbled;
  };
  const Case cases[] = {
      {OutputFormat::Text,
       "2026/12/13 14:24:33.133  A17       Error        DV-00-00-2001  dovra.log     -LidA17 run,\"x\"^A\xEF\xBF\xBD\n",
       "-                                  GARBLED      line 8         dovra.log     oops,\"^M\n"},
      {OutputFormat::Csv, "2026-12-13T14:24:33.133,A17,Error,DV,0,0,2001,\"-LidA17 run,\"\"x\"\"\x01\xEF\xBF\xBD\",/l/dovra.log,7\r\n",
       ",,garbled,,,,,\"oops,\"\"\r\",/l/dovra.log,8\r\n"},
      {OutputFormat::JsonLines,
       "{\"time\":\"2026-12-13T14:24:33.133\",\"job\":\"A17\",\"class\":\"Error\",\"program\":\"DV\",\"detail\":0,"
       "\"category\":0,\"number\":2001,\"command_line\":\"-LidA17 run,\\\"x\\\"\\u0001\\ud800\",\"file\":\"/l/dovra.log\","
       "\"line\":7}\n",
       "{\"class\":\"garbled\",\"text\":\"oops,\\\"\\r\",\"file\":\"/l/dovra.log\",\"line\":8}\n"},
  };
  for (const Case& c : cases) {
    OutputBuffer out;
    WriteLogLine(out, c.format, columns, record, source);
    EXPECT_EQ(Narrow(out.pending), c.record);
    out.pending.clear();
    WriteLogLine(out, c.format, columns, garbled, source);
    EXPECT_EQ(Narrow(out.pending), c.garbled);
  }
}

TEST(FilterTest, TimesAsOperatorsWriteThem) {
  const std::pair<std::u16string, std::u16string> good[] = {
      {u"2026-12-13", u"2026/12/13,00:00:00.000"},
      {u"2026/12/13 14:05", u"2026/12/13,14:05:00.000"},
      {u"2026-12-13T14:05:09", u"2026/12/13,14:05:09.000"},
      {u"2026/12/13,14:05:09.042", u"2026/12/13,14:05:09.042"},
  };
  for (const auto& [text, time] : good) EXPECT_EQ(NormaliseTime(text), time) << Narrow(text);
  for (std::u16string_view bad : {u"2026-13-01", u"2026-12-13 24:00", u"26-12-13", u"2026-12-13 14", u"2026-12-13x",
                                  u"2026-12-13 14:05:09.1", u"yesterday", u""}) {
    EXPECT_FALSE(NormaliseTime(bad)) << Narrow(bad);
  }
  EXPECT_EQ(ParseCode(u"-2001"), 2001);
  EXPECT_EQ(ParseCode(u"0101"), 101);
  EXPECT_FALSE(ParseCode(u"12a"));
  // Across midnight, a month end and a leap day.
  EXPECT_EQ(TimestampMillis(u"2024/03/01,00:00:00.001") - TimestampMillis(u"2024/02/28,23:59:59.999"),
            86400000 + 2);
}

ModuleFacts LocalModule(size_t module, std::u16string base) {
  ModuleFacts facts;
  facts.module = module;
  facts.log.logPath = u"L\\" + base + u".log";
  facts.log.outputDir = u"L";
  facts.log.rotateDir = u"L";
  facts.log.moduleActive = 1;
  facts.output = {u"L", true, true, true, platform::FileSystemKind::Local};
  facts.rotate = facts.output;
  return facts;
}

// Each warning from the facts that call for it, and none from a sound
// installation.
TEST(CheckWarningsTest, EachWarningFromItsFacts) {
  auto base = [] {
    CheckFacts facts;
    facts.variable = u"I;D;L";
    facts.fields = {u"I", u"D", u"L", u"", u""};
    facts.installDir = u"I";
    facts.builds = {0};
    facts.libraryExists = {true};
    facts.setup.readable = true;
    facts.setup.byteOrderMark = true;
    facts.modules = {LocalModule(0, u"dovra")};
    return facts;
  };
  ASSERT_EQ(Warnings(base()), std::vector<std::u16string>{});
  CheckFacts longest = base();
  longest.libraryPathLimit = 259;
  longest.installDir = longest.fields[0] = std::u16string(248, u'i');
  ASSERT_EQ(Warnings(longest), std::vector<std::u16string>{}) << "a library path of 259 characters loads";
  struct Case {
    std::string name;
    void (*change)(CheckFacts&);
    std::u16string warning;  // the start of the one warning expected
  };
  const Case cases[] = {
      {"unset", [](CheckFacts& f) { f.variable.reset(), f.fields = {}, f.installDir.clear(); },
       u"VELLODA_V12 is not set"},
      {"no data root", [](CheckFacts& f) { f.fields[1].clear(); }, u"VELLODA_V12 has no data root"},
      {"library", [](CheckFacts& f) { f.libraryExists = {false}; }, u"VDovra: the module library"},
      {"library path too long",
       [](CheckFacts& f) { f.libraryPathLimit = 259, f.installDir = f.fields[0] = std::u16string(249, u'i'); },
       u"VDovra: the module library path has 260 characters, more than the 259 Windows loads a library by: the "
       u"launcher exits -2001 (keep the installation directory at 248 characters or fewer): iii"},
      {"setup missing", [](CheckFacts& f) { f.setup.readable = false; }, u"setup file  cannot be read"},
      {"utf-8 setup", [](CheckFacts& f) { f.setup.looksNarrow = true; }, u"setup file  is not UTF-16LE"},
      {"no mark", [](CheckFacts& f) { f.setup.byteOrderMark = false; }, u"setup file  does not start"},
      {"too long",
       [](CheckFacts& f) {
         f.setup.lines = {{1, u"runtime.rotate.rule.size=150", runtimelog::SetupLineFate::ValueTooLong, 2, 0}};
       },
       u"setup file line 1 (runtime.rotate.rule.size=150): ignored: value longer than 2 characters"},
      {"replaced",
       [](CheckFacts& f) {
         f.setup.lines = {{1, u"runtime.dovra.active=1", runtimelog::SetupLineFate::Applied, 0, 4}};
       },
       u"setup file line 1 (runtime.dovra.active=1): replaced by line 4"},
      {"blank key",
       [](CheckFacts& f) { f.setup.lines = {{2, u"runtime.output.dir =x", runtimelog::SetupLineFate::UnknownKey}}; },
       u"setup file line 2 (runtime.output.dir =x): ignored: unknown key (blanks around the key count)"},
      {"no line break",
       [](CheckFacts& f) { f.setup.lines = {{3, u"runtime.dovra.active=1", runtimelog::SetupLineFate::Unterminated}}; },
       u"setup file line 3 (runtime.dovra.active=1): ignored: the last line has no line break"},
      {"folder cannot be made", [](CheckFacts& f) { f.modules[0].output.exists = f.modules[0].output.parentExists = false; },
       u"output folder L of Dovra (VDovra) is missing and cannot be created"},
      {"not writable", [](CheckFacts& f) { f.modules[0].output.writable = false; },
       u"output folder L of Dovra (VDovra) is not writable"},
      {"network", [](CheckFacts& f) { f.modules[0].output.kind = platform::FileSystemKind::Network; },
       u"output folder L of Dovra (VDovra) is on a network file system"},
      {"threshold 0",
       [](CheckFacts& f) { f.modules[0].log.rotateActive = f.modules[0].log.sizeRule = 1, f.modules[0].log.sizeThresholdMiB = 0; },
       u"Dovra (VDovra): the size rule is on with a threshold of 0 MiB"},
      {"prune strangers",
       [](CheckFacts& f) {
         f.modules[0].log.rotateActive = 1, f.modules[0].log.keepCountText = u"3";
         f.modules[0].pruneStrangers = {u"dovra_old.log"};
       },
       u"Dovra (VDovra): pruning in L also deletes dovra_old.log, which the rotation as set up now would not name so"},
      {"prune other log",
       [](CheckFacts& f) {
         f.modules[0] = LocalModule(0, u"lv");
         f.modules[0].log.rotateActive = 1, f.modules[0].log.keepCountText = u"3";
         f.builds.push_back(3), f.libraryExists.push_back(true), f.modules.push_back(LocalModule(3, u"lv_old"));
       },
       u"Dovra (VDovra): pruning in L would also delete the log of Kelvo (VNimboKV) (lv_old.log), a name that a "
       u"rotation of lv.log could give"},
      {"short wait", [](CheckFacts& f) { f.modules[0].log.rotateActive = 1, f.modules[0].log.retryCount = 4; },
       u"Dovra (VDovra): a record writer waits at most 40 ms for a rotation (retry count 4)"},
  };
  for (const Case& c : cases) {
    CheckFacts facts = base();
    c.change(facts);
    std::vector<std::u16string> warnings = Warnings(facts);
    ASSERT_EQ(warnings.size(), 1u) << c.name << ": " << (warnings.empty() ? "" : Narrow(warnings[0]));
    EXPECT_EQ(warnings[0].substr(0, c.warning.size()), c.warning) << c.name << ": " << Narrow(warnings[0]);
  }
}

}  // namespace
}  // namespace logtool
