/*
 * Checks SelectDisplayMode against real settings files and HasCompressToken against sample lines.
 * The DisplayMode fixture makes a temporary data root and points the installation variable at it
 * before each case; the test body then writes the settings file, so the file must exist before
 * SelectDisplayMode reads it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher.h"
#include "tests/testing.h"

namespace launcher {
namespace {

using testing_support::SetEnv;
using testing_support::TempDir;

struct DisplayCase {
  std::string settingsFile;  // empty: no settings file at all
  uint32_t word;
  int32_t errorDisplay;
};

class DisplayMode : public ::testing::TestWithParam<DisplayCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "system");
    // The first field is the installation directory and the second the data root; the settings
    // file is looked for in the data root's system folder.
    SetEnv("VELLODA_V12", ("inst;" + dir_.path().string()).c_str());
  }
  void TearDown() override { SetEnv("VELLODA_V12", nullptr); }
  TempDir dir_;
};

TEST_P(DisplayMode, GivesTheWordAndTheBoxSetting) {
  const DisplayCase& c = GetParam();
  if (!c.settingsFile.empty()) {
    testing_support::WriteBytes(dir_.path() / "system" / "VellodaV12.ini", c.settingsFile);
  }
  messages::MessageContext context;
  // Neither 1 nor 2, so the check below fails if SelectDisplayMode leaves the field untouched.
  context.errorDisplay = 0;
  EXPECT_EQ(SelectDisplayMode(context, u"Kelvo"), c.word);
  EXPECT_EQ(context.errorDisplay, c.errorDisplay);
}

// The word is 0x1000 + 0x100 * e + p. ProcDisp=3 gives p = 2 and ErrorDisp=1 gives e = 1, hence
// 0x1102; without settings p = 1 and e = 2, hence 0x1201.
INSTANTIATE_TEST_SUITE_P(
    Settings, DisplayMode,
    ::testing::Values(DisplayCase{"", 0x1201, 2}, DisplayCase{"[Kelvo]\r\n", 0x1201, 2},
                      DisplayCase{"[Kelvo]\r\nProcDisp=3\r\nErrorDisp=1\r\n", 0x1102, 1},
                      DisplayCase{"[Kelvo]\r\nProcDisp=0\r\n", 0x1203, 2},
                      DisplayCase{"[Kelvo]\r\nProcDisp=2\r\nErrorDisp=2\r\n", 0x1201, 2},
                      DisplayCase{"[Kelvo]\r\nProcDisp=7\r\nErrorDisp=0\r\n", 0x1103, 1},
                      // Another module's section does not count.
                      DisplayCase{"[Dovra]\r\nProcDisp=3\r\nErrorDisp=1\r\n", 0x1201, 2},
                      // FromExec 1 wins over everything and shows boxes.
                      DisplayCase{"[Common]\r\nFromExec=1\r\n[Kelvo]\r\nProcDisp=3\r\nErrorDisp=2\r\n", 0x1103, 1},
                      DisplayCase{"[Common]\r\nFromExec=2\r\n", 0x1201, 2}));

struct CompressCase {
  std::u16string line;
  bool found;
};

class CompressToken : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressToken, IsATokenStartingWithDashCAndMore) {
  EXPECT_EQ(HasCompressToken(GetParam().line), GetParam().found);
}

// Only a blank separates tokens, so a tab leaves "-c1" inside the token that starts with "a".
INSTANTIATE_TEST_SUITE_P(Lines, CompressToken,
                         ::testing::Values(CompressCase{u"", false}, CompressCase{u"-c", false},
                                           CompressCase{u"-cx", true}, CompressCase{u"a   -czip b", true},
                                           CompressCase{u"-C1", false}, CompressCase{u"x-c1", false},
                                           CompressCase{u"a\t-c1", false}, CompressCase{u"a -c", false}));

}  // namespace
}  // namespace launcher
