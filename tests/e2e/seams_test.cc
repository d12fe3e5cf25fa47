// Records at the seams between runs: modules whose logs share a folder and
// names, JobIds that name another module's log, runs of one JobId sharing a
// fallback file, rotations within one second. After each sequence every
// record of every run is found exactly once, and every other module's file
// is where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

// The coded field of a record: "<class>:<program>-00-<category>-<number>".
std::string Coded(const std::string& program, int32_t code) {
  int64_t number = std::llabs(static_cast<int64_t>(code));
  const char* classes[] = {"Information", "Warning", "Error", "OtherError"};
  int64_t recordClass = std::min<int64_t>(number / 1000, 3);
  int64_t category = recordClass == 0 ? number / 100 : (number - (recordClass == 1 ? 1000 : 2000)) / 100;
  char text[96];
  std::snprintf(text, sizeof text, "%s:%s-00-%02lld-%04lld", classes[recordClass], program.c_str(),
                static_cast<long long>(category), static_cast<long long>(number));
  return text;
}

struct Run {
  std::string program;  // one of kBuilds
  std::string jobId;
  int32_t result = 1;
};

std::string CodeOf(const std::string& program) {
  for (const Build& build : kBuilds) {
    if (build.program == program) return build.code;
  }
  return "?";
}

// "<job> <coded field>" of the records a run leaves, as its mode says.
std::vector<std::string> RecordsOfRun(const Run& run, bool errorOnly) {
  std::string code = CodeOf(run.program);
  if (errorOnly && run.result > -1000) return {};
  return {run.jobId + " " + Coded(code, 101), run.jobId + " " + Coded(code, run.result >= 1 ? 102 : run.result)};
}

// How often each record ("<job> <coded field>") occurs in the files of the
// folders (the setup file aside); every line must be a whole record.
std::map<std::string, int> RecordsIn(const std::vector<fs::path>& folders) {
  std::map<std::string, int> found;
  std::set<fs::path> seen;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder) || !seen.insert(fs::canonical(folder)).second) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().filename() == "logsetup_w.properties") continue;
      for (const LogRecord& record : ReadLogRecords(entry.path())) {
        EXPECT_TRUE(record.wellFormed) << entry.path() << ": " << record.text;
        ++found[record.jobId + " " + record.code];
      }
    }
  }
  return found;
}

std::vector<std::string> JobsIn(const fs::path& file) {
  std::set<std::string> jobs;
  for (const LogRecord& record : ReadLogRecords(file)) jobs.insert(record.jobId);
  return std::vector<std::string>(jobs.begin(), jobs.end());
}

struct Sequence {
  std::string what;
  std::string setup;  // lines beyond records on for Dovra and Tarsi
  bool rotateFolder;  // rotated files go to a folder of their own
  std::vector<Run> runs;
  std::map<std::string, std::vector<std::string>> kept;  // a file of the output folder: the jobs it still holds
  bool windowsOnly = false;
};

class Seams : public ::testing::TestWithParam<Backend> {
 protected:
  Seams() : inst(GetParam()) {
    inst.InstallModule("VDovra");
    inst.InstallModule("VTarsi");
    fs::create_directories(inst.OutputDir());
  }
  fs::path RotateDir() const { return inst.LogBaseDir() / "rot"; }
  RunResult Run(const e2e::Run& run, const std::string& extra = "") const {
    return inst.Run(run.program, "-Lid" + run.jobId + extra + " c", {{"SAMPLE_MODULE_RESULT", std::to_string(run.result)}});
  }
  Installation inst;
};

const std::string kRotateEveryRun =
    "runtime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\nruntime.rotate.rule.size=0\r\n";

TEST_P(Seams, ModulesSharingAFolderKeepEachOthersRecords) {
  const std::string prefixedNames = "runtime.dovra.outfile=d.log\r\nruntime.tarsi.outfile=d_x.log\r\n";
  const std::vector<Sequence> sequences = {
      {"a module's log named like another's rotated file",
       kRotateEveryRun + prefixedNames + "runtime.rotate.times=1\r\nruntime.rotate.name.description=YYYYMMDD\r\n",
       false,
       {{"VTarsi", "T1"}, {"VDovra", "D1"}, {"VDovra", "D2"}},
       {{"d_x.log", {"T1"}}, {"d.log", {"D2"}}}},
      {"a module's log named as another's rotation names its logs",
       kRotateEveryRun + "runtime.tarsi.outfile=dovra_x.log\r\nruntime.rotate.times=2\r\n"
                         "runtime.rotate.name.description=x\r\n",
       false,
       {{"VTarsi", "T1"}, {"VDovra", "D1"}, {"VDovra", "D2"}, {"VDovra", "D3"}},
       {{"dovra_x.log", {"T1"}}, {"dovra_x_1.log", {"D1"}}, {"dovra_x_2.log", {"D2"}}, {"dovra.log", {"D3"}}}},
      {"another module's rotated files in the rotate folder",
       kRotateEveryRun + prefixedNames + "runtime.rotate.times=5\r\nruntime.rotate.name.description=YYYYMMDD\r\n",
       true,
       {{"VTarsi", "T1"}, {"VTarsi", "T2"}, {"VTarsi", "T3"}, {"VTarsi", "T4"}, {"VTarsi", "T5"}, {"VTarsi", "T6"},
        {"VDovra", "D1"}, {"VDovra", "D2"}, {"VDovra", "D3"}},
       {{"d_x.log", {"T6"}}, {"d.log", {"D3"}}}},
      {"a JobId that names another module's log",
       "runtime.output.errcodeonly=1\r\nruntime.tarsi.outfile=tarsi\r\n",
       false,
       {{"VTarsi", "T1", -2500}, {"VDovra", "tarsi", 1}, {"VDovra", "tarsi", -2500}},
       {{"tarsi", {"T1"}}, {"dovra.log", {"tarsi"}}}},
      {"a JobId that names another module's log in another letter case",
       "runtime.output.errcodeonly=1\r\nruntime.tarsi.outfile=tarsi\r\n",
       false,
       {{"VTarsi", "T1", -2500}, {"VDovra", "TARSI", 1}, {"VDovra", "TARSI", -2500}},
       {{"tarsi", {"T1"}}, {"dovra.log", {"TARSI"}}},
       true},
  };
  for (const Sequence& sequence : sequences) {
    if (sequence.windowsOnly && GetParam() == Backend::Native) continue;
    SCOPED_TRACE(sequence.what);
    fs::remove_all(inst.OutputDir());
    fs::remove_all(RotateDir());
    fs::create_directories(inst.OutputDir());
    std::string setup = "runtime.dovra.active=1\r\nruntime.tarsi.active=1\r\n" + sequence.setup;
    if (sequence.rotateFolder) setup += "runtime.rotate.dir=" + inst.ProgramPath(RotateDir()) + "\r\n";
    inst.WriteSetup(platform::Utf8ToUtf16(setup));
    const bool errorOnly = sequence.setup.find("errcodeonly=1") != std::string::npos;
    std::map<std::string, int> expected;
    for (const e2e::Run& run : sequence.runs) {
      RunResult result = Run(run);
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), run.result)) << run.program << " " << run.jobId;
      for (const std::string& record : RecordsOfRun(run, errorOnly)) ++expected[record];
    }
    EXPECT_EQ(RecordsIn({inst.OutputDir(), RotateDir(), inst.PrivateDir()}), expected);
    for (const auto& [file, jobs] : sequence.kept) EXPECT_EQ(JobsIn(inst.OutputDir() / file), jobs) << file;
  }
}

