// Logs that cannot be written: held by another program, locked by a
// rotation, in a folder that cannot exist, on a full disk, behind an overlong
// path or a missing permission. No record is lost: it is in the log, in a
// LogWriteError file, or the exit code says it was not written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const std::string kJob = "A17";
const std::string kLine = "-LidA17 run";
const std::string kFallbackName = "LogWriteError_A17.log";
const std::string kStart = "Information:DV-00-01-0101";
const std::string kNotWritten = "Warning:DV-00-02-1284";
const std::string kNotAccessible = "Warning:DV-00-02-1283";

std::u16string SetupText(const std::string& extra = "") {
  return platform::Utf8ToUtf16("runtime.dovra.active=1\r\nruntime.output.retrycount=5\r\n" + extra);
}

// Boxes reach standard error natively; under wine a box would wait for a click.
std::string Settings(Backend backend, const std::string& errorLevel = "") {
  std::string text = backend == Backend::Native ? "[Dovra]\r\nErrorDisp=1\r\n" : "";
  if (!errorLevel.empty()) text += "[Common]\r\nErrorLevel=" + errorLevel + "\r\n";
  return text;
}

std::string Box(const std::string& coded, const std::string& text) {
  return "Velloda Dovra\n" + coded + "\nﾃﾞｨｽｸ\n\n" + text + "\n\n";
}
const std::string kNotWrittenBox =
    Box("Warning: DV - 00 - 02 - 1284", "他のプログラムで使用されているため実行ログファイルに書き込みができません。");
const std::string kNotAccessibleBox =
    Box("Warning: DV - 00 - 02 - 1283", "権限がないため実行ログファイルに書き込みができません。");

// Every record of the job, wherever it landed under the installation.
std::map<std::string, std::vector<std::string>> RecordsOfJob(const Installation& inst) {
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& entry : fs::recursive_directory_iterator(inst.root())) {
    if (!entry.is_regular_file() || entry.path().filename() == "logsetup_w.properties") continue;
    if (testing_support::ReadBytes(entry.path()).rfind("\xFF\xFE", 0) != 0) continue;
    std::vector<std::string> coded = CodesOfJob(entry.path(), kJob);
    if (!coded.empty()) found[fs::relative(entry.path(), inst.root()).string()] = coded;
  }
  return found;
}

// Both records of the run are kept somewhere a reader looks (the log, a
// LogWriteError or LogNameError file), or the exit code says they were not.
void ExpectNothingLost(const Installation& inst, const RunResult& result, const std::string& logName = "dovra.log") {
  size_t kept = 0;
  for (const auto& [file, coded] : RecordsOfJob(inst)) {
    std::string name = fs::path(file).filename().string();
    EXPECT_TRUE(name == logName || name.rfind("LogWriteError_", 0) == 0 || name.rfind("LogNameError_", 0) == 0)
        << "records in " << file;
    kept += coded.size();
  }
  bool saidNotWritten =
      result.exitCode == ExpectedExit(inst.backend(), -1283) || result.exitCode == ExpectedExit(inst.backend(), -1284);
  EXPECT_TRUE(kept == 2 || (kept < 2 && saidNotWritten)) << kept << " records kept, exit " << result.exitCode;
}

void ExpectFallback(const fs::path& file, const std::vector<std::string>& coded) {
  EXPECT_EQ(CodesOfJob(file, kJob), coded) << file;
  EXPECT_EQ(testing_support::ReadBytes(file).rfind("\xFF\xFE", 0), 0u) << file;
  EXPECT_EQ(CountMarks(file), 1) << file;
}

// A holder that lets go when the test ends, also after a failed assertion.
struct Held {
  Held(const Installation& inst, const fs::path& path) : holder(HoldFile(inst, path)) {}
  ~Held() { ReleaseHolder(holder); }
  FileHolder holder;
};

class Faults : public ::testing::TestWithParam<Backend> {
 protected:
  Faults() : inst(GetParam()) {
    inst.InstallModule("VDovra");
    fs::create_directories(inst.OutputDir());
  }
  fs::path Log() const { return inst.OutputDir() / "dovra.log"; }
  fs::path Fallback() const { return inst.OutputDir() / kFallbackName; }
  bool Native() const { return GetParam() == Backend::Native; }
  void ExpectBox(const RunResult& result, const std::string& box) const {
    if (Native()) {
      EXPECT_EQ(result.errorOutput, box);
    }
  }
  Installation inst;
};

