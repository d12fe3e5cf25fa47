// The records a run leaves in its module's log: start, end and error records,
// the error-only mode, and runs that write no records at all.
#include <gtest/gtest.h>

#include <regex>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

// Runs sample modules through an Installation of each available backend and compares the exit code
// and the files left on disk with what the setup and the module's result call for. Each test
// writes a setup, installs a module, runs it and reads the log back as summaries built by
// Expected(). The setup must be written before the run it governs. In this shared command line
// -Lid sets the job id, so A17 shows up in the records and in the names of per-job and fallback
// files.
const std::string kLine = "-LidA17 run";

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// A record as Summaries() shows it.
std::string Expected(const std::string& job, const std::string& coded, const std::string& commandLine) {
  return job + " " + coded + " " + commandLine;
}

// Paths are relative to the folder and come in no particular order, so a caller expecting more
// than one file must sort them. A missing folder gives the same empty list as an empty one.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // Without this check the iterator would throw on a folder that was never created.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

class Records : public ::testing::TestWithParam<Backend> {};

TEST_P(Records, StartAndEndRecordOfEveryBuild) {
  Installation inst(GetParam());
  std::u16string setup;
  // One setup switches on all the modules before the first run, so each run also shows that a
  // module picks its own log out of several active ones.
  for (const Build& build : kBuilds) setup += U16("runtime." + build.word + ".active=1\r\n");
  inst.WriteSetup(setup);
  for (const Build& build : kBuilds) {
    inst.InstallModule(build.program);
    RunResult result = inst.Run(build.program, kLine);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << build.program;
    fs::path log = inst.OutputDir() / (build.word + ".log");
    EXPECT_EQ(Summaries(ReadLogRecords(log)),
              (std::vector<std::string>{Expected("A17", "Information:" + build.code + "-00-01-0101", kLine),
                                        Expected("A17", "Information:" + build.code + "-00-01-0102", kLine)}));
    EXPECT_TRUE(StartsWithMark(log)) << build.program;
    // Two records but one mark: the closing record must not bring a second one into the file.
    EXPECT_EQ(CountMarks(log), 1) << build.program;
  }
  // Each module's own log, and nothing else: no lock, per-job or fallback file.
  std::vector<std::string> expected;
  for (const Build& build : kBuilds) expected.push_back(build.word + ".log");
  std::vector<std::string> files = FilesIn(inst.OutputDir());
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

// The command line has no -Lid here, so the id can't be known beforehand. It is taken from the
// start record, checked to be five digits, and then required in the closing record too.
TEST_P(Records, GeneratedJobIdIsTheSameInBothRecords) {
  Installation inst(GetParam());
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  inst.InstallModule("VDovra");
  ASSERT_EQ(inst.Run("VDovra", "plain").exitCode, ExpectedExit(GetParam(), 1));
  std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
  // Stops the test before records[0] is read from an empty list.
  ASSERT_EQ(records.size(), 2u);
  const std::string job = records[0].jobId;
  EXPECT_TRUE(std::regex_match(job, std::regex("[0-9]{5}"))) << job;
  EXPECT_EQ(Summaries(records), (std::vector<std::string>{Expected(job, "Information:DV-00-01-0101", "plain"),
                                                          Expected(job, "Information:DV-00-01-0102", "plain")}));
}

// One way for a run to end. With libraryMissing set the module never runs, so moduleResult has no
// effect and the exit code is -2001.
struct ClosingCase {
  int32_t moduleResult;
  bool libraryMissing;
  std::string coded;  // the closing record's coded field
  int32_t exitCode;
};

TEST_P(Records, ClosingRecordFollowsTheModuleResult) {
  Installation inst(GetParam());
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
  // have a wider type.
  const int32_t lowest = -2147483647 - 1;
  // Results of 1 and above all close with 0102. Otherwise the class follows the size of the
  // number: below 1000, the 1000s, the 2000s, then everything larger. The middle field is the
  // hundreds, counted from 1000 for warnings and from 2000 above them: -2500 gives 05, -3456 gives
  // 1456 / 100 = 14, and -12345 gives 10345 / 100 = 103.
  const std::vector<ClosingCase> cases = {
      {1, false, "Information:DV-00-01-0102", 1},
      {7, false, "Information:DV-00-01-0102", 7},
      {0, false, "Information:DV-00-00-0000", 0},
      {-5, false, "Information:DV-00-00-0005", -5},
      {-999, false, "Information:DV-00-09-0999", -999},
      {-1000, false, "Warning:DV-00-00-1000", -1000},
      {-2500, false, "Error:DV-00-05-2500", -2500},
      {-3456, false, "OtherError:DV-00-14-3456", -3456},
      {-12345, false, "OtherError:DV-00-103-12345", -12345},
      {lowest, false, "OtherError:DV-00-21474816-2147483648", lowest},
      {1, true, "Error:DV-00-00-2001", -2001},
  };
  for (const ClosingCase& c : cases) {
    // The log and the library of the previous case must go first, or old records would be counted
    // and the missing-library case would find a module to load. Removing a file that isn't there
    // is no error.
    fs::remove(inst.OutputDir() / "dovra.log");
    fs::remove(inst.InstallDir() / "VDovra.dll");
    if (!c.libraryMissing) inst.InstallModule("VDovra");
    RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exitCode)) << c.coded;
    EXPECT_EQ(Summaries(ReadLogRecords(inst.OutputDir() / "dovra.log")),
              (std::vector<std::string>{Expected("A17", "Information:DV-00-01-0101", kLine),
                                        Expected("A17", c.coded, kLine)}));
    EXPECT_EQ(CountMarks(inst.OutputDir() / "dovra.log"), 1);
  }
}

