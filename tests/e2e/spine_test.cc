// The run as a user sees it: installation, settings, module binding and exit codes.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

// Each name is both the program to start and the module to install.
const std::vector<std::string> kPrograms = {"VNimboKV", "VDovra", "VTarsi", "VUlmet", "VNimbo"};

// Full paths of files and folders alike, so two snapshots compare directly. A file rewritten in
// place does not show, because only names are kept.
std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.insert(entry.path().string());
  return names;
}

// Holds no state of its own: each test builds an Installation for its backend, so no settings,
// modules or reports carry over from one test to the next.
class Spine : public ::testing::TestWithParam<Backend> {};

TEST_P(Spine, WithoutTheVariableExitsNotInstalledAndTouchesNothing) {
  Installation inst(GetParam());
  inst.WriteSetup(u"runtime.kelvo.active=1\r\nruntime.dovra.active=1\r\n");
  for (const std::string& program : kPrograms) {
    inst.InstallModule(program);
    // Taken again for each program and after its module is installed, so neither the new DLL nor
    // the output files of earlier runs count as new.
    std::set<std::string> before = TreeOf(inst.root());
    auto environment = inst.Environment();
    environment.erase("VELLODA_V12");
    // Start is handed a complete environment, which is what lets this test run with a variable
    // absent.
    Process process = inst.Start(program, "-Lid7 x", environment);
    RunResult result = inst.Wait(process);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2001)) << program;
    std::set<std::string> after = TreeOf(inst.root());
    for (const std::string& name : after) {
      if (name.find("stderr-") == std::string::npos) {
        EXPECT_TRUE(before.count(name)) << name << " appeared";
      }
    }
    // The loop above lets only names with "stderr-" be new; this adds that the tree grew by
    // exactly two. One removal beside two additions would give +1 and fail.
    EXPECT_EQ(before.size() + 2, after.size()) << "only the harness's output files may appear";
    EXPECT_TRUE(inst.ModuleReport().empty()) << "the module must not run";
  }
}

TEST_P(Spine, ModuleResultPassesThrough) {
  Installation inst(GetParam());
  // The lowest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // -2147483648 would have a wider type.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"VDovra", 1}, {"VNimboKV", 0}, {"VTarsi", -5}, {"VUlmet", 2147483647}, {"VNimbo", 259}, {"VDovra", -2147483647 - 1},
      {"VNimbo", 77}};
  for (const auto& [program, value] : cases) {
    // VDovra and VNimbo come up twice, so installing a module over itself has to work.
    inst.InstallModule(program);
    RunResult result = inst.Run(program, "a b", {{"SAMPLE_MODULE_RESULT", std::to_string(value)}});
    // ExpectedExit takes the backend because a native exit status keeps only the low eight bits:
    // 259 arrives as 3 and -5 as 251.
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), value)) << program << " " << value;
  }
}

TEST_P(Spine, ExeRcodeOfExactly1TurnsAPositiveResultIntoZero) {
  Installation inst(GetParam());
  inst.InstallModule("VTarsi");
  struct Case {
    std::string exeRcode;
    int32_t result;
    int32_t exit;
  };
  // With the setting at 1, a result of 5 exits 0 while -3 stays -3. The last three rows show that
  // 2, 0 and -1 leave a 5 alone.
  const std::vector<Case> cases = {{"1", 1, 0}, {"1", 5, 0}, {"1", 0, 0}, {"1", -3, -3},
                                   {"2", 5, 5}, {"0", 5, 5}, {"-1", 5, 5}};
  for (const Case& c : cases) {
    inst.WriteSettings("[Common]\r\nExeRcode=" + c.exeRcode + "\r\n");
    RunResult result = inst.Run("VTarsi", "", {{"SAMPLE_MODULE_RESULT", std::to_string(c.result)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exit)) << "ExeRcode=" << c.exeRcode << ", " << c.result;
  }
}

// The reads before the module call may share one reading of the settings
// file; the module may change the file, and the reads after its call see that.
TEST_P(Spine, SettingsChangedByTheModuleCountAfterItsCall) {
  Installation inst(GetParam());
  inst.InstallModule("VTarsi");
  // Under this first setting a result of 5 would exit 5. An exit code of 0 therefore proves that
  // the file was read again after the module replaced it.
  inst.WriteSettings("[Common]\r\nExeRcode=0\r\n");
  testing_support::WriteBytes(inst.root() / "changed.ini", "[Common]\r\nExeRcode=1\r\n");
  RunResult result = inst.Run("VTarsi", "x",
                              {{"SAMPLE_MODULE_RESULT", "5"},
                               {"SAMPLE_MODULE_COPY_FROM", inst.ProgramPath(inst.root() / "changed.ini")},
                               {"SAMPLE_MODULE_COPY_TO", inst.ProgramPath(inst.SystemDir() / "VellodaV12.ini")}});
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 0));
  // Confirms that the module really made the copy, so the exit code above has the cause the test
  // claims.
  EXPECT_EQ(testing_support::ReadBytes(inst.SystemDir() / "VellodaV12.ini"), "[Common]\r\nExeRcode=1\r\n");
}