struct HeldLogCase {
  int32_t moduleResult;
  std::string closing;  // the closing record in the fallback file
  int32_t exitCode;
};

TEST_P(Faults, LogHeldByAnotherProgram) {
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  const std::vector<HeldLogCase> cases = {
      {1, kNotWritten, -1284},
      {0, "Information:DV-00-00-0000", 0},
      {-2500, "Error:DV-00-05-2500", -2500},
  };
  for (const HeldLogCase& c : cases) {
    fs::remove(Fallback());
    Held held(inst, Log());
    ASSERT_EQ(held.holder.outcome, "held");
    RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exitCode)) << c.moduleResult;
    EXPECT_FALSE(inst.ModuleReport().empty()) << "the module runs";
    ExpectBox(result, c.exitCode == -1284 ? kNotWrittenBox : "");
    ExpectFallback(Fallback(), {kNotWritten, c.closing});
    EXPECT_EQ(fs::file_size(Log()), 0u) << "nothing reached the held log";
    ExpectNothingLost(inst, result);
  }
}

TEST_P(Faults, HeldLogWithErrorLevelOf1StopsTheModule) {
  inst.WriteSetup(SetupText());
  Held held(inst, Log());
  ASSERT_EQ(held.holder.outcome, "held");
  // Only exactly 1 stops the module; either way the run ends with -1284 (the
  // start record's failure, or the end record's after the module's 1), and
  // the fallback holds the start record and the record that carries -1284.
  for (const auto& [errorLevel, moduleRuns] : std::vector<std::pair<std::string, bool>>{{"1", false}, {"2", true}}) {
    fs::remove(Fallback());
    fs::remove(inst.ReportFile());
    inst.WriteSettings(Settings(GetParam(), errorLevel));
    RunResult result = inst.Run("VDovra", kLine);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284)) << "ErrorLevel=" << errorLevel;
    EXPECT_EQ(inst.ModuleReport().empty(), !moduleRuns) << "ErrorLevel=" << errorLevel;
    ExpectBox(result, kNotWrittenBox);
    ExpectFallback(Fallback(), {kNotWritten, kNotWritten});
    ExpectNothingLost(inst, result);
  }
}

TEST_P(Faults, FailedStartRecordWinsOverAnInvalidJobIdWithErrorLevel) {
  // The start record is tested first: with ErrorLevel 1 its failure is the
  // exit code, not the refused job identifier's -2911.
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam(), "1"));
  Held held(inst, Log());
  ASSERT_EQ(held.holder.outcome, "held");
  RunResult result = inst.Run("VDovra", "-Lid_bad run");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284));
  EXPECT_TRUE(inst.ModuleReport().empty()) << "the module must not run";
  std::vector<LogRecord> fallback = ReadLogRecords(inst.OutputDir() / "LogWriteError_vlJobIdError.log");
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_EQ(fallback[0].jobId, "vlJobIdError");
  EXPECT_EQ(fallback[0].code, kNotWritten);
  EXPECT_EQ(fallback[1].code, kNotWritten) << "the error record carries the run's -1284";
}

TEST_P(Faults, LockHeldForTheWholeRun) {
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  const fs::path lock = inst.OutputDir() / "rotation.lock";
  {
    Held held(inst, lock);
    ASSERT_EQ(held.holder.outcome, "held");
    RunResult result = inst.Run("VDovra", kLine);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284));
    ExpectBox(result, kNotWrittenBox);
    ExpectFallback(Fallback(), {kNotWritten, kNotWritten});
    EXPECT_TRUE(CodesOfJob(Log(), kJob).empty());
    EXPECT_TRUE(fs::exists(lock)) << "a held lock is not removed";
    ExpectNothingLost(inst, result);
  }
  // Once the lock is free the next run writes its records; the lock file
  // stays until a rotation is due (writers only look whether it is held).
  fs::remove(Fallback());
  RunResult result = inst.Run("VDovra", kLine);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(CodesOfJob(Log(), kJob), (std::vector<std::string>{kStart, "Information:DV-00-01-0102"}));
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(Fallback()));
}

struct FolderCase {
  std::string name;
  fs::path outputDir;  // relative to the installation root
  bool makeBlocker;    // a regular file "blocker" in the root
};

