// The operator's tool against logs that the real launchers wrote: records
// and jobs must account for every line of every file, in time order, with
// the file each came from; check must describe installations exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// One CSV row into its fields (quotes undone).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ++i;
    } else {
      field += c;
    }
  }
  return rows;
}

// Every line of every runtime-log file under the installation (the files
// that start with the UTF-16LE mark, but for the setup file), by path as
// the programs name it.
std::map<std::string, std::vector<std::string>> EveryLogLine(const Installation& inst) {
  std::map<std::string, std::vector<std::string>> lines;
  for (const auto& entry : fs::recursive_directory_iterator(inst.root())) {
    if (!entry.is_regular_file() || entry.path().filename() == "logsetup_w.properties") continue;
    if (testing_support::ReadBytes(entry.path()).rfind("\xFF\xFE", 0) != 0) continue;
    std::vector<std::string> fileLines = ReadLogLines(entry.path());
    fileLines[0].erase(0, 3);  // the mark
    // A torn last line has no CR LF: it is a line of its own all the same.
    lines[inst.ProgramPath(entry.path())] = fileLines;
  }
  return lines;
}

// The record line a CSV row of records stands for.
std::string LineOfRow(const std::vector<std::string>& row) {
  if (row[2] == "garbled" || row[2] == "torn") return row[7];
  std::string time = row[0];
  time[4] = time[7] = '/';
  time[10] = ',';
  auto padded = [](const std::string& digits, size_t width) {
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
  };
  return time + "," + row[1] + "," + row[2] + ":" + row[3] + "-" + padded(row[4], 2) + "-" + padded(row[5], 2) + "-" +
         padded(row[6], 4) + ",,,,,," + row[7];
}

