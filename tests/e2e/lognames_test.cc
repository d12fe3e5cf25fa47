// Where a run's records go: "-Lrf" (none at all) and "-Lfn" (another log
// name or folder), while rotation keeps to the log the setup file names.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

/// A log with one line, so that a rotation has something to move.
void WriteOldLog(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing_support::WriteBytes(path, testing_support::Utf16LeWithBom(u"old\r\n"));
}

bool StartsWithOldLine(const fs::path& path) {
  std::vector<LogRecord> records = ReadLogRecords(path);
  return !records.empty() && records[0].text == "old";
}

// Records on for Dovra; rotation with the size rule and threshold 0, so
// every run whose log exists rotates it to dovra_R.log.
constexpr std::u16string_view kRecordsAndRotation =
    u"runtime.dovra.active=1\r\n"
    u"runtime.rotate.active=1\r\n"
    u"runtime.rotate.rule.sizeflg=1\r\n"
    u"runtime.rotate.name.description=R\r\n";

class LogNames : public ::testing::TestWithParam<Backend> {
 protected:
  /// A file inside the installation's folder, as the program is to see it,
  /// with every separator made "\" or "/".
  std::string ProgramPathWith(const Installation& inst, const fs::path& path, char separator) const {
    std::string text = inst.ProgramPath(path);
    for (char& c : text) {
      if (c == '/' || c == '\\') c = separator;
    }
    return text;
  }
};

TEST_P(LogNames, NoRecordSwitchWritesNothingButRotationStillRuns) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  struct Case {
    std::string line;
    int32_t moduleResult;
    bool errorOnly;
    bool recordsExpected;
  };
  const std::vector<Case> cases = {
      {"-LidJ5 x", 1, false, true},  // without the switch the same setup does write
      {"-LidJ1 -Lrf x", 1, false, false},
      {"x -Lrf", -2500, false, false},
      {"-LidJ3 -Lrfx", 0, false, false},  // the option matches as a prefix
      {"-Lrf -LidJ4", -1500, true, false},
      {"-LidJ6 -Lrf", 1, true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(inst.OutputDir());
    WriteOldLog(inst.OutputDir() / "dovra.log");
    std::u16string setup(kRecordsAndRotation);
    if (c.errorOnly) setup += u"runtime.output.errcodeonly=1\r\n";
    inst.WriteSetup(setup);
    RunResult result = inst.Run("VDovra", c.line, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.moduleResult)) << c.line;
    EXPECT_EQ(inst.ModuleReport()["line"], "[" + c.line + "]") << "the switch stays in the module's line";
    EXPECT_TRUE(StartsWithOldLine(inst.OutputDir() / "dovra_R.log")) << c.line << ": the log was not rotated";
    std::set<std::string> expected = {"dovra_R.log"};
    if (c.recordsExpected) expected.insert("dovra.log");
    EXPECT_EQ(NamesIn(inst.OutputDir()), expected) << c.line;
  }
}

TEST_P(LogNames, BareNameStaysInTheOutputFolder) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(kRecordsAndRotation);
  WriteOldLog(inst.OutputDir() / "dovra.log");
  WriteOldLog(inst.OutputDir() / "run.log");
  RunResult result = inst.Run("VDovra", "-Lfnrun.log -LidB1 x");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
  std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "run.log");
  ASSERT_EQ(records.size(), 3u) << "the old line, the start and the end record";
  EXPECT_EQ(records[0].text, "old") << "the log named on the command line is not rotated";
  EXPECT_EQ(records[1].jobId, "B1");
  EXPECT_EQ(records[1].code, "Information:DV-00-01-0101");
  EXPECT_EQ(records[2].code, "Information:DV-00-01-0102");
  // The setup file's log was rotated, and no fresh one was started.
  EXPECT_EQ(NamesIn(inst.OutputDir()), (std::set<std::string>{"dovra_R.log", "run.log"}));
  EXPECT_TRUE(StartsWithOldLine(inst.OutputDir() / "dovra_R.log"));
}

struct PathCase {
  std::string folder;  // under the installation's root
  char separator;
  bool quoted;     // -Lfn"<path>", needed for a folder name with a blank
  bool existing;   // the folder is there before the run (else one level is made)
};