TEST_P(Faults, OutputFolderThatCannotExist) {
  inst.WriteSettings(Settings(GetParam()));
  testing_support::WriteBytes(inst.root() / "blocker", "a file, not a folder");
  const std::vector<FolderCase> cases = {
      {"below a regular file", "blocker/out", true},
      {"parent missing two levels up", "missing/deeper/out", false},
  };
  const fs::path fallback = inst.PrivateDir() / kFallbackName;
  for (const FolderCase& c : cases) {
    inst.WriteSetup(SetupText("runtime.output.dir=" + inst.ProgramPath(inst.root() / c.outputDir) + "\r\n"));
    for (int32_t moduleResult : {1, -2500}) {
      fs::remove(fallback);
      RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(moduleResult)}});
      // Not accessible: the start record keeps 101, the closing record is
      // logged as 1283 and its result replaces the module's.
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1283)) << c.name << " " << moduleResult;
      ExpectBox(result, kNotAccessibleBox);
      ExpectFallback(fallback, {kStart, kNotAccessible});
      ExpectNothingLost(inst, result);
    }
    EXPECT_FALSE(fs::exists(inst.root() / c.outputDir)) << c.name;
  }
}

// A log on a full file system: a file-size limit at the log's size lets the
// log open, and every write to it fails (the fallback file, smaller, takes
// the records).
std::vector<std::string> LogFull(const Installation& inst, const fs::path& log) {
  // Under wine the server a run starts inherits the limit, which it cannot
  // live with: a run of another job without it starts the server first.
  inst.Run("VDovra", "-LidWARMUP x");
  std::u16string lines;
  for (int i = 0; i < 12; ++i) lines += u"2026/01/01,00:00:00.000,OLD,Information:DV-00-01-0101,,,,,,an earlier run\r\n";
  std::string older = testing_support::Utf16LeWithBom(lines);
  testing_support::WriteBytes(log, older);
  return FileSizeLimit(inst.backend(), older.size());
}

// A file the run never made, named like its JobId, in the output folder (or
// the folder -Lfn names): a README, or another installation's log of that
// name, which holds other records than parked start records. It stays, in
// both modes; an empty file of the name is taken for the run's own.
TEST_P(Faults, FilesNamedLikeTheJobIdAreLeftAlone) {
  const std::string othersLog = testing_support::Utf16LeWithBom(
      u"2026/01/01,00:00:00.000,A17,Information:DV-00-01-0101,,,,,,other\r\n"
      u"2026/01/01,00:00:01.000,A17,Information:DV-00-01-0102,,,,,,other\r\n");
  for (const std::string mode : {"0", "1"}) {
    for (const std::string& content : {std::string("read me\n"), othersLog}) {
      inst.WriteSetup(SetupText("runtime.output.errcodeonly=" + mode + "\r\n"));
      fs::create_directories(inst.OutputDir());
      const fs::path stranger = inst.OutputDir() / kJob;
      testing_support::WriteBytes(stranger, content);
      RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", "-2500"}});
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500)) << mode;
      EXPECT_EQ(testing_support::ReadBytes(stranger), content) << mode;
    }
  }
  fs::remove(inst.OutputDir() / kJob);
  testing_support::WriteBytes(inst.OutputDir() / kJob, "");
  inst.Run("VDovra", kLine);
  EXPECT_FALSE(fs::exists(inst.OutputDir() / kJob));
}

TEST_P(Faults, FullDisk) {
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  std::vector<std::string> full = LogFull(inst, Log());
  RunResult result = inst.Run("VDovra", kLine, {}, full);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284)) << result.errorOutput;
  ExpectBox(result, kNotWrittenBox);
  ExpectFallback(Fallback(), {kNotWritten, kNotWritten});
  ExpectNothingLost(inst, result);

  fs::remove(Fallback());
  RunResult failed = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", "-2500"}}, full);
  EXPECT_EQ(failed.exitCode, ExpectedExit(GetParam(), -2500));
  ExpectFallback(Fallback(), {kNotWritten, "Error:DV-00-05-2500"});
}