// The file name of a path as either kind of program writes it.
std::string FinalPart(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

class LogTool : public ::testing::TestWithParam<Backend> {};

// Rotation on every run with dated namesakes, a log held by another program
// (fallback in the output folder), a log that cannot exist (fallback in the
// private folder), the error-only mode, and a torn last line.
TEST_P(LogTool, RecordsAndJobsOfRealRuns) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  const std::string rotating =
      "runtime.dovra.active=1\r\nruntime.output.retrycount=3\r\nruntime.rotate.active=1\r\n"
      "runtime.rotate.rule.sizeflg=1\r\nruntime.rotate.name.description=YYYYMMDD\r\n";
  inst.WriteSetup(U16(rotating));
  const fs::path log = inst.OutputDir() / "dovra.log";
  struct Step {
    std::string job;
    int32_t result;
    int32_t exitCode;
  };
  for (const Step& step : {Step{"J1", 1, 1}, Step{"J2", 1, 1}, Step{"J3", -2500, -2500}}) {
    RunResult run = inst.Run("VDovra", "-Lid" + step.job + " form,a", {{"SAMPLE_MODULE_RESULT", std::to_string(step.result)}});
    ASSERT_EQ(run.exitCode, ExpectedExit(GetParam(), step.exitCode)) << step.job;
  }
  {
    FileHolder holder = HoldFile(inst, log);
    ASSERT_EQ(holder.outcome, "held");
    EXPECT_EQ(inst.Run("VDovra", "-LidH1 held").exitCode, ExpectedExit(GetParam(), -1284));
    ReleaseHolder(holder);
  }
  const std::string nowhere = inst.ProgramPath(inst.root() / "nope" / "x" / "run.log");
  EXPECT_EQ(inst.Run("VDovra", "-LidP1 -Lfn" + nowhere).exitCode, ExpectedExit(GetParam(), -1283));
  inst.WriteSetup(U16(rotating + "runtime.output.errcodeonly=1\r\n"));
  EXPECT_EQ(inst.Run("VDovra", "-LidE0 quiet").exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(inst.Run("VDovra", "-LidE1 loud", {{"SAMPLE_MODULE_RESULT", "-3456"}}).exitCode,
            ExpectedExit(GetParam(), -3456));
  // A record cut short, as a writer killed in the middle would leave it.
  const std::string torn = "2026/12/13,14:24:33.133,T1,Informa";
  std::string tornBytes = testing_support::Utf16LeWithBom(U16(torn)).substr(2);
  std::ofstream(log, std::ios::binary | std::ios::app).write(tornBytes.data(), static_cast<std::streamsize>(tornBytes.size()));

  std::map<std::string, std::vector<std::string>> files = EveryLogLine(inst);
  ASSERT_EQ(files.size(), 6u) << "four logs (three rotated) and two LogWriteError files";
  EXPECT_TRUE(files.count(inst.ProgramPath(inst.OutputDir() / "LogWriteError_H1.log")));
  EXPECT_TRUE(files.count(inst.ProgramPath(inst.PrivateDir() / "LogWriteError_P1.log")));

  // records: every line once, from the right file and line, in time order.
  Installation::ToolRun records = inst.RunTool({"records", "--format", "csv", "dovra"});
  EXPECT_EQ(records.exitCode, ExpectedExit(GetParam(), 1)) << "a torn line is a finding";
  EXPECT_EQ(records.errorOutput, "");
  std::vector<std::vector<std::string>> rows = ParseCsv(records.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "job", "class", "program", "detail", "category", "number",
                                               "command_line", "file", "line"}));
  std::set<std::pair<std::string, size_t>> seen;
  std::vector<std::string> jobs;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 10u) << records.output;
    size_t line = std::stoul(row[9]);
    ASSERT_TRUE(files.count(row[8])) << row[8];
    ASSERT_LE(line, files[row[8]].size());
    EXPECT_EQ(LineOfRow(row), files[row[8]][line - 1]) << row[8] << ":" << line;
    EXPECT_TRUE(seen.insert({row[8], line}).second) << "twice: " << row[8] << ":" << line;
    jobs.push_back(row[2] == "torn" ? "torn" : row[1]);
  }
  size_t total = 0;
  for (const auto& [path, lines] : files) total += lines.size();
  EXPECT_EQ(seen.size(), total) << "every line of every file";
  EXPECT_EQ(jobs, (std::vector<std::string>{"J1", "J1", "J2", "J2", "J3", "J3", "H1", "H1", "P1", "P1", "E1", "E1",
                                            "torn"}));

  // jobs: each run once, with its outcome and where its records are.
  Installation::ToolRun paired = inst.RunTool({"jobs", "--format", "csv"});
  EXPECT_EQ(paired.exitCode, ExpectedExit(GetParam(), 1));
  std::vector<std::vector<std::string>> jobRows = ParseCsv(paired.output);
  ASSERT_EQ(jobRows.size(), 7u) << paired.output;
  std::vector<std::string> outcomes;
  for (size_t i = 1; i < jobRows.size(); ++i) {
    const std::vector<std::string>& row = jobRows[i];
    outcomes.push_back(row[0] + " " + row[5] + " " + row[6] + " " + FinalPart(row[7]) + " " + FinalPart(row[8]));
  }
  for (std::string& outcome : outcomes) {
    // Rotated names carry the date of the run: dovra_YYYYMMDD[_n].log.
    outcome = std::regex_replace(outcome, std::regex(R"(dovra_\d{8})"), "dovra_D");
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "J1 ok 0 dovra_D_1.log dovra_D_1.log",
                          "J2 ok 0 dovra_D_2.log dovra_D_2.log",
                          "J3 error -2500 dovra_D.log dovra_D.log",
                          "H1 error -1284 LogWriteError_H1.log LogWriteError_H1.log",
                          "P1 error -1283 LogWriteError_P1.log LogWriteError_P1.log",
                          "E1 error -3456 dovra.log dovra.log",
                      }));
  EXPECT_EQ(paired.errorOutput.substr(0, 44), "jobs: 6, failed: 4, unfinished: 0, longest: ");
  EXPECT_NE(paired.errorOutput.find(", garbled or torn lines: 1\n"), std::string::npos) << paired.errorOutput;

  // A folder instead of the module: the files there, private folder aside.
  Installation::ToolRun folder = inst.RunTool({"records", "--format", "csv", "--dir", inst.ProgramPath(inst.OutputDir())});
  EXPECT_EQ(ParseCsv(folder.output).size(), 1 + total - 2);
  // Filters: one job; failed jobs only.
  Installation::ToolRun one = inst.RunTool({"records", "--format", "csv", "--job", "H1", "--code", "1284"});
  EXPECT_EQ(ParseCsv(one.output).size(), 1u + 2 + 1) << "both records of H1 and the torn line";
  Installation::ToolRun failed = inst.RunTool({"jobs", "--failed", "--since", "2000-01-01"});
  EXPECT_NE(failed.output.find("jobs: 4, failed: 4, unfinished: 0"), std::string::npos) << failed.output;
}

