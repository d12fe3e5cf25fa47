// The tool's parts that need no installation: reading log files in chunks
// (and cutting a fragment off the record after it), merging them in time
// order, pairing jobs, the output formats with the reader's UTC offsets, the
// operator's times and selections, and the warnings drawn from gathered
// facts. The zone is TZ (America/New_York, set for this test), whose summer
// time shows an offset that changes with the date.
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
#include "logtool/zone.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/records.h"
#include "tests/testing.h"

namespace logtool {
namespace {

using testing_support::TempDir;

// Expected values below are plain UTF-8 literals, so text from the tool passes through here before
// it is compared or shown in a failure message. The conversion also turns U+DCFF, the lone
// surrogate that keeps a stray byte, back into the byte FF, as the text and CSV cases of
// OutputTest expect.
std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Builds the line with the formatter of the runtime log itself, so these tests follow its format
// and do not spell it out. The result ends in CR LF, which callers that need the bare line cut off
// as two units. The number also settles the class: 101 gives "Information:DV-00-01-0101", 2001 an
// Error with "DV-00-00-2001".
std::u16string Record(std::u16string_view time, std::u16string_view job, int64_t number,
                      std::u16string_view code = u"DV") {
  return runtimelog::FormatLogRecord(time, job, code, 0, number, u"-Lid" + std::u16string(job) + u" run");
}

// Gives a timestamp within one fixed minute, each field at full width: Time(2, 5) is
// "2026/12/13,14:24:02.005". The seconds must stay within 0 to 59 and the milliseconds within 0 to
// 999, since each digit is computed on its own and a larger value would yield a character that is
// no digit or a time that does not exist.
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

// Reads the file to its end, a torn last line included, because NextLine is called without its
// second argument. When kinds is given it grows in step with the result, so that index i of both
// speaks of the same line.
std::vector<std::string> ReadAll(std::u16string_view path, std::vector<LineKind>* kinds = nullptr) {
  LogFileReader reader;
  // An EXPECT and not an ASSERT: the ASSERT macros of googletest return without a value and so
  // compile only in functions that return void. The same holds for the other helpers here that
  // return something.
  EXPECT_EQ(OpenReader(reader, path), platform::ReadFailure::None);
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
// The reader's zone of these tests: natively the zone TZ names (the test's
// environment); wine answers with the host's zone whatever TZ says, so the
// Windows build loads the same zone from the host's database.
Zone ReaderZone() {
#if defined(_WIN32)
  // Z: is the drive under which wine shows the host's root, so this path leads to the host's zone
  // files. A TZDIR that is already set wins, and the variable must be in place before LoadZone is
  // called.
  if (!platform::GetEnvironmentVariable(u"TZDIR")) _wputenv(L"TZDIR=Z:\\usr\\share\\zoneinfo");
  std::u16string error;
  std::optional<Zone> zone = LoadZone(u"America/New_York", error);
  // If the zone cannot be loaded the system's zone stands in, so the optional is never
  // dereferenced empty; the tests that expect New York offsets then fail on their values instead
  // of crashing.
  return zone ? *zone : SystemZone();
#else
  return SystemZone();
#endif
}

// How an exit code of -2001 shows: the low 8 bits natively, all 32 (unsigned) on Windows.
#if defined(_WIN32)
const std::string kExitOf2001 = "4294965295";
#else
// Worked out: 2001 is 7 * 256 + 209, so the low 8 bits of -2001 are 256 - 209 = 47; as 32 unsigned
// bits it is 4294967296 - 2001 = 4294965295. The lengths differ too, which is why the text
// format's case below pads by the size of this string.
const std::string kExitOf2001 = "47";
#endif

// Builds the file's text and the expected lines side by side, then compares them by index. A
// record here takes 70 units, or 140 bytes, so the 400 of them come to 56000 bytes and span
// several chunks.
TEST(LogFileReaderTest, LinesAcrossChunksGarbledAndTorn) {
  TempDir dir;
  std::u16string text;
  std::vector<std::string> expected;
  std::vector<LineKind> expectedKinds;
  // Long enough that chunk borders (4 KiB, then 16 KiB, ...) fall inside
  // lines and between CR and LF.
  for (int i = 0; i < 400; ++i) {
    // The letter and the milliseconds vary with i, so that a line lost, doubled or joined to its
    // neighbour shows up as a mismatch at its own index and not as an equal-looking line.
    std::u16string record = Record(Time(i % 60, i), u"J" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 101);
    text += record;
    // Lines are handed out without their CR LF, hence the two units cut from the expected text.
    expected.push_back(Narrow(record.substr(0, record.size() - 2)));
    expectedKinds.push_back(LineKind::Record);
    // True for i = 5, 102, 199, 296 and 393, so five garbled lines are spread over the file and
    // fall at different distances from the chunk borders.
    if (i % 97 == 5) {
      // The lone CR and the lone LF must come back inside one line: a reader that ended lines at
      // either of them would hand out three pieces here and shift the indexes of what follows.
      text += u"half a line\rwith a CR\nand an LF\r\n";
      expected.push_back("half a line\rwith a CR\nand an LF");
      expectedKinds.push_back(LineKind::Garbled);
    }
  }
  // No CR LF follows, so this text must be reported as torn and not as garbled, though both kinds
  // fail to be a record.
  text += u"2026/12/13,14:24:59.999,Z,Informat";
  expected.push_back("2026/12/13,14:24:59.999,Z,Informat");
  expectedKinds.push_back(LineKind::Torn);
  // The extra byte is half a UTF-16 unit at the very end of the file. The expected last line still
  // ends in "Informat": the half unit shows neither as a character nor as a line of its own.
  std::string bytes = testing_support::Utf16LeWithBom(text) + "x";
  testing_support::WriteBytes(dir.path() / "a.log", bytes);

  std::vector<LineKind> kinds;
  std::vector<std::string> lines = ReadAll(dir.CorePath("a.log"), &kinds);
  // Must stop the test on a mismatch, since the loop below indexes lines and kinds by the
  // positions of expected.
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
  // The file ends in the middle of a timestamp, as a follower finds it when it looks while a
  // writer is at work.
  std::string bytes = testing_support::Utf16LeWithBom(first + u"2026/12/13,14:2");
  testing_support::WriteBytes(dir.path() / "a.log", bytes);
  LogFileReader reader;
  ASSERT_EQ(OpenReader(reader, dir.CorePath("a.log")), platform::ReadFailure::None);
  // With true as second argument NextLine hands out a line only once its CR LF is there. The first
  // call gets the whole record, the second returns false although bytes are left.
  ASSERT_TRUE(NextLine(reader, true));
  EXPECT_EQ(reader.line.kind, LineKind::Record);
  EXPECT_FALSE(NextLine(reader, true));
  // Two bytes of byte-order mark and two for each unit of the first record, CR LF included. That
  // record has 68 units, so the offset is 2 + 136 = 138, the first byte of the unfinished line;
  // counting the fragment as consumed would lose its beginning at the next look.
  EXPECT_EQ(ConsumedBytes(reader), static_cast<int64_t>(2 + 2 * first.size()));

  // The continuation is encoded with a byte-order mark of its own, and substr(2) drops it, since a
  // mark here would land in the middle of the timestamp.
  testing_support::WriteBytes(dir.path() / "a.log", bytes + testing_support::Utf16LeWithBom(u"4:33.133,B").substr(2));
  // Opens the same reader again at the saved offset, which lies past the byte-order mark, so the
  // reader must accept a start in the middle of a file where no mark stands.
  ASSERT_EQ(OpenReader(reader, dir.CorePath("a.log"), 2 + 2 * static_cast<int64_t>(first.size())),
            platform::ReadFailure::None);
  // Without the second argument the line is handed out although it still lacks its CR LF. Its text
  // joins both writes, "2026/12/13,14:2" and "4:33.133,B", and its kind is Torn.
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
  ASSERT_EQ(OpenReader(reader, dir.CorePath("a.log")), platform::ReadFailure::None);
  // Facts are asked of the open file and not of its path, so they can be compared after the file
  // has been moved.
  std::optional<platform::OpenFileFacts> before = platform::FactsOfOpenFile(reader.file);
  ASSERT_TRUE(before);
  {
    // The inner scope closes the writer before the move, so that what follows shows the effect of
    // the reader's handle alone.
    platform::OpenResult writer = platform::OpenForAppend(dir.CorePath("a.log"));
    ASSERT_EQ(writer.error, platform::OpenError::None);
    // Bytes without a byte-order mark, as is right for an append: the file already starts with
    // one.
    const std::string bytes = runtimelog::Utf16LeBytes(Record(Time(2), u"B", 101));
    EXPECT_TRUE(platform::AppendWhole(writer.file, bytes));
  }
  EXPECT_TRUE(platform::MoveFile(dir.CorePath("a.log"), dir.CorePath("a_1.log")));
  std::vector<std::string> jobs;
  while (NextLine(reader)) jobs.push_back(Narrow(reader.line.record.jobId));
  // B was appended after the reader had opened the file, and both records are read after the move.
  // The reader thus sees growth and does not depend on the old name.
  EXPECT_EQ(jobs, (std::vector<std::string>{"A", "B"}));
  std::optional<platform::OpenFileFacts> after = platform::FactsOfOpenFile(reader.file);
  ASSERT_TRUE(after);
  // The index stays (wine reports the volume of a moved file as 0).
  EXPECT_EQ(after->index, before->index);
  // The mark takes 2 bytes, and the two records have equal length (A and B are one letter each) at
  // 2 bytes a unit: 2 + 4 * 68 = 274.
  EXPECT_EQ(after->size, static_cast<int64_t>(2 + 4 * first.size()));
  // The reader still holds the file at this point, so this is the deletion that an open log must
  // not prevent.
  EXPECT_TRUE(platform::DeleteFile(dir.CorePath("a_1.log")));
}

// A line far longer than any record is handed out in bounded pieces.
TEST(LogFileReaderTest, OverlongLineComesInPieces) {
  TempDir dir;
  // Ten units over the bound: the first piece is filled to kMaxLineUnits and the second holds the
  // remaining 10. The letters are ASCII, so sizes in UTF-8 bytes equal sizes in units.
  std::u16string text(kMaxLineUnits + 10, u'x');
  text += u"\r\n";
  text += Record(Time(1), u"A", 101);
  testing_support::WriteBytes(dir.path() / "a.log", testing_support::Utf16LeWithBom(text));
  std::vector<LineKind> kinds;
  std::vector<std::string> lines = ReadAll(dir.CorePath("a.log"), &kinds);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), kMaxLineUnits);
  EXPECT_EQ(lines[1], std::string(10, 'x'));
  // Both pieces are garbled, and the record after them is whole again: cutting a long line must
  // not disturb where the next line starts.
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
  // The times are chosen so that two files alternate: B at 3 s, C at 4, B at 6, C at 7. The
  // garbage has no time of its own and must stay behind B101, ahead of C at 4 s. A file with
  // nothing after its byte-order mark adds no line and must not stall the merge.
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
    // The fifth member is the index of the source's zone in the vector given to StartMerge; here
    // it is 0, the reader's zone, for every file.
    sources.push_back({dir.CorePath(file.name), name, SourceKind::Other, {}, 0, {}});
  }
  sources.push_back({dir.CorePath("missing.log"), u"missing.log", SourceKind::Other, {}, 0, {}});
  LineMerge merge;
  const std::vector<Zone> zones{ReaderZone()};
  StartMerge(merge, sources, zones);
  std::vector<std::string> order;
  size_t source = 0;
  // Returns null when the sources are used up; until then it sets source to the index of the file
  // the line came from, which is how a line finds its label.
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    order.push_back(Narrow(merge.sources[source].label) + ":" +
                    (line.kind == LineKind::Record ? Narrow(line.record.jobId) + std::to_string(line.record.number)
                                                   : Narrow(line.text)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"old.log:A101", "old.log:A102", "log.log:B101", "log.log:garbage",
                                             "LogWriteError_C.log:C1284", "log.log:B102",
                                             "LogWriteError_C.log:C1284", "late.log:D101"}));
  // Listed, then gone before it was read: pruned meanwhile, say.
  EXPECT_EQ(merge.notes, std::vector<std::u16string>{platform::DisplayPath(dir.CorePath("missing.log")) +
                                                     u" was removed before it was read"});
  // A file that vanished between listing and reading leaves a note but does not count as
  // unreadable, since pruning may remove files at any moment.
  EXPECT_FALSE(merge.unreadable);
}

