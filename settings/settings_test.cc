#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tests/testing.h"

namespace settings {
namespace {

using testing_support::SetEnv;
using testing_support::TempDir;

struct SplitCase {
  std::u16string value;
  std::u16string install, privateDir, systemDir, logBase;
};

class InstallVariable : public ::testing::TestWithParam<SplitCase> {
 protected:
  void TearDown() override { SetEnv("VELLODA_V12", nullptr); }
};

TEST_P(InstallVariable, GivesThePathQueries) {
  const SplitCase& c = GetParam();
  SetEnv("VELLODA_V12", platform::Utf16ToUtf8(c.value).c_str());
  EXPECT_EQ(GetInstallDir(), c.install);
  EXPECT_EQ(GetPrivateDir(), c.privateDir);
  EXPECT_EQ(GetSystemDir(), c.systemDir);
  EXPECT_EQ(GetLogBaseDir(), c.logBase);
  EXPECT_EQ(SettingsFilePath(), c.systemDir + u"\\VellodaV12.ini");
}

INSTANTIATE_TEST_SUITE_P(
    Values, InstallVariable,
    ::testing::Values(
        SplitCase{u"C:\\P;D:\\Data;E:\\Logs", u"C:\\P", u"D:\\Data\\private", u"D:\\Data\\system", u"E:\\Logs"},
        SplitCase{u"C:\\P", u"C:\\P", u"\\private", u"\\system", u""},
        SplitCase{u";D:\\Data;E:\\Logs", u"", u"\\private", u"\\system", u""},
        SplitCase{u"C:\\P;;E:\\Logs", u"C:\\P", u"\\private", u"\\system", u""},
        SplitCase{u"C:\\P;D:\\Data;E:\\Logs;x;y;z", u"C:\\P", u"D:\\Data\\private", u"D:\\Data\\system",
                  u"E:\\Logs"},
        SplitCase{u"C:\\P;D:\\Data\\", u"C:\\P", u"D:\\Data\\\\private", u"D:\\Data\\\\system", u""},
        SplitCase{u" C:\\P ;D", u" C:\\P ", u"D\\private", u"D\\system", u""},
        SplitCase{u"C:\\P;D;E;", u"C:\\P", u"D\\private", u"D\\system", u"E"}));

TEST(InstallVariableAbsent, GivesEmptyFieldsAndRootFolders) {
  SetEnv("VELLODA_V12", nullptr);
  EXPECT_EQ(GetInstallDir(), u"");
  EXPECT_EQ(GetPrivateDir(), u"\\private");
  EXPECT_EQ(GetSystemDir(), u"\\system");
  EXPECT_EQ(GetLogBaseDir(), u"");
}

TEST(SplitInstallValue, KeepsFieldsThreeAndFourAndIgnoresTheRest) {
  InstallPaths fields = SplitInstallValue(u"a;b;c;x;y;z");
  EXPECT_EQ(fields[3], u"x");
  EXPECT_EQ(fields[4], u"y");
}

TEST(SplitInstallValue, KeepsLongFieldsWhole) {
  // No fixed buffers: a 5,000-character field and a 10,000-character value
  // come back whole rather than cut into a different path.
  std::u16string longField(5000, u'a');
  std::u16string value = u"C:\\P;" + longField + u";" + std::u16string(10000, u'b');
  InstallPaths fields = SplitInstallValue(value);
  EXPECT_EQ(fields[0], u"C:\\P");
  EXPECT_EQ(fields[1], longField);
  EXPECT_EQ(fields[2].size(), 10000u);
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "data" / "system");
    std::string value = "inst;" + (dir_.path() / "data").string();
    SetEnv("VELLODA_V12", value.c_str());
  }
  void TearDown() override { SetEnv("VELLODA_V12", nullptr); }
  void Write(std::string_view text) {
    testing_support::WriteBytes(dir_.path() / "data" / "system" / "VellodaV12.ini", text);
  }
  TempDir dir_;
};

TEST_F(SettingsFile, AbsentFileGivesTheDefaults) {
  EXPECT_EQ(ReadSettingInt(u"Kelvo", u"ProcDisp", 2), 2);
  EXPECT_EQ(ReadSettingString(u"Common", u"Logsetup", u""), u"");
}

TEST_F(SettingsFile, ReadsKeysOfTheNamedSection) {
  Write("[Common]\r\nExeRcode=1\r\nLogsetup=C:\\x\\setup.properties\r\n[Kelvo]\r\nProcDisp=3\r\n");
  EXPECT_EQ(ReadSettingInt(u"Common", u"ExeRcode", 0), 1);
  EXPECT_EQ(ReadSettingInt(u"Kelvo", u"ProcDisp", 2), 3);
  EXPECT_EQ(ReadSettingInt(u"Kelvo", u"ErrorDisp", 2), 2);
  EXPECT_EQ(ReadSettingInt(u"Dovra", u"ProcDisp", 2), 2);
  EXPECT_EQ(ReadSettingString(u"Common", u"Logsetup", u""), u"C:\\x\\setup.properties");
}

TEST_F(SettingsFile, KeyWithAnEmptyValueIsNotAnAbsentKey) {
  // A default that is not empty tells the two apart: the empty value wins
  // over it, an absent key gives it.
  Write("[Common]\r\nLogsetup=\r\n");
  EXPECT_EQ(ReadSettingString(u"Common", u"Logsetup", u"default"), u"");
  EXPECT_EQ(ReadSettingString(u"Common", u"Absent", u"default"), u"default");
  EXPECT_EQ(ReadSettingInt(u"Common", u"Logsetup", 7), 7);  // no digits in an empty value: the default
}

// While the file is held, POSIX answers from the reading made at the first
// read after the hold began (a file absent then stays absent); Windows asks
// the profile API every time. After the release every read goes to the file.
TEST_F(SettingsFile, HeldFileIsReadOnceWhereTheLauncherReadsItItself) {
#if defined(_WIN32)
  const bool readOnce = false;
#else
  const bool readOnce = true;
#endif
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"[Common]\r\nExeRcode=1\r\nLogsetup=first\r\n", "[Common]\r\nExeRcode=5\r\nLogsetup=second\r\n"},
      {"", "[Common]\r\nExeRcode=5\r\nLogsetup=second\r\n"},
  };
  for (const auto& [before, after] : changes) {
    std::filesystem::remove(dir_.path() / "data" / "system" / "VellodaV12.ini");
    if (!before.empty()) Write(before);
    const int32_t beforeInt = before.empty() ? 9 : 1;
    const std::u16string beforeText = before.empty() ? u"none" : u"first";
    HoldSettingsFile();
    EXPECT_EQ(ReadSettingInt(u"Common", u"ExeRcode", 9), beforeInt);
    Write(after);
    EXPECT_EQ(ReadSettingInt(u"Common", u"ExeRcode", 9), readOnce ? beforeInt : 5);
    EXPECT_EQ(ReadSettingString(u"Common", u"Logsetup", u"none"), readOnce ? beforeText : u"second");
    ReleaseSettingsFile();
    EXPECT_EQ(ReadSettingInt(u"Common", u"ExeRcode", 9), 5);
    EXPECT_EQ(ReadSettingString(u"Common", u"Logsetup", u"none"), u"second");
  }
  // A hold is read at its first read, not when it begins.
  Write("[Common]\r\nExeRcode=1\r\n");
  HoldSettingsFile();
  Write("[Common]\r\nExeRcode=2\r\n");
  EXPECT_EQ(ReadSettingInt(u"Common", u"ExeRcode", 9), 2);
  ReleaseSettingsFile();
}

}  // namespace
}  // namespace settings