// ---------------------------------------------------------------- follow

// The record lines of CSV rows, counted.
std::map<std::string, int> LinesOfRows(const std::vector<std::vector<std::string>>& rows) {
  std::map<std::string, int> lines;
  for (size_t i = 1; i < rows.size(); ++i) ++lines[rows[i].size() == 10 ? LineOfRow(rows[i]) : "bad row"];
  return lines;
}

// Launchers of every build sharing one log that each run rotates (size rule
// with threshold 0, nothing pruned) while the follower looks every 20 ms: no
// launcher fails or waits because of it, and it prints every line of every
// file exactly once, though many rotations happen between two of its looks.
TEST_P(LogTool, FollowPrintsEveryRecordOnceAcrossRotations) {
  constexpr int kLaunchers = 32;
  Installation inst(GetParam());
  std::string setup =
      "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n"
      "runtime.rotate.times=0\r\nruntime.rotate.name.description=YYYYMMDD\r\n";
  for (const Build& build : kBuilds) {
    setup += "runtime." + build.word + ".active=1\r\nruntime." + build.word + ".outfile=shared.log\r\n";
    inst.InstallModule(build.program);
  }
  inst.WriteSetup(U16(setup));
  fs::create_directories(inst.OutputDir());

  // From the start: the follower may look first only after some runs.
  Process follower = inst.StartTool({"follow", "--from-start", "--format", "csv", "--interval", "20", "--for", "300"},
                                    inst.Environment());
  std::vector<Process> launchers;
  for (int i = 0; i < kLaunchers; ++i) {
    launchers.push_back(inst.Start(kBuilds[i % kBuilds.size()].program, "-LidF" + std::to_string(i) + " c",
                                   inst.Environment()));
  }
  for (int i = 0; i < kLaunchers; ++i) {
    RunResult result = inst.Wait(launchers[i]);
    EXPECT_FALSE(result.timedOut) << i;
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << "F" << i;
  }
  std::map<std::string, int> expected;
  size_t files = 0;
  for (const auto& [path, lines] : EveryLogLine(inst)) {
    ++files;
    for (const std::string& line : lines) ++expected[line];
  }
  ASSERT_EQ(expected.size(), 2u * kLaunchers);
  EXPECT_GT(files, 2u) << "rotations happened";

  // Until the follower has printed as many lines, then a few looks more to
  // see any line printed twice.
  size_t printed = 0;
  for (int wait = 0; wait < 1200 && printed < expected.size(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printed = ParseCsv(inst.ToolOutputSoFar(follower)).size() - 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam() == Backend::Native ? 300 : 1500));
  const std::string output = inst.ToolOutputSoFar(follower);
  inst.Kill(follower);
  EXPECT_EQ(LinesOfRows(ParseCsv(output)), expected);

  // From the end (the default), nothing that is already there; from the
  // start, all of it once.
  Installation::ToolRun fromEnd = inst.RunTool({"follow", "--for", "0"});
  EXPECT_EQ(fromEnd.exitCode, 0);
  EXPECT_EQ(fromEnd.output, "");
  EXPECT_EQ(fromEnd.errorOutput, "");
  Installation::ToolRun fromStart = inst.RunTool({"follow", "--from-start", "--for", "0", "--format", "csv", "dovra"});
  EXPECT_EQ(fromStart.exitCode, 0);
  std::map<std::string, int> dovra;
  for (const auto& [line, count] : expected) {
    if (line.find(",Information:DV-") != std::string::npos) dovra[line] = count;
  }
  EXPECT_EQ(LinesOfRows(ParseCsv(fromStart.output)), dovra) << "the program's own records only";
}

