// What only the Win32 platform layer does (run under wine): the environment
// in UTF-16, settings-file reads through the system, loading a system
// library and the form of the paths handed to the file calls. The calls both
// layers share are tested by the platform tests that both builds run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32_internal.h"
#include "tests/testing.h"

// After the platform header: <windows.h> maps these names onto ...W functions.
#include <windows.h>
#include <winternl.h>
#undef CreateDirectory
#undef DeleteFile
#undef GetEnvironmentVariable
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef LoadLibrary

namespace {

using testing_support::TempDir;

std::u16string SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::u16string(folder, folder + (length < MAX_PATH ? length : 0));
}

// The folder of this test program (bin/ of the build, with modules/ in it).
std::u16string ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  text.resize(text.find_last_of(L"\\/"));
  return std::u16string(text.begin(), text.end());
}

// The folder that SetDllDirectoryW holds; empty for none.
std::u16string DllDirectory() {
  wchar_t folder[MAX_PATH] = {};
  DWORD length = ::GetDllDirectoryW(MAX_PATH, folder);
  return std::u16string(folder, folder + (length < MAX_PATH ? length : 0));
}

// Sets the current folder for its lifetime, also after a failed assertion.
struct CurrentFolder {
  explicit CurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  ~CurrentFolder() { std::filesystem::current_path(restore); }
  std::filesystem::path restore = std::filesystem::current_path();
};

class PlatformWin32Test : public ::testing::Test {
 protected:
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  // The names in the folder, as its listing gives them (a path to a device
  // name would ask the device).
  std::vector<std::filesystem::path> Listing() const {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    return names;
  }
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

// The profile API stops at MAX_PATH: a settings file beyond it is read by
// the INI reader, decoded as the profile API decodes (the ANSI code page is
// 932 under the test runner). Beyond it is the full path, also of a path
// written short, relative to a deep current folder.
TEST_F(PlatformWin32Test, SettingsFileBeyondMaxPathReadsAsTheProfileApiWould) {
  std::u16string folder = dir_.CorePath();
  std::u16string deepCurrent;
  while (folder.size() < 280) {
    if (folder.size() < 200) deepCurrent = folder;
    folder += u"\\" + std::u16string(60, u'd');
    ASSERT_TRUE(platform::CreateDirectory(folder));
  }
  const std::u16string ini = folder + u"\\VellodaV12.ini";
  const std::u16string relative = ini.substr(deepCurrent.size() + 1);
  ASSERT_LT(relative.size(), 200u);
  struct Spelling {
    const char* what;
    std::u16string current;
    std::u16string path;
  };
  const Spelling spellings[] = {{"in full", u"", ini}, {"relative, short as written", deepCurrent, relative}};
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string logsetup;
    int32_t errorLevel;
  } cases[] = {
      {"utf-16le", testing_support::Utf16LeWithBom(u"[Common]\r\nLogsetup=C:\\\u65e5\u672c\\s\r\nErrorLevel=-12\r\n"),
       u"C:\\\u65e5\u672c\\s", -12},
      {"ansi", "[Common]\r\nLogsetup=C:\\\x93\xfa\x96\x7b\\s\r\nErrorLevel=0x10\r\n", u"C:\\\u65e5\u672c\\s", 16},
      // A UTF-8 byte-order mark says UTF-8, at every length.
      {"utf-8 mark", "\xEF\xBB\xBF[Common]\r\nLogsetup=x\r\nErrorLevel=1\r\n", u"x", 1},
  };
  for (const Spelling& spelling : spellings) {
    // The test's own current folder again at the end of each spelling, also after a failed assertion.
    struct CurrentFolder {
      std::filesystem::path restore = std::filesystem::current_path();
      ~CurrentFolder() { std::filesystem::current_path(restore); }
    } currentFolder;
    if (!spelling.current.empty()) {
      std::filesystem::current_path(std::wstring(spelling.current.begin(), spelling.current.end()));
    }
    const std::u16string& path = spelling.path;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(spelling.what) + ", " + c.name);
      platform::File file = platform::OpenSharedAppend(ini);
      ASSERT_TRUE(file.IsOpen());
      ASSERT_TRUE(platform::AppendWhole(file, c.bytes));
      file.Close();
      EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, path), c.logsetup);
      EXPECT_EQ(platform::GetPrivateProfileInt(u"Common", u"ErrorLevel", 7, path), c.errorLevel);
      const platform::ProfileFile held = platform::ReadProfileFile(path);
      EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, held), c.logsetup);
      EXPECT_EQ(platform::GetPrivateProfileInt(u"Common", u"ErrorLevel", 7, held), c.errorLevel);
      ASSERT_TRUE(platform::DeleteFile(ini));
    }
    EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, path), u"dflt");
    EXPECT_EQ(platform::GetPrivateProfileInt(u"Kelvo", u"ProcDisp", 2, path), 2);
  }
}

