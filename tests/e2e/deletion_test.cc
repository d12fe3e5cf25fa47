// Nothing a launcher deletes or reuses holds another run's records: pruning
// takes only rotated files, the per-job file never stands in for the run's
// own start record, a JobId that is a device name is an ordinary file, and a
// log named like the lock file keeps its records.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const std::string kStart = "Information:DV-00-01-0101";
const std::string kEnd = "Information:DV-00-01-0102";

std::vector<std::string> Codes(const std::vector<LogRecord>& records) {
  std::vector<std::string> codes;
  for (const LogRecord& record : records) codes.push_back(record.code);
  return codes;
}

// Watches a folder while launchers work in it: every file that appears is
// linked into a keep folder at once (so that the records of rotated files
// that pruning deletes later can still be counted), and every name deleted
// from the folder is noted.
class FolderWatch {
 public:
  FolderWatch(fs::path folder, fs::path keep) : folder_(std::move(folder)), keep_(std::move(keep)) {
    fs::create_directories(keep_);
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ >= 0) inotify_add_watch(descriptor_, folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
    thread_ = std::thread([this] { Watch(); });
  }
  ~FolderWatch() { Stop(); }
  bool Watching() const { return descriptor_ >= 0; }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (descriptor_ >= 0) close(descriptor_);
  }
  const std::vector<std::string>& Deleted() const { return deleted_; }
  /// Every file that was seen in the folder or is there now, once per file.
  std::vector<fs::path> DistinctFiles() {
    Keep("");  // what is there now
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(keep_)) files.push_back(entry.path());
    return files;
  }

 private:
  // Links name (or, for "", every file of the folder) into the keep folder
  // under its inode number; a file seen before is linked once.
  void Keep(const std::string& name) {
    std::vector<std::string> names;
    if (name.empty()) {
      for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    } else {
      names.push_back(name);
    }
    for (const std::string& each : names) {
      const fs::path spare = keep_ / ("new-" + std::to_string(++spares_));
      if (link((folder_ / each).c_str(), spare.c_str()) != 0) continue;  // gone already, or a folder
      struct stat status {};
      if (stat(spare.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        unlink(spare.c_str());
        continue;
      }
      const fs::path kept = keep_ / std::to_string(status.st_ino);
      if (fs::exists(kept)) {
        unlink(spare.c_str());
      } else {
        rename(spare.c_str(), kept.c_str());
      }
    }
  }
  // Each event is handled before the launchers, which the watcher preempts
  // (real-time priority, as root), can move the name on to the next file.
  void Watch() {
    sched_param priority{};
    priority.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    alignas(inotify_event) char buffer[16384];
    while (!stop_) {
      pollfd ready{descriptor_, POLLIN, 0};
      if (descriptor_ < 0 || poll(&ready, 1, 20) <= 0) continue;
      ssize_t got = read(descriptor_, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        std::string name = event->len > 0 ? event->name : "";
        if (!name.empty() && (event->mask & IN_DELETE)) deleted_.push_back(name);
        if (!name.empty() && (event->mask & (IN_CREATE | IN_MOVED_TO))) Keep(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  fs::path folder_, keep_;
  int descriptor_ = -1;
  int spares_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::string> deleted_;
  std::thread thread_;
};

class Deletion : public ::testing::TestWithParam<Backend> {
 protected:
  Deletion() : inst(GetParam()) {
    inst.InstallModule("VDovra");
    fs::create_directories(inst.OutputDir());
  }
  fs::path Log() const { return inst.OutputDir() / "dovra.log"; }
  Installation inst;
};

// Launchers rotating on every run in the output folder itself, pruning down
// to a few files: no live log and no fallback file is ever deleted, and every
// record of every run is found exactly once.
TEST_P(Deletion, ConcurrentRotationsPruneOnlyRotatedFiles) {
  constexpr int kLaunchers = 16;
  constexpr int kRounds = 6;
  for (const std::string keep : {"2", "5"}) {
    SCOPED_TRACE("keep " + keep);
    Installation round(GetParam());
    round.InstallModule("VDovra");
    fs::create_directories(round.OutputDir());
    round.WriteSetup(platform::Utf8ToUtf16(
        "runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
        "runtime.rotate.rule.size=0\r\nruntime.rotate.times=" + keep + "\r\n"));
    FolderWatch watch(round.OutputDir(), round.root() / "kept");
    ASSERT_TRUE(watch.Watching());
    std::map<std::string, int32_t> exitOf;
    std::map<std::string, std::string> errorOf;
    for (int r = 0; r < kRounds; ++r) {
      std::vector<std::pair<std::string, Process>> processes;
      for (int i = 0; i < kLaunchers; ++i) {
        std::string job = "R" + std::to_string(r) + "L" + std::to_string(i);
        processes.emplace_back(job, round.Start("VDovra", "-Lid" + job + " run", round.Environment()));
      }
      for (auto& [job, process] : processes) {
        RunResult result = round.Wait(process);
        EXPECT_FALSE(result.timedOut) << job;
        exitOf[job] = result.exitCode;
        if (result.exitCode != ExpectedExit(GetParam(), 1)) errorOf[job] = result.errorOutput;
      }
    }
    std::vector<fs::path> files = watch.DistinctFiles();
    watch.Stop();
    for (const std::string& name : watch.Deleted()) {
      EXPECT_NE(name, "dovra.log") << "a live log was deleted";
      EXPECT_NE(name.rfind("LogWriteError_", 0), 0u) << "a fallback file was deleted: " << name;
    }
    std::map<std::string, std::vector<std::string>> recordsOf;
    for (const fs::path& file : files) {
      for (const LogRecord& record : ReadLogRecords(file)) {
        EXPECT_TRUE(record.wellFormed) << record.text;
        recordsOf[record.jobId].push_back(record.code);
      }
    }
    for (const auto& [job, exitCode] : exitOf) {
      if (exitCode != ExpectedExit(GetParam(), 1)) {
        EXPECT_EQ(exitCode, ExpectedExit(GetParam(), -1284)) << job << ": " << errorOf[job];
        continue;
      }
      std::vector<std::string> codes = recordsOf[job];
      std::sort(codes.begin(), codes.end());
      EXPECT_EQ(codes, (std::vector<std::string>{kStart, kEnd})) << job;
    }
  }
}

// A per-job file left behind (by a killed run, say) holds another start
// record: the run's own start record is the one copied into the log.
TEST_P(Deletion, StalePerJobFileDoesNotReplaceTheStartRecord) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\n");
  const std::u16string stale = u"\xFEFF" u"2020/01/01,00:00:00.000,A17,Information:DV-00-01-0101,,,,,,-LidA17 old\r\n";
  std::string bytes;
  for (char16_t unit : stale) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  testing_support::WriteBytes(inst.OutputDir() / "A17", bytes);
  RunResult result = inst.Run("VDovra", "-LidA17 new", {{"SAMPLE_MODULE_RESULT", "-2500"}});
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500));
  std::vector<LogRecord> records = ReadLogRecords(Log());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, kStart);
  EXPECT_EQ(records[0].commandLine, "-LidA17 new");
  EXPECT_EQ(records[1].code, "Error:DV-00-05-2500");
  EXPECT_FALSE(fs::exists(inst.OutputDir() / "A17"));
}

