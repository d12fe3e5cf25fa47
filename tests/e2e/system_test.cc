// What the operating system decides for a run: where a module's own DLLs are
// found, paths beyond MAX_PATH, which system libraries a run loads; and the
// operator's self-check, which asks the same of the machine it runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

/// What the sample module of the self-check returns: its DLL's answer.
constexpr int32_t kSelftestModuleResult = 7;
const std::string kStartRecord = "Information:DV-00-01-0101";
const std::string kEndRecord = "Information:DV-00-01-0102";

/// The self-check's module library and the DLL it imports, side by side in the
/// installation folder; the launcher stays in its build folder.
void InstallModuleWithItsDll(const Installation& inst) {
  for (const char* name : {"VDovra.dll", "SelftestDependency.dll"}) {
    fs::copy_file(inst.BuildBin() / "selftest" / name, inst.InstallDir() / name, fs::copy_options::overwrite_existing);
  }
}

/// A folder under root whose path, as the program sees it, has exactly length characters.
fs::path DeepFolder(const Installation& inst, const fs::path& under, size_t length) {
  fs::path folder = under;
  while (inst.ProgramPath(folder).size() + 1 < length) {
    // A separator and a name; never just room for a separator at the end.
    size_t room = length - inst.ProgramPath(folder).size() - 1;
    size_t name = std::min<size_t>(room, 90);
    if (room - name == 1) --name;
    folder /= std::string(name, 'd');
  }
  fs::create_directories(folder);
  return folder;
}

class System : public ::testing::TestWithParam<Backend> {};

TEST_P(System, ModuleFindsTheDllBesideItWhereverTheLauncherIs) {
  Installation inst(GetParam());
  InstallModuleWithItsDll(inst);
  RunResult result = inst.Run("VDovra", "-LidDLL1 x");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), kSelftestModuleResult)) << result.errorOutput;
}

// The settings file, the setup file and the output folder in a folder whose
// path has 300 characters: read and written on both builds alike (the log
// path is over 255 characters, so the records go to the LogNameError file).
TEST_P(System, SettingsAndRecordsInAFolderPathOf300Characters) {
  Installation inst(GetParam());
  InstallModuleWithItsDll(inst);
  const fs::path deep = DeepFolder(inst, inst.root() / "deep", 300 - std::string("\\system\\VellodaV12.ini").size());
  fs::create_directories(deep / "system");
  fs::create_directories(deep / "private");
  ASSERT_EQ(inst.ProgramPath(deep / "system" / "VellodaV12.ini").size(), 300u);
  testing_support::WriteBytes(deep / "system" / "VellodaV12.ini", "[Common]\r\nExeRcode=1\r\n");
  testing_support::WriteBytes(deep / "private" / "logsetup_w.properties",
                              testing_support::Utf16LeWithBom(u"runtime.dovra.active=1\r\n"));
  const std::string variable =
      inst.ProgramPath(inst.InstallDir()) + ";" + inst.ProgramPath(deep) + ";" + inst.ProgramPath(deep);
  RunResult result = inst.Run("VDovra", "-LidDEEP1 x", {{"VELLODA_V12", variable}});
  EXPECT_EQ(result.exitCode, 0) << "ExeRcode=1 turns the module's 7 into 0 when the settings file is read\n"
                                << result.errorOutput;
  const fs::path records = deep / "log" / "LogNameError_DEEP1.log";
  EXPECT_EQ(CodesOfJob(records, "DEEP1"), (std::vector<std::string>{kStartRecord, kEndRecord}));
}