// An error record that reaches no file (the log on a full file system, both
// fallback names taken by folders) is not reported written: the run ends
// with -1284, not with the module's result.
TEST_P(Faults, ErrorRecordInNoFileIsNotReportedWritten) {
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  std::vector<std::string> full = LogFull(inst, Log());
  fs::create_directories(Fallback());
  fs::create_directories(inst.PrivateDir() / kFallbackName);
  RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", "-2500"}}, full);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284));
  ExpectBox(result, kNotWrittenBox);
  EXPECT_TRUE(RecordsOfJob(inst).empty());
}

// The log is held while the start record is written and free again for the
// end record: the start record's failure still decides the exit code of a
// successful run.
TEST_P(Faults, FailedStartRecordReplacesTheResultWhenTheEndRecordIsWritten) {
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  const fs::path go = inst.root() / "go";
  FileHolder holder = HoldFile(inst, Log());
  ASSERT_EQ(holder.outcome, "held");
  auto environment = inst.Environment();
  environment["SAMPLE_MODULE_WAIT_FOR"] = inst.ProgramPath(go);
  Process process = inst.Start("VDovra", kLine, environment);
  // The module has started (so the start record has failed): the log is let
  // go before the module returns.
  for (int tries = 0; tries < 12000 && inst.ModuleReport().empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ReleaseHolder(holder);
  testing_support::WriteBytes(go, "");
  RunResult result = inst.Wait(process);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284));
  ExpectBox(result, kNotWrittenBox);
  EXPECT_EQ(CodesOfJob(Fallback(), kJob), std::vector<std::string>{kNotWritten});
  EXPECT_EQ(CodesOfJob(Log(), kJob), std::vector<std::string>{"Information:DV-00-01-0102"});
}

TEST_P(Faults, LogPathOfMoreThan255CharactersIsReplaced) {
  for (size_t length : {254u, 255u, 256u, 257u}) {
    Installation fresh(GetParam());
    fresh.InstallModule("VDovra");
    const std::string outputFolder = fresh.ProgramPath(fresh.OutputDir());
    ASSERT_LT(outputFolder.size() + 10, length);
    const std::string name = std::string(length - outputFolder.size() - 1 - 4, 'n') + ".log";
    fresh.WriteSetup(SetupText("runtime.dovra.outfile=" + name + "\r\n"));
    RunResult result = fresh.Run("VDovra", kLine);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << length;
    const fs::path named = fresh.OutputDir() / name, replaced = fresh.OutputDir() / "LogNameError_A17.log";
    const std::vector<std::string> both = {kStart, "Information:DV-00-01-0102"};
    if (length <= 255) {
      EXPECT_EQ(CodesOfJob(named, kJob), both) << length;
      EXPECT_FALSE(fs::exists(replaced)) << length;
    } else {
      EXPECT_EQ(CodesOfJob(replaced, kJob), both) << length;
      EXPECT_FALSE(fs::exists(named)) << length;
    }
    ExpectNothingLost(fresh, result, name);
  }
}

// In error-only mode the start record waits in the per-job file while the
// module runs (the module copies that file aside), when the per-job path
// has at most 255 characters; a longer one parks nothing. The log gets the
// start and error records either way.
TEST_P(Faults, PerJobPathOfAtMost255CharactersIsParked) {
  const std::string job = "J" + std::string(19, '7');
  for (size_t length : {254u, 255u, 256u}) {
    SCOPED_TRACE(length);
    Installation fresh(GetParam());
    fresh.InstallModule("VDovra");
    // The output folder takes the rest of the length: the folder, "\" and the JobId.
    const size_t folderLength = length - 1 - job.size();
    const size_t rootLength = fresh.ProgramPath(fresh.root()).size();
    ASSERT_LT(rootLength + 2, folderLength);
    const fs::path folder = fresh.root() / std::string(folderLength - rootLength - 1, 'o');
    fs::create_directories(folder);
    ASSERT_EQ(fresh.ProgramPath(folder / job).size(), length);
    fresh.WriteSetup(SetupText("runtime.output.dir=" + fresh.ProgramPath(folder) + "\r\nruntime.output.errcodeonly=1\r\n"));
    const fs::path parked = fresh.root() / "parked";
    RunResult result = fresh.Run("VDovra", "-Lid" + job + " run",
                                 {{"SAMPLE_MODULE_COPY_FROM", fresh.ProgramPath(folder / job)},
                                  {"SAMPLE_MODULE_COPY_TO", fresh.ProgramPath(parked)},
                                  {"SAMPLE_MODULE_RESULT", "-2500"}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500));
    if (length <= 255) {
      std::vector<LogRecord> records = ReadLogRecords(parked);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].jobId, job);
      EXPECT_EQ(records[0].code, kStart);
    } else {
      EXPECT_FALSE(fs::exists(parked));
    }
    EXPECT_EQ(CodesOfJob(folder / "dovra.log", job), (std::vector<std::string>{kStart, "Error:DV-00-05-2500"}));
    EXPECT_FALSE(fs::exists(folder / job)) << "the per-job file is deleted at the end";
    EXPECT_FALSE(fs::exists(folder / ("LogNameError_" + job + ".log")));
  }
}

