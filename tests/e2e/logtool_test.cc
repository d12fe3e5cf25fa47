// The operator's tool against logs that the real launchers wrote: records
// and jobs must account for every line of every file, in time order, with
// the file each came from; check must describe installations exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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

// The record line a CSV row of records stands for (its time without the
// reader's UTC offset).
std::string LineOfRow(const std::vector<std::string>& row) {
  if (row[2] == "garbled" || row[2] == "torn") return row[7];
  std::string time = row[0].substr(0, 23);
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
  EXPECT_EQ(records.exitCode, ExpectedExit(GetParam(), 1)) << "a torn line and records that missed the log are findings";
  EXPECT_EQ(records.errorOutput,
            "vlogtool: 4 records shown came from 2 fallback files (LogWriteError, LogNameError or per-job files), not "
            "from the logs: first " + inst.ProgramPath(inst.OutputDir() / "LogWriteError_H1.log") + "\n");
  std::vector<std::vector<std::string>> rows = ParseCsv(records.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "job", "class", "program", "detail", "category", "number",
                                               "command_line", "file", "line", "origin", "name", "exit"}));
  std::set<std::pair<std::string, size_t>> seen;
  std::vector<std::string> jobs;
  // The process exit code of an error record's run, as the system reports it
  // (natively its low 8 bits: a scheduler sees 60 for -2500).
  auto exitOf = [&](int32_t result) { return std::to_string(static_cast<uint32_t>(ExpectedExit(GetParam(), result))); };
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 13u) << records.output;
    EXPECT_EQ(row[10], inst.VariableValue()) << "the installation it came from";
    EXPECT_EQ(row[11], "") << "no --name";
    if (row[6] == "2500" || row[6] == "3456" || row[6] == "1283") {
      EXPECT_EQ(row[12], exitOf(-std::stoi(row[6]))) << records.output;
    } else {
      EXPECT_EQ(row[12], "") << "no exit code for a start, end or not-written record";
    }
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
    ASSERT_EQ(row.size(), 12u) << paired.output;
    EXPECT_EQ(row[11], row[5] == "error" ? exitOf(std::stoi(row[6])) : "") << paired.output;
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
  // Filters: one job (the torn line is T1's: not shown, no finding); failed jobs only.
  Installation::ToolRun one = inst.RunTool({"records", "--format", "csv", "--job", "H1", "--code", "1284"});
  EXPECT_EQ(ParseCsv(one.output).size(), 1u + 2) << "both records of H1";
  EXPECT_EQ(one.exitCode, 1) << "both from a fallback file";
  EXPECT_NE(one.errorOutput.find("2 records shown came from 1 fallback file"), std::string::npos) << one.errorOutput;
  Installation::ToolRun failed = inst.RunTool({"jobs", "--failed", "--since", "2000-01-01"});
  EXPECT_NE(failed.output.find("jobs: 4, failed: 4, unfinished: 0"), std::string::npos) << failed.output;
}

// ---------------------------------------------------------------- follow

// The record lines of CSV rows, counted.
std::map<std::string, int> LinesOfRows(const std::vector<std::vector<std::string>>& rows) {
  std::map<std::string, int> lines;
  for (size_t i = 1; i < rows.size(); ++i) ++lines[rows[i].size() == 13 ? LineOfRow(rows[i]) : "bad row"];
  return lines;
}