// settings is the whole text of the settings file; mode is compared as text with the module's
// report, so its hexadecimal spelling counts.
struct DisplayCase {
  std::string settings;
  std::string mode;
};

TEST_P(Spine, DisplayModeWordReachesTheModule) {
  Installation inst(GetParam());
  const std::vector<DisplayCase> cases = {
      {"", "0x1201"},
      {"[Kelvo]\r\nProcDisp=3\r\nErrorDisp=1\r\n", "0x1102"},
      {"[Kelvo]\r\nProcDisp=0\r\n", "0x1203"},
      {"[Kelvo]\r\nProcDisp=2\r\nErrorDisp=5\r\n", "0x1101"},
      {"[Common]\r\nFromExec=1\r\n[Kelvo]\r\nProcDisp=3\r\nErrorDisp=2\r\n", "0x1103"},
  };
  inst.InstallModule("VNimboKV");
  for (const DisplayCase& c : cases) {
    inst.WriteSettings(c.settings);
    RunResult result = inst.Run("VNimboKV", "x");
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
    EXPECT_EQ(inst.ModuleReport()["mode"], c.mode) << c.settings;
  }
}

// The number of arguments an entry takes is the sample module's own (its
// report says it, from how it was compiled): no call can show it. What the
// call shows is each argument's value, the fifth one's in the builds whose
// entry takes five.
TEST_P(Spine, EntryArgumentsPerBuild) {
  Installation inst(GetParam());
  const std::vector<std::pair<std::string, std::string>> builds = {
      {"VNimboKV", "4"}, {"VDovra", "5"}, {"VTarsi", "5"}, {"VUlmet", "5"}, {"VNimbo", "4"}};
  for (const auto& [program, arguments] : builds) {
    inst.InstallModule(program);
    // Without this, a module that failed to report would pass on the report of the build before
    // it. Removing a file that does not exist is no error, which covers the first pass.
    fs::remove(inst.ReportFile());
    EXPECT_EQ(inst.Run(program, "job").exitCode, ExpectedExit(GetParam(), 1)) << program;
    auto report = inst.ModuleReport();
    EXPECT_EQ(report["entry"], program + "4EXE");
    // The report puts texts in brackets, so an empty text, "[]", can be told from a null pointer,
    // "null".
    EXPECT_EQ(report["line"], "[job]");
    EXPECT_EQ(report["mode"], "0x1201");
    EXPECT_EQ(report["first"], "null");
    EXPECT_EQ(report["third"], "[]");
    // The fifth argument is an empty text, never a null pointer.
    if (arguments == "5") {
      EXPECT_EQ(report["fifth"], "[]") << program;
    }
  }
}

TEST_P(Spine, MissingOrBrokenModuleExitsNotInstalled) {
  Installation inst(GetParam());
  struct Case {
    std::string program;
    int kind;  // 0 missing, 1 unloadable, 2 no entry
  };
  for (const Case& c : std::vector<Case>{{"VDovra", 0}, {"VNimboKV", 1}, {"VUlmet", 2}, {"VNimbo", 2}}) {
    // Leaves nothing at the module's path for kind 0 and a clean place for the other kinds to
    // install into.
    fs::remove(inst.InstallDir() / (c.program + ".dll"));
    if (c.kind == 1) inst.InstallUnloadableModule(c.program);
    if (c.kind == 2) inst.InstallModuleWithoutEntry(c.program);
    RunResult result = inst.Run(c.program, "x");
    // All three kinds end in the same code, so the message adds the kind and the error output to
    // tell them apart.
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2001)) << c.program << " kind " << c.kind << ": " << result.errorOutput;
  }
}

TEST_P(Spine, KelvoCompressTokenIsRefused) {
  Installation inst(GetParam());
  inst.InstallModule("VNimboKV");
  RunResult result = inst.Run("VNimboKV", "a -czip b");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2001));
  // This is the first run in a new installation, so an empty report means that the module was not
  // called.
  EXPECT_TRUE(inst.ModuleReport().empty());
  // Other builds do not look for the token.
  inst.InstallModule("VDovra");
  EXPECT_EQ(inst.Run("VDovra", "a -czip b").exitCode, ExpectedExit(GetParam(), 1));
}

// Runs each Spine test once per available backend and puts the backend's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, Spine, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
