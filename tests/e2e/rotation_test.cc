// Rotation as launchers meet it: many runs rotating one shared log at once
// lose no record, and a lock left behind by a killed holder does not stop
// later runs from rotating.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

constexpr int kLaunchers = 32;

// Every run with an existing log rotates it: size rule with threshold 0,
// nothing pruned, rotated names dated by day.
const std::string kRotateEveryRun =
    "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n"
    "runtime.rotate.times=0\r\nruntime.rotate.name.description=YYYYMMDD\r\n";

std::string JobOf(int i) { return "J" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

std::vector<std::string> Matching(const fs::path& folder, const std::regex& pattern) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, pattern)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "<job> <record number>" of every record in the file; each non-empty file
// holds one byte-order mark at its very start and whole record lines.
std::vector<std::string> RecordsIn(const fs::path& file) {
  static const std::regex record(
      R"(^\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2}\.\d{3},(\w+),Information:[A-Z]{2}-00-01-(010[12]),,,,,,-Lid\1 c$)");
  std::vector<std::string> found;
  const std::string bytes = testing_support::ReadBytes(file);
  if (bytes.empty()) return found;
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << file;
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4)) << file;
  std::vector<std::string> lines = ReadLogLines(file);
  if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
  for (const std::string& line : lines) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, record)) << file << ": " << line;
    if (!match.empty()) found.push_back(match[1].str() + " " + match[2].str());
  }
  return found;
}

// How often each record occurs across the log and its rotated files.
std::map<std::string, int> RecordsAcross(const fs::path& folder, const std::vector<std::string>& files) {
  std::map<std::string, int> count;
  for (const std::string& name : files) {
    for (const std::string& record : RecordsIn(folder / name)) ++count[record];
  }
  return count;
}

std::map<std::string, int> BothRecordsOnce(const std::vector<std::string>& jobs) {
  std::map<std::string, int> expected;
  for (const std::string& job : jobs) {
    expected[job + " 0101"] = 1;
    expected[job + " 0102"] = 1;
  }
  return expected;
}

class Rotation : public ::testing::TestWithParam<Backend> {};

TEST_P(Rotation, ConcurrentRotationsLoseNoRecord) {
  Installation inst(GetParam());
  std::string setup = kRotateEveryRun;
  for (const Build& build : kBuilds) {
    setup += "runtime." + build.word + ".active=1\r\nruntime." + build.word + ".outfile=shared.log\r\n";
    inst.InstallModule(build.program);
  }
  inst.WriteSetup(platform::Utf8ToUtf16(setup));
  // The output folder exists: its creation by launchers started together is
  // a case of its own (concurrency_test).
  fs::create_directories(inst.OutputDir());

  std::vector<Process> processes;
  std::vector<std::string> jobs;
  for (int i = 0; i < kLaunchers; ++i) {
    jobs.push_back(JobOf(i));
    processes.push_back(
        inst.Start(kBuilds[i % kBuilds.size()].program, "-Lid" + jobs.back() + " c", inst.Environment()));
  }
  for (int i = 0; i < kLaunchers; ++i) {
    RunResult result = inst.Wait(processes[i]);
    EXPECT_FALSE(result.timedOut) << jobs[i];
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << jobs[i];
  }

  const std::regex logOrRotated(R"(shared(_\d{8}(_\d+)?)?\.log)");
  std::vector<std::string> files = Matching(inst.OutputDir(), logOrRotated);
  EXPECT_EQ(RecordsAcross(inst.OutputDir(), files), BothRecordsOnce(jobs));
  EXPECT_EQ(Matching(inst.OutputDir(), std::regex(".*")).size(), files.size())
      << "only the log and its rotated files: no rotation.lock, no LogWriteError file";

  // One more run alone finds the log and the lock free: it must rotate, and
  // its own records start the new log.
  ASSERT_TRUE(fs::exists(inst.OutputDir() / "shared.log"));
  ASSERT_EQ(inst.Run("VDovra", "-LidLast c").exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(RecordsIn(inst.OutputDir() / "shared.log"), (std::vector<std::string>{"Last 0101", "Last 0102"}));
  jobs.push_back("Last");
  std::vector<std::string> after = Matching(inst.OutputDir(), logOrRotated);
  EXPECT_EQ(after.size(), files.size() + 1) << "the plain rotated name moved aside, not overwritten";
  EXPECT_EQ(RecordsAcross(inst.OutputDir(), after), BothRecordsOnce(jobs));
}

// Takes and lets go of the lock, to know that no one holds it any more
// (under wine the server notices a killed holder a moment later).
bool WaitUntilFree(const Installation& inst, const fs::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    FileHolder probe = HoldFile(inst, path);
    bool held = probe.outcome == "held";
    ReleaseHolder(probe);
    if (held) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_P(Rotation, LockOfAKilledHolderDoesNotStopLaterRotations) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(platform::Utf8ToUtf16(kRotateEveryRun + "runtime.dovra.active=1\r\nruntime.output.retrycount=5\r\n"));
  const fs::path log = inst.OutputDir() / "dovra.log", lock = inst.OutputDir() / "rotation.lock";
  const std::regex rotated(R"(dovra_\d{8}(_\d+)?\.log)");

  ASSERT_EQ(inst.Run("VDovra", "-LidFirst c").exitCode, ExpectedExit(GetParam(), 1));
  ASSERT_EQ(RecordsIn(log), (std::vector<std::string>{"First 0101", "First 0102"}));

  FileHolder holder = HoldFile(inst, lock);
  ASSERT_EQ(holder.outcome, "held");
  // While the lock is held the due rotation does not happen, and the records
  // wait for the lock in vain: they go to the fallback file.
  RunResult blocked = inst.Run("VDovra", "-LidBlocked c");
  EXPECT_EQ(blocked.exitCode, ExpectedExit(GetParam(), -1284));
  EXPECT_EQ(Matching(inst.OutputDir(), rotated), std::vector<std::string>{});
  EXPECT_EQ(RecordsIn(log), (std::vector<std::string>{"First 0101", "First 0102"}));
  EXPECT_TRUE(fs::exists(inst.OutputDir() / "LogWriteError_Blocked.log"));

  KillHolder(holder);
  EXPECT_TRUE(fs::exists(lock)) << "the killed holder leaves its lock file behind";
  ASSERT_TRUE(WaitUntilFree(inst, lock));

  RunResult later = inst.Run("VDovra", "-LidLater c");
  EXPECT_EQ(later.exitCode, ExpectedExit(GetParam(), 1));
  std::vector<std::string> rotatedFiles = Matching(inst.OutputDir(), rotated);
  ASSERT_EQ(rotatedFiles.size(), 1u) << "the later run rotates";
  EXPECT_EQ(RecordsIn(inst.OutputDir() / rotatedFiles[0]), (std::vector<std::string>{"First 0101", "First 0102"}));
  EXPECT_EQ(RecordsIn(log), (std::vector<std::string>{"Later 0101", "Later 0102"}));
  EXPECT_FALSE(fs::exists(lock)) << "the later run removes the stale lock file";
}

INSTANTIATE_TEST_SUITE_P(Backends, Rotation, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