struct Fed {
  std::u16string time;
  std::u16string job;
  int64_t number;
};

// Feeds the records in the order given and shows each job as "<id> start|- ok|failed|unfinished",
// then its code if it has a closing record and its duration if there is one. Jobs closed or given
// up along the way come first, in the order that happened; those still open at the end follow.
std::vector<std::string> Pair(const std::vector<Fed>& records, size_t maxOpen = 100000) {
  JobTracker tracker;
  tracker.maxOpen = maxOpen;
  std::vector<Job> jobs;
  const Zone zone = ReaderZone();
  // One resolver for all the records, as for the records of one file: it carries what it learned
  // from one record's time to the next.
  TimeResolver resolver;
  resolver.zone = &zone;
  for (const Fed& fed : records) {
    std::u16string line = Record(fed.time, fed.job, fed.number);
    // ParseRecordLine takes the line as the reader hands it out, without its CR LF.
    line.resize(line.size() - 2);
    std::optional<runtimelog::ParsedRecord> record = runtimelog::ParseRecordLine(line);
    EXPECT_TRUE(record);
    FeedRecord(tracker, *record, ResolveRecordTime(resolver, record->timestamp), 0, jobs);
  }
  // Jobs whose closing record never came are still in the tracker; without this step they would be
  // missing from the result.
  for (Job& job : FinishJobs(tracker)) jobs.push_back(std::move(job));
  std::vector<std::string> shown;
  for (const Job& job : jobs) {
    std::string text = Narrow(job.jobId) + (job.start ? " start" : " -");
    text += job.outcome == JobOutcome::Ok ? " ok" : job.outcome == JobOutcome::Failed ? " failed" : " unfinished";
    // A job without a closing record has no code to ask for, so the check has to come before
    // JobCode.
    if (job.closing) text += " " + std::to_string(JobCode(job));
    if (std::optional<int64_t> duration = JobDurationMillis(job)) text += " " + std::to_string(*duration) + "ms";
    shown.push_back(text);
  }
  return shown;
}

TEST(JobTrackerTest, PairsStartsWithTheirClosingRecords) {
  // A runs from 1 s to 3 s, so 2000 ms; B from 2.005 s to 4.000 s, so 1995 ms. Number 102 closes a
  // job as ok with code 0, while 2500 closes it as failed with code -2500. D has a closing record
  // but no start and so no duration, and C comes last because it is still open at the end.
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
  // Error-only mode: the parked start record in the per-job file and its
  // copy in the log are one start.
  EXPECT_EQ(Pair({{Time(1), u"E", 101}, {Time(1), u"E", 101}, {Time(2), u"E", 3456}}),
            (std::vector<std::string>{"E start failed -3456 1000ms"}));
}

TEST(JobTrackerTest, GivesUpTheOldestWhenTooManyAreOpen) {
  // The bound is 2, so the start of C gives up A, the oldest. A tenth of 2 rounds down to nothing,
  // yet one job must go. B is untouched and closes after 4 - 2 = 2 seconds.
  EXPECT_EQ(Pair({{Time(1), u"A", 101}, {Time(2), u"B", 101}, {Time(3), u"C", 101}, {Time(4), u"B", 102}}, 2),
            (std::vector<std::string>{"A start unfinished", "B start ok 0 2000ms", "C start unfinished"}));
  // Beyond the bound the oldest tenth goes at once: 21 open of 20 give up two.
  std::vector<Fed> records;
  // J1 is expected twice: first given up with J0 when the 21st job starts, then again as a job
  // without a start, when its closing record arrives and finds nothing open to pair with.
  std::vector<std::string> expected = {"J0 start unfinished", "J1 start unfinished", "J1 - ok 0"};
  for (int i = 0; i <= 20; ++i) {
    records.push_back({Time(i), u"J" + platform::Utf8ToUtf16(std::to_string(i)), 101});
    // J2 to J20 remain open and come out at the end in the order they started.
    if (i >= 2) expected.push_back("J" + std::to_string(i) + " start unfinished");
  }
  records.push_back({Time(30), u"J1", 102});
  EXPECT_EQ(Pair(records, 20), expected);
}

// The pieces a file's lines are handed out as: "<line>:<kind>:<text>".
std::vector<std::string> Pieces(const std::u16string& text) {
  TempDir dir;
  std::string bytes = testing_support::Utf16LeWithBom(text);
  testing_support::WriteBytes(dir.path() / "a.log", bytes);
  LogFileReader reader;
  EXPECT_EQ(OpenReader(reader, dir.CorePath("a.log")), platform::ReadFailure::None);
  std::vector<std::string> pieces;
  while (NextLine(reader)) {
    const LogLine& line = reader.line;
    std::string kind = line.kind == LineKind::Record ? "record" : line.kind == LineKind::Torn ? "torn" : "garbled";
    // A record is shown by its job identifier alone and anything else by its full text, so the
    // expected pieces stay short while a cut at the wrong place still changes them.
    std::string shown = line.kind == LineKind::Record ? Narrow(line.record.jobId) : Narrow(line.text);
    pieces.push_back(std::to_string(line.lineNumber) + ":" + kind + ":" + shown);
  }
  return pieces;
}

// Like Record, but with the command line free to choose, because these cases depend on where in it
// a fragment breaks off.
std::u16string Line(std::u16string_view job, std::u16string_view commandLine, int second = 1) {
  return runtimelog::FormatLogRecord(Time(second), job, u"DV", 0, 101, commandLine);
}