// Launchers of every build sharing one log that each run rotates (size rule
// with threshold 0, nothing pruned) while the follower looks every 20 ms: no
// launcher fails or waits because of it, and it prints every line of every
// file exactly once, though many rotations happen between two of its looks;
// also when the log is moved into a rotate folder of its own (under wine the
// volume of a moved file may read 0: the follower knows files by index).
void FollowAcrossRotations(Backend backend, bool separateRotateFolder) {
  SCOPED_TRACE(separateRotateFolder ? "separate rotate folder" : "rotate folder is the output folder");
  constexpr int kLaunchers = 32;
  Installation inst(backend);
  std::string setup =
      "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n"
      "runtime.rotate.times=0\r\nruntime.rotate.name.description=YYYYMMDD\r\n";
  if (separateRotateFolder) setup += "runtime.rotate.dir=" + inst.ProgramPath(inst.LogBaseDir() / "old") + "\r\n";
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
    EXPECT_EQ(result.exitCode, ExpectedExit(backend, 1)) << "F" << i;
  }
  // On a busy machine nearly every run may find the lock held by another's
  // rotation and skip its own: a few more runs, one at a time, rotate while
  // the follower looks.
  int runs = kLaunchers;
  for (int extra = 0; extra < 4 && EveryLogLine(inst).size() <= 2; ++extra, ++runs) {
    RunResult result = inst.Run(kBuilds[0].program, "-LidF" + std::to_string(runs) + " c");
    EXPECT_EQ(result.exitCode, ExpectedExit(backend, 1)) << "F" << runs;
  }
  std::map<std::string, int> expected;
  size_t files = 0;
  for (const auto& [path, lines] : EveryLogLine(inst)) {
    ++files;
    for (const std::string& line : lines) ++expected[line];
  }
  ASSERT_EQ(expected.size(), 2u * static_cast<size_t>(runs));
  EXPECT_GT(files, 2u) << "rotations happened";

  // Until the follower has printed as many lines, then a few looks more to
  // see any line printed twice.
  size_t printed = 0;
  for (int wait = 0; wait < 1200 && printed < expected.size(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printed = ParseCsv(inst.ToolOutputSoFar(follower)).size() - 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(backend == Backend::Native ? 300 : 1500));
  const std::string output = inst.ToolOutputSoFar(follower);
  inst.Kill(follower);
  EXPECT_EQ(LinesOfRows(ParseCsv(output)), expected);
  EXPECT_EQ(testing_support::ReadBytes(follower.errorFile), "") << "nothing was lost to tell of";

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

TEST_P(LogTool, FollowPrintsEveryRecordOnceAcrossRotations) {
  FollowAcrossRotations(GetParam(), false);
  FollowAcrossRotations(GetParam(), true);
}

// ---------------------------------------------------------------- check

// The output with the installation's folder as <root> and "/" for "\\", so
// that both kinds of program give the same text.
std::string Normalised(const Installation& inst, std::string text) {
  const std::string root = inst.ProgramPath(inst.root());
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) text.replace(at, root.size(), "<root>");
  std::replace(text.begin(), text.end(), '\\', '/');
  return std::regex_replace(text, std::regex("write rights judged for user [^\n]*, who runs vlogtool"),
                            "write rights judged for user <user>, who runs vlogtool");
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

// Folders the user may not write to: only a user other than root sees them
// (root passes every permission check), so natively and as user nobody.
TEST(LogToolNative, CheckWarnsOfAnOutputFolderTheUserMayNotWrite) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  inst.WriteSettings("[Common]\r\n");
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
  EXPECT_NE(text.find("\n  output folder <root>/logs/log of Dovra (VDovra) is not writable: records go to "
                      "LogWriteError files (exit code -1283)\n"),
            std::string::npos)
      << text;
  // The private folder (root's, 0755) is no more the user's to write.
  EXPECT_NE(text.find("  private folder    exists, not writable            <root>/data/private\n"), std::string::npos);
  EXPECT_NE(text.find("\nwarnings\n  private folder <root>/data/private is not writable: a record that the output "
                      "folder cannot take is lost (exit code -1284)\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(inst.OutputDir())) << "check creates nothing";
}

// Whose rights: --as judges by the mode bits and owners of each folder and
// those above it; as root, the same verdicts as a run of the tool as that
// user, where the kernel answers. A user that does not exist is a usage
// error, and --as is not there on Windows.
TEST_P(LogTool, CheckJudgesTheRightsOfTheUserNamed) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  inst.WriteSettings("[Common]\r\n");
  Installation::ToolRun unknown = inst.RunTool({"check", "--as", "no-such-user-h4", "VDovra"});
  EXPECT_EQ(unknown.exitCode, 2);
  if (GetParam() != Backend::Native) {
    EXPECT_NE(unknown.errorOutput.find("--as is not available on Windows"), std::string::npos) << unknown.errorOutput;
    return;
  }
  EXPECT_EQ(unknown.errorOutput, "vlogtool: no such user: 'no-such-user-h4'\n");
  fs::create_directories(inst.OutputDir());
  const bool root = geteuid() == 0;
  auto asNobody = [&] {
    Installation::ToolRun run = inst.RunTool({"check", "--as", "nobody", "VDovra"});
    EXPECT_NE(run.output.find("\nwrite rights judged for user nobody (uid 65534, groups "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("), named by --as: from mode bits and owners\n"), std::string::npos) << run.output;
    return Normalised(inst, run.output);
  };
  // The module's part of the output, as the user itself sees it.
  auto section = [](const std::string& text) { return text.substr(text.find("runtime log of")); };
  auto asNobodyItself = [&] {
    const fs::path output = inst.root() / "check.txt";
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups -- " +
                          NativeProgram("vlogtool").string() + " check VDovra >" + output.string();
    testing_support::SetEnv("VELLODA_V12", inst.VariableValue().c_str());
    EXPECT_EQ(std::system(command.c_str()) != -1, true);
    testing_support::SetEnv("VELLODA_V12", nullptr);
    return Normalised(inst, testing_support::ReadBytes(output));
  };
  // The tool's user owns every folder (0755): nobody may write in none.
  std::string text = asNobody();
  EXPECT_NE(text.find("  output folder     exists, not writable            <root>/logs/log\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  private folder    exists, not writable            <root>/data/private\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  output folder <root>/logs/log of Dovra (VDovra) is not writable"), std::string::npos) << text;
  if (root) {
    EXPECT_EQ(section(text), section(asNobodyItself()));
  }
  // A missing output folder in a parent that nobody may not write.
  fs::remove(inst.OutputDir());
  text = asNobody();
  EXPECT_NE(text.find("  output folder     missing (its parent may not be written)  <root>/logs/log\n"), std::string::npos)
      << text;
  if (root) {
    EXPECT_EQ(section(text), section(asNobodyItself()));
  }
  fs::create_directories(inst.OutputDir());
  // The search right of a folder above it counts too (the user itself
  // cannot even see that the folder is there).
  fs::permissions(inst.OutputDir(), fs::perms::all);
  fs::permissions(inst.LogBaseDir(), fs::perms::owner_all | fs::perms::others_read);
  text = asNobody();
  EXPECT_NE(text.find("  output folder     exists, not writable            <root>/logs/log\n"), std::string::npos) << text;
  if (root) {
    std::string itself = asNobodyItself();
    EXPECT_NE(itself.find("  output folder <root>/logs/log of Dovra (VDovra) is missing and cannot be created (its "
                          "parent may not be written): records go to LogWriteError files\n"),
              std::string::npos)
        << itself;
  }
  fs::permissions(inst.LogBaseDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  text = asNobody();
  EXPECT_NE(text.find("  output folder     exists, writable                <root>/logs/log\n"), std::string::npos) << text;
  if (root) {
    EXPECT_EQ(section(text), section(asNobodyItself()));
    // Its group's write right: nobody's group.
    fs::permissions(inst.OutputDir(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                          fs::perms::others_exec);
    ASSERT_EQ(::chown(inst.OutputDir().c_str(), 0, 65534), 0);
    text = asNobody();
    EXPECT_NE(text.find("  output folder     exists, writable                <root>/logs/log\n"), std::string::npos) << text;
    EXPECT_EQ(section(text), section(asNobodyItself()));
  }
}

// Folders that users other than their owner may write in without the sticky
// bit, and a link of another user's on the way to one: warned of natively
// (the mode bits and owners are POSIX's).
TEST(LogToolNative, CheckWarnsOfFoldersOthersMayChange) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSettings("[Common]\r\n");
  fs::create_directories(inst.OutputDir());
  fs::create_directories(inst.LogBaseDir() / "rot");
  const bool root = geteuid() == 0;
  std::string rotateDir = inst.ProgramPath(inst.LogBaseDir() / "rot");
  if (root) {
    // The rotate folder through a link that user nobody owns.
    fs::create_directory_symlink(inst.LogBaseDir() / "rot", inst.LogBaseDir() / "rotlink");
    ASSERT_EQ(::lchown((inst.LogBaseDir() / "rotlink").c_str(), 65534, 65534), 0);
    rotateDir = inst.ProgramPath(inst.LogBaseDir() / "rotlink");
  }
  inst.WriteSetup(U16("runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.dir=" + rotateDir + "\r\n"));
  fs::permissions(inst.LogBaseDir() / "rot", fs::perms::all);
  Installation::ToolRun run = inst.RunTool({"check", "VDovra"});
  std::string text = Normalised(inst, run.output);
  EXPECT_EQ(run.exitCode, 1);
  const std::string shown = root ? "<root>/logs/rotlink" : "<root>/logs/rot";
  EXPECT_NE(text.find("\n  rotate folder " + shown + " of Dovra (VDovra) is writable by every user (mode 0777, owner "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(") without the sticky bit: any of them can remove, rename or replace the launchers' files there\n"),
            std::string::npos);
  if (root) {
    EXPECT_NE(text.find("\n  rotate folder <root>/logs/rotlink of Dovra (VDovra) is reached through the link "
                        "<root>/logs/rotlink, which belongs to another user (nobody): the launchers work wherever "
                        "that link leads\n"),
              std::string::npos)
        << text;
    // Judged for nobody, the link is that user's own.
    Installation::ToolRun asNobody = inst.RunTool({"check", "--as", "nobody", "VDovra"});
    EXPECT_EQ(asNobody.output.find("is reached through the link"), std::string::npos) << asNobody.output;
  }
  // The sticky bit, as on /tmp: no warning.
  fs::permissions(inst.LogBaseDir() / "rot", fs::perms::all | fs::perms::sticky_bit);
  if (root) fs::remove(inst.LogBaseDir() / "rotlink");
  if (root) inst.WriteSetup(U16("runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.dir=" +
                                inst.ProgramPath(inst.LogBaseDir() / "rot") + "\r\n"));
  run = inst.RunTool({"check", "VDovra"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\nno warnings\n"), std::string::npos) << run.output;
}

// ---------------------------------------------------------------- what cannot be seen, pipes, status

// A record line as the writer makes it (class and category from the number).
std::string RecordLine(const std::string& time, const std::string& job, int number, const std::string& commandLine) {
  std::string recordClass = number < 1000 ? "Information" : number < 2000 ? "Warning" : number < 3000 ? "Error" : "OtherError";
  int category = number < 1000 ? number / 100 : number < 3000 ? (number % 1000) / 100 : (number - 2000) / 100;
  char code[32];
  std::snprintf(code, sizeof code, "DV-00-%02d-%04d", category, number);
  return "2026/12/13," + time + "," + job + "," + recordClass + ":" + code + ",,,,,," + commandLine + "\r\n";
}

void WriteLog(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  testing_support::WriteBytes(path, testing_support::Utf16LeWithBom(U16(text)));
}

// The log of the cases below: J1 ok; a fragment of T9 cut before its code,
// glued to J2's start record (the fragment lacks its CR LF); J2 failed; a
// fragment cut inside its job field.
std::string MixedLog() {
  return RecordLine("14:24:00.000", "J1", 101, "-LidJ1 a") + RecordLine("14:24:01.000", "J1", 102, "-LidJ1 a") +
         "2026/12/13,14:24:01.500,T9,Informa" + RecordLine("14:24:02.000", "J2", 101, "-LidJ2 b") +
         RecordLine("14:24:03.000", "J2", 2500, "-LidJ2 b") + "2026/12/13,14:24:03.500,J\r\n";
}

struct ToolCase {
  std::string name;
  void (*prepare)(const Installation& inst);
  std::vector<std::string> arguments;  // "<dir>" stands for the output folder as the program writes it
  std::optional<std::string> variable;  // VELLODA_V12 for this run; nullopt: the installation's
  bool unset = false;                   // VELLODA_V12 not set at all
  int32_t exitCode;
  std::vector<std::string> output;      // lines standard output holds (whole lines, in order)
  std::vector<std::string> errors;      // what standard error holds (each a part of a line)
};

void WriteMixedLog(const Installation& inst) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  WriteLog(inst.OutputDir() / "dovra.log", MixedLog());
}

// Text output's lines without the columns that vary (the time's offset and
// the padding): "<job> <class> <code>" or "<KIND> line <n>".
std::vector<std::string> Summary(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    if (parts.size() >= 6 && parts[0] == "2026/12/13") {
      lines.push_back(parts[3] + " " + parts[4] + " " + parts[5]);
    } else if (parts.size() >= 10 && parts[1] == "DV") {
      lines.push_back(parts[0] + " " + parts[9]);  // a job and its outcome
    } else if (parts.size() >= 4 && (parts[1] == "TORN" || parts[1] == "GARBLED")) {
      lines.push_back(parts[1] + " line " + parts[3]);
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

const ToolCase kToolCases[] = {
    {"records with VELLODA_V12 not set", WriteMixedLog, {"records"}, std::nullopt, true, 2, {},
     {"vlogtool: VELLODA_V12 is not set: there is no installation to read"}},
    {"jobs with VELLODA_V12 empty", WriteMixedLog, {"jobs"}, "", false, 2, {},
     {"vlogtool: VELLODA_V12 is empty: there is no installation to read"}},
    {"follow with VELLODA_V12 not set", WriteMixedLog, {"follow", "--for", "1"}, std::nullopt, true, 2, {},
     {"vlogtool: VELLODA_V12 is not set"}},
    {"no arguments: the usage on standard error", WriteMixedLog, {}, std::nullopt, false, 2, {},
     {"Usage: vlogtool COMMAND [OPTIONS]"}},
    {"an impossible date", WriteMixedLog, {"records", "--since", "2026-02-30"}, std::nullopt, false, 2, {},
     {"vlogtool: not a time: '2026-02-30'"}},
    {"every line: the fragments are findings", WriteMixedLog, {"records"}, std::nullopt, false, 1,
     {"J1 Information DV-00-01-0101", "J1 Information DV-00-01-0102", "TORN line 3", "J2 Information DV-00-01-0101",
      "J2 Error DV-00-05-2500", "GARBLED line 5"},
     {}},
    {"one job's records: another job's fragment is none of its business", WriteMixedLog,
     {"records", "--job", "J1"}, std::nullopt, false, 0,
     {"J1 Information DV-00-01-0101", "J1 Information DV-00-01-0102"},
     {"vlogtool: 1 garbled or torn line not shown: too little of it is left to tell whether it belongs to the "
      "selection (first: "}},
    {"a successful job's status is 0 whatever else the log holds", WriteMixedLog, {"jobs", "--job", "J1"},
     std::nullopt, false, 0, {"J1 ok"}, {"vlogtool: 1 garbled or torn line not shown"}},
    {"the record after a fragment is whole: J2 has its start", WriteMixedLog,
     {"jobs", "--job", "J2", "--format", "csv"}, std::nullopt, false, 1, {},
     {"jobs: 1, failed: 1, unfinished: 0, longest: 00:00:01.000 (J2)", "vlogtool: 1 garbled or torn line not shown"}},
    {"the time window takes its start and not its end", WriteMixedLog,
     {"records", "--since", "2026-12-13 14:24:01", "--until", "2026-12-13 14:24:03"}, std::nullopt, false, 1,
     {"J1 Information DV-00-01-0102", "TORN line 3", "J2 Information DV-00-01-0101"}, {}},
    {"a text in the command line", WriteMixedLog, {"records", "--grep", "-LidJ2 b"}, std::nullopt, false, 0,
     {"J2 Information DV-00-01-0101", "J2 Error DV-00-05-2500"}, {"vlogtool: 2 garbled or torn lines not shown"}},
    {"the last records", WriteMixedLog, {"records", "-n", "2", "--class", "Information"}, std::nullopt, false, 0,
     {"J1 Information DV-00-01-0102", "J2 Information DV-00-01-0101"}, {"vlogtool: 2 garbled or torn lines not shown"}},
    {"the last jobs: exactly as many as asked for", WriteMixedLog, {"jobs", "-n", "2"}, std::nullopt, false, 1,
     {"J1 ok", "J2 error"}, {}},
    {"a folder with a file that is no runtime log",
     [](const Installation& inst) {
       WriteLog(inst.OutputDir() / "dovra.log", RecordLine("14:24:00.000", "J1", 101, "x"));
       testing_support::WriteBytes(inst.OutputDir() / "notes.txt", "2026/12/13,14:24:00.000,J1,...\r\n");
     },
     {"records", "--dir", "<dir>"}, std::nullopt, false, 0, {"J1 Information DV-00-01-0101"},
     {"vlogtool: skipped ", "notes.txt: not a runtime log (it does not start with the UTF-16LE byte-order mark)"}},
    {"a folder that is not there", WriteMixedLog, {"records", "--dir", "<dir>x"}, std::nullopt, false, 2, {},
     {"vlogtool: cannot read the folder ", "x: no such folder", "vlogtool: no log files found"}},
    {"a log that cannot be read",
     [](const Installation& inst) {
       inst.WriteSetup(u"runtime.dovra.active=1\r\n");
       fs::create_directories(inst.OutputDir() / "dovra.log");
       WriteLog(inst.OutputDir() / "LogWriteError_J1.log", RecordLine("14:24:00.000", "J1", 1284, "x"));
     },
     {"records"}, std::nullopt, false, 2, {"J1 Warning DV-00-02-1284"},
     {"vlogtool: cannot read ", "dovra.log: a folder"}},
};

TEST_P(LogTool, SaysWhatItCannotSeeAndExitsByTheSelection) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    Installation inst(GetParam());
    c.prepare(inst);
    std::map<std::string, std::string> environment = inst.Environment();
    if (c.unset) environment.erase("VELLODA_V12");
    if (c.variable) environment["VELLODA_V12"] = *c.variable;
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument.rfind("<dir>", 0) == 0) argument = inst.ProgramPath(inst.OutputDir()) + argument.substr(5);
    }
    Process process = inst.StartTool(arguments, environment);
    Installation::ToolRun run = inst.WaitTool(process);
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::vector<std::string> lines = Summary(run.output);
    if (!lines.empty() && lines.back().rfind("jobs: ", 0) == 0) lines.pop_back();
    if (!lines.empty() && lines.front().rfind("JOB ", 0) == 0) lines.erase(lines.begin());
    if (std::find(c.arguments.begin(), c.arguments.end(), "csv") != c.arguments.end()) lines.clear();  // its summary counts
    EXPECT_EQ(lines, c.output) << run.output;
    for (const std::string& part : c.errors) {
      EXPECT_NE(run.errorOutput.find(part), std::string::npos) << part << "\n" << run.errorOutput;
    }
    if (c.errors.empty()) {
      EXPECT_EQ(run.errorOutput, "");
    }
  }
}

// A reader that goes away after the first line (vlogtool records | head -n 1)
// ends the tool quietly with status 0, as it does cat and grep.
TEST_P(LogTool, AClosedOutputEndsQuietly) {
  Installation inst(GetParam());
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "14:%02d:%02d.%03d", i / 6000 % 60, i / 100 % 60, i % 1000);
    log += RecordLine(time, "J" + std::to_string(i), 101, "-LidJ" + std::to_string(i) + " a fairly long command line");
  }
  WriteLog(inst.OutputDir() / "dovra.log", log);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"records"}, {"records", "--format", "jsonl"}, {"jobs"}}) {
    SCOPED_TRACE(arguments[0]);
    // Natively the shell's status of the tool; under wine the wrapper's
    // printed exit line is lost in the closed pipe: its code file tells.
    std::vector<std::string> wrapper =
        GetParam() == Backend::Native
            ? std::vector<std::string>{"bash", "-c", "\"$@\" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}", "bash"}
            : std::vector<std::string>{"bash", "-c",
                                       "code=$(mktemp); \"$1\" --code-file \"$code\" \"${@:2}\" | head -n 1 >/dev/null; "
                                       "echo exit=$(cat \"$code\"); rm -f \"$code\"",
                                       "bash"};
    Process process = inst.StartTool(arguments, inst.Environment(), wrapper);
    Installation::ToolRun run = inst.WaitTool(process);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errorOutput, "");
  }
}

