// The Win32 platform layer as the Windows build sees it (run under wine):
// share modes, folder and wildcard calls, settings-file reads, string table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class PlatformWin32Test : public ::testing::Test {
 protected:
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  void Write(std::string_view name, std::string_view bytes) const {
    testing_support::WriteBytes(dir_.path() / std::string(name), bytes);
  }
  std::string Read(std::string_view name) const { return testing_support::ReadBytes(dir_.path() / std::string(name)); }
  bool Exists(std::string_view name) const { return fs::exists(dir_.path() / std::string(name)); }

  TempDir dir_;
};

// ---------------------------------------------------------------- share modes

TEST_F(PlatformWin32Test, OpenForAppendCreatesAndAppendsAtTheEnd) {
  {
    platform::OpenResult first = platform::OpenForAppend(Path("app.log"));
    ASSERT_TRUE(first.file.IsOpen());
    EXPECT_EQ(first.error, platform::OpenError::None);
    EXPECT_EQ(platform::GetFileSize(first.file), 0);
    EXPECT_TRUE(platform::AppendWhole(first.file, "ab"));
  }
  platform::OpenResult second = platform::OpenForAppend(Path("app.log"));
  ASSERT_TRUE(second.file.IsOpen());
  EXPECT_EQ(platform::GetFileSize(second.file), 2);
  EXPECT_TRUE(platform::AppendWhole(second.file, "cd"));
  second.file.Close();
  EXPECT_EQ(Read("app.log"), "abcd");
}

TEST_F(PlatformWin32Test, SecondWriterGetsSharingViolationWhileReadersMayRead) {
  Write("held.log", "x");
  platform::OpenResult holder = platform::OpenForAppend(Path("held.log"));
  ASSERT_TRUE(holder.file.IsOpen());

  platform::OpenResult second = platform::OpenForAppend(Path("held.log"));
  EXPECT_FALSE(second.file.IsOpen());
  EXPECT_EQ(second.error, platform::OpenError::SharingViolation);
  EXPECT_TRUE(platform::FileReadable(Path("held.log")));
  EXPECT_EQ(platform::ReadFileBytes(Path("held.log")), "x");
  EXPECT_EQ(platform::FileSizeBytes(Path("held.log")), 1);

  holder.file.Close();
  EXPECT_TRUE(platform::OpenForAppend(Path("held.log")).file.IsOpen());
}

TEST_F(PlatformWin32Test, OpenForAppendErrors) {
  // (A read-only file is no test under wine run as root: root may write it.)
  fs::create_directory(dir_.path() / "folder");
  EXPECT_EQ(platform::OpenForAppend(Path("folder")).error, platform::OpenError::AccessDenied);
  EXPECT_EQ(platform::OpenForAppend(Path("missing\\a.log")).error, platform::OpenError::Other);
}

TEST_F(PlatformWin32Test, DeleteFailsWhileAWriterHoldsTheFile) {
  Write("held.log", "x");
  platform::OpenResult holder = platform::OpenForAppend(Path("held.log"));
  ASSERT_TRUE(holder.file.IsOpen());
  EXPECT_FALSE(platform::DeleteFile(Path("held.log")));
  EXPECT_TRUE(Exists("held.log"));

  holder.file.Close();
  EXPECT_TRUE(platform::DeleteFile(Path("held.log")));
  EXPECT_FALSE(Exists("held.log"));
  EXPECT_FALSE(platform::DeleteFile(Path("held.log")));
}

TEST_F(PlatformWin32Test, MoveFailsOnAnExistingTargetOrAHeldSource) {
  Write("log.txt", "log");
  Write("taken.txt", "older");
  EXPECT_FALSE(platform::MoveFile(Path("log.txt"), Path("taken.txt")));
  EXPECT_EQ(Read("taken.txt"), "older");

  {
    platform::OpenResult holder = platform::OpenForAppend(Path("log.txt"));
    ASSERT_TRUE(holder.file.IsOpen());
    EXPECT_FALSE(platform::MoveFile(Path("log.txt"), Path("free.txt")));
  }
  EXPECT_TRUE(platform::MoveFile(Path("log.txt"), Path("free.txt")));
  EXPECT_FALSE(Exists("log.txt"));
  EXPECT_EQ(Read("free.txt"), "log");
}