// A fragment that lacks its CR LF costs only itself: the line is cut before
// the record that follows it, wherever the fragment was cut short.
TEST(ResyncTest, AFragmentCostsOnlyItself) {
  // T1 names the fragments, J2 to J4 the records that must survive them, so an expected piece
  // tells at once which side of a cut it came from.
  const std::u16string whole = Line(u"J2", u"-LidJ2 /form:invoice");
  const std::u16string next = Line(u"J3", u"-LidJ3 x", 2);
  const std::u16string fragmentBeforeCode = u"2026/12/13,14:24:00.000,T1,Informa";
  std::u16string fragmentInCommandLine = Line(u"T1", u"-LidT1 /form:inv");
  // Six units go: the CR LF and ":inv". What is left would still parse as a record, so it can be
  // told from a whole one only by the missing CR LF and the record that follows.
  fragmentInCommandLine.resize(fragmentInCommandLine.size() - 6);  // "... -LidT1 /form"
  // A complete record with an empty command line; once its CR LF is gone it ends in the six
  // commas, and whatever is appended takes the place of its command line.
  std::u16string fragmentAfterCommas = Line(u"T1", u"");
  fragmentAfterCommas.resize(fragmentAfterCommas.size() - 2);  // "...-0101,,,,,,"
  struct Case {
    std::string name;
    std::u16string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"whole records", whole + next, {"1:record:J2", "2:record:J3"}},
      {"fragment cut before its code", fragmentBeforeCode + whole + next,
       {"1:torn:2026/12/13,14:24:00.000,T1,Informa", "1:record:J2", "2:record:J3"}},
      {"fragment cut in its command line", fragmentInCommandLine + whole,
       {"1:torn:" + Narrow(fragmentInCommandLine), "1:record:J2"}},
      {"garbage before a record", u"xyz" + whole, {"1:garbled:xyz", "1:record:J2"}},
      {"two fragments", fragmentBeforeCode + fragmentBeforeCode + whole,
       {"1:torn:2026/12/13,14:24:00.000,T1,Informa", "1:torn:2026/12/13,14:24:00.000,T1,Informa", "1:record:J2"}},
      {"a command line with a time but no record", Line(u"J4", u"at 2026/12/13,14:24:33.133, in") + next,
       {"1:record:J4", "2:record:J3"}},
      {"a torn last line after a fragment", whole + fragmentBeforeCode + u"2026/12/13,14:24:09.000,T2,Info",
       {"1:record:J2", "2:torn:2026/12/13,14:24:00.000,T1,Informa", "2:torn:2026/12/13,14:24:09.000,T2,Info"}},
      {"a torn last line that parses is still torn", whole + fragmentInCommandLine,
       {"1:record:J2", "2:torn:" + Narrow(fragmentInCommandLine)}},
      {"a second byte-order mark at a line's start", whole + u"\uFEFF" + next, {"1:record:J2", "2:record:J3"}},
      // The record that follows starts exactly where the fragment's command line would.
      {"fragment cut just after its six commas", fragmentAfterCommas + whole + next,
       {"1:torn:" + Narrow(fragmentAfterCommas), "1:record:J2", "2:record:J3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text), c.pieces) << c.name;
}

TEST(OutputTest, EachFormatOfARecordAndAGarbledLine) {
  // A record in winter and one in summer: the offsets of the reader's zone
  // at each instant (-05:00, -04:00). The command line holds a control
  // character and a byte that was no UTF-8 (kept as U+DCFF).
  std::u16string text = Record(u"2026/12/13,14:24:33.133", u"A17", 2001);
  // The CR LF has to go before more is appended, or the quotes and the odd characters would stand
  // after the end of the line and not in its command line.
  text.resize(text.size() - 2);
  // One character for each escaping rule: comma and quotes for CSV, quotes and the control
  // character for JSON, the control character for text (shown as ^A), and the lone surrogate for a
  // byte that was no UTF-8.
  text += u",\"x\"\x01\xdcff";
  std::u16string summer = Record(u"2026/07/04,09:00:00.000", u"B2", 101);
  summer.resize(summer.size() - 2);
  LogLine record{text, LineKind::Record, *runtimelog::ParseRecordLine(text), 7};
  LogLine summerRecord{summer, LineKind::Record, *runtimelog::ParseRecordLine(summer), 9};
  // A line that is no record has neither time nor job. The comma, the quote and the CR in its text
  // must still not break a row: the text format shows ^M, CSV quotes the field, JSON writes \r.
  LogLine garbled{u"oops,\"\r", LineKind::Garbled, {}, 8};
  // Three names for one file: the text format shows the short label, CSV and JSON the full path
  // together with the origin.
  SourceNames source = NamesOf(u"dovra.log", u"/l/dovra.log", u"/i;/d;/l");
  struct Case {
    OutputFormat format;
    std::string record;
    std::string summer;
    std::string garbled;
  };
  // The exit code belongs to the Error record; the Information record leaves that column blank in
  // text, empty in CSV, and has no such member in JSON. The text column is 10 wide after "exit ",
  // so "47" is followed by 8 blanks. JSON alone cannot carry the byte FF: it writes U+FFFD and
  // adds the command line's bytes in hex.
  const Case cases[] = {
      {OutputFormat::Text,
       "2026/12/13 14:24:33.133 -05:00  A17       Error        DV-00-00-2001 " +
           ("exit " + kExitOf2001 + std::string(10 - kExitOf2001.size(), ' ')) + "  dovra.log     "
       "-LidA17 run,\"x\"^A\xFF\n",
       "2026/07/04 09:00:00.000 -04:00  B2        Information  DV-00-01-0101                  dovra.log     -LidB2 run\n",
       "-" + std::string(41, ' ') + "GARBLED      line 8                         dovra.log     oops,\"^M\n"},
      {OutputFormat::Csv,
       "2026-12-13T14:24:33.133-05:00,A17,Error,DV,0,0,2001,\"-LidA17 run,\"\"x\"\"\x01\xFF\",/l/dovra.log,7,/i;/d;/l,," + kExitOf2001 + "\r\n",
       "2026-07-04T09:00:00.000-04:00,B2,Information,DV,0,1,101,-LidB2 run,/l/dovra.log,9,/i;/d;/l,,\r\n",
       ",,garbled,,,,,\"oops,\"\"\r\",/l/dovra.log,8,/i;/d;/l,,\r\n"},
      {OutputFormat::JsonLines,
       "{\"time\":\"2026-12-13T14:24:33.133-05:00\",\"job\":\"A17\",\"class\":\"Error\",\"program\":\"DV\",\"detail\":0,"
       "\"category\":0,\"number\":2001,\"command_line\":\"-LidA17 run,\\\"x\\\"\\u0001\xEF\xBF\xBD\","
       "\"command_line_bytes\":\"2d4c69644131372072756e2c22782201ff\",\"exit\":" + kExitOf2001 + ",\"file\":\"/l/dovra.log\",\"line\":7,"
       "\"origin\":\"/i;/d;/l\"}\n",
       "{\"time\":\"2026-07-04T09:00:00.000-04:00\",\"job\":\"B2\",\"class\":\"Information\",\"program\":\"DV\","
       "\"detail\":0,\"category\":1,\"number\":101,\"command_line\":\"-LidB2 run\",\"file\":\"/l/dovra.log\",\"line\":9,"
       "\"origin\":\"/i;/d;/l\"}\n",
       "{\"class\":\"garbled\",\"text\":\"oops,\\\"\\r\",\"file\":\"/l/dovra.log\",\"line\":8,\"origin\":\"/i;/d;/l\"}\n"},
  };
  const Zone zone = ReaderZone();
  for (const Case& c : cases) {
    LineStyle style;
    style.format = c.format;
    for (const auto& [line, expected] : {std::pair{&record, c.record}, {&summerRecord, c.summer}, {&garbled, c.garbled}}) {
      // A fresh resolver for each line, so that no line's time is influenced by the one formatted
      // before it.
      TimeResolver resolver;
      resolver.zone = &zone;
      Stamp stamp;
      // A garbled line keeps the default stamp, and the formatter must cope with it: "-" in text,
      // an empty field in CSV, no time member in JSON.
      if (line->kind == LineKind::Record) stamp = ResolveRecordTime(resolver, line->record.timestamp);
      std::u16string out;
      FormatLogLine(out, style, *line, stamp, source);
      // The bytes the tool writes: the lone surrogate turns back into its byte.
      EXPECT_EQ(platform::Utf16ToUtf8(out), expected);
    }
  }
}

// A JSON text that strict parsers take: every lone surrogate (a byte that
// was no UTF-8, half a pair) is U+FFFD, with the bytes beside it.
TEST(OutputTest, JsonIsStrictlyValid) {
  // U+DC80 stands for the byte 80, and so the hex shows 80; other lone halves stand for no byte,
  // and their hex is efbfbd, the UTF-8 of U+FFFD. A pair in the wrong order counts as two lone
  // halves. Text that loses nothing gets no "_bytes" member, and DEL is escaped although JSON
  // would allow it as it is.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"plain", ",\"t\":\"plain\""},
      {u"pair \xd83d\xde00", ",\"t\":\"pair \xF0\x9F\x98\x80\""},
      {u"byte \xdc80", ",\"t\":\"byte \xEF\xBF\xBD\",\"t_bytes\":\"6279746520" "80\""},
      {u"high \xd800 alone", ",\"t\":\"high \xEF\xBF\xBD alone\",\"t_bytes\":\"6869676820efbfbd20616c6f6e65\""},
      {u"low first \xde00\xd83d", ",\"t\":\"low first \xEF\xBF\xBD\xEF\xBF\xBD\",\"t_bytes\":\"6c6f7720666972737420efbfbdefbfbd\""},
      {u"quote \" and \\ and \x7f", ",\"t\":\"quote \\\" and \\\\ and \\u007f\""},
  };
  for (const auto& [text, json] : cases) {
    std::u16string out;
    AppendJsonMember(out, u"t", text);
    EXPECT_EQ(platform::Utf16ToUtf8(out), json) << Narrow(text);
  }
}

TEST(FilterTest, TimesAsOperatorsWriteThem) {
  // Parts left out count as zero, so a bare date means its midnight. 2024 and 2000 are both leap
  // years, the second by the rule for centuries divisible by 400.
  const std::pair<std::u16string, std::u16string> good[] = {
      {u"2026-12-13", u"2026/12/13,00:00:00.000"},
      {u"2026/12/13 14:05", u"2026/12/13,14:05:00.000"},
      {u"2026-12-13T14:05:09", u"2026/12/13,14:05:09.000"},
      {u"2026/12/13,14:05:09.042", u"2026/12/13,14:05:09.042"},
      {u"2024-02-29", u"2024/02/29,00:00:00.000"},
      {u"2000-02-29 23:59:59.999", u"2000/02/29,23:59:59.999"},
  };
  for (const auto& [text, time] : good) {
    std::optional<OperatorTime> parsed = ParseOperatorTime(text);
    // Ends the test when parsing fails, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << Narrow(text);
    EXPECT_EQ(parsed->timestamp, time) << Narrow(text);
  }
  // Each entry breaks one rule: a field out of range, a day its month lacks (1900 was no leap
  // year), an hour without minutes, a fraction not of three digits, a capital in "Today", or a
  // relative time that lacks its number or unit or has the wrong sign.
  for (std::u16string_view bad :
       {u"2026-13-01", u"2026-12-13 24:00", u"26-12-13", u"2026-12-13 14", u"2026-12-13x", u"2026-12-13 14:05:09.1",
        u"2026-02-30", u"2025-02-29", u"1900-02-29", u"2026-04-31", u"2026-12-00", u"2026-12-13 23:59:60", u"Today",
        u"-1", u"-h", u"-1x", u"--1h", u"-1.5h", u"+1h", u""}) {
    EXPECT_FALSE(ParseOperatorTime(bad)) << Narrow(bad);
  }
  // The sign is dropped, so an operator may type the exit code -2001 or the record's number 2001
  // and select the same records. Leading zeros are decimal padding, as in "0101", not a sign of
  // octal.
  EXPECT_EQ(ParseCode(u"-2001"), 2001);
  EXPECT_EQ(ParseCode(u"0101"), 101);
  EXPECT_FALSE(ParseCode(u"12a"));
  // Across midnight, a month end and a leap day.
  EXPECT_EQ(TimestampMillis(u"2024/03/01,00:00:00.001") - TimestampMillis(u"2024/02/28,23:59:59.999"),
            86400000 + 2);
}

// today, yesterday and times before now, in the reader's local time (New
// York): "now" is 2026-03-08 16:30:00.250 UTC, 12:30 local on the day
// summer time began (at 02:00, clocks forward to 03:00). The instants are
// shown in UTC. Native only: a process under wine takes the host's zone,
// not the TZ of the test's environment (the code is the same on both).
#if !defined(_WIN32)
TEST(FilterTest, TimesRelativeToNowInLocalTime) {
  const platform::Now now{1772987400, 250};
  // Guards the whole test: the expected values hold only if the process runs in New York time,
  // where 16:30 UTC is 12:30 on this day. Under another zone it stops here instead of failing in
  // every case.
  ASSERT_EQ(TimestampOf(platform::LocalCalendar(now.seconds), now.millis), u"2026/03/08,12:30:00.250");
  // Relative times count elapsed time, not clock readings: -12h from 16:30 UTC is 04:30 UTC, which
  // is 23:30 local on the day before, because the clocks skipped an hour. "today" and "yesterday"
  // mean local midnight, 05:00 UTC on both days. With an offset given, the local zone plays no
  // part, and fractions are cut to milliseconds, .123456789 to .123.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"today", u"2026/03/08,05:00:00.000"},      // local midnight, still -05:00
      {u"yesterday", u"2026/03/07,05:00:00.000"},
      {u"-30m", u"2026/03/08,16:00:00.250"},
      {u"-1h", u"2026/03/08,15:30:00.250"},
      {u"-12h", u"2026/03/08,04:30:00.250"},       // eleven hours of clock, twelve of time
      {u"-1d", u"2026/03/07,16:30:00.250"},        // 24 hours before: 11:30 local before the change
      {u"2026-03-08 12:30", u"2026/03/08,16:30:00.000"},      // local, -04:00 by then
      {u"2026-03-08 01:30", u"2026/03/08,06:30:00.000"},      // local, -05:00 still
      {u"2026-03-08T12:30:00Z", u"2026/03/08,12:30:00.000"},  // RFC 3339 with Z
      {u"2026-03-08T12:30:00.5+09:00", u"2026/03/08,03:30:00.500"},
      {u"2026-03-08T12:30:00.123456789-00:30", u"2026/03/08,13:00:00.123"},
      // As the tool shows times (text and RFC 3339 output).
      {u"2026/03/08 12:30:00.250 +05:30", u"2026/03/08,07:00:00.250"},
      {u"2026-03-08T12:30:00.250-04:00", u"2026/03/08,16:30:00.250"},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<OperatorTime> time = ParseOperatorTime(text);
    ASSERT_TRUE(time) << Narrow(text);
    EXPECT_EQ(UtcTimestampOf(ResolveOperatorTime(*time, now)), expected) << Narrow(text);
  }
  // A fraction of one digit is accepted only together with an offset. The others fail on an offset
  // with a single hour digit, an offset of 24 hours, text after the offset, or a zone on a date
  // that has no time.
  for (std::u16string_view bad : {u"2026-03-08T12:30:00.5", u"2026-03-08T12:30:00+9:00", u"2026-03-08T12:30:00+24:00",
                                  u"2026-03-08T12:30:00 Zulu", u"2026-03-08T12:30:00+09:00x", u"2026-03-08Z"}) {
    EXPECT_FALSE(ParseOperatorTime(bad)) << Narrow(bad);
  }
}
#endif

