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

/// The self-check's module library and the DLL it needs, side by side in the
/// installation folder; the launcher stays in its build folder.
void InstallModuleWithItsDll(const Installation& inst) {
  for (const char* name : {"VDovra.dll", "SelftestDependency.dll"}) {
    fs::copy_file(inst.BuildBin() / "selftest" / name, inst.InstallDir() / name, fs::copy_options::overwrite_existing);
  }
}

/// A folder under root whose path, as the program sees it, has exactly length characters.
fs::path DeepFolder(const Installation& inst, const fs::path& under, size_t length) {
  fs::path folder = under;
  while (inst.ProgramPath(folder).size() < length) {
    size_t room = length - inst.ProgramPath(folder).size() - 1;
    folder /= std::string(std::min<size_t>(room, 90), 'd');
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
  EXPECT_EQ(CodesOfJob(ReadLogRecords(records), "DEEP1"), (std::vector<int64_t>{101, 102}));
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
  EXPECT_EQ(CodesOfJob(ReadLogRecords(inst.OutputDir() / "dovra.log"), "TRACE1"), (std::vector<int64_t>{101, 102}));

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
  for (const char* library : {"\\\\user32.dll", "\\\\shlwapi.dll", "\\\\gdi32.dll", "\\\\imm32.dll"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  }
}

}  // namespace
}  // namespace e2e
