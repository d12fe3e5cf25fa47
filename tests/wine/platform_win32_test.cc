// What only the Win32 platform layer does (run under wine): the environment
// in UTF-16, settings-file reads through the system and loading a system
// library. The calls both layers share are tested by the platform tests that
// both builds run.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/testing.h"

namespace {

using testing_support::TempDir;

class PlatformWin32Test : public ::testing::Test {
 protected:
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  void Write(std::string_view name, std::string_view bytes) const {
    testing_support::WriteBytes(dir_.path() / std::string(name), bytes);
  }

  TempDir dir_;
};

// ---------------------------------------------------------------- environment and settings

TEST_F(PlatformWin32Test, EnvironmentVariable) {
  ASSERT_EQ(_wputenv_s(L"PLATFORM_TEST_VALUE", L"C:\\P;D:\\\u30c7\u30fc\u30bf;E:\\Logs"), 0);
  EXPECT_EQ(platform::GetEnvironmentVariable(u"PLATFORM_TEST_VALUE"), u"C:\\P;D:\\\u30c7\u30fc\u30bf;E:\\Logs");
  EXPECT_EQ(platform::GetEnvironmentVariable(u"PLATFORM_TEST_ABSENT"), std::nullopt);
}

TEST_F(PlatformWin32Test, PrivateProfileReads) {
  Write("VellodaV12.ini", testing_support::Utf16LeWithBom(u"[Common]\r\nLogsetup=C:\\\u65e5\u672c\\setup\r\n"
                                                          u"ErrorLevel=  -12\r\n[Kelvo]\r\nProcDisp=3\r\n"));
  std::u16string ini = Path("VellodaV12.ini");
  struct Case {
    std::u16string section, key;
    size_t capacity;
    std::u16string expected;
  } cases[] = {
      {u"Common", u"Logsetup", 2600, u"C:\\\u65e5\u672c\\setup"},
      {u"common", u"LOGSETUP", 2600, u"C:\\\u65e5\u672c\\setup"},
      {u"Common", u"Logsetup", 5, u"C:\\\u65e5"},
      {u"Common", u"Logsetup", 1, u""},
      {u"Common", u"Missing", 2600, u"dflt"},
      {u"Nimbo", u"ProcDisp", 2600, u"dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.section + u"/" + c.key));
    EXPECT_EQ(platform::GetPrivateProfileString(c.section, c.key, u"dflt", c.capacity, ini), c.expected);
  }
  EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, Path("none.ini")), u"dflt");
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Common", u"ErrorLevel", 7, ini), -12);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Kelvo", u"ProcDisp", 2, ini), 3);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Kelvo", u"ErrorDisp", 2, ini), 2);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Kelvo", u"ProcDisp", 2, Path("none.ini")), 2);
}

// ---------------------------------------------------------------- libraries

TEST_F(PlatformWin32Test, LibraryLoadsAndFindsExports) {
  platform::Library missing = platform::LoadLibrary(Path("NoSuch.dll"));
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(platform::GetProcAddress(missing, "Anything"), nullptr);

  Write("NotALibrary.dll", "this is not a library\n");
  EXPECT_FALSE(platform::LoadLibrary(Path("NotALibrary.dll")).Loaded());

  platform::Library kernel = platform::LoadLibrary(u"kernel32.dll");
  ASSERT_TRUE(kernel.Loaded());
  EXPECT_NE(platform::GetProcAddress(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(kernel, "NoSuchExport4EXE"), nullptr);
  platform::Library moved = std::move(kernel);
  EXPECT_FALSE(kernel.Loaded());
  EXPECT_TRUE(moved.Loaded());
  moved.Free();
  EXPECT_FALSE(moved.Loaded());
}

}  // namespace