// --since takes a record of its very time, --until does not (the window is
// half open, so that "--since D --until E" and "--since E" share no record).
TEST(FilterTest, TimeWindowBoundaries) {
  RecordFilter filter;
  // The first bound belongs to the window and the second does not: 14:00:00.000 is inside,
  // 15:00:00.000 is outside, and 14:59:59.999 is the last millisecond taken.
  filter.since = TimestampMillis(u"2026/12/13,14:00:00.000");
  filter.until = TimestampMillis(u"2026/12/13,15:00:00.000");
  const std::pair<std::u16string, bool> cases[] = {
      {u"2026/12/13,13:59:59.999", false},
      {u"2026/12/13,14:00:00.000", true},
      {u"2026/12/13,14:00:00.001", true},
      {u"2026/12/13,14:59:59.999", true},
      {u"2026/12/13,15:00:00.000", false},
      {u"2026/12/13,15:00:00.001", false},
  };
  for (const auto& [time, inside] : cases) EXPECT_EQ(InTimeWindow(filter, TimestampMillis(time)), inside) << Narrow(time);
  // A filter without bounds lets any time through.
  RecordFilter open;
  EXPECT_TRUE(InTimeWindow(open, TimestampMillis(u"2026/12/13,15:00:00.000")));
  // A line before any record has no time: before every bound.
  EXPECT_FALSE(InTimeWindow(filter, Stamp::kUnknown));
}

// A line that is no record belongs to a selection when the fields it still
// holds say so, not when they say otherwise, and is unknown when the field a
// selection asks about is cut off.
TEST(FilterTest, BrokenLinesAgainstASelection) {
  // The job field has no comma after it, so "J" may be all of the identifier or the start of J1 or
  // J2; neither can be affirmed or ruled out.
  const std::u16string cutInJob = u"2026/12/13,14:24:00.000,J";
  // The comma after J1 shows that the identifier is complete, so a question about the job has an
  // answer, while the class and the code are cut off.
  const std::u16string cutInCode = u"2026/12/13,14:24:00.000,J1,Informa";
  // Class, program and number are whole here and the command line is cut. A text that is found in
  // what remains settles the matter, but one that is missing might have stood in the lost part.
  const std::u16string cutInLine = u"2026/12/13,14:24:00.000,J1,Information:DV-00-01-0101,,,,,,-LidJ1 /fo";
  const std::u16string garbage = u"no record at all";
  // One row gives a selection and its verdict on each of the four lines above. The selection is a
  // plain function pointer, so the lambdas must capture nothing.
  struct Case {
    std::string name;
    void (*select)(RecordFilter&);
    Attribution cutInJob, cutInCode, cutInLine, garbage;
  };
  using A = Attribution;
  // An empty selection takes even the garbage. "/fo" stands in the cut command line and is
  // Selected, whereas "/form" could have continued past the cut and is Unknown, not NotSelected. A
  // named module rejects a line only when its program can be read, so the lines without a readable
  // code pass.
  const Case cases[] = {
      {"nothing", [](RecordFilter&) {}, A::Selected, A::Selected, A::Selected, A::Selected},
      {"job J1", [](RecordFilter& f) { f.jobId = u"J1"; }, A::Unknown, A::Selected, A::Selected, A::Unknown},
      {"job J2", [](RecordFilter& f) { f.jobId = u"J2"; }, A::Unknown, A::NotSelected, A::NotSelected, A::Unknown},
      {"code 101", [](RecordFilter& f) { f.number = 101; }, A::Unknown, A::Unknown, A::Selected, A::Unknown},
      {"code 102", [](RecordFilter& f) { f.number = 102; }, A::Unknown, A::Unknown, A::NotSelected, A::Unknown},
      {"class Error", [](RecordFilter& f) { f.classes = ClassBit(runtimelog::RecordClass::Error); }, A::Unknown,
       A::Unknown, A::NotSelected, A::Unknown},
      {"class Error or Information", [](RecordFilter& f) {
         f.classes = ClassBit(runtimelog::RecordClass::Error) | ClassBit(runtimelog::RecordClass::Information);
       }, A::Unknown, A::Unknown, A::Selected, A::Unknown},
      {"text /FO, letter case ignored", [](RecordFilter& f) {
         f.text = u"/FO";
         f.ignoreCase = true;
       }, A::Unknown, A::Unknown, A::Selected, A::Unknown},
      {"program TR", [](RecordFilter& f) { f.programCodes = {u"TR"}; }, A::Unknown, A::Unknown, A::NotSelected,
       A::Unknown},
      {"text /fo", [](RecordFilter& f) { f.text = u"/fo"; }, A::Unknown, A::Unknown, A::Selected, A::Unknown},
      {"text /form", [](RecordFilter& f) { f.text = u"/form"; }, A::Unknown, A::Unknown, A::Unknown, A::Unknown},
      // The module named decides only where the program is known.
      {"module TR", [](RecordFilter& f) { f.moduleCodes = {u"TR"}; }, A::Selected, A::Selected, A::NotSelected,
       A::Selected},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty filter, so that no selection carries over into the next.
    RecordFilter filter;
    c.select(filter);
    EXPECT_EQ(AttributeLine(filter, cutInJob), c.cutInJob) << c.name;
    EXPECT_EQ(AttributeLine(filter, cutInCode), c.cutInCode) << c.name;
    EXPECT_EQ(AttributeLine(filter, cutInLine), c.cutInLine) << c.name;
    EXPECT_EQ(AttributeLine(filter, garbage), c.garbage) << c.name;
  }
}