// Error-only mode parks the start record in the per-job file: a run killed
// while its module runs leaves only that, and jobs shows it as unfinished.
TEST_P(LogTool, AKilledJobOfErrorOnlyModeIsUnfinished) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\n");
  EXPECT_EQ(inst.Run("VDovra", "-LidJ1 ok").exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(inst.Run("VDovra", "-LidJ2 bad", {{"SAMPLE_MODULE_RESULT", "-2500"}}).exitCode,
            ExpectedExit(GetParam(), -2500));
  std::map<std::string, std::string> environment = inst.Environment();
  environment["SAMPLE_MODULE_SLEEP_MS"] = "60000";
  fs::remove(inst.ReportFile());  // the module's report of the runs before
  Process killed = inst.Start("VDovra", "-LidJ3 killed", environment);
  for (int wait = 0; wait < 600 && inst.ModuleReport().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(inst.ModuleReport().empty()) << "the module did not run";
  inst.Kill(killed);
  ASSERT_TRUE(fs::exists(inst.OutputDir() / "J3")) << "the per-job file stays behind";

  Installation::ToolRun jobs = inst.RunTool({"jobs", "--format", "csv"});
  EXPECT_EQ(jobs.exitCode, 1);
  std::vector<std::vector<std::string>> rows = ParseCsv(jobs.output);
  ASSERT_EQ(rows.size(), 3u) << jobs.output;
  EXPECT_EQ(rows[1][0] + " " + rows[1][5] + " " + FinalPart(rows[1][7]), "J2 error dovra.log");
  EXPECT_EQ(rows[2][0] + " " + rows[2][5] + " " + FinalPart(rows[2][7]), "J3 unfinished J3");
  EXPECT_EQ(rows[2][7], inst.ProgramPath(inst.OutputDir() / "J3")) << "full paths in every format";
  EXPECT_NE(jobs.errorOutput.find("jobs: 2, failed: 1, unfinished: 1"), std::string::npos) << jobs.errorOutput;
  Installation::ToolRun unfinished = inst.RunTool({"jobs", "--unfinished"});
  EXPECT_NE(unfinished.output.find("jobs: 1, failed: 0, unfinished: 1"), std::string::npos) << unfinished.output;
}

// check only looks: no file is created, written, locked, moved or deleted
// anywhere in the installation (every folder keeps its entries and its
// last-write time).
TEST_P(LogTool, CheckOnlyReads) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(U16("runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.dir=" +
                      inst.ProgramPath(inst.LogBaseDir() / "old") + "\r\n"));
  inst.WriteSettings("[Common]\r\nExeRcode=1\r\n");
  ASSERT_EQ(inst.Run("VDovra", "-LidJ1 x").exitCode, ExpectedExit(GetParam(), 0));
  fs::create_directories(inst.LogBaseDir() / "old");
  auto state = [&] {
    std::map<std::string, std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(inst.root())) {
      if (!entry.is_directory()) continue;
      std::string names;
      for (const auto& child : fs::directory_iterator(entry.path())) names += child.path().filename().string() + "|";
      folders[entry.path().string()] =
          names + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    }
    return folders;
  };
  std::map<std::string, std::string> before = state();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a change would show in the times
  Installation::ToolRun run = inst.RunTool({"check", "VDovra"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("  output folder     exists, writable"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  rotate folder     exists, writable"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  private folder    exists, writable"), std::string::npos) << run.output;
  EXPECT_EQ(state(), before);
}