TEST_P(Records, RecordsOffLeavesNoFile) {
  struct OffCase {
    std::u16string setup;  // empty: no setup file
    std::string commandLine;
  };
  // Only the exact value 1 on the module's own key turns records on: 11 and an empty value do not,
  // nor does another module's key when the log name is borrowed from it. The -Lrf switch turns
  // them off even with active=1.
  const std::vector<OffCase> cases = {
      {u"", kLine},
      {u"runtime.dovra.active=0\r\n", kLine},
      {u"runtime.dovra.active=\r\n", kLine},
      {u"runtime.dovra.active=11\r\n", kLine},
      {u"runtime.dovra.active=1", kLine},  // the last line needs its line break
      {u"runtime.kelvo.active=1\r\nruntime.dovra.outfile=kelvo.log\r\n", kLine},
      {u"runtime.dovra.active=1\r\n", kLine + " -Lrf"},
  };
  for (const OffCase& c : cases) {
    // A new installation for each case, so the case without a setup file can't meet an earlier
    // one.
    Installation inst(GetParam());
    if (!c.setup.empty()) inst.WriteSetup(c.setup);
    inst.InstallModule("VDovra");
    // A success and a failure, since a failure must not bring records back when they are off.
    for (int32_t moduleResult : {1, -2500}) {
      RunResult result = inst.Run("VDovra", c.commandLine, {{"SAMPLE_MODULE_RESULT", std::to_string(moduleResult)}});
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), moduleResult)) << c.commandLine;
      EXPECT_FALSE(inst.ModuleReport().empty()) << "the module runs";
    }
    // Looks through the whole log base folder, so a stray file in any subfolder fails the test as
    // well.
    EXPECT_EQ(FilesIn(inst.LogBaseDir()), std::vector<std::string>{}) << platform::Utf16ToUtf8(c.setup);
  }
}

struct ErrorOnlyCase {
  int32_t moduleResult;
  bool libraryMissing;
  std::string coded;  // the error record's coded field; empty: nothing is written
};

const std::u16string kErrorOnlySetup = u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\n";

// The limit lies between -999, which leaves no log, and -1000, which does. A large positive result
// such as 300 counts as success.
TEST_P(Records, ErrorOnlyModeWritesOnlyLargeFailures) {
  Installation inst(GetParam());
  inst.WriteSetup(kErrorOnlySetup);
  const std::vector<ErrorOnlyCase> cases = {
      {1, false, ""},
      {300, false, ""},
      {0, false, ""},
      {-5, false, ""},
      {-999, false, ""},
      {-1000, false, "Warning:DV-00-00-1000"},
      {-2500, false, "Error:DV-00-05-2500"},
      {1, true, "Error:DV-00-00-2001"},
  };
  const fs::path log = inst.OutputDir() / "dovra.log";
  for (const ErrorOnlyCase& c : cases) {
    fs::remove(log);
    fs::remove(inst.InstallDir() / "VDovra.dll");
    if (!c.libraryMissing) inst.InstallModule("VDovra");
    RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.libraryMissing ? -2001 : c.moduleResult));
    if (c.coded.empty()) {
      // The log must not exist at all; an empty file or a lone mark would fail.
      EXPECT_FALSE(fs::exists(log)) << c.moduleResult;
    } else {
      // The parked start record first, then the error record, after one mark.
      EXPECT_EQ(Summaries(ReadLogRecords(log)),
                (std::vector<std::string>{Expected("A17", "Information:DV-00-01-0101", kLine),
                                          Expected("A17", c.coded, kLine)}));
      EXPECT_TRUE(StartsWithMark(log));
      EXPECT_EQ(CountMarks(log), 1);
    }
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "A17")) << "the per-job file is deleted";
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "LogWriteError_A17.log"));
  }
}

// Compares raw bytes rather than parsed records, so even a stray mark or line break added by a
// quiet run is noticed.
TEST_P(Records, ErrorOnlyModeAppendsToAnExistingLog) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  const fs::path log = inst.OutputDir() / "dovra.log";
  // A normal run first leaves two records.
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  ASSERT_EQ(inst.Run("VDovra", "-LidEarlier x").exitCode, ExpectedExit(GetParam(), 1));
  const std::string before = testing_support::ReadBytes(log);
  ASSERT_FALSE(before.empty());

  // Replaces the setup between runs; the existing log stays and only the mode changes.
  inst.WriteSetup(kErrorOnlySetup);
  for (int32_t quiet : {1, 0, -5}) {
    inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(quiet)}});
    EXPECT_EQ(testing_support::ReadBytes(log), before) << "a run ending with " << quiet << " leaves the log as it was";
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "A17"));
  }
  RunResult failed = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", "-2500"}});
  EXPECT_EQ(failed.exitCode, ExpectedExit(GetParam(), -2500));
  std::vector<std::string> records = Summaries(ReadLogRecords(log));
  ASSERT_EQ(records.size(), 4u);
  // The earlier content must survive as an exact prefix, which shows the new records were appended
  // and the file was not rewritten.
  EXPECT_EQ(testing_support::ReadBytes(log).substr(0, before.size()), before);
  EXPECT_EQ(records[2], Expected("A17", "Information:DV-00-01-0101", kLine));
  EXPECT_EQ(records[3], Expected("A17", "Error:DV-00-05-2500", kLine));
  EXPECT_EQ(CountMarks(log), 1);
  EXPECT_FALSE(fs::exists(inst.OutputDir() / "A17"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Records, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