// ---------------------------------------------------------------- zones

int64_t Utc(std::u16string_view timestamp) { return TimestampMillis(timestamp) / 1000; }

// The tz database's file and the POSIX rule of its footer tell the same
// offsets; a local time of the hour repeated in autumn has two instants, one
// of the hour skipped in spring none (it is taken with the offset before).
TEST(ZoneTest, OffsetsAndLocalTimesOfTheDatabaseAndOfRules) {
  std::u16string error;
  std::optional<Zone> newYork = LoadZone(u"America/New_York", error);
  ASSERT_TRUE(newYork) << Narrow(error);
  // A zone made of a rule alone, with no database behind it. Clearing system keeps the process's
  // own zone out of the answer.
  Zone rule;
  rule.system = false;
  // In a POSIX rule the number counts hours west of UTC, so EST5 is -05:00. M3.2.0 is the second
  // Sunday of March and M11.1.0 the first of November, both at the default hour 02:00.
  rule.rule = ParseZoneRule("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(rule.rule);
  Zone sydney;
  sydney.system = false;
  // East of UTC the number is negative, and "/3" moves the change back to standard time to 03:00.
  // Summer runs from October to April here, so the start of the period comes later in the year
  // than its end.
  sydney.rule = ParseZoneRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(sydney.rule);
  // The same expectations for both forms, so that the database and the rule cannot drift apart
  // unnoticed.
  for (const Zone* zone : {&*newYork, &rule}) {
    EXPECT_EQ(OffsetAt(*zone, Utc(u"2026/07/01,12:00:00.000")), -4 * 3600);
    EXPECT_EQ(OffsetAt(*zone, Utc(u"2026/12/01,12:00:00.000")), -5 * 3600);
    // Summer time ends at 02:00 local time with -04:00, which is 06:00 UTC; one second earlier the
    // old offset still holds.
    EXPECT_EQ(OffsetAt(*zone, Utc(u"2026/11/01,05:59:59.000")), -4 * 3600);
    EXPECT_EQ(OffsetAt(*zone, Utc(u"2026/11/01,06:00:00.000")), -5 * 3600);
    // 01:30 comes twice that night: with -04:00 it is 05:30 UTC, an hour later with -05:00 it is
    // 06:30 UTC.
    LocalInstants repeated = ResolveLocal(*zone, Utc(u"2026/11/01,01:30:00.000"));
    EXPECT_TRUE(repeated.Ambiguous());
    EXPECT_EQ(repeated.earlier, Utc(u"2026/11/01,05:30:00.000"));
    EXPECT_EQ(repeated.later, Utc(u"2026/11/01,06:30:00.000"));
    // The clocks went from 02:00 to 03:00, so 02:30 was never shown. Taken with the offset before
    // the change, -05:00, it gives 07:30 UTC, the very instant of 03:30 with -04:00 checked next;
    // the flag is what tells the two apart.
    LocalInstants skipped = ResolveLocal(*zone, Utc(u"2026/03/08,02:30:00.000"));
    EXPECT_TRUE(skipped.skipped);
    EXPECT_EQ(skipped.earlier, Utc(u"2026/03/08,07:30:00.000"));
    LocalInstants plain = ResolveLocal(*zone, Utc(u"2026/03/08,03:30:00.000"));
    EXPECT_FALSE(plain.Ambiguous() || plain.skipped);
    EXPECT_EQ(plain.earlier, Utc(u"2026/03/08,07:30:00.000"));
  }
  // The southern summer spans the new year.
  EXPECT_EQ(OffsetAt(sydney, Utc(u"2026/01/15,00:00:00.000")), 11 * 3600);
  EXPECT_EQ(OffsetAt(sydney, Utc(u"2026/07/01,00:00:00.000")), 10 * 3600);
  // The first Sunday of April 2026 is the 5th; 03:00 there with +11:00 is 16:00 UTC on the 4th, so
  // the offset drops exactly at that second.
  EXPECT_EQ(OffsetAt(sydney, Utc(u"2026/04/04,15:59:59.000")), 11 * 3600);
  EXPECT_EQ(OffsetAt(sydney, Utc(u"2026/04/04,16:00:00.000")), 10 * 3600);
  std::optional<Zone> utc = LoadZone(u"UTC", error);
  ASSERT_TRUE(utc);
  EXPECT_EQ(OffsetAt(*utc, Utc(u"2026/07/01,12:00:00.000")), 0);
  // A zone's name comes from the operator and is looked up among files, so absolute paths and
  // names that climb out with ".." must be refused as well as unknown ones, each with a message.
  for (std::u16string_view bad : {u"", u"../../etc/passwd", u"/etc/localtime", u"Nowhere/City", u"America/New York"}) {
    EXPECT_FALSE(LoadZone(bad, error)) << Narrow(bad);
    EXPECT_FALSE(error.empty());
  }
  for (std::string_view bad : {"", "TZif", "TZif2\0\0\0garbage", "EST5EDT"}) EXPECT_FALSE(ParseTzif(bad));
  // Refused in turn: empty text, a name that is too short, a name without an offset, month 13, a
  // start of summer time without its end, and text left over after a complete rule.
  for (std::string_view bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x"}) {
    EXPECT_FALSE(ParseZoneRule(bad)) << bad;
  }
}

// In a file written in time order, a repeated local time is its first
// occurrence until a record of the file lies after that; a job's closing
// record in another file is read so that the job does not end before it starts.
TEST(ZoneTest, RepeatedTimesFollowTheFileAndTheJob) {
  std::u16string error;
  std::optional<Zone> zone = LoadZone(u"America/New_York", error);
  ASSERT_TRUE(zone);
  // One resolver for the whole sequence: whether a repeated time is the first or the second
  // occurrence depends on the times it has seen before.
  TimeResolver resolver;
  resolver.zone = &*zone;
  std::vector<std::u16string> shown;
  // 01:59:59.985 lies 5 ms behind the record before it and stays in the first pass, as writers can
  // finish slightly out of order. 01:10 lies some 50 minutes back, which a file in time order
  // explains only by the second pass, so from there on -05:00 holds.
  for (std::u16string_view time : {u"2026/11/01,00:59:00.000", u"2026/11/01,01:30:00.000", u"2026/11/01,01:59:59.990",
                                   u"2026/11/01,01:59:59.985", u"2026/11/01,01:10:00.000", u"2026/11/01,01:40:00.000",
                                   u"2026/11/01,02:00:00.000"}) {
    Stamp stamp = ResolveRecordTime(resolver, time);
    // Stamps carry offsets in seconds and OffsetText takes minutes, hence the division.
    shown.push_back(UtcTimestampOf(stamp.millis) + u" " + OffsetText(stamp.offset / 60));
  }
  EXPECT_EQ(shown, (std::vector<std::u16string>{
                       u"2026/11/01,04:59:00.000 -04:00", u"2026/11/01,05:30:00.000 -04:00",
                       u"2026/11/01,05:59:59.990 -04:00", u"2026/11/01,05:59:59.985 -04:00",  // writers a moment apart
                       u"2026/11/01,06:10:00.000 -05:00", u"2026/11/01,06:40:00.000 -05:00",
                       u"2026/11/01,07:00:00.000 -05:00"}));
  // Of the seven times, 00:59 and 02:00 occur once that night; the other five could each be read
  // two ways.
  EXPECT_EQ(resolver.ambiguous, 5u);

  // Started at 01:50 (the first time round) in its per-job file, ended at
  // 01:10 in the log (the second time round).
  JobTracker tracker;
  std::vector<Job> done;
  // Each file needs a resolver of its own. A shared one would see 01:10 after 01:50 and settle on
  // the second pass by itself, and the tracker's correction would go untested.
  TimeResolver parked, log;
  parked.zone = log.zone = &*zone;
  for (auto [time, number, resolverOf] : {std::tuple{u"2026/11/01,01:50:00.000", 101, &parked},
                                          std::tuple{u"2026/11/01,01:10:00.000", 2500, &log}}) {
    std::u16string line = Record(time, u"F1", number);
    line.resize(line.size() - 2);
    std::optional<runtimelog::ParsedRecord> record = runtimelog::ParseRecordLine(line);
    ASSERT_TRUE(record);
    FeedRecord(tracker, *record, ResolveRecordTime(*resolverOf, record->timestamp), 0, done);
  }
  ASSERT_EQ(done.size(), 1u);
  // The start is 05:50 UTC. Read as the first occurrence, the end would be 05:10 UTC, before the
  // start; read as the second it is 06:10 UTC, 20 minutes after it.
  EXPECT_EQ(JobDurationMillis(done[0]), 20 * 60 * 1000);
  EXPECT_EQ(done[0].closing->instant.offset, -5 * 3600);
  // Counts the closing records whose time the tracker took anew to keep a job from ending before
  // it began.
  EXPECT_EQ(tracker.reread, 1u);
}

// Files of writers in two zones are merged by instant: 09:00 in Tokyo came
// before 20:30 of the evening before in New York.
TEST(ZoneTest, FilesOfTwoZonesMergeByInstant) {
  TempDir dir;
  std::u16string error;
  // Sources refer to these zones by index: tokyo.log uses 1 and ny.log uses 2. Index 0 is the
  // reader's zone, which neither file uses.
  std::vector<Zone> zones{ReaderZone(), *LoadZone(u"Asia/Tokyo", error), *LoadZone(u"America/New_York", error)};
  testing_support::WriteBytes(dir.path() / "tokyo.log",
                              testing_support::Utf16LeWithBom(Record(u"2026/12/14,09:00:00.000", u"T1", 101) +
                                                              Record(u"2026/12/14,10:00:00.000", u"T2", 101)));
  testing_support::WriteBytes(dir.path() / "ny.log",
                              testing_support::Utf16LeWithBom(Record(u"2026/12/13,19:30:00.000", u"N1", 101) +
                                                              Record(u"2026/12/13,20:30:00.000", u"N2", 101)));
  std::vector<LogSource> sources{{dir.CorePath("tokyo.log"), u"tokyo.log", SourceKind::Other, {}, 1, {}},
                                 {dir.CorePath("ny.log"), u"ny.log", SourceKind::Other, {}, 2, {}}};
  LineMerge merge;
  StartMerge(merge, sources, zones);
  std::vector<std::string> order;
  size_t source = 0;
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    // The stamp of the line just handed out stands in merge.stamps at its source's index; it is
    // shown in UTC so that the order can be checked at a glance.
    order.push_back(Narrow(reader->line.record.jobId) + " " + Narrow(UtcTimestampOf(merge.stamps[source].millis)));
  }
  // In UTC, Tokyo's 09:00 and 10:00 are 00:00 and 01:00, New York's 19:30 and 20:30 are 00:30 and
  // 01:30, so the files alternate. Merged by the written text, both New York records would come
  // first, as their date is a day earlier.
  EXPECT_EQ(order, (std::vector<std::string>{"T1 2026/12/14,00:00:00.000", "N1 2026/12/14,00:30:00.000",
                                             "T2 2026/12/14,01:00:00.000", "N2 2026/12/14,01:30:00.000"}));
}