// ---------------------------------------------------------------- permissions

// Runs the native program as user nobody when this process is root (root
// passes every permission check); otherwise as this user.
RunResult RunUnprivileged(const Installation& inst, const std::string& program, const std::string& commandLine) {
  std::vector<std::string> wrapper;
  if (geteuid() == 0) wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  Process process = inst.Start(program, commandLine, inst.Environment(), wrapper);
  return inst.Wait(process);
}

struct PermissionCase {
  std::string name;
  fs::perms outputFolder;
  bool readOnlyLog;  // a log file exists that only its owner root could write to
  int32_t exitCode;
  bool fallbackInPrivate;  // where the LogWriteError file goes
};

// Permissions are exercised natively, where the test can run the program as
// another user.
class NativeFaults : public Faults {};

TEST_P(NativeFaults, LogTheUserMayNotWrite) {
  ASSERT_TRUE(geteuid() != 0 || fs::exists("/usr/bin/setpriv")) << "root needs setpriv to run as another user";
  using fs::perms;
  inst.WriteSetup(SetupText());
  inst.WriteSettings(Settings(GetParam()));
  const perms open = perms::all;
  const perms readOnly = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                         perms::others_read | perms::others_exec;
  // The user must reach everything else: the report file, the private folder.
  for (const fs::path& folder : {inst.root(), inst.PrivateDir(), inst.LogBaseDir()}) fs::permissions(folder, open);
  const std::vector<PermissionCase> cases = {
      {"writable (control)", open, false, 1, false},
      {"read-only log", open, true, -1283, false},
      {"read-only output folder", readOnly, false, -1283, true},
  };
  const fs::path privateFallback = inst.PrivateDir() / kFallbackName;
  for (const PermissionCase& c : cases) {
    fs::permissions(inst.OutputDir(), open);
    fs::remove(Log());
    fs::remove(Fallback());
    fs::remove(privateFallback);
    if (c.readOnlyLog) {
      testing_support::WriteBytes(Log(), "\xFF\xFE");
      fs::permissions(Log(), perms::owner_read | perms::group_read | perms::others_read);
    }
    fs::permissions(inst.OutputDir(), c.outputFolder);
    RunResult result = RunUnprivileged(inst, "VDovra", kLine);
    fs::permissions(inst.OutputDir(), open);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exitCode)) << c.name;
    EXPECT_FALSE(inst.ModuleReport().empty()) << c.name << ": the module runs";
    if (c.exitCode == 1) {
      EXPECT_EQ(result.errorOutput, "") << c.name;
      EXPECT_EQ(CodesOfJob(Log(), kJob), (std::vector<std::string>{kStart, "Information:DV-00-01-0102"})) << c.name;
    } else {
      EXPECT_EQ(result.errorOutput, kNotAccessibleBox) << c.name;
      // The start record stays 101 in the fallback; the end record reads 1283.
      ExpectFallback(c.fallbackInPrivate ? privateFallback : Fallback(), {kStart, kNotAccessible});
      EXPECT_FALSE(fs::exists(c.fallbackInPrivate ? Fallback() : privateFallback)) << c.name;
      if (c.readOnlyLog) {
        EXPECT_EQ(fs::file_size(Log()), 2u) << c.name;
      }
    }
    ExpectNothingLost(inst, result);
    fs::remove(inst.ReportFile());
  }
}