// Natively, the system calls say the same: check opens nothing for writing
// and creates, locks, moves or deletes nothing.
TEST(LogToolNative, CheckMakesNoWritingSystemCall) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\n");
  inst.WriteSettings("[Common]\r\n");
  fs::create_directories(inst.OutputDir());
  WriteLog(inst.OutputDir() / "dovra.log", RecordLine("14:24:00.000", "J1", 101, "x"));
  const fs::path trace = inst.root() / "trace.txt";
  std::vector<std::string> arguments = {"strace", "-f", "-o", trace.string(),
                                        "-e", "trace=%file,flock,ftruncate,write", NativeProgram("vlogtool").string(),
                                        "check", "VDovra"};
  testing_support::ProcessOptions options;
  options.environment = testing_support::CurrentEnvironment();
  (*options.environment)["VELLODA_V12"] = inst.VariableValue();
  (*options.environment)["ASAN_OPTIONS"] = "detect_leaks=0";  // LeakSanitizer cannot run under a tracer
  options.outputFile = inst.root() / "check.txt";
  testing_support::Process process(arguments, options);
  ASSERT_TRUE(process.Started()) << "strace is needed";
  EXPECT_EQ(process.Wait(std::chrono::seconds(120)).code, 0);
  std::string calls = testing_support::ReadBytes(trace);
  ASSERT_NE(calls.find("VellodaV12.ini"), std::string::npos) << "strace saw the tool's reads";
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" write(1,") != std::string::npos) continue;  // its output
    bool writes = std::regex_search(line, std::regex(R"(O_(WRONLY|RDWR|CREAT|TRUNC)|\b(unlink|unlinkat|rename|renameat2?|mkdir|mkdirat|rmdir|flock|ftruncate|truncate|creat|link|linkat|symlink|write)\()"));
    EXPECT_FALSE(writes) << line;
  }
}