// --grep with -i, --regex (with -i too), repeated --class and -p.
TEST(FilterTest, TextPatternAndClasses) {
  RecordFilter filter;
  filter.pattern = u"^-Lid[A-Z]+[0-9]+ /form$";
  // A pattern has to be compiled before TextPasses uses it, and compiled again after ignoreCase
  // changes, as is done below.
  ASSERT_TRUE(CompilePattern(filter));
  EXPECT_TRUE(TextPasses(filter, u"-LidAB12 /form"));
  EXPECT_FALSE(TextPasses(filter, u"-LidAB12 /FORM"));
  filter.ignoreCase = true;
  ASSERT_TRUE(CompilePattern(filter));
  EXPECT_TRUE(TextPasses(filter, u"-lidab12 /FORM"));
  RecordFilter bad;
  bad.pattern = u"([";
  // A pattern with an open group and bracket is reported by the return value, not by an exception
  // the caller would have to catch.
  EXPECT_FALSE(CompilePattern(bad));
  RecordFilter text;
  // Letter case is ignored beyond ASCII too: U+FF21 matches its small form U+FF41. Without that
  // letter the text does not match, so it is compared and not skipped.
  text.text = u"Form\xFF21";  // a full-width A
  EXPECT_FALSE(TextPasses(text, u"x fORM\xFF41 y"));
  text.ignoreCase = true;
  EXPECT_TRUE(TextPasses(text, u"x fORM\xFF41 y"));
  EXPECT_FALSE(TextPasses(text, u"x fORM y"));
  using runtimelog::RecordClass;
  // Gives the bits of a class and of those more severe, so Warning brings in Error and OtherError
  // but not Information; OtherError is the top and brings in nothing else.
  EXPECT_EQ(ClassAndWorse(RecordClass::Warning),
            ClassBit(RecordClass::Warning) | ClassBit(RecordClass::Error) | ClassBit(RecordClass::OtherError));
  EXPECT_EQ(ClassAndWorse(RecordClass::OtherError), ClassBit(RecordClass::OtherError));
}

TEST(SourcesTest, PerJobFileNames) {
  // A per-job file has a bare name of ASCII letters and digits. The dot or the underscore keeps
  // logs, lock files and LogWriteError files apart from it, and the length may reach 128
  // characters but not 129.
  for (std::u16string_view name : {u"A17", u"12345", u"NIGHTLY", u"x"}) EXPECT_TRUE(IsPerJobName(name)) << Narrow(name);
  for (std::u16string_view name :
       {u"", u"dovra.log", u"LogWriteError_A1.log", u"rotation.lock", u"a_b", u"\x00e9t\x00e9"}) {
    EXPECT_FALSE(IsPerJobName(name)) << Narrow(name);
  }
  EXPECT_TRUE(IsPerJobName(std::u16string(128, u'a')));
  EXPECT_FALSE(IsPerJobName(std::u16string(129, u'a')));
}

// --dir reads what starts as a runtime log does and says what it skips.
TEST(SourcesTest, FolderSourcesSayWhatTheySkip) {
  TempDir dir;
  testing_support::WriteBytes(dir.path() / "a.log", testing_support::Utf16LeWithBom(Record(Time(1), u"A", 101)));
  // Looks like a log when read as UTF-8 but lacks the UTF-16LE mark, so it is skipped with a note.
  // The empty rotation.lock below is passed over without one.
  testing_support::WriteBytes(dir.path() / "utf8.log", "2026/12/13,14:24:01.000,A,...\r\n");
  testing_support::WriteBytes(dir.path() / "rotation.lock", "");
  SourceSearch search;
  AddFolderSources(search, dir.CorePath());
  ASSERT_EQ(search.sources.size(), 1u);
  EXPECT_EQ(search.sources[0].label, u"a.log");
  EXPECT_EQ(search.notes, std::vector<std::u16string>{u"skipped " + platform::DisplayPath(dir.CorePath("utf8.log")) +
                                                      u": not a runtime log (it does not start with the UTF-16LE "
                                                      u"byte-order mark)"});
  EXPECT_FALSE(search.unreadable);
  SourceSearch missing;
  // A folder that is not there counts as unreadable and leaves a note, whereas a single file that
  // is no log, as above, does not set the flag.
  AddFolderSources(missing, dir.CorePath("none"));
  EXPECT_TRUE(missing.sources.empty());
  EXPECT_TRUE(missing.unreadable);
  EXPECT_EQ(missing.notes.size(), 1u);
}

// Noon UTC of a date, in milliseconds since 1970.
int64_t NoonMillis(int32_t year, int32_t month, int32_t day) {
  // Days since 1970 times the milliseconds of a day, plus 12 hours.
  return DaysFromCivil(year, month, day) * 86400000 + 43200000;
}

// A folder's safety as the platform tells it: a plain folder of root's.
FolderSafety SafeFolder() {
  // Marks the facts as known and gives a mode in which the owner alone may write. No links are
  // set, so the cases below add one reason for a warning at a time.
  FolderSafety safety;
  safety.known = true;
  safety.mode = 0755;
  safety.ownerName = u"root";
  safety.groupName = u"root";
  return safety;
}

// A local folder that exists and may be written.
FolderFacts WritableFolder(std::u16string path) {
  // The path is copied here and moved only at the end into safetyPath; moving it earlier would
  // leave the folder without its name. safetyPath names the folder the mode was read from, which
  // is the parent when the folder itself is missing.
  FolderFacts folder;
  folder.path = path;
  folder.exists = folder.parentExists = true;
  folder.access = platform::WriteAccess::Allowed;
  folder.kind = platform::FileSystemKind::Local;
  folder.safety = SafeFolder();
  folder.safetyPath = std::move(path);
  return folder;
}

ModuleFacts LocalModule(size_t module, std::u16string base) {
  ModuleFacts facts;
  // The index decides which launcher the warnings name: 0 is Dovra, 3 is Kelvo.
  facts.module = module;
  facts.log.logPath = u"L\\" + base + u".log";
  facts.log.outputDir = u"L";
  facts.log.rotateDir = u"L";
  facts.log.moduleActive = 1;
  facts.output = WritableFolder(u"L");
  // Output and rotate folder are the same folder L by default, as in the log's settings above. A
  // case about the rotate folder alone therefore has to rename it in both places.
  facts.rotate = facts.output;
  return facts;
}

// A module whose rotation is on, its log of the given size written on
// 2026/12/14 with its first record of the given date.
void RotatingLog(CheckFacts& facts, int64_t bytes, int64_t firstRecordMillis) {
  // Works on the first module, which must exist. It turns rotation on but picks no rule: the
  // caller sets the size or the date rule afterwards, and a caller that wants rotation off must
  // say so after this call too.
  ModuleFacts& module = facts.modules[0];
  module.log.rotateActive = 1;
  module.logExists = true;
  module.logAccess = platform::WriteAccess::Allowed;
  module.logBytes = bytes;
  module.logWriteMillis = NoonMillis(2026, 12, 14);
  module.firstRecordMillis = firstRecordMillis;
}

