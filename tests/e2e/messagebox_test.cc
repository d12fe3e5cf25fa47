// A real message box of the Windows build under wine, on a virtual X server:
// messagebox_shot.sh shows it, takes a screenshot (kept in the build folder
// as the test's artifact), closes it with Return and checks the exit code;
// and no box on a window station nobody sees.
// Built only where the configuration names a Windows build, so wine, Xvfb
// and the screenshot tools are promised: their absence fails the test.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

fs::path ShotScript() { return fs::path(__FILE__).parent_path() / "messagebox_shot.sh"; }

/// <build folder>/e2e-shots, the build folder being the parent of this test's bin/.
fs::path ShotFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "e2e-shots"; }

TEST(MessageBoxUnderWine, NotInstalledBoxIsShownAndClosedWithReturn) {
  fs::create_directories(ShotFolder());
  const fs::path shot = ShotFolder() / "messagebox_VDovra.png";
  const fs::path log = ShotFolder() / "messagebox_VDovra.txt";
  fs::remove(shot);
  // The script bounds its own waits; the process's timeout is a last guard.
  testing_support::ProcessOptions options;
  options.outputFile = log;
  options.errorFile = ShotFolder() / "messagebox_VDovra.err";
  options.ownGroup = true;
  testing_support::Process script({ShotScript().string(), "--build-dir", WindowsBuildDir().string(), "--output",
                                   shot.string(), "--program", "VDovra", "--timeout", "60"},
                                  options);
  testing_support::ProcessExit exit = script.Wait(std::chrono::seconds(600));
  std::string output = testing_support::ReadBytes(log) + testing_support::ReadBytes(options.errorFile);
  ASSERT_FALSE(exit.timedOut) << output;
  ASSERT_EQ(exit.code, 0) << output;
  std::cout << output;
  std::string png = testing_support::ReadBytes(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
}

// On a window station nobody sees (a service, a task run whether the user
// is logged on or not) a box would wait for ever: the program shows none and
// ends as after the box was closed. Under wine a box of such a station would
// still appear on the display, where nobody closes it.
TEST(MessageBoxUnderWine, NoBoxOnAWindowStationNobodySees) {
  fs::create_directories(ShotFolder());
  const fs::path log = ShotFolder() / "messagebox_hidden.txt";
  testing_support::ProcessOptions options;
  options.outputFile = log;
  options.errorFile = ShotFolder() / "messagebox_hidden.err";
  options.ownGroup = true;
  testing_support::Process script({ShotScript().string(), "--build-dir", WindowsBuildDir().string(), "--output",
                                   (ShotFolder() / "messagebox_hidden.png").string(), "--program", "VDovra",
                                   "--timeout", "60", "--hidden-station"},
                                  options);
  testing_support::ProcessExit exit = script.Wait(std::chrono::seconds(600));
  std::string output = testing_support::ReadBytes(log) + testing_support::ReadBytes(options.errorFile);
  ASSERT_FALSE(exit.timedOut) << output;
  EXPECT_EQ(exit.code, 0) << output;
}

}  // namespace
}  // namespace e2e