TEST_P(LogNames, PathMovesRecordsIntoItsFolder) {
  const std::vector<PathCase> cases = {
      {"custom", '\\', false, true},
      {"custom", '/', false, true},
      {"my dir", '\\', true, true},
      {"fresh", '\\', false, false},
  };
  for (const PathCase& c : cases) {
    Installation inst(GetParam());
    inst.InstallModule("VDovra");
    inst.WriteSetup(kRecordsAndRotation);
    WriteOldLog(inst.OutputDir() / "dovra.log");
    fs::path folder = inst.root() / c.folder;
    if (c.existing) WriteOldLog(folder / "run.log");
    std::string path = ProgramPathWith(inst, folder / "run.log", c.separator);
    std::string line = c.quoted ? "-Lfn\"" + path + "\" -LidP2 x" : "-Lfn" + path + " -LidP2 x";
    RunResult result = inst.Run("VDovra", line);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << line;
    std::vector<LogRecord> records = ReadLogRecords(folder / "run.log");
    size_t old = c.existing ? 1 : 0;
    ASSERT_EQ(records.size(), old + 2) << line;
    EXPECT_EQ(records[old].jobId, "P2");
    EXPECT_EQ(records[old].code, "Information:DV-00-01-0101");
    EXPECT_EQ(records[old + 1].code, "Information:DV-00-01-0102");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"run.log"}) << line << ": only the log, no per-job file";
    // Rotation still concerns the setup file's log in the output folder.
    EXPECT_EQ(NamesIn(inst.OutputDir()), std::set<std::string>{"dovra_R.log"}) << line;
  }
}

TEST_P(LogNames, PathNamingAFolderSendsTheRecordsToTheFallbackFile) {
  // "-Lfn<folder>\" makes the folder itself the log: it cannot be opened as
  // a file, so both records go to the folder's LogWriteError file and the run
  // ends with the writer's not-accessible code.
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(kRecordsAndRotation);
  fs::path folder = inst.root() / "custom";
  fs::create_directories(folder);
  std::string path = ProgramPathWith(inst, folder, '\\') + "\\";
  RunResult result = inst.Run("VDovra", "-Lfn" + path + " -LidQ1 x");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1283));
  EXPECT_EQ(inst.ModuleReport()["entry"], "VDovra4EXE") << "the module still runs with ErrorLevel 0";
  EXPECT_EQ(NamesIn(folder), std::set<std::string>{"LogWriteError_Q1.log"});
  std::vector<LogRecord> records = ReadLogRecords(folder / "LogWriteError_Q1.log");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, "Information:DV-00-01-0101");
  EXPECT_EQ(records[1].code, "Warning:DV-00-02-1283");
}

/// Waits until the sample module has written its report, that is, until it
/// runs; false when the run never got there.
bool WaitUntilModuleRuns(const Installation& inst) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(inst.ReportFile()) && fs::file_size(inst.ReportFile()) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_P(LogNames, ErrorOnlyModeParksTheStartRecordInThePathsFolder) {
  for (char separator : {'\\', '/'}) {
    Installation inst(GetParam());
    inst.InstallModule("VDovra");
    inst.WriteSetup(std::u16string(kRecordsAndRotation) + u"runtime.output.errcodeonly=1\r\n");
    WriteOldLog(inst.OutputDir() / "dovra.log");
    fs::path folder = inst.root() / "custom";
    fs::create_directories(folder);
    std::string path = ProgramPathWith(inst, folder / "run.log", separator);

    // A successful run: the per-job file exists while the module runs, and
    // nothing is left afterwards.
    auto environment = inst.Environment();
    environment["SAMPLE_MODULE_SLEEP_MS"] = "3000";  // ample time to look while it runs
    Process process = inst.Start("VDovra", "-Lfn" + path + " -LidJ7 x", environment);
    ASSERT_TRUE(WaitUntilModuleRuns(inst)) << path;
    std::vector<LogRecord> parked = ReadLogRecords(folder / "J7");
    ASSERT_EQ(parked.size(), 1u) << path << ": per-job file missing while the module runs";
    EXPECT_EQ(parked[0].jobId, "J7");
    EXPECT_EQ(parked[0].code, "Information:DV-00-01-0101");
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "J7")) << "per-job file in the setup's output folder";
    RunResult result = inst.Wait(process);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
    EXPECT_TRUE(NamesIn(folder).empty()) << path << ": a successful run leaves nothing in error-only mode";

    // A failure of 1000 or more: the parked start record and the error record.
    result = inst.Run("VDovra", "-Lfn" + path + " -LidJ8 x", {{"SAMPLE_MODULE_RESULT", "-2500"}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500));
    std::vector<LogRecord> records = ReadLogRecords(folder / "run.log");
    ASSERT_EQ(records.size(), 2u) << path;
    EXPECT_EQ(records[0].jobId, "J8");
    EXPECT_EQ(records[0].code, "Information:DV-00-01-0101");
    EXPECT_EQ(records[1].code, "Error:DV-00-05-2500");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"run.log"}) << path;
    EXPECT_EQ(NamesIn(inst.OutputDir()), std::set<std::string>{"dovra_R.log"}) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LogNames, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