// ---------------------------------------------------------------- check

// The output with the installation's folder as <root> and "/" for "\\", so
// that both kinds of program give the same text.
std::string Normalised(const Installation& inst, std::string text) {
  const std::string root = inst.ProgramPath(inst.root());
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) text.replace(at, root.size(), "<root>");
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct CheckCase {
  std::string name;
  void (*prepare)(const Installation& inst);
  bool variableSet;
  int32_t exitCode;
  std::string expected;
};

const CheckCase kCheckCases[] = {
#include "tests/e2e/logtool_check_cases.inc"
};

TEST_P(LogTool, CheckDescribesTheInstallationExactly) {
  for (const CheckCase& c : kCheckCases) {
    Installation inst(GetParam());
    c.prepare(inst);
    std::map<std::string, std::string> environment = inst.Environment();
    if (!c.variableSet) environment.erase("VELLODA_V12");
    Process process = inst.StartTool({"check", "VDovra"}, environment);
    Installation::ToolRun run = inst.WaitTool(process);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(run.errorOutput, "") << c.name;
    EXPECT_EQ(Normalised(inst, run.output), c.expected) << c.name;
  }
}

// All five builds of a sound installation: nothing to warn about.
TEST_P(LogTool, CheckOfEveryBuildWithoutWarnings) {
  Installation inst(GetParam());
  std::string setup;
  for (const Build& build : kBuilds) {
    inst.InstallModule(build.program);
    setup += "runtime." + build.word + ".active=1\r\n";
  }
  inst.WriteSetup(U16(setup));
  inst.WriteSettings("[Common]\r\nExeRcode=1\r\n");
  Installation::ToolRun run = inst.RunTool({"check"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\nno warnings\n"), std::string::npos) << run.output;
  for (const Build& build : kBuilds) {
    EXPECT_NE(run.output.find("  exists   " + build.program + " library"), std::string::npos) << build.program;
    EXPECT_NE(run.output.find("runtime log of "), std::string::npos);
  }
  EXPECT_NE(run.output.find("  read     [Common] ExeRcode       1\n"), std::string::npos) << run.output;
}

// A folder the user may not write to: only a user other than root sees it
// (root passes every permission check), so natively and as user nobody.
TEST(LogToolNative, CheckWarnsOfAnOutputFolderTheUserMayNotWrite) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  fs::create_directories(inst.OutputDir());
  fs::permissions(inst.OutputDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  const bool root = geteuid() == 0;
  ASSERT_TRUE(!root || std::system("setpriv --version >/dev/null 2>&1") == 0) << "setpriv is needed as root";
  std::string command = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
  const fs::path output = inst.root() / "check.txt";
  command += NativeProgram("vlogtool").string() + " check VDovra >" + output.string();
  testing_support::SetEnv("VELLODA_V12", inst.VariableValue().c_str());
  if (!root) fs::permissions(inst.OutputDir(), fs::perms::owner_write, fs::perm_options::remove);
  int status = std::system(command.c_str());
  testing_support::SetEnv("VELLODA_V12", nullptr);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string text = Normalised(inst, testing_support::ReadBytes(output));
  EXPECT_NE(text.find("  output folder     exists, not writable            <root>/logs/log\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nwarnings\n  output folder <root>/logs/log of Dovra (VDovra) is not writable: records go to "
                      "LogWriteError files (exit code -1283)\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::is_empty(inst.OutputDir())) << "the probe leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(Backends, LogTool, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