TEST_F(PlatformWin32Test, SharedAppendHandlesBothWriteAtTheEnd) {
  platform::File first = platform::OpenSharedAppend(Path("shared.log"));
  platform::File second = platform::OpenSharedAppend(Path("shared.log"));
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(platform::AppendWhole(first, "1"));
  EXPECT_TRUE(platform::AppendWhole(second, "2"));
  EXPECT_TRUE(platform::AppendWhole(first, "3"));
  EXPECT_EQ(platform::GetFileSize(second), 3);
  first.Close();
  second.Close();
  EXPECT_EQ(Read("shared.log"), "123");
}

TEST_F(PlatformWin32Test, MovedFileHandleIsClosedOnce) {
  platform::File moved = platform::OpenForAppend(Path("a.log")).file;
  platform::File target;
  target = std::move(moved);
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_TRUE(target.IsOpen());
  EXPECT_FALSE(platform::AppendWhole(moved, "x"));
  EXPECT_EQ(platform::GetFileSize(moved), -1);
}

// ---------------------------------------------------------------- file and folder tests

TEST_F(PlatformWin32Test, FileAndFolderTests) {
  Write("file.txt", std::string(1500, 'z'));
  fs::create_directory(dir_.path() / "folder");
  struct Case {
    const char* name;
    bool readable;
    int64_t size;
    bool folder;
  } cases[] = {
      {"file.txt", true, 1500, false},
      {"folder", false, -1, true},
      {"missing", false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::FileReadable(Path(c.name)), c.readable);
    EXPECT_EQ(platform::FileSizeBytes(Path(c.name)), c.size);
    EXPECT_EQ(platform::ReadFileBytes(Path(c.name)).has_value(), c.readable);
    EXPECT_EQ(platform::DirectoryExists(Path(c.name)), c.folder);
  }
  EXPECT_EQ(platform::ReadFileBytes(Path("file.txt"), 10), std::string(10, 'z'));
}

TEST_F(PlatformWin32Test, CreateDirectoryMakesOneLevel) {
  EXPECT_TRUE(platform::CreateDirectory(Path("one")));
  EXPECT_TRUE(platform::DirectoryExists(Path("one")));
  EXPECT_FALSE(platform::CreateDirectory(Path("one")));
  EXPECT_FALSE(platform::CreateDirectory(Path("two\\three")));
  Write("file", "");
  EXPECT_FALSE(platform::CreateDirectory(Path("file")));
}

TEST_F(PlatformWin32Test, ModificationTimeIsSecondsSince1970) {
  Write("dated.log", "x");
  const int64_t june2024 = 1717210800;  // 2024-06-01 03:00:00 UTC
  auto sys = std::chrono::sys_seconds(std::chrono::seconds(june2024));
  fs::last_write_time(dir_.path() / "dated.log", std::chrono::file_clock::from_sys(sys));
  EXPECT_EQ(platform::FileModificationTime(Path("dated.log")), june2024);
  EXPECT_EQ(platform::FileModificationTime(Path("missing.log")), 0);
}