// The operator's self-check, as shipped: the tool beside the launchers, the
// sample module in selftest/. Every check that does not measure time must
// pass here; the two that measure (the writer's waits, the clock's step)
// must give their figures, whatever their verdict on a loaded test machine.
// Every FAIL says what to do, every NOTE what it means.
TEST_P(System, SelftestPassesAndRemovesItsInstallation) {
  Installation inst(GetParam());
  Installation::ToolRun run = inst.RunTool({"selftest"});
  ASSERT_FALSE(run.timedOut);
  std::vector<std::string> lines;
  std::istringstream output(run.output);
  for (std::string line; std::getline(output, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 2u) << run.output << run.errorOutput;
  EXPECT_EQ(lines[1].rfind("the launchers start in the empty folder ", 0), 0u) << lines[1];
  // The check lines, each with its explanation where it has one.
  std::vector<std::string> checks;
  bool anyFail = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string verdict = lines[i].substr(0, 6);
    ASSERT_TRUE(verdict == "PASS  " || verdict == "FAIL  " || verdict == "NOTE  ") << lines[i] << "\n" << run.output;
    checks.push_back(lines[i]);
    anyFail |= verdict == "FAIL  ";
    if (verdict == "PASS  ") continue;
    ASSERT_LT(i + 1, lines.size()) << run.output;
    const std::string explanation = verdict == "FAIL  " ? "      what to do: " : "      what it means: ";
    EXPECT_EQ(lines[i + 1].rfind(explanation, 0), 0u) << lines[i + 1];
    EXPECT_GT(lines[i + 1].size(), explanation.size() + 20) << lines[i + 1];
    ++i;
  }
  const bool wine = GetParam() == Backend::Wine;
  const std::vector<std::string> passing = {
      "PASS  a module finds the DLL it imports beside it: exit code 7 (",
      "PASS  a module finds a DLL it loads at run time beside it: exit code 9 (",
      "PASS  a DLL in the launcher's current folder is not loaded: exit code 4 (",
      "PASS  a run in a folder path of 300 characters writes its records: exit code 0 (",
      "PASS  a settings file reads alike at a short and a long path, in every encoding: ExeRcode at ",
      "",
      "",
      "PASS  concurrent launchers on one log lose nothing: 8 launchers",
      // Wine refuses POSIX deletion: the name stays while the reader holds the file.
      wine ? "NOTE  a file deleted while a reader holds it frees its name at once: in "
           : "PASS  a file deleted while a reader holds it frees its name at once: in ",
      wine ? "PASS  message boxes: shown: the launcher's process runs in session 1 on window station WinSta0 (visible)"
           : "PASS  message boxes: written to the launcher's standard error",
  };
  ASSERT_EQ(checks.size(), passing.size()) << run.output << run.errorOutput;
  for (size_t i = 0; i < passing.size(); ++i) {
    if (passing[i].empty()) {
      EXPECT_NE(checks[i].find(" ms"), std::string::npos) << checks[i];
    } else {
      EXPECT_EQ(checks[i].substr(0, passing[i].size()), passing[i]) << run.output;
    }
  }
  EXPECT_NE(checks[3].find("start and end record in"), std::string::npos) << checks[3];
  EXPECT_NE(checks[4].find("no mark 1/1, FF FE 1/1, FE FF 1/1, EF BB BF 1/1"), std::string::npos) << checks[4];
  EXPECT_NE(checks[5].find(wine ? "waits on a high-resolution waitable timer: " : "waits on nanosleep: "),
            std::string::npos)
      << checks[5];
  EXPECT_NE(checks[6].find(wine ? "GetSystemTimePreciseAsFileTime, step " : "clock_gettime(CLOCK_REALTIME), step "),
            std::string::npos)
      << checks[6];
  EXPECT_NE(checks[7].find("8 exited 7, 8 with their start and end record"), std::string::npos) << checks[7];
  EXPECT_NE(checks[8].find(wine ? "the name stayed while the reader held the file" : "the name was free at once"),
            std::string::npos)
      << checks[8];
  EXPECT_EQ(run.exitCode, anyFail ? 1 : 0) << run.output;

  // "selftest of <launcher> in <folder>": the folder is gone afterwards.
  const std::string first = lines[0];
  const size_t in = first.rfind(" in ");
  ASSERT_NE(in, std::string::npos) << first;
  std::string folder = first.substr(in + 4);
  if (GetParam() == Backend::Wine) {
    // C: is the wine prefix's drive_c, Z: the Linux root.
    ASSERT_TRUE(folder.rfind("C:\\", 0) == 0 || folder.rfind("Z:\\", 0) == 0) << folder;
    const std::string drive = folder[0] == 'C' ? (WindowsBuildDir() / "wineprefix" / "drive_c").string() : "";
    folder = drive + "/" + folder.substr(3);
    std::replace(folder.begin(), folder.end(), '\\', '/');
  }
  EXPECT_NE(folder.find("vlogtool-selftest-"), std::string::npos) << folder;
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(Backends, System, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

// The libraries a run of the Windows build loads, from wine's loader trace:
// a run that creates its output folder and writes its records needs no
// window system (user32 and what it brings come with the first box only).
TEST(SystemUnderWine, RunWithoutABoxLoadsNoWindowSystem) {
  const std::vector<Backend> backends = AvailableBackends();
  if (std::find(backends.begin(), backends.end(), Backend::Wine) == backends.end()) return;  // no Windows build configured
  Installation inst(Backend::Wine);
  InstallModuleWithItsDll(inst);
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  ASSERT_FALSE(fs::exists(inst.OutputDir()));
  RunResult result = inst.Run("VDovra", "-LidTRACE1 x", {{"RUN_UNDER_WINE_DEBUG", "+pid,+loaddll"}});
  EXPECT_EQ(result.exitCode, kSelftestModuleResult);
  EXPECT_EQ(CodesOfJob(inst.OutputDir() / "dovra.log", "TRACE1"), (std::vector<std::string>{kStartRecord, kEndRecord}));

  // "<process>:<thread>:trace:loaddll:... Loaded L"<path>" ...": the lines of
  // the launcher's process, known by the line that loads its program.
  std::vector<std::string> lines;
  std::istringstream trace(result.errorOutput);
  for (std::string line; std::getline(trace, line);) {
    if (line.find(":trace:loaddll:") != std::string::npos) lines.push_back(line);
  }
  std::string process;
  for (const std::string& line : lines) {
    if (line.find("\\\\VDovra.exe\"") != std::string::npos) process = line.substr(0, line.find(':') + 1);
  }
  ASSERT_FALSE(process.empty()) << result.errorOutput;
  std::string loaded;
  for (const std::string& line : lines) {
    if (line.rfind(process, 0) != 0) continue;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    loaded += lower + "\n";
  }
  EXPECT_NE(loaded.find("\\\\kernel32.dll"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("\\\\selftestdependency.dll"), std::string::npos) << loaded;
  for (const char* library :
       {"\\\\user32.dll", "\\\\shlwapi.dll", "\\\\gdi32.dll", "\\\\imm32.dll", "\\\\advapi32.dll"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  }
}

}  // namespace
}  // namespace e2e
