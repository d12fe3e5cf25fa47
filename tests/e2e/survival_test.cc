// Records that survive what goes wrong while they are written: a file-size
// limit that cuts a write part way, an output folder on a full file system, a
// standard error nobody reads, a JobId that names the log, files without end.
// A record is whole in one file or absent from it; a record in no file at all
// shows in the exit code.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const std::string kStart = "Information:DV-00-01-0101";
const std::string kEnd = "Information:DV-00-01-0102";
const std::string kNotWritten = "Warning:DV-00-02-1284";

std::u16string SetupText(const std::string& extra = "") {
  return platform::Utf8ToUtf16("runtime.dovra.active=1\r\nruntime.output.retrycount=3\r\n" + extra);
}

std::vector<std::string> Codes(const std::vector<LogRecord>& records) {
  std::vector<std::string> codes;
  for (const LogRecord& record : records) codes.push_back(record.code);
  return codes;
}

// Every line of the file is a whole record, one byte-order mark at its start.
void ExpectWholeRecords(const fs::path& file) {
  std::string bytes = testing_support::ReadBytes(file);
  EXPECT_EQ(bytes.rfind("\xFF\xFE", 0), 0u) << file;
  EXPECT_EQ(bytes.size() % 2, 0u) << file;
  for (const LogRecord& record : ReadLogRecords(file)) EXPECT_TRUE(record.wellFormed) << file << ": " << record.text;
}

class Survival : public ::testing::TestWithParam<Backend> {
 protected:
  Survival() : inst(GetParam()) {
    inst.InstallModule("VDovra");
    fs::create_directories(inst.OutputDir());
  }
  bool Native() const { return GetParam() == Backend::Native; }
  fs::path Log() const { return inst.OutputDir() / "dovra.log"; }
  RunResult Run(const std::string& line, int32_t moduleResult = 1, const std::vector<std::string>& wrapper = {}) {
    return inst.Run("VDovra", line, {{"SAMPLE_MODULE_RESULT", std::to_string(moduleResult)}}, wrapper);
  }
  Installation inst;
};

// A log within N bytes of the file-size limit: the write that crosses it
// leaves nothing behind, the run's records are whole in the fallback file,
// and the next run's records start on lines of their own.
TEST_P(Survival, ShortWriteLeavesTheLogAsItWas) {
  inst.WriteSetup(SetupText());
  for (int run = 0; run < 3; ++run) ASSERT_EQ(Run("-LidEARLY run").exitCode, ExpectedExit(GetParam(), 1));
  const std::string before = testing_support::ReadBytes(Log());
  const std::vector<LogRecord> earlier = ReadLogRecords(Log());
  ASSERT_EQ(earlier.size(), 6u);
  // The failing run's start record is exactly as long as an earlier one (JobIds of one length).
  const uintmax_t recordBytes = 2 * (earlier[0].text.size() + 2);
  for (uintmax_t room : {uintmax_t{0}, uintmax_t{1}, recordBytes / 2, recordBytes - 1}) {
    SCOPED_TRACE("room " + std::to_string(room));
    const fs::path fallback = inst.OutputDir() / "LogWriteError_FULLY.log";
    fs::remove(fallback);
    RunResult failed = Run("-LidFULLY run", 1, FileSizeLimit(GetParam(), before.size() + room));
    EXPECT_EQ(failed.exitCode, ExpectedExit(GetParam(), -1284));
    EXPECT_EQ(testing_support::ReadBytes(Log()), before) << "the log is byte for byte as before";
    EXPECT_EQ(Codes(ReadLogRecords(fallback)), (std::vector<std::string>{kNotWritten, kNotWritten}));
    ExpectWholeRecords(fallback);
  }
  ASSERT_EQ(Run("-LidNEXT run").exitCode, ExpectedExit(GetParam(), 1));
  std::vector<LogRecord> after = ReadLogRecords(Log());
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[6].jobId, "NEXT");
  EXPECT_EQ(after[6].code, kStart);
  ExpectWholeRecords(Log());
}

// The output folder is a file system that is full: creating a file there
// still works, writing does not. Every record reaches the private folder.
TEST_P(Survival, FullOutputFolderSendsRecordsToThePrivateFolder) {
  ASSERT_EQ(geteuid(), 0u) << "mounting a small file system needs root (CI runs as root)";
  const fs::path full = inst.root() / "full";
  fs::create_directories(full);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k"), 0) << "mount: " << std::strerror(errno);
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  // Fill every block; the last write fails when nothing is left.
  {
    std::FILE* filler = std::fopen((full / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  inst.WriteSetup(SetupText("runtime.output.dir=" + inst.ProgramPath(full) + "\r\n"));
  struct Case {
    int32_t moduleResult;
    std::vector<std::string> codes;
    int32_t exitCode;
  };
  const Case cases[] = {{1, {kNotWritten, kNotWritten}, -1284}, {-2500, {kNotWritten, "Error:DV-00-05-2500"}, -2500}};
  const fs::path privateFallback = inst.PrivateDir() / "LogWriteError_A17.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleResult);
    fs::remove(privateFallback);
    RunResult result = Run("-LidA17 run", c.moduleResult);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exitCode));
    EXPECT_EQ(Codes(ReadLogRecords(privateFallback)), c.codes);
    ExpectWholeRecords(privateFallback);
    EXPECT_EQ(fs::file_size(full / "dovra.log"), 0u);
  }
}