// The writer's waits, as the observer (tests/e2e/observer.c) reports them:
// one after each failed attempt, as many attempts as the retry count; 10 ms
// while a rotation holds the lock, the job's own wait (4 ms for A17) after a
// failed open of the log. Each record of the run tries on its own.
// Hostile names in the output folder: links (to a file outside, or
// dangling) and FIFOs where the log, the lock, the fallback file or the
// per-job file should be. The run ends, writes through none of them, makes
// no file through a link and leaves each as it was; a log that is no regular
// file is not accessible (-1283) and its records go to the fallback file.
TEST_P(NativeFaults, LinksAndFifosAreNeverFollowedOrOpened) {
  struct HostileCase {
    std::string what;
    std::string name;     // in the output folder
    bool fifo;            // else a link
    bool dangling;        // a link to a name that does not exist
    std::string setup;    // more setup lines
    int32_t moduleResult;
    int32_t exit;
    std::vector<std::string> fallback;  // records of the job in LogWriteError_A17.log
  };
  const std::string due = "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n";
  const std::vector<HostileCase> cases = {
      {"log as a link to a file outside", "dovra.log", false, false, "", 1, -1283, {kStart, kNotAccessible}},
      {"log as a dangling link", "dovra.log", false, true, "", 1, -1283, {kStart, kNotAccessible}},
      {"log as a FIFO", "dovra.log", true, false, "", 1, -1283, {kStart, kNotAccessible}},
      {"lock as a dangling link, rotation due", "rotation.lock", false, true, due, 1, 1, {}},
      {"lock as a FIFO, rotation due", "rotation.lock", true, false, due, 1, 1, {}},
      {"per-job name as a link, error-only mode", kJob, false, false, "runtime.output.errcodeonly=1\r\n", -2500,
       -2500, {}},
      {"per-job name as a FIFO, error-only mode", kJob, true, false, "runtime.output.errcodeonly=1\r\n", -2500,
       -2500, {}},
      {"fallback name as a link, log as a FIFO", "LogWriteError_A17.log", false, false, "", 1, -1283, {}},
  };
  const fs::path outside = inst.root() / "outside";
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(inst.OutputDir());
    fs::remove_all(outside);
    fs::create_directories(inst.OutputDir());
    fs::create_directories(outside);
    fs::remove(inst.PrivateDir() / kFallbackName);
    inst.WriteSetup(SetupText(c.setup));
    const fs::path target = outside / "target";
    if (!c.dangling) testing_support::WriteBytes(target, "outside");
    const fs::path name = inst.OutputDir() / c.name;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
    } else {
      fs::create_symlink(target, name);
    }
    if (c.name == "LogWriteError_A17.log") {
      ASSERT_EQ(::mkfifo(Log().c_str(), 0666), 0);
    }
    RunResult result = inst.Run("VDovra", kLine, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exit));
    EXPECT_EQ(fs::symlink_status(name).type(), c.fifo ? fs::file_type::fifo : fs::file_type::symlink);
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(target));
    } else if (!c.fifo) {
      EXPECT_EQ(testing_support::ReadBytes(target), "outside");
    }
    if (!c.fallback.empty()) ExpectFallback(Fallback(), c.fallback);
    ExpectNothingLost(inst, result);
  }
}

TEST_P(NativeFaults, WriterWaitsOncePerAttemptForAsLongAsTheCauseAsks) {
  inst.WriteSettings(Settings(GetParam()));
  struct Case {
    std::string held;
    int retries;
    std::string wait;
  };
  const std::vector<Case> cases = {
      {"dovra.log", 5, "sleep 4"}, {"dovra.log", 2, "sleep 4"},
      {"rotation.lock", 5, "sleep 10"}, {"rotation.lock", 3, "sleep 10"},
  };
  const fs::path events = inst.root() / "events.txt";
  for (const Case& c : cases) {
    inst.WriteSetup(platform::Utf8ToUtf16("runtime.dovra.active=1\r\nruntime.output.retrycount=" +
                                          std::to_string(c.retries) + "\r\n"));
    fs::remove(events);
    Held held(inst, inst.OutputDir() / c.held);
    ASSERT_EQ(held.holder.outcome, "held");
    RunResult result = inst.Run("VDovra", kLine, Observed({{"E2E_EVENTS", events.string()}}));
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1284)) << c.held;
    EXPECT_EQ(ReadEvents(events), std::vector<std::string>(2 * c.retries, c.wait)) << c.held << " " << c.retries;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Faults, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, NativeFaults, ::testing::Values(Backend::Native),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