// JobIds that Windows reads as device names park and copy like any other.
TEST_P(Deletion, DeviceNameJobIdIsAnOrdinaryFile) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\n");
  for (const std::string job : {"A17", "NUL", "nul", "CON", "PRN", "AUX", "COM1", "LPT1"}) {
    for (int32_t moduleResult : {1, -1500}) {
      SCOPED_TRACE(job + " " + std::to_string(moduleResult));
      fs::remove(Log());
      auto environment = inst.Environment();
      environment["SAMPLE_MODULE_RESULT"] = std::to_string(moduleResult);
      Process process = inst.Start("VDovra", "-Lid" + job + " run", environment);
      RunResult result = inst.Wait(process, 60);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), moduleResult));
      std::vector<LogRecord> records = ReadLogRecords(Log());
      if (moduleResult == 1) {
        EXPECT_TRUE(records.empty());
      } else {
        ASSERT_EQ(Codes(records), (std::vector<std::string>{kStart, "Warning:DV-00-05-1500"}));
        EXPECT_EQ(records[0].jobId, job);
        EXPECT_EQ(records[0].commandLine, "-Lid" + job + " run");
      }
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(inst.OutputDir())) left.push_back(entry.path().filename());
      for (const std::string& name : left) EXPECT_EQ(name, "dovra.log") << "left behind";
    }
  }
}

// A log named like the lock file would be deleted as an idle lock: its
// records go to the LogNameError file instead. Windows resolves letter case,
// trailing dots and blanks and the file's own stream to the lock file;
// natively only the exact name is the lock file.
TEST_P(Deletion, LogNamedLikeTheLockFileKeepsItsRecords) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  for (const std::string name :
       {"rotation.lock", "ROTATION.LOCK", "rotation.lock.", "ROTATION.LOCK..", "\"rotation.lock \"", "rotation.lock::$DATA"}) {
    SCOPED_TRACE(name);
    fs::remove_all(inst.OutputDir());
    fs::create_directories(inst.OutputDir());
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(inst.Run("VDovra", "-LidA17 -Lfn" + name + " run").exitCode, ExpectedExit(GetParam(), 1));
    }
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator(inst.OutputDir())) {
      for (const LogRecord& record : ReadLogRecords(entry.path())) found += record.jobId == "A17" ? 1 : 0;
      // Wine, as Windows, names files regardless of letter case.
      std::string file = entry.path().filename().string();
      if (GetParam() == Backend::Wine) {
        std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
      }
      EXPECT_NE(file, "rotation.lock") << "records in the lock file";
    }
    EXPECT_EQ(found, 4u);
    const bool isTheLock = name == "rotation.lock" || GetParam() == Backend::Wine;
    EXPECT_EQ(fs::exists(inst.OutputDir() / "LogNameError_A17.log"), isTheLock);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Deletion, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