// Six runs in a row, each rotating the log of the one before, with two
// rotated logs kept: the two newest stay, however close their times.
TEST_P(Seams, QuickRotationsKeepTheNewest) {
  inst.WriteSetup(platform::Utf8ToUtf16("runtime.dovra.active=1\r\n" + kRotateEveryRun +
                                        "runtime.rotate.times=2\r\nruntime.rotate.name.description=YYYYMMDD\r\n"));
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Run({"VDovra", "J" + std::to_string(i)}).exitCode, ExpectedExit(GetParam(), 1)) << i;
  }
  std::map<std::string, std::vector<std::string>> jobsOf;
  for (const fs::directory_entry& entry : fs::directory_iterator(inst.OutputDir())) {
    jobsOf[entry.path().filename().string()] = JobsIn(entry.path());
  }
  EXPECT_EQ(jobsOf.size(), 3u) << "the log and two rotated logs";
  EXPECT_EQ(jobsOf["dovra.log"], std::vector<std::string>{"J5"});
  std::set<std::string> rotated;
  for (const auto& [name, jobs] : jobsOf) {
    if (name != "dovra.log") rotated.insert(jobs.begin(), jobs.end());
  }
  EXPECT_EQ(rotated, (std::set<std::string>{"J3", "J4"}));
}

// Error-only mode with a per-job file that cannot be created (a folder
// stands in its place): the run parks nothing there, and the log still gets
// its start record ahead of the error record; no fallback file is needed.
TEST_P(Seams, StartRecordThatCouldNotBeParkedStillPrecedesTheError) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.errcodeonly=1\r\nruntime.output.retrycount=3\r\n");
  fs::create_directories(inst.OutputDir() / "A17");
  RunResult result = Run({"VDovra", "A17", -2500});
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2500));
  EXPECT_EQ(CodesOfJob(inst.OutputDir() / "dovra.log", "A17"),
            (std::vector<std::string>{Coded("DV", 101), Coded("DV", -2500)}));
  EXPECT_FALSE(fs::exists(inst.OutputDir() / "LogWriteError_A17.log"));
  EXPECT_TRUE(fs::is_directory(inst.OutputDir() / "A17"));
}

// Two runs of one JobId share a fallback file. One of them (the holder here)
// has written part of a record when its write came up short, and has not cut
// it back yet; the other run must not append behind those bytes, where the
// cut-back would take its records away: it waits for the append lock, and
// after its retries writes into the private folder.
TEST_P(Seams, WriterStoppedBeforeItsCutBackCutsNoOtherRunsRecord) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.output.retrycount=3\r\n");
  fs::create_directories(inst.OutputDir() / "dovra.log");  // a log that cannot be opened: records fall back
  const fs::path fallback = inst.OutputDir() / "LogWriteError_A17.log";
  const std::string earlier = testing_support::Utf16LeWithBom(
      u"2026/12/13,01:02:03.004,A17,Information:DV-00-01-0101,,,,,,-LidA17 earlier\r\n");
  testing_support::WriteBytes(fallback, earlier);
  FileHolder holder = HoldAppendLock(inst, fallback, "2026/12/13,01:02");
  ASSERT_EQ(holder.outcome, "held");
  RunResult result = Run({"VDovra", "A17"});
  ReleaseHolder(holder);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1283));
  EXPECT_EQ(testing_support::ReadBytes(fallback), earlier) << "the stopped writer's cut-back took only its own bytes";
  EXPECT_EQ(CodesOfJob(inst.PrivateDir() / "LogWriteError_A17.log", "A17"),
            (std::vector<std::string>{Coded("DV", 101), Coded("DV", 1283)}));
}

INSTANTIATE_TEST_SUITE_P(Backends, Seams, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
