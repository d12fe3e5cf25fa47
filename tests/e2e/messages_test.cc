// The launcher's own messages as a user meets them: the box text (on POSIX
// written to standard error) and the exit code that goes with it.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

enum class Fault { MissingLibrary, MissingEntry, InvalidJobId };

struct Title {
  std::string program;
  std::string caption;
  std::string code;
};

const std::vector<Title> kTitles = {
    {"VNimboKV", "Velloda NimboKelvo", "KV"}, {"VDovra", "Velloda Dovra", "DV"}, {"VTarsi", "Velloda Tarsi", "TR"},
    {"VUlmet", "Velloda Ulmet", "UM"},        {"VNimbo", "test!Velloda Nimbo", "NB"},
};

const Title& TitleOf(const std::string& program) {
  for (const Title& title : kTitles) {
    if (title.program == program) return title;
  }
  return kTitles[0];
}

/// Prepares the installation for the fault and runs the program.
RunResult RunWithFault(const Installation& inst, const std::string& program, Fault fault) {
  fs::remove(inst.InstallDir() / (program + ".dll"));
  if (fault == Fault::MissingEntry) inst.InstallModuleWithoutEntry(program);
  if (fault == Fault::InvalidJobId) inst.InstallModule(program);
  return inst.Run(program, fault == Fault::InvalidJobId ? "-Lid_x y" : "y");
}

/// The box as the POSIX platform shows it: caption, box text, empty line.
std::string Box(const std::string& caption, const std::string& text) { return caption + "\n" + text + "\n\n"; }

std::string NotInstalledBox(const std::string& program, const std::string& detail) {
  const Title& title = TitleOf(program);
  return Box(title.caption, "Error: " + title.code + " - " + detail +
                                " - 00 - 2001\n一般不正\n\n正しくｲﾝｽﾄｰﾙされていません。");
}

std::string JobIdBox(const std::string& program) {
  const Title& title = TitleOf(program);
  return Box(title.caption, "Error: " + title.code +
                                " - 00 - 09 - 2911\nNimboKelvo\n\nジョブIDに使用できない文字が指定されました。");
}

struct BoxCase {
  std::string program;
  std::string settings;
  Fault fault;
  int32_t exit;
  std::string shown;  // empty: no box
};

// Natively the box goes to standard error, so its exact text is checked
// here; under wine a box would wait for a user (see messagebox_test.cc).
TEST(MessageBoxText, ShownWhenTheSettingsAskForIt) {
  Installation inst(Backend::Native);
  const std::string fromExec = "[Common]\r\nFromExec=1\r\n";
  const std::vector<BoxCase> cases = {
      {"VDovra", fromExec, Fault::MissingLibrary, -2001, NotInstalledBox("VDovra", "22")},
      {"VDovra", fromExec, Fault::MissingEntry, -2001, NotInstalledBox("VDovra", "23")},
      {"VNimboKV", fromExec, Fault::MissingLibrary, -2001, NotInstalledBox("VNimboKV", "22")},
      {"VTarsi", fromExec, Fault::MissingEntry, -2001, NotInstalledBox("VTarsi", "23")},
      {"VUlmet", fromExec, Fault::MissingLibrary, -2001, NotInstalledBox("VUlmet", "22")},
      {"VNimbo", fromExec, Fault::MissingLibrary, -2001, NotInstalledBox("VNimbo", "22")},
      {"VNimboKV", "[Kelvo]\r\nErrorDisp=1\r\n", Fault::InvalidJobId, -2911, JobIdBox("VNimboKV")},
      {"VNimbo", fromExec, Fault::InvalidJobId, -2911, JobIdBox("VNimbo")},
      {"VDovra", "[Dovra]\r\nErrorDisp=0\r\n", Fault::MissingLibrary, -2001, NotInstalledBox("VDovra", "22")},
      // FromExec overrules the module's own section.
      {"VDovra", "[Common]\r\nFromExec=1\r\n[Dovra]\r\nErrorDisp=2\r\n", Fault::InvalidJobId, -2911,
       JobIdBox("VDovra")},
      // Only the build's own section counts, and only FromExec exactly 1.
      {"VDovra", "[Kelvo]\r\nErrorDisp=1\r\n", Fault::MissingLibrary, -2001, ""},
      {"VDovra", "[Common]\r\nFromExec=2\r\n", Fault::MissingEntry, -2001, ""},
      {"VUlmet", "[Ulmet]\r\nErrorDisp=2\r\n", Fault::InvalidJobId, -2911, ""},
  };
  for (const BoxCase& c : cases) {
    inst.WriteSettings(c.settings);
    RunResult result = RunWithFault(inst, c.program, c.fault);
    EXPECT_EQ(result.exitCode, ExpectedExit(Backend::Native, c.exit)) << c.program << " " << c.settings;
    EXPECT_EQ(result.errorOutput, c.shown) << c.program << " " << c.settings;
  }
}

class SilentMessages : public ::testing::TestWithParam<Backend> {};

// With the default settings no box is shown (so none can hold a run up under
// wine either), and the exit codes are the same as with a box.
TEST_P(SilentMessages, DefaultSettingsShowNothing) {
  Installation inst(GetParam());
  struct Case {
    std::string program;
    Fault fault;
    int32_t exit;
  };
  const std::vector<Case> cases = {
      {"VDovra", Fault::MissingLibrary, -2001}, {"VDovra", Fault::MissingEntry, -2001},
      {"VDovra", Fault::InvalidJobId, -2911},   {"VNimboKV", Fault::InvalidJobId, -2911},
      {"VNimbo", Fault::MissingLibrary, -2001},
  };
  for (const Case& c : cases) {
    RunResult result = RunWithFault(inst, c.program, c.fault);
    EXPECT_FALSE(result.timedOut) << c.program << ": a box held the run up";
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exit)) << c.program;
    if (GetParam() == Backend::Native) {
      EXPECT_EQ(result.errorOutput, "") << c.program;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SilentMessages, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