TEST_F(PlatformWin32Test, FindFilesContainingIgnoresLetterCaseAndFolders) {
  for (const char* name : {"kelvo.log", "KELVO_20240601.log", "x_Kelvo_1.log", "dovra.log", "kelv.log"}) {
    Write(name, "");
  }
  fs::create_directory(dir_.path() / "kelvo_folder");

  std::vector<std::string> names;
  for (const platform::FoundFile& found : platform::FindFilesContaining(dir_.CorePath(), u"kelvo")) {
    names.push_back(platform::Utf16ToUtf8(found.name));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KELVO_20240601.log", "kelvo.log", "x_Kelvo_1.log"}));
  EXPECT_TRUE(platform::FindFilesContaining(Path("missing"), u"kelvo").empty());
}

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

// ---------------------------------------------------------------- time

std::vector<int32_t> Parts(const platform::CalendarTime& time) {
  return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

TEST(PlatformWin32Time, UtcCalendarParts) {
  struct Case {
    int64_t seconds;
    std::vector<int32_t> utc;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {86400, {1970, 1, 2, 0, 0, 0}},
      {1717210800, {2024, 6, 1, 3, 0, 0}},
      {951825599, {2000, 2, 29, 11, 59, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Parts(platform::UtcCalendar(c.seconds)), c.utc);
  }
}

// Wine takes its time zone from TZ; the CMake file runs this test once per
// zone below.
TEST(PlatformWin32Time, LocalCalendarFollowsTheZoneAndItsSummerTime) {
  const char* zone = std::getenv("TZ");
  struct Case {
    const char* zone;
    int64_t seconds;
    std::vector<int32_t> local;
  } cases[] = {
      {"Asia/Tokyo", 0, {1970, 1, 1, 9, 0, 0}},
      {"Asia/Tokyo", 1717210800, {2024, 6, 1, 12, 0, 0}},
      {"Asia/Tokyo", 1717182000, {2024, 6, 1, 4, 0, 0}},
      {"America/New_York", 1717210800, {2024, 5, 31, 23, 0, 0}},  // summer: UTC-4
      {"America/New_York", 1704067200, {2023, 12, 31, 19, 0, 0}},  // winter: UTC-5
  };
  int checked = 0;
  for (const Case& c : cases) {
    if (!zone || std::string(zone) != c.zone) continue;
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    EXPECT_EQ(Parts(platform::LocalCalendar(c.seconds)), c.local);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "TZ (" << (zone ? zone : "not set") << ") must be one of the zones of the table";
}

TEST(PlatformWin32Time, CurrentTimeAgreesWithTheCRuntime) {
  platform::Now now = platform::CurrentTime();
  int64_t crt = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(now.seconds - crt), 5);
  EXPECT_GE(now.millis, 0);
  EXPECT_LE(now.millis, 999);
}

// ---------------------------------------------------------------- string table and formatting

TEST(PlatformWin32Strings, LoadStringAGivesCodePage932Bytes) {
  platform::Instance self = platform::OwnInstance();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(platform::LoadStringA(self, 1002, 32), "Velloda Test");
  EXPECT_EQ(platform::LoadStringA(self, 1002, 8), "Velloda");
  EXPECT_EQ(platform::LoadStringA(self, 2001, 512), "\x88\xEA\x94\xCA\x95\x73\x90\xB3");
  EXPECT_EQ(platform::LoadStringA(self, 2002, 512), "\xC3\xDE\xA8\xBD\xB8");
  EXPECT_EQ(platform::LoadStringA(self, 4242, 512), "");
}

TEST(PlatformWin32Strings, AnsiToUtf8ReadsCodePage932) {
  EXPECT_EQ(platform::AnsiToUtf8("\x88\xEA\x94\xCA\x95\x73\x90\xB3"), "\u4e00\u822c\u4e0d\u6b63");
  EXPECT_EQ(platform::AnsiToUtf8("\xC3\xDE\xA8\xBD\xB8"), "\uff83\uff9e\uff68\uff7d\uff78");
  EXPECT_EQ(platform::AnsiToUtf8("ab\x88"), "ab\x88");        // a lead byte without its trail byte
  EXPECT_EQ(platform::AnsiToUtf8("\x81\x20z"), "\x81 z");      // a trail byte that is not one
  EXPECT_EQ(platform::AnsiToUtf8(""), "");
}

TEST(PlatformWin32Strings, FormatAFillsAndCutsAt1023Bytes) {
  EXPECT_EQ(platform::FormatA("Error: %s - %02d - %02d - %04d\n%s", "KV", 22, 0, 2001, "x"),
            "Error: KV - 22 - 00 - 2001\nx");
  EXPECT_EQ(platform::FormatA("%d|%5d|%-3d|", -2001, 7, 1), "-2001|    7|1  |");
  std::string longText(2000, 'a');
  EXPECT_EQ(platform::FormatA("<%s>", longText.c_str()), "<" + std::string(1022, 'a'));
}

}  // namespace
