// The operator's tool over a fleet: installations whose launchers run in
// different zones, read in true time order; cursors that go on exactly where
// a listing or a follower stopped, across rotation, pruning, kills and stops;
// follow reading the fallback files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// One JSON Lines record of the tool: its string and number members.
struct JsonRecord {
  std::map<std::string, std::string> fields;
  std::string operator[](const std::string& name) const {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  }
};

std::vector<JsonRecord> ParseJsonLines(const std::string& text) {
  std::vector<JsonRecord> records;
  static const std::regex member(R"re("([a-z_]+)":("((?:[^"\\]|\\.)*)"|-?[0-9]+|null))re");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line not yet written whole
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] != '{') continue;
    JsonRecord record;
    for (std::sregex_iterator it(line.begin(), line.end(), member), last; it != last; ++it) {
      record.fields[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Milliseconds since 1970 (UTC) of an RFC 3339 time with milliseconds.
int64_t InstantOf(const std::string& t) {
  using namespace std::chrono;
  sys_days day{year{std::stoi(t.substr(0, 4))} / std::stoi(t.substr(5, 2)) / std::stoi(t.substr(8, 2))};
  int64_t millis = duration_cast<milliseconds>(day.time_since_epoch()).count() +
                   ((std::stoi(t.substr(11, 2)) * 60 + std::stoi(t.substr(14, 2))) * 60 + std::stoi(t.substr(17, 2))) * 1000 +
                   std::stoi(t.substr(20, 3));
  std::string zone = t.substr(23);
  if (zone == "Z") return millis;
  int sign = zone[0] == '-' ? -1 : 1;
  return millis - sign * (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(4, 2))) * 60000;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void PrepareDovra(const Installation& inst, const std::string& extra = "") {
  inst.InstallModule("VDovra");
  inst.WriteSetup(U16("runtime.dovra.active=1\r\n" + extra));
}

// ---------------------------------------------------------------- zones

// Three sites, two under New York time and one under Tokyo time, their
// launchers run one after another: read from a reader in UTC, with each
// site's zone and short name, the records come in the order the runs had,
// each with its writer's offset; "-30m" and "-n" see every site.
TEST(LogToolFleet, ThreeInstallationsInTwoZonesInTrueOrder) {
  Installation ny1(Backend::Native), ny2(Backend::Native), tokyo(Backend::Native);
  struct Site {
    const Installation* inst;
    std::string zone, name, offset;
  };
  const Site sites[] = {{&ny1, "America/New_York", "ny1", "-05:00"},
                        {&tokyo, "Asia/Tokyo", "tk", "+09:00"},
                        {&ny2, "America/New_York", "ny2", "-05:00"}};
  for (const Site& site : sites) PrepareDovra(*site.inst);
  int64_t before = NowMillis();
  constexpr int kRuns = 9;
  for (int i = 0; i < kRuns; ++i) {
    const Site& site = sites[i % 3];
    std::string result = i % 4 == 3 ? "-2500" : "1";
    RunResult run = site.inst->Run("VDovra", "-LidR" + std::to_string(i) + " x",
                                   {{"TZ", site.zone}, {"SAMPLE_MODULE_RESULT", result}});
    EXPECT_EQ(run.exitCode, ExpectedExit(Backend::Native, std::stoi(result)));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  int64_t after = NowMillis();
  const std::vector<std::string> fleet = {"--zone", "America/New_York", "--name", "ny1", "--installation",
                                          ny1.VariableValue(), "--name", "ny2", "--installation", ny2.VariableValue(),
                                          "--zone", "Asia/Tokyo", "--name", "tk", "--installation",
                                          tokyo.VariableValue()};
  auto tool = [&](std::vector<std::string> arguments, bool withZones = true) {
    if (withZones) arguments.insert(arguments.end(), fleet.begin(), fleet.end());
    if (!withZones) {
      for (const Site& site : sites) {
        arguments.push_back("--installation");
        arguments.push_back(site.inst->VariableValue());
      }
    }
    return ny1.RunTool(arguments, {{"TZ", "UTC"}});
  };

  Installation::ToolRun records = tool({"records", "--format", "jsonl"});
  EXPECT_EQ(records.exitCode, 0) << records.errorOutput;
  std::vector<JsonRecord> rows = ParseJsonLines(records.output);
  ASSERT_EQ(rows.size(), 2u * kRuns) << records.output;
  int64_t last = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    int run = static_cast<int>(i / 2);
    const Site& site = sites[run % 3];
    EXPECT_EQ(rows[i]["job"], "R" + std::to_string(run)) << "the order the runs had";
    EXPECT_EQ(rows[i]["name"], site.name);
    EXPECT_EQ(rows[i]["time"].substr(23), site.offset) << rows[i]["time"];
    int64_t instant = InstantOf(rows[i]["time"]);
    EXPECT_GE(instant, last);
    EXPECT_GE(instant, before - 1000);
    EXPECT_LE(instant, after + 1000) << "the true instant, whatever the zone";
    last = instant;
    if (rows[i]["number"] == "2500") {
      EXPECT_EQ(rows[i]["exit"], "60") << "-2500 as a scheduler sees it";
    }
  }

  // In UTC: the same instants, with Z.
  std::vector<JsonRecord> utc = ParseJsonLines(tool({"records", "--format", "jsonl", "--utc"}).output);
  ASSERT_EQ(utc.size(), rows.size());
  for (size_t i = 0; i < utc.size(); ++i) {
    EXPECT_EQ(utc[i]["time"].back(), 'Z');
    EXPECT_EQ(InstantOf(utc[i]["time"]), InstantOf(rows[i]["time"]));
  }
  // The last half hour holds every site's runs; read as the reader's own
  // time, New York's would lie five hours back.
  EXPECT_EQ(ParseJsonLines(tool({"records", "--format", "jsonl", "--since", "-30m"}).output).size(), 2u * kRuns);
  EXPECT_EQ(ParseJsonLines(tool({"records", "--format", "jsonl", "--since", "-30m"}, false).output).size(), 6u)
      << "Tokyo's only, without the zones";
  std::vector<JsonRecord> lastTwo = ParseJsonLines(tool({"records", "--format", "jsonl", "-n", "2"}).output);
  ASSERT_EQ(lastTwo.size(), 2u);
  EXPECT_EQ(lastTwo[0]["job"] + lastTwo[1]["job"], "R8R8");
  // --since in the tool's own form of a record's time: from that record on.
  std::vector<JsonRecord> from =
      ParseJsonLines(tool({"records", "--format", "jsonl", "--since", rows[6]["time"]}).output);
  EXPECT_EQ(from.size(), rows.size() - 6);
  // Text names each line's site before its file.
  Installation::ToolRun text = tool({"records", "--job", "R1"});
  EXPECT_NE(text.output.find("tk:dovra.log"), std::string::npos) << text.output;
  Installation::ToolRun jobs = tool({"jobs", "--format", "jsonl", "-p", "Error"});
  std::vector<JsonRecord> failed = ParseJsonLines(jobs.output);
  ASSERT_EQ(failed.size(), 2u) << jobs.output;  // R3 and R7
  EXPECT_EQ(failed[0]["job"] + " " + failed[0]["name"] + " " + failed[0]["exit"], "R3 ny1 60");
  EXPECT_EQ(failed[1]["job"] + " " + failed[1]["name"], "R7 tk");
  EXPECT_EQ(failed[0]["duration_ms"].substr(0, 1) == "-", false);

  // Habits: a window that ends before it starts, and an installation that is not there.
  Installation::ToolRun backwards = tool({"records", "--since", "2026-12-02T00:00:00+09:00", "--until", "2026-12-01"});
  EXPECT_EQ(backwards.exitCode, 2);
  EXPECT_NE(backwards.errorOutput.find("vlogtool: --since 2026-12-01T15:00:00.000Z is after --until "
                                       "2026-12-01T00:00:00.000Z: no record can be in between"),
            std::string::npos)
      << backwards.errorOutput;
  const std::string nowhere = (ny1.root() / "nowhere").string();
  Installation::ToolRun missing =
      ny1.RunTool({"records", "--installation", nowhere + ";" + nowhere + ";" + nowhere}, {{"TZ", "UTC"}});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.errorOutput.find("vlogtool: no installation at '" + nowhere + ";"), std::string::npos)
      << missing.errorOutput;
}

// A launcher's clock set to the hour that New York repeats in autumn: run
// at 01:30 summer time, then at 01:10 and 01:40 standard time, all in one
// log. Read in New York's zone, each record has its true instant (the file
// is written in time order), and the tool says that it decided so.
TEST(LogToolFleet, ARepeatedHourIsReadInTheOrderOfItsFile) {
  Installation inst(Backend::Native);
  PrepareDovra(inst);
  // 2026-11-01 05:30, 06:10 and 06:40 UTC.
  const int64_t day = 1793491200;
  ASSERT_EQ(day % 86400, 0);
  const std::pair<std::string, int64_t> runs[] = {{"FB1", day + 5 * 3600 + 1800}, {"FB2", day + 6 * 3600 + 600},
                                                  {"FB3", day + 6 * 3600 + 2400}};
  for (const auto& [job, seconds] : runs) {
    std::map<std::string, std::string> extra = Observed({{"E2E_CLOCK", std::to_string(seconds) + ".000"}});
    extra["TZ"] = "America/New_York";
    EXPECT_EQ(inst.Run("VDovra", "-Lid" + job + " x", extra).exitCode, 1);
  }
  Installation::ToolRun run = inst.RunTool({"records", "--format", "jsonl", "--zone", "America/New_York", "--dir",
                                            inst.ProgramPath(inst.OutputDir())},
                                           {{"TZ", "UTC"}});
  std::vector<JsonRecord> rows = ParseJsonLines(run.output);
  ASSERT_EQ(rows.size(), 6u) << run.output;
  const std::string expected[] = {"FB1 2026-11-01T01:30:00.000-04:00", "FB2 2026-11-01T01:10:00.000-05:00",
                                  "FB3 2026-11-01T01:40:00.000-05:00"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["job"] + " " + rows[i]["time"], expected[i / 2]);
    EXPECT_EQ(InstantOf(rows[i]["time"]), runs[i / 2].second * 1000);
  }
  EXPECT_NE(run.errorOutput.find("6 record times of America/New_York fell in an hour that occurred twice"),
            std::string::npos)
      << run.errorOutput;
}

// ---------------------------------------------------------------- cursors

class LogToolCursor : public ::testing::TestWithParam<Backend> {};

// Each run rotates the log and two rotated files are kept: a listing with a
// cursor file shows exactly what came after the last one, across rotations;
// once the file the cursor was in is pruned it says what it may have missed.
TEST_P(LogToolCursor, RecordsGoOnAfterTheCursorAcrossRotationAndPruning) {
  Installation inst(GetParam());
  PrepareDovra(inst,
               "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n"
               "runtime.rotate.times=2\r\nruntime.rotate.name.description=YYYYMMDD\r\n");
  const std::string cursorFile = inst.ProgramPath(inst.root() / "cursor");
  auto runs = [&](int from, int to) {
    for (int i = from; i <= to; ++i) EXPECT_EQ(inst.Run("VDovra", "-LidJ" + std::to_string(i) + " x").exitCode, ExpectedExit(GetParam(), 1));
  };
  auto jobsOf = [](const Installation::ToolRun& run) {
    std::string jobs;
    for (const JsonRecord& row : ParseJsonLines(run.output)) jobs += row["job"] + row["number"] + " ";
    return jobs;
  };
  runs(1, 2);
  Installation::ToolRun first = inst.RunTool({"records", "--format", "jsonl", "--cursor-file", cursorFile});
  EXPECT_EQ(jobsOf(first), "J1101 J1102 J2101 J2102 ") << first.errorOutput;
  Installation::ToolRun again = inst.RunTool({"records", "--format", "jsonl", "--cursor-file", cursorFile});
  EXPECT_EQ(jobsOf(again), "") << "nothing new";
  EXPECT_EQ(again.exitCode, 0);
  runs(3, 4);
  Installation::ToolRun next = inst.RunTool({"records", "--format", "jsonl", "--cursor-file", cursorFile, "--show-cursor"});
  EXPECT_EQ(jobsOf(next), "J3101 J3102 J4101 J4102 ") << "J2's log was rotated since: read on where it was left";
  size_t shown = next.errorOutput.find("-- cursor: c1~");
  ASSERT_NE(shown, std::string::npos) << next.errorOutput;
  std::string cursor = next.errorOutput.substr(shown + 11, next.errorOutput.find('\n', shown) - shown - 11);
  EXPECT_EQ(testing_support::ReadBytes(inst.root() / "cursor"), cursor + "\n");
  // J4's file is pruned after three more runs; J5's too before it is read.
  runs(5, 8);
  Installation::ToolRun pruned = inst.RunTool({"records", "--format", "jsonl", "--after-cursor", cursor});
  EXPECT_EQ(jobsOf(pruned), "J6101 J6102 J7101 J7102 J8101 J8102 ");
  EXPECT_NE(pruned.errorOutput.find("a file the cursor was in is gone (pruned or removed): anything written to it after "
                                    "the record of "),
            std::string::npos)
      << pruned.errorOutput;
  EXPECT_NE(pruned.errorOutput.find("(job J4) was not read"), std::string::npos) << pruned.errorOutput;
  // jobs reads on from the same cursor: J5's start and end went with its file.
  Installation::ToolRun jobs = inst.RunTool({"jobs", "--format", "jsonl", "--after-cursor", cursor});
  EXPECT_EQ(ParseJsonLines(jobs.output).size(), 3u) << jobs.output;
  // Usage: one way to begin; a cursor of this tool.
  EXPECT_EQ(inst.RunTool({"records", "--after-cursor", "nonsense"}).exitCode, 2);
  EXPECT_EQ(inst.RunTool({"records", "--after-cursor", cursor, "--cursor-file", cursorFile}).exitCode, 2);
}

// follow --cursor-file while launchers run: a follower killed (SIGKILL)
// prints again at most what it had printed since its cursor was stored, and
// loses nothing; one stopped (SIGTERM, exit 0) goes on exactly after the last
// record it printed. Line numbers stay those of the files.
TEST(LogToolCursorNative, FollowIsAtLeastOnceAcrossKillsAndExactlyOnceAcrossStops) {
  Installation inst(Backend::Native);
  PrepareDovra(inst, "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n"
                     "runtime.rotate.times=0\r\nruntime.rotate.name.description=YYYYMMDD\r\n");
  const std::string cursorFile = inst.ProgramPath(inst.root() / "cursor");
  std::map<std::string, int> printed;  // "job number" -> times
  int run = 0, kills = 0, stops = 0, doubledAfterStops = 0;
  for (int phase = 0; phase < 6; ++phase) {
    std::vector<std::string> arguments = {"follow", "--format", "jsonl", "--interval", "20", "--cursor-file", cursorFile};
    if (phase == 0) arguments.push_back("--from-start");
    Process follower = inst.StartTool(arguments, inst.Environment());
    std::set<std::string> before;
    for (const auto& [key, count] : printed) before.insert(key);
    for (int i = 0; i < 3; ++i, ++run) {
      EXPECT_EQ(inst.Run("VDovra", "-LidK" + std::to_string(run) + " x").exitCode, 1);
    }
    bool kill = phase % 2 == 0;
    if (!kill) {
      // Stopped once it has printed what there is.
      for (int wait = 0; wait < 300 && ParseJsonLines(inst.ToolOutputSoFar(follower)).size() < 6; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(::kill(static_cast<pid_t>(follower.process.Id()), SIGTERM), 0);
      Installation::ToolRun stopped = inst.WaitTool(follower, 30);
      EXPECT_EQ(stopped.exitCode, 0) << "a stop is no failure";
      ++stops;
    } else {
      inst.Kill(follower);  // at once: what it printed may be ahead of its cursor
      ++kills;
    }
    for (const JsonRecord& row : ParseJsonLines(inst.ToolOutputSoFar(follower))) {
      std::string key = row["job"] + " " + row["number"];
      // Line numbers of the file, not of the follower's reading.
      EXPECT_EQ(row["line"], row["number"] == "101" ? "1" : "2") << key;
      if (++printed[key] > 1 && phase > 0 && phase % 2 == 0 && before.count(key) != 0) ++doubledAfterStops;
    }
  }
  Installation::ToolRun rest = inst.RunTool({"follow", "--format", "jsonl", "--for", "1", "--cursor-file", cursorFile});
  EXPECT_EQ(rest.exitCode, 0) << rest.errorOutput;
  for (const JsonRecord& row : ParseJsonLines(rest.output)) ++printed[row["job"] + " " + row["number"]];
  int doubled = 0;
  for (int i = 0; i < run; ++i) {
    for (const char* number : {"101", "102"}) {
      std::string key = "K" + std::to_string(i) + " " + number;
      EXPECT_GE(printed[key], 1) << key << " lost";
      doubled += printed[key] > 1 ? 1 : 0;
    }
  }
  EXPECT_EQ(doubledAfterStops, 0) << "a follower started after a stop repeats nothing";
  std::printf("follow: %d records, %d kills, %d stops, %d printed twice (after kills only)\n", 2 * run, kills, stops,
              doubled);
}

// follow reads the fallback files too: a record that missed a held log
// (LogWriteError file) and the start record that a killed job of
// error-only mode left in its per-job file.
TEST_P(LogToolCursor, FollowReadsFallbackFiles) {
  Installation inst(GetParam());
  PrepareDovra(inst, "runtime.output.retrycount=2\r\n");
  fs::create_directories(inst.OutputDir());
  Process follower = inst.StartTool({"follow", "--format", "jsonl", "--interval", "50"}, inst.Environment());
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam() == Backend::Native ? 300 : 2000));
  {
    EXPECT_EQ(inst.Run("VDovra", "-LidL1 x").exitCode, ExpectedExit(GetParam(), 1));  // creates the log
    FileHolder holder = HoldFile(inst, inst.OutputDir() / "dovra.log");
    ASSERT_EQ(holder.outcome, "held");
    EXPECT_EQ(inst.Run("VDovra", "-LidH1 held").exitCode, ExpectedExit(GetParam(), -1284));
    ReleaseHolder(holder);
  }
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\n");
  std::map<std::string, std::string> environment = inst.Environment();
  environment["SAMPLE_MODULE_SLEEP_MS"] = "60000";
  fs::remove(inst.ReportFile());
  Process killed = inst.Start("VDovra", "-LidE3 killed", environment);
  for (int wait = 0; wait < 600 && inst.ModuleReport().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  inst.Kill(killed);
  ASSERT_TRUE(fs::exists(inst.OutputDir() / "E3"));
  std::string jobs;
  for (int wait = 0; wait < 200; ++wait) {
    jobs.clear();
    for (const JsonRecord& row : ParseJsonLines(inst.ToolOutputSoFar(follower))) {
      jobs += row["job"] + row["number"] + "@" + row["file"].substr(row["file"].find_last_of("/\\") + 1) + " ";
    }
    if (jobs.find("E3") != std::string::npos && jobs.find("H11284@LogWriteError_H1.log H1") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  inst.Kill(follower);
  EXPECT_NE(jobs.find("L1101@dovra.log L1102@dovra.log"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("H11284@LogWriteError_H1.log H11284@LogWriteError_H1.log"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("E3101@E3"), std::string::npos) << "the parked start record of the killed job: " << jobs;
  // check warns of both, with their records.
  Installation::ToolRun check = inst.RunTool({"check", "VDovra"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find("LogWriteError_H1.log holds 2 records that missed the log"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("E3 holds 1 record parked by error-only mode"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Backends, LogToolCursor, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