// A read-only file system: check tells it from the access rights alone
// (natively, in a mount namespace of its own).
TEST(LogToolNative, CheckTellsAReadOnlyFileSystem) {
  Installation inst(Backend::Native);
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  fs::create_directories(inst.OutputDir());
  const std::string logs = inst.LogBaseDir().string();
  const fs::path output = inst.root() / "check.txt";
  std::string command = std::string(geteuid() == 0 ? "unshare -m" : "unshare -rm") +
                        " sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" check VDovra' " +
                        logs + " " + NativeProgram("vlogtool").string() + " >" + output.string();
  testing_support::SetEnv("VELLODA_V12", inst.VariableValue().c_str());
  int status = std::system(command.c_str());
  testing_support::SetEnv("VELLODA_V12", nullptr);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string text = Normalised(inst, testing_support::ReadBytes(output));
  EXPECT_NE(text.find("  output folder     exists, not writable            <root>/logs/log\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  output folder <root>/logs/log of Dovra (VDovra) is not writable"), std::string::npos) << text;
}

// ---------------------------------------------------------------- times and zones

// Records carry their writer's local time without a zone; the tool shows
// each with the UTC offset that the reader's zone has at that time. Two
// launchers a moment apart, one in Tokyo and one in UTC, write times nine
// hours apart into one log, and --since compares with those times as written.
TEST_P(LogTool, TimesCarryTheReadersOffset) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  EXPECT_EQ(inst.Run("VDovra", "-LidTOKYO x", {{"TZ", "Asia/Tokyo"}}).exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(inst.Run("VDovra", "-LidUTC x", {{"TZ", "UTC"}}).exitCode, ExpectedExit(GetParam(), 1));
  std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
  ASSERT_EQ(records.size(), 4u);
  auto millis = [](const std::string& t) {
    using namespace std::chrono;
    sys_days day{year{std::stoi(t.substr(0, 4))} / std::stoi(t.substr(5, 2)) / std::stoi(t.substr(8, 2))};
    return duration_cast<milliseconds>(day.time_since_epoch()).count() +
           ((std::stoi(t.substr(11, 2)) * 60 + std::stoi(t.substr(14, 2))) * 60 + std::stoi(t.substr(17, 2))) * 1000 +
           std::stoi(t.substr(20, 3));
  };
  int64_t apart = millis(records[0].timestamp) - millis(records[2].timestamp);
  EXPECT_NEAR(static_cast<double>(apart), 9 * 3600000.0, 300000.0) << records[0].timestamp << " " << records[2].timestamp;

  for (const auto& [zone, offset] : {std::pair{"Asia/Tokyo", "+09:00"}, {"UTC", "+00:00"}}) {
    SCOPED_TRACE(zone);
    Installation::ToolRun run = inst.RunTool({"records", "--format", "csv"}, {{"TZ", zone}});
    std::vector<std::vector<std::string>> rows = ParseCsv(run.output);
    ASSERT_EQ(rows.size(), 5u) << run.output;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][0].substr(23), offset) << rows[i][0];
      std::string written = records[i - 1].timestamp;  // the writer's local time, as written
      written[4] = written[7] = '-';
      written[10] = 'T';
      EXPECT_EQ(rows[i][0].substr(0, 23), written);
    }
  }
  // Read in Tokyo, the last hour holds the Tokyo launcher's records only.
  Installation::ToolRun recent = inst.RunTool({"records", "--format", "csv", "--since", "-1h"}, {{"TZ", "Asia/Tokyo"}});
  std::vector<std::vector<std::string>> rows = ParseCsv(recent.output);
  ASSERT_EQ(rows.size(), 3u) << recent.output;
  EXPECT_EQ(rows[1][1] + " " + rows[2][1], "TOKYO TOKYO");
}

