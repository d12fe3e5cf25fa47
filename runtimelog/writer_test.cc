/*
 * Checks the record writer from the text of one record up to many processes appending to one log.
 * The format, wait and path tests call the pure helpers directly. The rest go through WriterTest,
 * which turns a Call into a RecordRequest, runs WriteLogRecord against a fresh temporary folder
 * and reads the files back. Each failure test blocks one step (probe, rotation lock, open, append
 * or fallback) and then checks three things together: the returned outcome, the file that took the
 * record and the number written in it. Tests that reach the private folder set the install
 * variable before the first write.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"
#include "runtimelog/testing/test_processes.h"
#include "tests/records.h"
#include "tests/testing.h"

namespace runtimelog {
namespace {

namespace fs = std::filesystem;
using testing_support::CountMarks;
using testing_support::LogRecord;
using testing_support::ReadLogLines;
using testing_support::ReadLogRecords;
using testing_support::StartsWithMark;
using testing_support::TempDir;

// Widens byte by byte, so it is right for ASCII text only; UTF-8 beyond that needs
// platform::Utf8ToUtf16.
std::u16string U16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(RecordFormatTest, TimestampAndFieldsInTheirPlaces) {
  platform::CalendarTime local{2021, 4, 5, 9, 7, 3};
  EXPECT_EQ(FormatTimestamp(local, 42), u"2021/04/05,09:07:03.042");
  EXPECT_EQ(FormatLogRecord(u"2021/04/05,09:07:03.042", u"A17", u"DV", 0, 101, u"-LidA17 x"),
            u"2021/04/05,09:07:03.042,A17,Information:DV-00-01-0101,,,,,,-LidA17 x\r\n");
  // 2001 is class 2, and its category is (2001 - 2000) / 100 = 0. An empty command line still
  // leaves all six commas in place.
  EXPECT_EQ(FormatLogRecord(u"t", u"J", u"KV", 7, 2001, u""), u"t,J,Error:KV-07-00-2001,,,,,,\r\n");
  // Padding sets a least width and cuts nothing: detail 123 keeps three digits. Classes above 2
  // also subtract 2000, so 12345 gives category 10345 / 100 = 103.
  EXPECT_EQ(FormatLogRecord(u"t", u"J", u"KV", 123, 12345, u"c"), u"t,J,OtherError:KV-123-103-12345,,,,,,c\r\n");
}

TEST(RecordFormatTest, WaitAfterFailedOpenDependsOnThirdCharacter) {
  struct Case {
    std::u16string jobId;
    uint32_t millis;
  };
  // Identifiers shorter than three characters share the fixed seed, hence the same 6 ms for the
  // empty one and "AB". The others are seeded by their third character, such as '7' in "A17". The
  // remainder by 9 plus 2 keeps each wait within 2 to 10 ms, and the exact values pin the random
  // generator as well.
  const Case cases[] = {
      {u"", 6}, {u"AB", 6}, {u"A17", 4}, {u"00007", 8}, {u"vlJobIdError", 3}, {u"xxC", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenRetryWaitMillis(c.jobId), c.millis) << platform::Utf16ToUtf8(c.jobId);
}

TEST(ComposeLogPathTest, BareNamePathAndLengthLimit) {
  std::u16string dir = u"D:\\out";
  EXPECT_EQ(ComposeLogPath(dir, u"kelvo.log", u"A17"), u"D:\\out\\kelvo.log");
  EXPECT_EQ(ComposeLogPath(dir, u"E:\\logs\\run.log", u"A17"), u"E:\\logs\\run.log");
  // A backslash anywhere makes the name a path that is used as given, even a relative one, so the
  // output folder is not put in front. Forward slashes do not count, which is why the next name is
  // joined whole.
  EXPECT_EQ(ComposeLogPath(dir, u"sub\\run.log", u"A17"), u"sub\\run.log");
  EXPECT_EQ(ComposeLogPath(dir, u"E:/logs/run.log", u"A17"), u"D:\\out\\E:/logs/run.log");

  // The folder has 6 characters, so 248 more plus the joining backslash give exactly 255, the
  // longest path accepted. One more character selects the LogNameError file.
  std::u16string exact(255 - dir.size() - 1, u'a');
  EXPECT_EQ(ComposeLogPath(dir, exact, u"A17").size(), 255u);
  EXPECT_EQ(ComposeLogPath(dir, exact + u"a", u"A17"), u"D:\\out\\LogNameError_A17.log");
  // The backslash at index 5 makes this a path of its own, so the limit is seen to apply to given
  // paths too. The replacement file still lies in the output folder.
  std::u16string longPath(300, u'b');
  longPath[5] = u'\\';
  EXPECT_EQ(ComposeLogPath(dir, longPath, u"J"), u"D:\\out\\LogNameError_J.log");
}

// Every launcher deletes the idle lock file, so a log by that name would lose
// its records: it is the LogNameError file instead, as for an unusable name.
TEST(ComposeLogPathTest, LogThatIsTheLockFileIsNotUsed) {
  TempDir dir;
  std::u16string out = dir.CorePath();
  EXPECT_EQ(ComposeLogPath(out, u"rotation.lock", u"A17"), out + u"\\LogNameError_A17.log");
  EXPECT_EQ(ComposeLogPath(out, out + u"\\rotation.lock", u"A17"), out + u"\\LogNameError_A17.log");
  // The whole path must be the lock file; a name that merely begins with the lock's name is an
  // ordinary log.
  EXPECT_EQ(ComposeLogPath(out, u"rotation.lock.log", u"A17"), out + u"\\rotation.lock.log");
#ifdef _WIN32
  EXPECT_EQ(ComposeLogPath(out, u"ROTATION.LOCK", u"A17"), out + u"\\LogNameError_A17.log");
#else
  EXPECT_EQ(ComposeLogPath(out, u"ROTATION.LOCK", u"A17"), out + u"\\ROTATION.LOCK");
#endif
  // A second name for the lock file (a link) is the lock file too.
  testing_support::WriteBytes(dir.path() / "rotation.lock", "");
  std::error_code ignored;
  // Hard links are not available on every file system, so a failure here skips the alias check
  // instead of failing the test.
  fs::create_hard_link(dir.path() / "rotation.lock", dir.path() / "alias.log", ignored);
  if (!ignored) {
    EXPECT_EQ(ComposeLogPath(out, u"alias.log", u"A17"), out + u"\\LogNameError_A17.log");
  }
}

// Runs WriteLogRecord with a folder of its own for each test. Call holds defaults that write one
// start record successfully, so a test sets only the fields it is about. The request's timestamp
// and composedLogPath are left unset, so these calls go through the writer's own clock and
// ComposeLogPath.
class WriterTest : public ::testing::Test {
 protected:
  struct Call {
    int32_t active = 1;
    // Bounds the attempts on the log and also those on a fallback file's append lock. With 0
    // neither would be tried, and the record would reach no file.
    int32_t retryCount = 3;
    int32_t code = 101;
    std::u16string jobId = u"A17";
    std::u16string logFile = u"kelvo.log";
    std::u16string commandLine = u"-LidA17 x";
    int32_t mode = 0;  // error-only mode when 1, as "errCodeOnly" says it
    std::u16string startRecord;
  };

  int32_t Write(const Call& call) { return Write(dir_.CorePath(), call); }
  int32_t Write(const std::u16string& outputDir, const Call& call) {
    RecordRequest request;
    request.active = call.active != 0;
    request.outputDir = outputDir;
    request.retryCount = call.retryCount;
    request.code = call.code;
    request.programCode = u"KV";
    request.jobId = call.jobId;
    request.logFile = call.logFile;
    request.commandLine = call.commandLine;
    request.mode = call.mode == 1 ? RecordMode::ErrorOnly : RecordMode::Normal;
    request.startRecord = call.startRecord;
    return WriteLogRecord(request);
  }
  fs::path File(std::string_view name) const { return dir_.path() / std::string(name); }
  std::vector<LogRecord> Records(std::string_view name) const { return ReadLogRecords(File(name)); }
  bool FolderEmpty() const { return fs::is_empty(dir_.path()); }

  TempDir dir_;
};

TEST_F(WriterTest, WritesNothingWhenInactiveOrBelowTheErrorOnlyThreshold) {
  struct Case {
    int32_t active, mode, code;
  };
  // The threshold compares the code without its sign: 999 and -999 are the last values below 1000.
  // An inactive request writes nothing even for an error such as -2001.
  const Case cases[] = {{0, 0, 101}, {0, 1, -2001}, {1, 1, 102}, {1, 1, 0}, {1, 1, -999}, {1, 1, 999}};
  for (const Case& c : cases) {
    Call call;
    call.active = c.active;
    call.mode = c.mode;
    call.code = c.code;
    EXPECT_EQ(Write(call), 0) << c.code;
    // The probe creates a missing log, so an empty folder shows that the call returned before
    // probing and not just before writing.
    EXPECT_TRUE(FolderEmpty()) << c.code;
  }
}

TEST_F(WriterTest, ClassCategoryAndNumberFollowTheCodeWithoutItsSign) {
  struct Case {
    int32_t code;
    std::string coded;
  };
  // The class is the number divided by 1000 and the category its hundreds within the class: 1283
  // gives Warning and (1283 - 1000) / 100 = 2, while 3456 gives OtherError and (3456 - 2000) / 100
  // = 14.
  const Case cases[] = {
      {101, "Information:KV-00-01-0101"}, {102, "Information:KV-00-01-0102"}, {0, "Information:KV-00-00-0000"},
      {-2001, "Error:KV-00-00-2001"},     {3456, "OtherError:KV-00-14-3456"}, {1283, "Warning:KV-00-02-1283"},
      {-1284, "Warning:KV-00-02-1284"},   {-5, "Information:KV-00-00-0005"},
  };
  for (const Case& c : cases) {
    Call call;
    call.code = c.code;
    // A log for each code keeps the count of one line valid for every case.
    call.logFile = U16("code" + std::to_string(c.code) + ".log");
    ASSERT_EQ(Write(call), 0);
    std::vector<LogRecord> lines = Records("code" + std::to_string(c.code) + ".log");
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_TRUE(lines[0].wellFormed) << lines[0].text;
    EXPECT_EQ(lines[0].jobId, "A17");
    EXPECT_EQ(lines[0].code, c.coded);
    EXPECT_EQ(lines[0].commandLine, "-LidA17 x");
  }
}

TEST_F(WriterTest, ByteOrderMarkOnlyIntoAnEmptyLog) {
  Call call;
  ASSERT_EQ(Write(call), 0);
  call.code = 102;
  ASSERT_EQ(Write(call), 0);
  EXPECT_TRUE(StartsWithMark(File("kelvo.log")));
  EXPECT_EQ(CountMarks(File("kelvo.log")), 1);
  EXPECT_EQ(Records("kelvo.log").size(), 2u);
  // Looking for a running rotation must not create the lock file, or each writer would leave one
  // behind.
  EXPECT_FALSE(fs::exists(File("rotation.lock")));

  // The mark depends on the file being empty, not on whether it already begins with one, so an
  // older log without a mark stays without it.
  testing_support::WriteBytes(File("old.log"), "x\0\r\0\n\0");
  call.logFile = u"old.log";
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(CountMarks(File("old.log")), 0);
}

TEST_F(WriterTest, BareNameGoesIntoTheOutputFolderAPathIsUsedWhole) {
  TempDir other;
  Call call;
  call.logFile = other.CorePath("given.log");
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(ReadLogRecords(other.path() / "given.log").size(), 1u);
  // With a full path the output folder receives nothing at all, neither a log nor a lock file.
  EXPECT_TRUE(FolderEmpty());

  call.logFile = u"bare.log";
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(Records("bare.log").size(), 1u);
}

TEST_F(WriterTest, ComposedPathOver255CharactersUsesTheLogNameErrorFile) {
  std::u16string dir = dir_.CorePath();
  Call call;
  // The name fills the composed path to exactly 255 characters, whatever the length of the
  // temporary folder; the character added below makes it 256.
  call.logFile = std::u16string(255 - dir.size() - 1, u'n');
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(ReadLogRecords(dir_.path() / platform::Utf16ToUtf8(call.logFile)).size(), 1u);

  call.logFile += u'n';
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(Records("LogNameError_A17.log").size(), 1u);
}

// Into the log, or into the fallback file while another process holds the log.
TEST_F(WriterTest, ErrorOnlyModeCopiesTheStartRecordBeforeTheError) {
  struct Case {
    bool logHeld;
    std::string written;
  };
  const Case cases[] = {{false, "kelvo.log"}, {true, "LogWriteError_A17.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::optional<runtimelog_testing::HeldFile> holder;
    if (c.logHeld) {
      // The first case left a log with records here. The holder starts from a new file, and the
      // record must then go to the fallback file once the three attempts are used up.
      fs::remove(File("kelvo.log"));
      holder.emplace(File("kelvo.log"));
      ASSERT_TRUE(holder->held());
    }
    Call error;
    error.code = -2001;
    error.mode = 1;
    // The fixed timestamp lets the copied line be compared whole. The error's own line carries the
    // current time, so only its code is checked.
    error.startRecord = FormatLogRecord(u"2026/12/13,01:02:03.004", u"A17", u"KV", 0, 101, u"-LidA17 x");
    // The result is 0 in the fallback case too: only the numbers 101 and 102 turn a log that could
    // not be written into kNotWritten when the fallback file takes the record.
    EXPECT_EQ(Write(error), 0);

    EXPECT_EQ(CountMarks(File(c.written)), 1);
    std::vector<LogRecord> lines = Records(c.written);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "2026/12/13,01:02:03.004,A17,Information:KV-00-01-0101,,,,,,-LidA17 x");
    EXPECT_EQ(lines[1].code, "Error:KV-00-00-2001");
  }
}

TEST_F(WriterTest, ErrorOnlyModeWithoutStartRecordWritesTheErrorAlone) {
  Call error;
  error.code = 3456;
  error.mode = 1;
  ASSERT_EQ(Write(error), 0);
  std::vector<LogRecord> lines = Records("kelvo.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, "OtherError:KV-00-14-3456");
}

// Start records around the length where a line cut at 9,999 characters would
// have parted CR from LF: each is copied whole, with exactly one CR LF, into
// the log and into the fallback file alike.
TEST_F(WriterTest, StartRecordOfAnyLengthIsCopiedWithOneLineEnd) {
  for (size_t length = 9996; length <= 10000; ++length) {
    SCOPED_TRACE(length);
    Call error;
    error.jobId = U16("J" + std::to_string(length));
    // The length of everything but the command line and the CR LF. It is worked out for each pass
    // because the job identifier grows: 61 characters with "J9996", so 9935 are filled in, but 62
    // with "J10000", so 9938 are.
    const size_t fixed = FormatLogRecord(u"2026/12/13,01:02:03.004", error.jobId, u"KV", 0, 101, u"").size() - 2;
    std::u16string commandLine(length - fixed, u'c');
    error.code = -2001;
    error.mode = 1;
    error.logFile = U16("len" + std::to_string(length) + ".log");
    error.commandLine = commandLine;
    std::u16string startRecord = FormatLogRecord(u"2026/12/13,01:02:03.004", error.jobId, u"KV", 0, 101, commandLine);
    ASSERT_EQ(startRecord.size(), length + 2);
    error.startRecord = startRecord;
    ASSERT_EQ(Write(error), 0);
    const fs::path log = File("len" + std::to_string(length) + ".log");
    // Two bytes for each UTF-16 unit, plus two for the byte-order mark in front. The start record
    // already ends in CR LF, so an exact match also shows that the writer did not add a second
    // one.
    ASSERT_EQ(testing_support::ReadBytes(log).substr(0, 2 * startRecord.size() + 2),
              testing_support::Utf16LeWithBom(startRecord));
    // Two lines, each ended by one CR LF, with no CR or LF of their own.
    for (const std::string& line : ReadLogLines(log)) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    std::vector<LogRecord> lines = Records("len" + std::to_string(length) + ".log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].code, "Error:KV-00-00-2001");
  }
}

TEST_F(WriterTest, InaccessibleLogGoesToTheFallbackFile) {
  struct Case {
    int32_t code;
    std::string coded;
  };
  // A start record keeps its number 101 in the fallback file, while any other is rewritten as
  // 1283. The original code, here 102 or -2001, is then no longer in the record.
  const Case cases[] = {
      {101, "Information:KV-00-01-0101"}, {102, "Warning:KV-00-02-1283"}, {-2001, "Warning:KV-00-02-1283"}};
  fs::create_directory(File("folder.log"));  // a folder cannot be opened for writing
  for (const Case& c : cases) {
    Call call;
    call.code = c.code;
    call.logFile = u"folder.log";
    call.jobId = U16("J" + std::to_string(c.code));
    // The outcome tells of the log and not of the record: it stays kNotAccessible although the
    // fallback file took the record.
    EXPECT_EQ(Write(call), kNotAccessible) << c.code;
    std::vector<LogRecord> lines = Records("LogWriteError_J" + std::to_string(c.code) + ".log");
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_EQ(lines[0].code, c.coded);
  }
}

// Another run of the job holds the fallback file's append lock for a moment
// (0.3 s: under wine the writer takes tens of milliseconds to reach the
// fallback file): the record waits for it, as it waits for the log, and
// lands in the output folder's file rather than the private folder's.
TEST_F(WriterTest, FallbackLockHeldForAMomentIsWaitedFor) {
  TempDir data;
  fs::create_directory(data.path() / "private");
  // Points the private folder at the one just made under data, so that a record falling through to
  // it would be found there by the last check. The writer does not create this folder for a
  // fallback file.
  runtimelog_testing::SetInstallVariable(platform::Utf16ToUtf8(dir_.CorePath() + u";" + data.CorePath()));
  fs::create_directory(File("folder.log"));  // not accessible: straight to the fallback file
  platform::File other = platform::OpenSharedAppend(dir_.CorePath("LogWriteError_A17.log"));
  ASSERT_TRUE(other.IsOpen());
  platform::AppendLock held = platform::TryLockAppends(other);
  ASSERT_TRUE(held.Held());
  // The thread releases the lock through a reference, so it has to be joined before held goes out
  // of scope.
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.Release();
  });
  Call call;
  call.logFile = u"folder.log";
  call.retryCount = 1000;  // waits of 2 to 10 ms each: far longer than the hold
  EXPECT_EQ(Write(call), kNotAccessible);
  release.join();
  std::vector<LogRecord> lines = Records("LogWriteError_A17.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, "Information:KV-00-01-0101");
  // The private folder is tried only after the output folder's file has failed, so its absence
  // shows that the wait for the lock succeeded.
  EXPECT_FALSE(fs::exists(data.path() / "private" / "LogWriteError_A17.log"));
}

TEST_F(WriterTest, FallbackGoesToThePrivateFolderWhenTheOutputFolderCannotTakeIt) {
  TempDir data;
  fs::create_directory(data.path() / "private");
  runtimelog_testing::SetInstallVariable(platform::Utf16ToUtf8(dir_.CorePath() + u";" + data.CorePath()));
  testing_support::WriteBytes(File("plain"), "not a folder");
  fs::create_directory(File("folder.log"));

  Call call;
  call.logFile = dir_.CorePath("folder.log");
  // "plain" is a file, so no folder can exist below it and the fallback file there cannot be
  // opened. The log is given as a full path, so it is refused for being a folder and not because
  // of the bad output folder.
  EXPECT_EQ(Write(dir_.CorePath("plain") + u"\\out", call), kNotAccessible);
  std::vector<LogRecord> lines = ReadLogRecords(data.path() / "private" / "LogWriteError_A17.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, "Information:KV-00-01-0101");
}

// When the probe fails for a reason other than access or sharing, ProbeFile makes the log's own
// folder and probes once more. Only that last level is made: with "a" missing, "a/b" cannot be
// created, the log counts as not accessible and no part of the path is left behind.
TEST_F(WriterTest, MissingLogFolderIsCreatedOneLevelDeep) {
  Call call;
  call.logFile = dir_.CorePath("new/kelvo.log");
  EXPECT_EQ(Write(call), 0);
  EXPECT_EQ(ReadLogRecords(File("new/kelvo.log")).size(), 1u);

  call.logFile = dir_.CorePath("a/b/kelvo.log");
  EXPECT_EQ(Write(call), kNotAccessible);
  EXPECT_FALSE(fs::exists(File("a")));
  EXPECT_EQ(Records("LogWriteError_A17.log").size(), 1u);
}

TEST_F(WriterTest, OverlongFolderAndJobIdentifierAreHandledWhole) {
  TempDir data;
  fs::create_directory(data.path() / "private");
  runtimelog_testing::SetInstallVariable(platform::Utf16ToUtf8(dir_.CorePath() + u";" + data.CorePath()));
  Call call;
  call.jobId = std::u16string(128, u'j');
  // The composed log path is too long, and so is the LogNameError path that replaces it, since
  // both lie in this folder. Making the folder fails, the fallback file there fails as well, and
  // the private folder takes the record under the full 128-character identifier.
  std::u16string outputDir = dir_.CorePath() + u"\\" + std::u16string(300, u'd');  // no such folder can exist
  EXPECT_EQ(Write(outputDir, call), kNotAccessible);
  std::vector<LogRecord> lines =
      ReadLogRecords(data.path() / "private" / ("LogWriteError_" + std::string(128, 'j') + ".log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, "Information:KV-00-01-0101");
}

TEST_F(WriterTest, FailedWriteToTheLogGoesToTheFallbackFile) {
  Call call;
#if defined(_WIN32)
  // A device is no log: /dev/full, which wine shows as Z:\dev\full, is
  // refused as not accessible (a full disk under wine is the end-to-end
  // tests' file-size limit).
  call.logFile = u"Z:\\dev\\full";
  EXPECT_EQ(Write(call), kNotAccessible);
  EXPECT_EQ(Records("LogWriteError_A17.log").at(0).code, "Information:KV-00-01-0101");
  return;
#else
  // A full file system: a file-size limit at the log's size lets the log
  // open and fails every write to it; the fallback file, smaller, takes it.
  const std::string older(1000, 'x');
  testing_support::WriteBytes(File("full.log"), older);
  call.logFile = u"full.log";
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limit = before;
  // The log is already 1000 bytes long, so any append would pass the limit. The fallback file
  // needs only 134 bytes for its mark and one record of 66 characters, and stays below it.
  limit.rlim_cur = older.size();
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
  // writer can handle.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked only after the limit and the signal handler are restored. Both
  // apply to the whole process and would otherwise disturb the test's own output and later tests.
  int32_t written = Write(call);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(written, kNotWritten);
  // The log must be byte for byte as before: a failed append may not leave part of a record. The
  // writer does not retry after such a failure, as only a held lock or a failed open leads to
  // another attempt.
  EXPECT_EQ(testing_support::ReadBytes(File("full.log")), older);
#endif
  std::vector<LogRecord> lines = Records("LogWriteError_A17.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, "Warning:KV-00-02-1284");
}

// ------------------------------------------------------------ other processes

TEST_F(WriterTest, LogHeldByAnotherProcessGoesToTheFallbackFile) {
  runtimelog_testing::HeldFile holder(File("kelvo.log"));
  ASSERT_TRUE(holder.held());
  struct Case {
    int32_t code;
    int32_t result;
    std::string coded;
  };
  // A held log is busy and not denied, so the attempts are made and used up. Then 101 and 102 are
  // rewritten as 1284 and reported as kNotWritten, while other numbers keep their code and return
  // 0, because the fallback file holds the real record.
  const Case cases[] = {
      {101, kNotWritten, "Warning:KV-00-02-1284"},
      {102, kNotWritten, "Warning:KV-00-02-1284"},
      {-2001, 0, "Error:KV-00-00-2001"},
      {3456, 0, "OtherError:KV-00-14-3456"},
  };
  for (const Case& c : cases) {
    Call call;
    call.code = c.code;
    call.jobId = U16("J" + std::to_string(c.code));
    EXPECT_EQ(Write(call), c.result) << c.code;
    std::vector<LogRecord> lines = Records("LogWriteError_J" + std::to_string(c.code) + ".log");
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_EQ(lines[0].code, c.coded);
  }
  EXPECT_EQ(fs::file_size(File("kelvo.log")), 0u);
  EXPECT_FALSE(fs::exists(File("rotation.lock")));
}

TEST_F(WriterTest, HeldRotationLockKeepsTheWriterOutAndSurvives) {
  runtimelog_testing::HeldFile holder(File("rotation.lock"));
  ASSERT_TRUE(holder.held());
  Call call;
  // Each attempt finds the lock held and waits 10 ms, so about 50 ms pass before the fallback file
  // is used.
  call.retryCount = 5;
  EXPECT_EQ(Write(call), kNotWritten);
  EXPECT_EQ(fs::file_size(File("kelvo.log")), 0u);  // created by the probe, never written
  EXPECT_EQ(Records("LogWriteError_A17.log").size(), 1u);
  EXPECT_TRUE(fs::exists(File("rotation.lock")));

  // The lock file still exists afterwards, but only one that is held open counts as a running
  // rotation, so the next write goes straight to the log.
  holder.Release();
  ASSERT_EQ(Write(call), 0);
  EXPECT_EQ(Records("kelvo.log").size(), 1u);
  EXPECT_TRUE(fs::exists(File("rotation.lock")));  // writers never delete it: the next rotation does
}

TEST_F(WriterTest, ConcurrentWritersKeepEveryRecordWholeAndOnce) {
  constexpr int kProcesses = 32;
  constexpr int kRecordsEach = 25;
  for (const testing_support::ProcessExit& exit :
       runtimelog_testing::RunConcurrentWriters(kProcesses, kRecordsEach, dir_.path(), File("go"))) {
    // The helper's exit status counts the records reported as not written, so 0 means that none of
    // its 25 start records had to go to a fallback file.
    EXPECT_EQ(exit.code, 0);
  }

  EXPECT_TRUE(StartsWithMark(File("kelvo.log")));
  EXPECT_EQ(CountMarks(File("kelvo.log")), 1);
  std::map<std::pair<int, int>, int> seen;
  std::vector<LogRecord> records = Records("kelvo.log");
  EXPECT_EQ(records.size(), static_cast<size_t>(kProcesses * kRecordsEach));
  for (const LogRecord& record : records) {
    std::optional<runtimelog_testing::HelperRecord> written = runtimelog_testing::ParseHelperRecord(record);
    ASSERT_TRUE(written) << record.text;
    // Ties the job field to the command line of the same record: process 3 writes as "J103". Text
    // mixed from two writers would show up as a mismatch.
    EXPECT_EQ(record.jobId, "J" + std::to_string(100 + written->process)) << record.text;
    ++seen[{written->process, written->number}];
  }
  // Together with the total of 800 lines, 800 different keys mean that no record is missing and
  // none is doubled; the loop below names the record if one is.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kRecordsEach));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << "#" << key.second;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    // rfind from position 0 matches only at the start of the name, so this rejects the fallback
    // file of any job.
    EXPECT_EQ(entry.path().filename().string().rfind("LogWriteError", 0), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(File("rotation.lock")));
}

}  // namespace
}  // namespace runtimelog