// ---------------------------------------------------------------- libraries

TEST_F(PlatformWin32Test, LibraryLoadsAndFindsExports) {
  platform::Library missing = platform::LoadLibrary(Path("NoSuch.dll"));
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(platform::GetProcAddress(missing, "Anything"), nullptr);

  Write("NotALibrary.dll", "this is not a library\n");
  EXPECT_FALSE(platform::LoadLibrary(Path("NotALibrary.dll")).Loaded());

  platform::Library kernel = platform::LoadLibrary(SystemFolder() + u"\\kernel32.dll");
  ASSERT_TRUE(kernel.Loaded());
  EXPECT_NE(platform::GetProcAddress(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(kernel, "NoSuchExport4EXE"), nullptr);
  platform::Library moved = std::move(kernel);
  EXPECT_FALSE(kernel.Loaded());
  EXPECT_TRUE(moved.Loaded());
  moved.Free();
  EXPECT_FALSE(moved.Loaded());
}

// ---------------------------------------------------------------- paths

TEST(FilePath, LongPathsInTheirFullFormShortOnesAsWritten) {
  const std::wstring cwd = std::filesystem::current_path().wstring();
  ASSERT_GE(cwd.size(), 3u);
  ASSERT_EQ(cwd[1], L':');
  const std::wstring drive = cwd.substr(0, 2);
  const std::wstring a(150, L'a');
  const std::wstring b(146, L'b');
  const std::wstring deep = L"C:\\" + a + L"\\" + b;  // 300 characters
  const std::wstring longName(260, L'n');
  // Relative names short as written whose full form has 247 and 248 characters.
  ASSERT_LT(cwd.size(), 200u);
  const std::wstring fullAt247(247 - cwd.size() - 1, L'r');
  const std::wstring fullAt248(248 - cwd.size() - 1, L'r');
  struct Case {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\" + std::wstring(244, L'x'), L"C:\\" + std::wstring(244, L'x')},  // 247 stay
      {L"C:\\" + std::wstring(245, L'x'), L"\\\\?\\C:\\" + std::wstring(245, L'x')},
      {deep, L"\\\\?\\" + deep},
      {L"C:/" + a + L"/" + b, L"\\\\?\\" + deep},
      {L"C:\\" + a + L"\\\\" + b, L"\\\\?\\" + deep},
      {L"C:\\" + a + L"\\x\\..\\" + b, L"\\\\?\\" + deep},
      {L"C:\\" + a + L"\\.\\" + b, L"\\\\?\\" + deep},
      {deep + L"...", L"\\\\?\\" + deep},
      {deep + L". .  ", L"\\\\?\\" + deep},
      {L"C:\\" + std::wstring(200, L'x') + L"\\..\\short", L"C:\\" + std::wstring(200, L'x') + L"\\..\\short"},
      {L"C:\\" + std::wstring(300, L'x') + L"\\..\\short", L"\\\\?\\C:\\short"},  // long as written
      {L"C:\\dir\\..\\x.log.", L"C:\\dir\\..\\x.log."},
      {L"\\\\server\\share\\" + a + L"\\" + b, L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b},
      {L"//server/share/x/../" + a + L"/" + b, L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b},
      {L"\\\\server\\share\\x.log", L"\\\\server\\share\\x.log"},
      {drive + longName, L"\\\\?\\" + cwd + L"\\" + longName},  // drive-relative
      {L"\\" + longName, L"\\\\?\\" + drive + L"\\" + longName},  // from the root of the current drive
      {longName, L"\\\\?\\" + cwd + L"\\" + longName},
      {fullAt247, fullAt247},
      {fullAt248, L"\\\\?\\" + cwd + L"\\" + fullAt248},
      {L".\\" + fullAt248, L"\\\\?\\" + cwd + L"\\" + fullAt248},
      {L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
      {L"", L""},
      // Device names: an ordinary file of that name, at any length.
      {L"C:\\dir\\CON", L"\\\\?\\C:\\dir\\CON"},
      {L"C:\\dir\\nul", L"\\\\?\\C:\\dir\\nul"},
      {L"C:\\dir\\com1.log", L"\\\\?\\C:\\dir\\com1.log"},
      {L"C:\\dir\\NUL ", L"\\\\?\\C:\\dir\\NUL"},
      {L"C:\\dir\\NUL.log.", L"\\\\?\\C:\\dir\\NUL.log"},
      {L"C:\\dir\\aux.log . .", L"\\\\?\\C:\\dir\\aux.log"},
      {L"C:\\dir\\COM1:", L"\\\\?\\C:\\dir\\COM1"},
      {L"C:\\dir\\com1::", L"\\\\?\\C:\\dir\\com1"},
      {L"C:\\dir\\NUL:.txt", L"\\\\?\\C:\\dir\\NUL:.txt"},
      {L"C:\\dir\\x:NUL", L"\\\\?\\C:\\dir\\x:NUL"},
      {L"C:\\dir\\LPT\u00B3.txt", L"\\\\?\\C:\\dir\\LPT\u00B3.txt"},
      {L"C:\\dir\\conout$", L"\\\\?\\C:\\dir\\conout$"},
      {drive + L"NUL", L"\\\\?\\" + cwd + L"\\NUL"},  // drive-relative
      {drive + L"com1.log", L"\\\\?\\" + cwd + L"\\com1.log"},
      {L"Q:nul.log", L"\\\\?\\Q:\\nul.log"},  // a drive without a current folder: its root
      {L"C:\\dir\\COM\u00B9", L"\\\\?\\C:\\dir\\COM\u00B9"},
      {L"C:/dir/./LPT9", L"\\\\?\\C:\\dir\\LPT9"},
      {L"\\\\server\\share\\AUX.txt", L"\\\\?\\UNC\\server\\share\\AUX.txt"},
      {L"NUL", L"\\\\?\\" + cwd + L"\\NUL"},
      {deep + L"\\CON", L"\\\\?\\" + deep + L"\\CON"},
      {L"C:\\dir\\COM10", L"C:\\dir\\COM10"},
      {L"C:\\dir\\COM0", L"C:\\dir\\COM0"},
      {L"C:\\dir\\CONSOLE.log", L"C:\\dir\\CONSOLE.log"},
      {L"C:\\CON\\x.log", L"C:\\CON\\x.log"},
  };
  for (const Case& c : cases) {
    const std::u16string path(c.path.begin(), c.path.end());
    SCOPED_TRACE(platform::Utf16ToUtf8(path));
    EXPECT_EQ(platform::win32::FilePath(path), c.expected);
  }
}

// ---------------------------------------------------------------- file identities

// FileIdInfo's ID when it has one; a file system without 128-bit IDs
// answers with zeros, and then the volume serial and 64-bit index stand in.
TEST(FileIdentity, FromTheAnswersOfBothQueries) {
  using platform::win32::FileIdInfoAnswer;
  using platform::win32::FileIndexAnswer;
  const FileIdInfoAnswer full{0x1122334455667788, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  const FileIdInfoAnswer zeros{0x1122334455667788, {}};
  const FileIndexAnswer index{0x55667788, 0x0000000200000005};
  const FileIndexAnswer zeroIndex{0x55667788, 0};
  const std::array<uint8_t, 16> indexBytes = {5, 0, 0, 0, 2};
  struct Case {
    const char* what;
    std::optional<FileIdInfoAnswer> idInfo;
    std::optional<FileIndexAnswer> index;
    bool known, full;
    uint64_t volume;
    std::array<uint8_t, 16> id;
  };
  const Case cases[] = {
      {"a 128-bit ID", full, index, true, true, full.volume, full.id},
      {"an ID of zeros: the index", zeros, index, true, false, index.volume, indexBytes},
      {"no FileIdInfo: the index", std::nullopt, index, true, false, index.volume, indexBytes},
      {"zeros in both", zeros, zeroIndex, false, false, index.volume, {}},
      {"an ID of zeros and no index", zeros, std::nullopt, false, false, 0, {}},
      {"neither query answered", std::nullopt, std::nullopt, false, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::win32::FileIdentity identity = platform::win32::IdentityFromAnswers(c.idInfo, c.index);
    EXPECT_EQ(identity.known, c.known);
    EXPECT_EQ(identity.full, c.full);
    EXPECT_EQ(identity.volume, c.volume);
    EXPECT_EQ(identity.id, c.id);
  }
}

TEST(FileIdentity, SameFileByWhatBothIdentitiesHold) {
  using platform::win32::FileIdentity;
  const FileIdentity full{true, true, 0x1122334455667788, {5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  FileIdentity otherVolume = full;
  otherVolume.volume = 0x9922334455667788;  // the same low 32 bits
  FileIdentity highBits = full;
  highBits.id[15] = 8;
  const FileIdentity legacy{true, false, 0x55667788, {5, 0, 0, 0, 2}};
  FileIdentity legacyOtherIndex = legacy;
  legacyOtherIndex.id[0] = 6;
  struct Case {
    const char* what;
    FileIdentity one, other;
    bool same;
  } cases[] = {
      {"one full identity", full, full, true},
      {"full: the whole serial counts", full, otherVolume, false},
      {"full: all 128 bits count", full, highBits, false},
      {"full and legacy: the low serial and the index", full, legacy, true},
      {"legacy: another index", legacy, legacyOtherIndex, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32::SameIdentity(c.one, c.other), c.same) << c.what;
    EXPECT_EQ(platform::win32::SameIdentity(c.other, c.one), c.same) << c.what;
  }
}

// ---------------------------------------------------------------- waits and boxes

TEST(Waits, AreMadeOnAHighResolutionTimer) {
  EXPECT_TRUE(platform::win32::WaitsOnHighResolutionTimer());
  platform::SleepMillis(2);
}

// A window station other than the interactive one is seen by nobody: a box
// there would wait for ever.
TEST(Boxes, NotShownOnAWindowStationNobodySees) {
  EXPECT_TRUE(platform::BoxesVisible());
  HWINSTA own = ::GetProcessWindowStation();
  HWINSTA hidden = ::CreateWindowStationW(L"vl-test-hidden", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr);
  ASSERT_TRUE(::SetProcessWindowStation(hidden));
  EXPECT_FALSE(platform::BoxesVisible());
  ASSERT_TRUE(::SetProcessWindowStation(own));
  ::CloseWindowStation(hidden);
  EXPECT_TRUE(platform::BoxesVisible());
}

// ---------------------------------------------------------------- Windows' own answers

// Each device form is an ordinary file in its folder: written, read back,
// found on disk under the name the file system keeps, deleted.
TEST_F(PlatformWin32Test, DeviceNamesAreOrdinaryFilesOnDisk) {
  CurrentFolder current(dir_.path());
  const std::u16string folder = dir_.CorePath();
  const std::u16string drive = folder.substr(0, 2);
  struct Case {
    std::u16string path;
    std::filesystem::path file;  // as it lies in the folder
  } cases[] = {
      {drive + u"NUL", L"NUL"},
      {drive + u"com1.log", L"com1.log"},
      {folder + u"\\COM1:", L"COM1"},
      {folder + u"\\NUL.log.", L"NUL.log"},
      {folder + u"\\CON . ", L"CON"},
      {folder + u"\\aux.txt  ..", L"aux.txt"},
      {u"LPT\u00B9", L"LPT\u00B9"},
      {u".\\prn", L"prn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    platform::File file = platform::OpenSharedAppend(c.path);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(platform::AppendWhole(file, "written"));
    file.Close();
    EXPECT_EQ(platform::ReadFileBytes(c.path), "written");
    EXPECT_EQ(Listing(), (std::vector<std::filesystem::path>{c.file}));
    EXPECT_TRUE(platform::DeleteFile(c.path));
    EXPECT_EQ(Listing(), std::vector<std::filesystem::path>());
  }
}

// The settings file's byte-order mark decides how it reads, whatever the
// length of its path: the system's profile API where it reaches the file
// (wine's reads all four marks), the INI reader everywhere else.
TEST_F(PlatformWin32Test, SettingsFileEncodingsReadAlikeAtEveryPathLength) {
  std::u16string deep = dir_.CorePath();
  while (deep.size() < 280) {
    deep += u"\\" + std::u16string(60, u'd');
    ASSERT_TRUE(platform::CreateDirectory(deep));
  }
  const std::u16string shortPath = Path("VellodaV12.ini");
  const std::u16string longPath = deep + u"\\VellodaV12.ini";
  const std::u16string text = u"[Common]\r\nLogsetup=C:\\\u65e5\u672c\r\nExeRcode=1\r\n";
  std::string bigEndian;
  for (char16_t c : text) {
    bigEndian += static_cast<char>(c >> 8);
    bigEndian += static_cast<char>(c & 0xFF);
  }
  struct Case {
    const char* mark;
    std::string bytes;
    std::u16string logsetup;
  } cases[] = {
      // No mark: the ANSI code page (932 under the test runner).
      {"none", "[Common]\r\nLogsetup=C:\\\x93\xfa\x96\x7b\r\nExeRcode=1\r\n", u"C:\\\u65e5\u672c"},
      {"FF FE", testing_support::Utf16LeWithBom(text), u"C:\\\u65e5\u672c"},
      {"FE FF", "\xFE\xFF" + bigEndian, u"C:\\\u65e5\u672c"},
      {"EF BB BF", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text), u"C:\\\u65e5\u672c"},
  };
  for (const Case& c : cases) {
    for (const std::u16string& path : {shortPath, longPath}) {
      SCOPED_TRACE(std::string(c.mark) + (path == shortPath ? ", short path" : ", long path"));
      platform::DeleteFile(path);
      platform::File file = platform::OpenSharedAppend(path);
      ASSERT_TRUE(file.IsOpen());
      ASSERT_TRUE(platform::AppendWhole(file, c.bytes));
      file.Close();
      EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, path), c.logsetup);
      EXPECT_EQ(platform::GetPrivateProfileInt(u"Common", u"ExeRcode", 0, path), 1);
      const platform::ProfileFile held = platform::ReadProfileFile(path);
      EXPECT_EQ(platform::GetPrivateProfileString(u"Common", u"Logsetup", u"dflt", 2600, held), c.logsetup);
      EXPECT_EQ(platform::GetPrivateProfileInt(u"Common", u"ExeRcode", 0, held), 1);
      if (path == shortPath) {
        // The system's own answer for the same file.
        wchar_t value[64] = {};
        ::GetPrivateProfileStringW(L"Common", L"Logsetup", L"dflt", value, 64,
                                   std::wstring(path.begin(), path.end()).c_str());
        EXPECT_EQ(std::u16string(value, value + wcslen(value)), c.logsetup);
      }
    }
  }
}

// A library's folder stays in the DLL search while the library is loaded
// (its run-time loads need it), and the usual search comes back after.
TEST(LibrarySearch, TheLibrarysFolderIsHeldUntilItIsFreed) {
  const std::u16string modules = ProgramFolder() + u"\\modules";
  ASSERT_EQ(DllDirectory(), u"");
  {
    platform::Library dovra = platform::LoadLibrary(modules + u"\\VDovra.dll");
    ASSERT_TRUE(dovra.Loaded());
    EXPECT_EQ(DllDirectory(), modules + u"\\");
    {
      // Written with "/" and relative to the current folder: completed.
      CurrentFolder current(std::filesystem::path(std::wstring(modules.begin(), modules.end())));
      platform::Library noEntry = platform::LoadLibrary(u"noentry/NoEntry.dll");
      ASSERT_TRUE(noEntry.Loaded());
      EXPECT_EQ(DllDirectory(), modules + u"\\noentry\\");
      EXPECT_FALSE(platform::LoadLibrary(u"NoSuch.dll").Loaded());
      EXPECT_EQ(DllDirectory(), modules + u"\\noentry\\");
    }
    EXPECT_EQ(DllDirectory(), modules + u"\\");
  }
  EXPECT_EQ(DllDirectory(), u"");
  EXPECT_FALSE(platform::LoadLibrary(modules + u"\\NoSuch.dll").Loaded());
  EXPECT_EQ(DllDirectory(), u"");
}

// Where the system folder cannot be named as the search (Windows 7 without
// KB2533623 refuses the flag, as Windows refuses this one for a bare name),
// user32 still loads, from the system folder.
TEST(SystemLibraries, LoadWhereTheSearchFlagIsRefused) {
  ASSERT_EQ(::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR), nullptr);
  void* user32 = platform::win32::LoadSystemLibrary(L"user32.dll", LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  ASSERT_NE(user32, nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(static_cast<HMODULE>(user32), path, MAX_PATH), 0u);
  const std::u16string expected = SystemFolder() + u"\\user32.dll";
  EXPECT_EQ(::CompareStringOrdinal(path, -1, std::wstring(expected.begin(), expected.end()).c_str(), -1, TRUE),
            CSTR_EQUAL);
  EXPECT_EQ(platform::win32::LoadSystemLibrary(L"user32.dll"), user32);
}

// Session 0 is the services' session: no box there, whatever the station.
// (Wine answers ProcessIdToSessionId from the process environment block,
// which the test sets; Windows asks the kernel.)
TEST(Boxes, NotShownInSessionZero) {
  ASSERT_TRUE(platform::BoxesVisible());
  PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
  const ULONG own = peb->SessionId;
  peb->SessionId = 0;
  DWORD session = 1;
  const bool asked = ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  const bool visible = platform::BoxesVisible();
  peb->SessionId = own;
  ASSERT_TRUE(asked && session == 0) << "this system does not answer from the process environment block";
  EXPECT_FALSE(visible);
  EXPECT_TRUE(platform::BoxesVisible());
}

}  // namespace