// ---------------------------------------------------------------- several installations

// Two installations (each with its own data root and private folder) and
// folders in one view, every record marked with where it came from.
TEST_P(LogTool, SeveralInstallationsInOneView) {
  Installation first(GetParam());
  Installation second(GetParam());
  for (const Installation* inst : {&first, &second}) {
    inst->InstallModule("VDovra");
    inst->WriteSetup(u"runtime.dovra.active=1\r\n");
  }
  EXPECT_EQ(first.Run("VDovra", "-LidA1 x").exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(second.Run("VDovra", "-LidB1 x").exitCode, ExpectedExit(GetParam(), 1));
  // A record that only the second installation's private folder holds.
  const std::string nowhere = second.ProgramPath(second.root() / "nope" / "x" / "run.log");
  EXPECT_EQ(second.Run("VDovra", "-LidB2 -Lfn" + nowhere).exitCode, ExpectedExit(GetParam(), -1283));
  ASSERT_TRUE(fs::exists(second.PrivateDir() / "LogWriteError_B2.log"));

  Installation::ToolRun run = first.RunTool(
      {"records", "--format", "csv", "--installation", first.VariableValue(), "--installation", second.VariableValue()});
  EXPECT_EQ(run.exitCode, 1) << "B2's records missed its log: " << run.errorOutput;
  EXPECT_NE(run.errorOutput.find("vlogtool: 2 records shown came from 1 fallback file"), std::string::npos)
      << run.errorOutput;
  std::vector<std::string> seen;
  for (const std::vector<std::string>& row : ParseCsv(run.output)) {
    if (row[0] == "time") continue;
    const Installation& from = row[1][0] == 'A' ? first : second;
    EXPECT_EQ(row[10], from.VariableValue()) << row[1];
    EXPECT_EQ(row[8].rfind(from.ProgramPath(from.root()), 0), 0u) << row[8];
    seen.push_back(row[1] + " " + FinalPart(row[8]));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"A1 dovra.log", "A1 dovra.log", "B1 dovra.log", "B1 dovra.log",
                                            "B2 LogWriteError_B2.log", "B2 LogWriteError_B2.log"}));

  Installation::ToolRun jobs = first.RunTool(
      {"jobs", "--format", "jsonl", "--installation", first.VariableValue(), "--installation", second.VariableValue()});
  EXPECT_EQ(jobs.exitCode, 1) << "B2 failed";
  EXPECT_NE(jobs.output.find("\"job\":\"A1\""), std::string::npos) << jobs.output;
  EXPECT_NE(jobs.output.find("\"job\":\"B2\""), std::string::npos) << jobs.output;

  Installation::ToolRun folders = first.RunTool({"records", "--format", "csv", "--dir", first.ProgramPath(first.OutputDir()),
                                                 "--dir", second.ProgramPath(second.OutputDir())});
  std::vector<std::vector<std::string>> rows = ParseCsv(folders.output);
  ASSERT_EQ(rows.size(), 5u) << folders.output;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][10], (rows[i][1][0] == 'A' ? first : second).ProgramPath((rows[i][1][0] == 'A' ? first : second).OutputDir()));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LogTool, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