// Each warning from the facts that call for it, and none from a sound
// installation.
TEST(CheckWarningsTest, EachWarningFromItsFacts) {
  // Returns new facts of a sound installation at each call, so a case can change its copy freely.
  // builds, libraryExists and modules describe the same modules and have to grow together.
  auto base = [] {
    CheckFacts facts;
    facts.variable = u"I;D;L";
    facts.fields = {u"I", u"D", u"L", u"", u""};
    facts.installDir = u"I";
    facts.settingsFile = u"S";
    facts.settingsFileExists = true;
    facts.privateDir = u"P";
    facts.privateFolder = WritableFolder(u"P");
    facts.user.name = u"sched";
    facts.user.uid = 1001;
    facts.builds = {0};
    facts.libraryExists = {true};
    facts.setup.readable = true;
    facts.setup.byteOrderMark = true;
    facts.modules = {LocalModule(0, u"dovra")};
    return facts;
  };
  // The ground for the cases below: if the unchanged facts already gave a warning, each case would
  // count it as well.
  ASSERT_EQ(Warnings(base()), std::vector<std::u16string>{});
  CheckFacts longest = base();
  longest.libraryPathLimit = 259;
  // The module library's path adds 11 characters to the installation directory: 248 + 11 = 259
  // still fits the limit, while the case below uses 249 and reaches 260. The directory stands in
  // two places, the variable's field and installDir, and both must agree.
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
      {"settings missing", [](CheckFacts& f) { f.settingsFileExists = false; },
       u"settings file S is missing: every setting takes its default"},
      {"library path too long",
       [](CheckFacts& f) { f.libraryPathLimit = 259, f.installDir = f.fields[0] = std::u16string(249, u'i'); },
       u"VDovra: the module library path has 260 characters, more than the 259 Windows loads a library by: the "
       u"launcher exits -2001 (keep the installation directory at 248 characters or fewer): iii"},
      {"setup missing", [](CheckFacts& f) { f.setup.readable = false; }, u"setup file  cannot be read"},
      {"utf-8 setup", [](CheckFacts& f) { f.setup.looksNarrow = true; }, u"setup file  is not UTF-16LE"},
      {"no mark", [](CheckFacts& f) { f.setup.byteOrderMark = false; }, u"setup file  does not start"},
      {"too long",
       [](CheckFacts& f) {
         // The last two numbers are the greatest length allowed, 2, and the line that replaces
         // this one, 0 for none. "150" has three characters, so the whole line is ignored and not
         // cut to "15".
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
      {"private folder not writable", [](CheckFacts& f) { f.privateFolder.access = platform::WriteAccess::Denied; },
       u"private folder P is not writable: a record that the output folder cannot take is lost"},
      {"private folder missing", [](CheckFacts& f) { f.privateFolder.exists = false; },
       u"private folder P is missing: a record that the output folder cannot take is lost"},
      {"folder cannot be made", [](CheckFacts& f) { f.modules[0].output.exists = f.modules[0].output.parentExists = false; },
       u"output folder L of Dovra (VDovra) is missing and cannot be created"},
      {"parent not writable",
       [](CheckFacts& f) { f.modules[0].output.exists = false, f.modules[0].output.access = platform::WriteAccess::Denied; },
       u"output folder L of Dovra (VDovra) is missing and cannot be created (its parent may not be written)"},
      {"not writable", [](CheckFacts& f) { f.modules[0].output.access = platform::WriteAccess::Denied; },
       u"output folder L of Dovra (VDovra) is not writable"},
      {"log not writable",
       [](CheckFacts& f) { f.modules[0].logExists = true, f.modules[0].logAccess = platform::WriteAccess::Denied; },
       u"log " + platform::DisplayPath(u"L\\dovra.log") + u" of Dovra (VDovra) is not writable"},
      {"network", [](CheckFacts& f) { f.modules[0].output.kind = platform::FileSystemKind::Network; },
       u"output folder L of Dovra (VDovra) is on a network file system"},
      {"threshold 0",
       [](CheckFacts& f) { f.modules[0].log.rotateActive = f.modules[0].log.sizeRule = 1, f.modules[0].log.sizeThresholdMiB = 0; },
       u"Dovra (VDovra): the size rule is on with a threshold of 0 MiB"},
      {"prune strangers",
       [](CheckFacts& f) {
         // Pruning goes by the form of a name, so a file the present setup would not produce can
         // be caught by it. The warning names such files before they are deleted.
         f.modules[0].log.rotateActive = 1, f.modules[0].log.keepCountText = u"3";
         f.modules[0].pruneStrangers = {u"dovra_old.log"};
       },
       u"Dovra (VDovra): pruning in L also deletes dovra_old.log, which the rotation as set up now would not name so"},
      {"another module's log under a rotated name",
       [](CheckFacts& f) {
         // The log is called lv.log here so that the other module's lv_old.log looks like one of
         // its rotated names.
         f.modules[0] = LocalModule(0, u"lv");
         f.modules[0].log.rotateActive = 1, f.modules[0].log.keepCountText = u"3";
         // A second module needs an entry in all three lists; 3 is its index and decides the name
         // Kelvo in the warning.
         f.builds.push_back(3), f.libraryExists.push_back(true), f.modules.push_back(LocalModule(3, u"lv_old"));
       },
       u"Dovra (VDovra): the log of Kelvo (VNimboKV) (lv_old.log) in L has a name that a rotation of lv.log could "
       u"give: these launchers never prune it"},
      {"short wait", [](CheckFacts& f) { f.modules[0].log.rotateActive = 1, f.modules[0].log.retryCount = 4; },
       u"Dovra (VDovra): a record writer waits at most 40 ms for a rotation (retry count 4)"},
      {"output folder that is a file", [](CheckFacts& f) { f.modules[0].output.exists = false, f.modules[0].output.notFolder = true; },
       u"output folder L of Dovra (VDovra) is a file, not a folder: records go to LogWriteError files (exit code -1283)"},
      {"private folder that is a file", [](CheckFacts& f) { f.privateFolder.exists = false, f.privateFolder.notFolder = true; },
       u"private folder P is a file, not a folder: a record that the output folder cannot take is lost"},
      {"rotate folder that is a file",
       [](CheckFacts& f) {
         // The folder gets a name of its own, R, in the settings and in the facts, so that the
         // trouble concerns the rotate folder and the output folder L stays sound.
         f.modules[0].log.rotateActive = 1, f.modules[0].log.rotateDir = f.modules[0].rotate.path = u"R";
         f.modules[0].rotate.exists = false, f.modules[0].rotate.notFolder = true;
       },
       u"rotate folder R of Dovra (VDovra) is a file, not a folder: a log that falls due is never moved there, and "
       u"grows without bound"},
      {"rotate folder not writable",
       [](CheckFacts& f) {
         f.modules[0].log.rotateActive = 1, f.modules[0].log.rotateDir = f.modules[0].rotate.path = u"R";
         f.modules[0].rotate.access = platform::WriteAccess::Denied;
       },
       u"rotate folder R of Dovra (VDovra) is not writable: a log that falls due is never moved there"},
      {"rotate folder that cannot be made",
       [](CheckFacts& f) {
         f.modules[0].log.rotateActive = 1, f.modules[0].log.rotateDir = f.modules[0].rotate.path = u"R";
         f.modules[0].rotate.exists = f.modules[0].rotate.parentExists = false;
       },
       u"rotate folder R of Dovra (VDovra) is missing and cannot be created (its parent is missing): a log that"},
      {"rotate folder (the output folder) of a module whose records are off",
       [](CheckFacts& f) {
         // With the module's records off, the unwritable output folder gives no warning, but a
         // rotation that is on still needs the same folder as its target. Hence one warning,
         // worded for the rotate folder.
         f.modules[0].log.rotateActive = 1, f.modules[0].log.moduleActive = 0;
         f.modules[0].output.access = f.modules[0].rotate.access = platform::WriteAccess::Denied;
       },
       u"rotate folder L of Dovra (VDovra) is not writable"},
      {"log twice its rotation size and a byte",
       [](CheckFacts& f) {
         // 20971521 bytes, one more than twice the threshold of 10 MiB. Exactly twice is among the
         // quiet cases below, so the bound is strict; the amounts shown are rounded down, hence
         // 20.0 and 10.0.
         RotatingLog(f, 2 * 10485760 + 1, NoonMillis(2026, 12, 14));
         f.modules[0].log.sizeRule = 1, f.modules[0].log.sizeThresholdMiB = 10;
       },
       u"log " + platform::DisplayPath(u"L\\dovra.log") + u" of Dovra (VDovra) is 20.0 MiB, 10.0 MiB past its rotation "
       u"size of 10 MiB: every run finds it due, and its rotation keeps failing"},
      {"log two days past its date",
       [](CheckFacts& f) {
         // A log begun on the 12th falls due on the 13th and was still written on the 14th: 1 day
         // past. Type 2 is the rule by day, 1 by month and 0 by year.
         RotatingLog(f, 100, NoonMillis(2026, 12, 12));
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 2;
       },
       u"log " + platform::DisplayPath(u"L\\dovra.log") + u" of Dovra (VDovra) holds records from 2026/12/12 to 2026/12/14 "
       u"(UTC dates of its first record and its last write): 1 day past the date its rotation by day fell due, and "
       u"runs wrote to it without rotating it"},
      {"log months past its date",
       [](CheckFacts& f) {
         // Begun in November 2025, due in December 2025, written in December 2026: 12 months past.
         // Whole calendar months count, not days.
         RotatingLog(f, 100, NoonMillis(2025, 11, 30));
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 1;
       },
       u"log " + platform::DisplayPath(u"L\\dovra.log") + u" of Dovra (VDovra) holds records from 2025/11/30 to 2026/12/14 "
       u"(UTC dates of its first record and its last write): 12 months past the date its rotation by month fell due"},
      {"log years past its date",
       [](CheckFacts& f) {
         // Begun on the last day of 2024, due in 2025, written in 2026: 1 year past, though the
         // log is less than two years old.
         RotatingLog(f, 100, NoonMillis(2024, 12, 31));
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 0;
       },
       u"log " + platform::DisplayPath(u"L\\dovra.log") + u" of Dovra (VDovra) holds records from 2024/12/31 to 2026/12/14 "
       u"(UTC dates of its first record and its last write): 1 year past the date its rotation by year fell due"},
      {"output folder every user may write",
       [](CheckFacts& f) { f.modules[0].output.safety.mode = 0777, f.modules[0].rotate.safety.mode = 0777; },
       u"output folder L of Dovra (VDovra) is writable by every user (mode 0777, owner root) without the sticky bit: "
       u"any of them can remove, rename or replace the launchers' files there"},
      {"rotate folder a group may write",
       [](CheckFacts& f) {
         f.modules[0].log.rotateActive = 1, f.modules[0].log.rotateDir = f.modules[0].rotate.path = u"R";
         f.modules[0].rotate.safetyPath = u"R";
         // Group 50 is what makes this a warning: the same mode with the default group, root's, is
         // among the quiet cases.
         f.modules[0].rotate.safety.mode = 0775, f.modules[0].rotate.safety.group = 50;
         f.modules[0].rotate.safety.groupName = u"staff";
       },
       u"rotate folder R of Dovra (VDovra) is writable by the members of group staff (mode 0775, owner root) without "
       u"the sticky bit"},
      {"missing output folder in a parent every user may write",
       [](CheckFacts& f) {
         // The folder is missing but its parent B exists, so a launcher could create it; the mode
         // is then that of B, and the warning has to name both.
         f.modules[0].output.exists = false, f.modules[0].output.safetyPath = u"B";
         f.modules[0].output.safety.mode = 0777;
       },
       u"output folder L of Dovra (VDovra) is missing, and its parent B, where a launcher creates it, is writable by "
       u"every user (mode 0777, owner root) without the sticky bit"},
      {"private folder every user may write", [](CheckFacts& f) { f.privateFolder.safety.mode = 0757; },
       u"private folder P is writable by every user (mode 0757, owner root) without the sticky bit"},
      {"a link of another user's",
       [](CheckFacts& f) { f.modules[0].output.safety.links = {{u"/srv/logs", 1002, u"bob"}}; },
       u"output folder L of Dovra (VDovra) is reached through the link /srv/logs, which belongs to another user (bob): "
       u"the launchers work wherever that link leads"},
      {"another installation's logs",
       [](CheckFacts& f) { f.modules[0].foreignLogs = {u"L\\NIGHTLY", u"L\\a.log"}; },
       u"Dovra (VDovra): records of these launchers in files that this installation's setup names no file: " +
           platform::DisplayPath(u"L\\NIGHTLY") + u", " + platform::DisplayPath(u"L\\a.log") +
           u" (another installation's logs, or logs of an earlier setup or of a run's -Lfn): installations must not "
           u"share an output or rotate folder"},
      {"many of another installation's logs",
       [](CheckFacts& f) { f.modules[0].foreignLogs = {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}; },
       u"Dovra (VDovra): records of these launchers in files that this installation's setup names no file: 1, 2, 3, "
       u"4, 5 and 2 more (another installation's logs"},
  };
  for (const Case& c : cases) {
    CheckFacts facts = base();
    c.change(facts);
    std::vector<std::u16string> warnings = Warnings(facts);
    // Exactly one warning: a cause that set off a second one, or none, would fail here with the
    // case's name.
    EXPECT_EQ(warnings.size(), 1u) << c.name << ": " << (warnings.empty() ? "" : Narrow(warnings[0]));
    // Also keeps the next line from indexing an empty vector.
    if (warnings.size() != 1) continue;  // every case tells its own
    // Compares only as much as the case spells out, so a case may leave off the tail of a long
    // warning.
    EXPECT_EQ(warnings[0].substr(0, c.warning.size()), c.warning) << c.name << ": " << Narrow(warnings[0]);
  }
  // What stays short of a warning.
  const Case quiet[] = {
      {"log twice its rotation size", [](CheckFacts& f) {
         RotatingLog(f, 2 * 10485760, NoonMillis(2026, 12, 14));
         f.modules[0].log.sizeRule = 1, f.modules[0].log.sizeThresholdMiB = 10;
       }, u""},
      {"log a day past its date (a run that found the lock taken)", [](CheckFacts& f) {
         // Begun on the 13th, due on the 14th and last written on the 14th: no full day has passed
         // since it fell due.
         RotatingLog(f, 100, NoonMillis(2026, 12, 13));
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 2;
       }, u""},
      {"log whose first record lies after its last write", [](CheckFacts& f) {
         // The first record is dated a year after the last write, as a wrong clock can cause; the
         // difference is negative and must not be taken for a delay.
         RotatingLog(f, 100, NoonMillis(2027, 12, 13));
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 0;
       }, u""},
      {"log past its date, rotation off", [](CheckFacts& f) {
         RotatingLog(f, 100, NoonMillis(2020, 1, 1));
         // Rotation is switched off after RotatingLog, which turned it on; in the other order the
         // case would test a log that does rotate.
         f.modules[0].log.dateRule = 1, f.modules[0].log.dateType = 2, f.modules[0].log.rotateActive = 0;
       }, u""},
      {"sticky folder every user may write", [](CheckFacts& f) { f.modules[0].output.safety.mode = 01777; }, u""},
      {"folder root's group may write", [](CheckFacts& f) { f.modules[0].output.safety.mode = 0775; }, u""},
      {"links of root's and of the user's", [](CheckFacts& f) {
         // Links of root (0) and of the user running the check (1001, as in base) are accepted.
         // The warning above comes from user 1002, who is neither.
         f.modules[0].output.safety.links = {{u"/a", 0, u"root"}, {u"/b", 1001, u"sched"}};
       }, u""},
      {"rotate folder every user may write, rotation off", [](CheckFacts& f) {
         // Anyone may write to R, but with rotation off no launcher moves a log there, so the
         // folder is not judged.
         f.modules[0].rotate.path = f.modules[0].rotate.safetyPath = u"R", f.modules[0].rotate.safety.mode = 0777;
       }, u""},
      {"safety not known (Windows)", [](CheckFacts& f) {
         // Resetting the facts clears known, and the mode set after it must then be ignored, since
         // it says nothing where the platform cannot tell.
         f.modules[0].output.safety = {}, f.modules[0].output.safety.mode = 0777;
       }, u""},
  };
  for (const Case& c : quiet) {
    CheckFacts facts = base();
    c.change(facts);
    std::vector<std::u16string> warnings = Warnings(facts);
    EXPECT_EQ(warnings.size(), 0u) << c.name << ": " << (warnings.empty() ? "" : Narrow(warnings[0]));
  }
}

// Sizes as check shows them: bytes below 1 MiB, then MiB rounded down to a
// tenth, so that a log the size rule does not yet find due never shows its
// threshold.
TEST(CheckTextTest, SizesRoundDown) {
  // 10485759 bytes are one short of 10 MiB and show as 9.9, not 10.0. 5.7 MiB is 5976883.2 bytes,
  // so 5976884 is the first whole number of bytes to show it. The largest entry is 2 to the power
  // 50 and checks that the arithmetic does not overflow.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {1048575, "1048575 bytes"},
      {1048576, "1.0 MiB"},     {5976884, "5.7 MiB"},     {10485759, "9.9 MiB"},
      {10485760, "10.0 MiB"},   {int64_t{1} << 50, "1073741824.0 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Narrow(SizeText(bytes)), text) << bytes;
}

// The first record of a file (after its byte-order mark): a record of one of
// the launchers' program codes, whatever follows it.
TEST(CheckTextTest, FirstRecordOfAFile) {
  auto bytes = [](std::u16string_view text) {
    std::string out;
    // Writes each unit with its low byte first, as UTF-16LE does, and adds no byte-order mark,
    // because FirstRecordOf is given what follows the mark.
    for (char16_t unit : text) out += static_cast<char>(unit & 0xFF), out += static_cast<char>(unit >> 8);
    return out;
  };
  const std::u16string record = u"2026/12/01,12:00:00.000,NIGHTLY,Information:DV-00-01-0101,,,,,,x";
  std::optional<FirstRecord> first = FirstRecordOf(bytes(record + u"\r\nrest"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Narrow(first->timestamp), "2026/12/01,12:00:00.000");
  EXPECT_EQ(Narrow(first->jobId), "NIGHTLY");
  // The probe reads a limited beginning of the file, so a long command line may be cut and its CR
  // LF not seen; the fields ahead of it are enough to recognise the record.
  EXPECT_TRUE(FirstRecordOf(bytes(record + std::u16string(3000, u'x'))).has_value()) << "a command line past the probe";
  EXPECT_FALSE(FirstRecordOf(bytes(u"2026/12/01,12:00:00.000,J,Information:QQ-00-01-0101,,,,,,x\r\n")))
      << "no program code of these launchers";
  // A record on the second line does not count: the file has to begin with one.
  EXPECT_FALSE(FirstRecordOf(bytes(u"# README\r\n" + record)));
  EXPECT_FALSE(FirstRecordOf(""));
  // Dropping one byte shifts the two halves of all units, so no field can be read, and the length
  // becomes odd.
  EXPECT_FALSE(FirstRecordOf(bytes(record).substr(1))) << "odd bytes";
}

}  // namespace
}  // namespace logtool
