// Rotation as launchers meet it: many runs rotating one shared log at once
// lose no record, and a lock left behind by a killed holder does not stop
// later runs from rotating.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/text.h"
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
  std::vector<std::string> found;
  const std::string bytes = testing_support::ReadBytes(file);
  if (bytes.empty()) return found;
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << file;
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4)) << file;
  EXPECT_EQ(CountMarks(file), 1) << file;
  for (const LogRecord& record : ReadLogRecords(file)) {
    const std::string number = record.code.substr(record.code.size() - 4);
    EXPECT_TRUE(record.wellFormed && record.commandLine == "-Lid" + record.jobId + " c" &&
                record.code.find("-00-01-010") != std::string::npos && (number == "0101" || number == "0102"))
        << file << ": " << record.text;
    found.push_back(record.jobId + " " + number);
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
  EXPECT_EQ(Matching(inst.OutputDir(), std::regex(".*")), files)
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

// A reader that shares deletion (vlogtool follow, a virus scanner, a backup)
// holds a rotated file while later rotations move it aside and prune it:
// rotation goes on, the newest records are kept, and nothing is left once
// the reader lets go. (Whether the pruned file's name is free at once
// depends on the platform: natively and with Windows' POSIX deletion it is,
// under wine it stays until the reader lets go.)
TEST_P(Rotation, AReaderOfAPrunedFileStopsNoRotationAndLeavesNothing) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(platform::Utf8ToUtf16(kRotateEveryRun + "runtime.rotate.times=1\r\nruntime.dovra.active=1\r\n"));
  const fs::path log = inst.OutputDir() / "dovra.log";
  const std::regex rotated(R"(dovra_\d{8}(_\d+)?\.log)");
  for (const char* job : {"R0", "R1"}) {
    ASSERT_EQ(inst.Run("VDovra", std::string("-Lid") + job + " c").exitCode, ExpectedExit(GetParam(), 1));
  }
  std::vector<std::string> first = Matching(inst.OutputDir(), rotated);
  ASSERT_EQ(first.size(), 1u);
  FileHolder reader = HoldForReading(inst, inst.OutputDir() / first[0]);
  ASSERT_EQ(reader.outcome, "held");
  for (const char* job : {"R2", "R3"}) {
    ASSERT_EQ(inst.Run("VDovra", std::string("-Lid") + job + " c").exitCode, ExpectedExit(GetParam(), 1));
    EXPECT_EQ(RecordsIn(log), (std::vector<std::string>{std::string(job) + " 0101", std::string(job) + " 0102"}))
        << job << " rotated the log";
  }
  ReleaseHolder(reader);
  EXPECT_EQ(Matching(inst.OutputDir(), std::regex(".*")), (std::vector<std::string>{"dovra.log", first[0]}))
      << "keep count 1, and nothing left once the reader let go";
  EXPECT_EQ(RecordsIn(inst.OutputDir() / first[0]), (std::vector<std::string>{"R2 0101", "R2 0102"}));
}

// Natively the observer (tests/e2e/observer.c) reports whether the lock is
// held at the moments that need it.
class NativeRotation : public Rotation {};

// A rotate folder on another file system (/dev/shm) makes the move a copy:
// the lock stays held while the log is copied and while the files beyond the
// keep count are deleted.
TEST_P(NativeRotation, LockIsHeldThroughTheCopyAndThePruning) {
  struct stat here {}, shm {};
  ASSERT_EQ(stat(std::filesystem::temp_directory_path().c_str(), &here), 0);
  ASSERT_EQ(stat("/dev/shm", &shm), 0);
  ASSERT_NE(here.st_dev, shm.st_dev) << "/dev/shm must be another file system than the temporary folder";
  testing_support::TempDir rotateDir("/dev/shm");
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(platform::Utf8ToUtf16(kRotateEveryRun + "runtime.rotate.times=1\r\nruntime.rotate.dir=" +
                                        rotateDir.path().string() + "\r\nruntime.dovra.active=1\r\n"));
  fs::create_directories(inst.OutputDir());
  testing_support::WriteBytes(inst.OutputDir() / "dovra.log", testing_support::Utf16LeWithBom(u"old\r\n"));
  for (const char* older : {"dovra_20200101.log", "dovra_20200102.log"}) {
    testing_support::WriteBytes(rotateDir.path() / older, "older");
    fs::last_write_time(rotateDir.path() / older, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  }
  const fs::path events = inst.root() / "events.txt";
  RunResult result = inst.Run("VDovra", "-LidR1 c",
                              Observed({{"E2E_EVENTS", events.string()},
                                        {"E2E_LOCK", (inst.OutputDir() / "rotation.lock").string()},
                                        {"E2E_WATCH", rotateDir.path().string()}}));
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(ReadEvents(events), (std::vector<std::string>{"copy held", "delete held", "delete held"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(rotateDir.path())) left.push_back(entry.path().filename());
  ASSERT_EQ(left.size(), 1u) << "one rotated file kept";
  EXPECT_EQ(ReadLogLines(rotateDir.path() / left[0]), std::vector<std::string>{"\xEF\xBB\xBFold"});
}

// A writer that opened the log just before a rotation took the lock holds
// it for one append, and the move waits for it briefly (1, 2, 4 and 8 ms)
// instead of leaving the log unrotated; a log held for good stays where it
// is, and the run's records go the fallback way.
TEST_P(NativeRotation, MoveOfTheLogWaitsBrieflyForAWriter) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(platform::Utf8ToUtf16(kRotateEveryRun + "runtime.rotate.times=1\r\nruntime.dovra.active=1\r\n"
                                        "runtime.output.retrycount=1\r\n"));
  const fs::path log = inst.OutputDir() / "dovra.log";
  const std::regex rotated(R"(dovra_\d{8}(_\d+)?\.log)");
  ASSERT_EQ(inst.Run("VDovra", "-LidR0 c").exitCode, ExpectedExit(GetParam(), 1));
  FileHolder writer = HoldFile(inst, log);
  ASSERT_EQ(writer.outcome, "held");
  const fs::path events = inst.root() / "events.txt";
  RunResult held = inst.Run("VDovra", "-LidR1 c", Observed({{"E2E_EVENTS", events.string()}}));
  EXPECT_EQ(held.exitCode, ExpectedExit(GetParam(), -1284));
  std::vector<std::string> waits = ReadEvents(events);
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 4),
            (std::vector<std::string>{"sleep 1", "sleep 2", "sleep 4", "sleep 8"}));
  EXPECT_EQ(Matching(inst.OutputDir(), rotated), std::vector<std::string>{});
  EXPECT_EQ(RecordsIn(log), (std::vector<std::string>{"R0 0101", "R0 0102"}));
  ReleaseHolder(writer);
  ASSERT_EQ(inst.Run("VDovra", "-LidR2 c").exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(Matching(inst.OutputDir(), rotated).size(), 1u) << "the next run rotates";
}

INSTANTIATE_TEST_SUITE_P(Backends, Rotation, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, NativeRotation, ::testing::Values(Backend::Native),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
