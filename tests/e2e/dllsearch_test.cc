// Where the DLLs of a module are looked for: beside the module for as long
// as it runs (also the ones it loads by name while it runs), never in the
// launcher's current folder, whatever lies there.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

/// What the self-check's sample module returns: its DLL's answer (7); with
/// "later" in its command line 9 when it found the DLL it loads by name at
/// run time beside it, 4 when it found none, 5 when it found a stranger's.
constexpr int32_t kImported = 7;
constexpr int32_t kLaterFound = 9;
constexpr int32_t kLaterNotFound = 4;
constexpr int32_t kLaterStranger = 5;
constexpr int32_t kNotInstalled = -2001;

class DllSearch : public ::testing::TestWithParam<Backend> {
 protected:
  DllSearch() : inst_(GetParam()) { fs::create_directories(current_); }

  fs::path Selftest(const char* name) const { return inst_.BuildBin() / "selftest" / name; }
  fs::path Planted() const { return inst_.BuildBin() / "modules" / "planted" / "Planted.dll"; }
  static void Copy(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  /// The module and the DLL it imports in the installation directory; with
  /// later, the DLL it loads at run time beside them too.
  void InstallModule(bool dependency, bool later) const {
    Copy(Selftest("VDovra.dll"), inst_.InstallDir() / "VDovra.dll");
    if (dependency) Copy(Selftest("SelftestDependency.dll"), inst_.InstallDir() / "SelftestDependency.dll");
    if (later) Copy(Selftest("SelftestDependency.dll"), inst_.InstallDir() / "SelftestLater.dll");
  }
  /// A run whose current folder is current_ (the launcher stays in its build folder).
  RunResult RunFromCurrentFolder(const std::string& commandLine) const {
    return inst_.Run("VDovra", commandLine, {}, {"env", "-C", current_.string(), "--"});
  }
  int32_t Expected(int32_t result) const { return ExpectedExit(GetParam(), result); }

  Installation inst_;
  const fs::path current_ = inst_.root() / "current";
};

TEST_P(DllSearch, ADllTheModuleLoadsWhileItRunsIsFoundBesideIt) {
  InstallModule(true, true);
  RunResult result = RunFromCurrentFolder("-LidLATE1 later");
  EXPECT_EQ(result.exitCode, Expected(kLaterFound)) << result.errorOutput;
  result = RunFromCurrentFolder("-LidLATE2 x");
  EXPECT_EQ(result.exitCode, Expected(kImported)) << result.errorOutput;
}

// A stranger's DLL under the same names in the current folder changes nothing.
TEST_P(DllSearch, DllsOfTheSameNameInTheCurrentFolderAreNotLoaded) {
  InstallModule(true, true);
  Copy(Planted(), current_ / "SelftestDependency.dll");
  Copy(Planted(), current_ / "SelftestLater.dll");
  RunResult result = RunFromCurrentFolder("-LidPLANT1 x");
  EXPECT_EQ(result.exitCode, Expected(kImported)) << result.errorOutput;
  result = RunFromCurrentFolder("-LidPLANT2 later");
  EXPECT_EQ(result.exitCode, Expected(kLaterFound))
      << kLaterStranger << ": the stranger's DLL was loaded\n" << result.errorOutput;
}

// A DLL that lies only in the current folder is not found: neither one the
// module imports (the module does not load) nor one it loads while it runs.
TEST_P(DllSearch, ADllOnlyInTheCurrentFolderIsNotLoaded) {
  InstallModule(true, false);
  Copy(Selftest("SelftestDependency.dll"), current_ / "SelftestLater.dll");
  RunResult result = RunFromCurrentFolder("-LidALONE1 later");
  EXPECT_EQ(result.exitCode, Expected(kLaterNotFound)) << result.errorOutput;

  fs::remove(inst_.InstallDir() / "SelftestDependency.dll");
  Copy(Selftest("SelftestDependency.dll"), current_ / "SelftestDependency.dll");
  result = RunFromCurrentFolder("-LidALONE2 x");
  EXPECT_EQ(result.exitCode, Expected(kNotInstalled)) << result.errorOutput;
}

INSTANTIATE_TEST_SUITE_P(Backends, DllSearch, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
