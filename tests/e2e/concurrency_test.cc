// Many launchers of all five builds at once, all writing one shared log.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

constexpr int kLaunchers = 32;
// A round takes well under a second natively and a few seconds under wine,
// where one round is enough.
int Rounds(Backend backend) { return backend == Backend::Native ? 4 : 1; }

std::string JobOf(int i) { return "J" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// Records on for every build, all into "shared.log"; default retry count.
std::u16string SharedLogSetup() {
  std::string text;
  for (const Build& build : kBuilds) {
    text += "runtime." + build.word + ".active=1\r\nruntime." + build.word + ".outfile=shared.log\r\n";
  }
  return platform::Utf8ToUtf16(text);
}

class Concurrency : public ::testing::TestWithParam<Backend> {};

TEST_P(Concurrency, AllLaunchersShareOneLogIntact) {
  const int count = kLaunchers;
  for (int round = 0; round < Rounds(GetParam()); ++round) {
    Installation inst(GetParam());
    inst.WriteSetup(SharedLogSetup());
    for (const Build& build : kBuilds) inst.InstallModule(build.program);
    // The output folder exists; its creation is the next test's case.
    fs::create_directories(inst.OutputDir());

    std::vector<Process> processes;
    for (int i = 0; i < count; ++i) {
      auto environment = inst.Environment();
      environment["SAMPLE_MODULE_SLEEP_MS"] = std::to_string(i % 4 * 5);  // ends interleave with starts
      processes.push_back(inst.Start(kBuilds[i % kBuilds.size()].program, "-Lid" + JobOf(i) + " c", environment));
    }
    for (int i = 0; i < count; ++i) {
      RunResult result = inst.Wait(processes[i]);
      EXPECT_FALSE(result.timedOut) << JobOf(i);
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << JobOf(i) << ": " << result.errorOutput;
    }

    const fs::path log = inst.OutputDir() / "shared.log";
    const std::string bytes = testing_support::ReadBytes(log);
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "one byte-order mark at the very start";
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4)) << "the last record is whole";
    EXPECT_EQ(CountMarks(log), 1) << "round " << round;
    std::vector<LogRecord> records = ReadLogRecords(log);
    ASSERT_EQ(records.size(), static_cast<size_t>(2 * count)) << "round " << round;
    std::map<std::string, std::string> seen;  // job -> "1" then "12" in file order
    for (const LogRecord& record : records) {
      ASSERT_TRUE(record.wellFormed && record.jobId.size() == 3 && record.jobId[0] == 'J' &&
                  std::isdigit(record.jobId[1]) && std::isdigit(record.jobId[2]))
          << "torn or foreign line: " << record.text;
      const Build& build = kBuilds[std::stoi(record.jobId.substr(1)) % kBuilds.size()];
      const std::string code = "Information:" + build.code + "-00-01-010";
      EXPECT_EQ(record.code.substr(0, code.size()), code) << record.text;
      EXPECT_EQ(record.commandLine, "-Lid" + record.jobId + " c") << record.text;
      seen[record.jobId] += record.code.substr(code.size());
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[JobOf(i)], "12") << JobOf(i) << ": start, then end";

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(inst.OutputDir())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"shared.log"}) << "no lock, per-job or LogWriteError file is left";
  }
}

// Launchers started together on a fresh installation all find the output
// folder missing and create it at once: the folder that another launcher
// created a moment earlier is no reason to call the log inaccessible.
TEST_P(Concurrency, LaunchersStartedTogetherCreateTheOutputFolder) {
  const int rounds = GetParam() == Backend::Native ? 20 : 2;
  for (int round = 0; round < rounds; ++round) {
    Installation inst(GetParam());
    inst.WriteSetup(u"runtime.dovra.active=1\r\n");
    inst.InstallModule("VDovra");
    ASSERT_FALSE(fs::exists(inst.OutputDir()));
    std::vector<Process> processes;
    for (int i = 0; i < kLaunchers; ++i)
      processes.push_back(inst.Start("VDovra", "-Lid" + JobOf(i) + " c", inst.Environment()));
    int notAccessible = 0;
    for (int i = 0; i < kLaunchers; ++i) {
      RunResult result = inst.Wait(processes[i]);
      if (result.exitCode == ExpectedExit(GetParam(), -1283)) ++notAccessible;
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1))
          << "round " << round << " " << JobOf(i) << ": " << result.errorOutput;
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(inst.OutputDir())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"dovra.log"}) << "round " << round;
    EXPECT_EQ(ReadLogLines(inst.OutputDir() / "dovra.log").size(), static_cast<size_t>(2 * kLaunchers));
    ASSERT_EQ(notAccessible, 0) << "round " << round << ": launchers called the new output folder inaccessible";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Concurrency, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