// In error-only mode the start record copied ahead of the error record has
// exactly one line end, whatever its length (around 9,999 characters, where a
// cut line would part CR from LF).
TEST_P(Survival, LongStartRecordIsCopiedWhole) {
  inst.WriteSetup(SetupText("runtime.output.errcodeonly=1\r\n"));
  const size_t fixed = std::string("2026/12/13,01:02:03.004,A17,").size() + kStart.size() + std::string(",,,,,,").size();
  for (size_t length = 9996; length <= 10000; ++length) {
    SCOPED_TRACE(length);
    fs::remove(Log());
    const std::string line = "-LidA17 " + std::string(length - fixed - 8, 'x');
    RunResult result = Run(line, -2500);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500));
    std::vector<LogRecord> records = ReadLogRecords(Log());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text.size(), length);
    EXPECT_EQ(records[0].commandLine, line);
    EXPECT_EQ(records[1].code, "Error:DV-00-05-2500");
    std::string bytes = testing_support::ReadBytes(Log());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 2);
  }
}

// Standard error is a pipe whose reader has gone: the box cannot be shown,
// and the run goes on to its error record, its exit code and the deletion
// of its per-job file.
// Natively only: Windows has no broken-pipe signal (its boxes are windows),
// and its build reads settings through the system's own profile calls.
class NativeSurvival : public Survival {};

TEST_P(NativeSurvival, BoxIntoABrokenPipeChangesNothing) {
  inst.WriteSettings("[Common]\r\nFromExec=1\r\n");
  fs::remove(inst.InstallDir() / "VDovra.dll");
  const std::vector<std::string> brokenPipe = {
      "bash", "-c", "set -o pipefail; { sleep 1; exec \"$@\"; } 2>&1 >/dev/null | true", "bash"};
  for (const std::string mode : {"0", "1"}) {
    SCOPED_TRACE("errcodeonly " + mode);
    inst.WriteSetup(SetupText("runtime.output.errcodeonly=" + mode + "\r\n"));
    fs::remove(Log());
    RunResult result = Run("-LidA17 run", 1, brokenPipe);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2001));
    std::vector<LogRecord> records = ReadLogRecords(Log());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().code, "Error:DV-00-00-2001");
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "A17")) << "the per-job file is deleted";
  }
}

// A JobId that names a log (also through another letter case on Windows,
// or another module's log while "-Lfn" spells the output folder otherwise):
// the run neither parks its start record in that log nor deletes it, and no
// earlier record is lost. The other module's log is empty, as a writer's
// probe leaves it: its content alone would let a run take it for its
// per-job file.
TEST_P(Survival, JobIdThatNamesTheLogKeepsIt) {
  struct Case {
    std::string what;
    std::string setup;
    std::string line;  // "<out>" stands for the output folder as the program writes it
    std::string log;
    bool windowsOnly;
    std::string otherLog = "";  // another module's log, empty, which must stay as it is
  };
  const std::vector<Case> cases = {
      {"-Lfn of the JobId", "", "-LidNIGHTLY -LfnNIGHTLY run", "NIGHTLY", false},
      {"setup names the JobId", "runtime.dovra.outfile=dovra\r\n", "-Liddovra run", "dovra", false},
      {"another letter case", "", "-LidNIGHTLY -Lfnnightly run", "nightly", true},
      {"-Lfn through another spelling of the output folder, the JobId another module's log",
       "runtime.tarsi.outfile=NIGHTLY\r\n", "-LidNIGHTLY -Lfn<out>/./dovra.log run", "dovra.log", false, "NIGHTLY"},
  };
  for (const Case& c : cases) {
    if (c.windowsOnly && Native()) continue;
    std::string line = c.line;
    if (size_t at = line.find("<out>"); at != std::string::npos) {
      line.replace(at, 5, inst.ProgramPath(inst.OutputDir()));
    }
    for (const std::string mode : {"0", "1"}) {
      SCOPED_TRACE(c.what + ", errcodeonly " + mode);
      fs::remove_all(inst.OutputDir());
      fs::create_directories(inst.OutputDir());
      const fs::path otherLog = inst.OutputDir() / c.otherLog;
      if (!c.otherLog.empty()) testing_support::WriteBytes(otherLog, "");
      inst.WriteSetup(SetupText(c.setup + "runtime.output.errcodeonly=" + mode + "\r\n"));
      std::vector<std::string> expected;
      for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(Run(line, -2500).exitCode, ExpectedExit(GetParam(), -2500));
        expected.push_back(kStart);
        expected.push_back("Error:DV-00-05-2500");
      }
      EXPECT_EQ(Codes(ReadLogRecords(inst.OutputDir() / c.log)), expected);
      ExpectWholeRecords(inst.OutputDir() / c.log);
      if (!c.otherLog.empty()) {
        ASSERT_TRUE(fs::exists(otherLog)) << "another module's log named by the JobId was deleted";
        EXPECT_EQ(testing_support::ReadBytes(otherLog), "") << "a start record was parked in another module's log";
      }
    }
  }
}

// A settings or setup file without end (a link to /dev/zero) is read up to
// its bound; the run goes on with what that gives.
TEST_P(NativeSurvival, FileWithoutEndIsReadUpToItsBound) {
  struct Case {
    std::string what;
    bool settingsEndless;
  };
  for (const Case& c : {Case{"settings file", true}, Case{"setup file", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove(inst.SystemDir() / "VellodaV12.ini");
    fs::remove(inst.PrivateDir() / "logsetup_w.properties");
    fs::remove(Log());
    if (c.settingsEndless) {
      inst.WriteSetup(SetupText());
      fs::create_directories(inst.SystemDir());
      fs::create_symlink("/dev/zero", inst.SystemDir() / "VellodaV12.ini");
    } else {
      fs::create_directories(inst.PrivateDir());
      fs::create_symlink("/dev/zero", inst.PrivateDir() / "logsetup_w.properties");
    }
    RunResult result = Run("-LidA17 run");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
    EXPECT_EQ(ReadLogRecords(Log()).size(), c.settingsEndless ? 2u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Survival, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, NativeSurvival, ::testing::Values(Backend::Native),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
