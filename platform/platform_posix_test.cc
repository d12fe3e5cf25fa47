// The POSIX platform across processes (a helper program holds files the way
// another launcher would), with permissions, full disks and the races between
// a writer and a delete or move; plus loading, time, strings and boxes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "tests/process.h"
#include "tests/testing.h"

namespace platform {

const StringTableEntry kTestEntries[] = {
    {1002, "Velloda Dovra"},
    {12001, "\x90\xB3\x82\xB5\x82\xAD"},  // 正しく
    {20, "A\x88\xEA\x94\xCA"},            // A一般
    {21, "\xC3\xDE\xA8\xBD\xB8"},         // ﾃﾞｨｽｸ: single-byte katakana
    {22, "\xE0\x40\xFC\x40"},             // lead bytes at the top of both ranges
};
const StringTable kProgramStringTable = {kTestEntries, sizeof kTestEntries / sizeof kTestEntries[0]};

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// A helper process whose standard input and output are pipes of ours.
struct Child : testing_support::Process {
  explicit Child(const std::vector<std::string>& arguments) : Process(arguments, Pipes()) {}
  std::string ReadLine() { return Process::ReadLine(std::chrono::seconds(60)); }
  int Wait() { return Process::Wait(std::chrono::seconds(60)).code; }
  static testing_support::ProcessOptions Pipes() {
    testing_support::ProcessOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    return options;
  }
};

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

ino_t InodeOf(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return status.st_ino;
}

class PosixFilesTest : public ::testing::Test {
 protected:
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  std::filesystem::path Native(std::string_view name) const { return dir_.path() / std::string(name); }
  std::vector<std::string> Holder(std::string_view name, std::string bytes = "") const {
    std::vector<std::string> arguments = {HOLD_FILE_PROGRAM, Native(name).string()};
    if (!bytes.empty()) arguments.push_back(bytes);
    return arguments;
  }
  TempDir dir_;
};

TEST_F(PosixFilesTest, OnlyOneProcessHoldsAFileForWriting) {
  Child first(Holder("log", "A;"));
  ASSERT_EQ(first.ReadLine(), "held");
  Child second(Holder("log"));
  EXPECT_EQ(second.ReadLine(), "sharing");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::SharingViolation);
  EXPECT_EQ(ReadFileBytes(Path("log")), "A;");  // readers may read the held file
  EXPECT_TRUE(FileReadable(Path("log")));

  first.CloseInput();
  EXPECT_EQ(first.Wait(), 0);
  Child third(Holder("log", "C;"));
  EXPECT_EQ(third.ReadLine(), "held");
  third.CloseInput();
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_EQ(ReadBytes(Native("log")), "A;C;");
}

TEST_F(PosixFilesTest, KernelReleasesTheLockOfAKilledHolder) {
  Child holder(Holder("log"));
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::SharingViolation);
  holder.Kill();
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::None);
}

TEST_F(PosixFilesTest, DeleteAndMoveFailWhileAnotherProcessHoldsTheFile) {
  Child holder(Holder("log", "record"));
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_FALSE(DeleteFile(Path("log")));
  EXPECT_FALSE(MoveFile(Path("log"), Path("rotated")));
  EXPECT_EQ(ReadBytes(Native("log")), "record");
  EXPECT_FALSE(std::filesystem::exists(Native("rotated")));
  holder.CloseInput();
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(MoveFile(Path("log"), Path("rotated")));
  EXPECT_TRUE(DeleteFile(Path("rotated")));
}

// Holder A writes; B cannot delete; C opens the old file before B deletes it
// and takes its lock only afterwards: C must end up in a new file at the path.
TEST_F(PosixFilesTest, WriterOvertakenByADeleteOpensAFreshFile) {
  Child holder(Holder("log", "A;"));
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_FALSE(DeleteFile(Path("log")));
  const int late = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  // Keeps the old file alive (so its inode is not reused) to look into it later.
  const int witness = ::open(Native("log").c_str(), O_RDONLY | O_CLOEXEC);
  holder.CloseInput();
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(DeleteFile(Path("log")));

  OpenResult resumed = posix::ContinueOpenForAppend(late, Path("log"));
  ASSERT_EQ(resumed.error, OpenError::None);
  EXPECT_NE(InodeOf(static_cast<int>(resumed.file.Handle())), InodeOf(witness));
  EXPECT_TRUE(AppendWhole(resumed.file, "C;"));
  EXPECT_EQ(ReadBytes(Native("log")), "C;");
  char old[16] = {};
  EXPECT_EQ(::pread(witness, old, sizeof old, 0), 2);
  EXPECT_STREQ(old, "A;");
  ::close(witness);
}

TEST_F(PosixFilesTest, WriterOvertakenByAMoveLeavesTheMovedFileAlone) {
  Child holder(Holder("log", "A;"));
  ASSERT_EQ(holder.ReadLine(), "held");
  const int late = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  holder.CloseInput();
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(MoveFile(Path("log"), Path("rotated")));

  OpenResult resumed = posix::ContinueOpenForAppend(late, Path("log"));
  ASSERT_EQ(resumed.error, OpenError::None);
  EXPECT_TRUE(AppendWhole(resumed.file, "C;"));
  EXPECT_EQ(ReadBytes(Native("rotated")), "A;");
  EXPECT_EQ(ReadBytes(Native("log")), "C;");
}

// D opens the lock file to delete it; before D locks it, another deletes it
// and writer A takes a fresh file of that name: D must not remove A's file.
TEST_F(PosixFilesTest, DeleterOvertakenByANewHolderDeletesNothing) {
  WriteBytes(Native("rotation.lock"), "");
  const int late = ::open(Native("rotation.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  EXPECT_TRUE(DeleteFile(Path("rotation.lock")));
  Child holder(Holder("rotation.lock", "A"));
  ASSERT_EQ(holder.ReadLine(), "held");

  EXPECT_FALSE(posix::ContinueDeleteFile(late, Path("rotation.lock")));
  EXPECT_EQ(ReadBytes(Native("rotation.lock")), "A");
  EXPECT_EQ(OpenForAppend(Path("rotation.lock")).error, OpenError::SharingViolation);
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(PosixFilesTest, DeleterOvertakenByADeleteFindsNothingToDelete) {
  WriteBytes(Native("rotation.lock"), "");
  const int late = ::open(Native("rotation.lock").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(DeleteFile(Path("rotation.lock")));
  EXPECT_FALSE(posix::ContinueDeleteFile(late, Path("rotation.lock")));
  EXPECT_TRUE(IsClosed(late));
}

TEST_F(PosixFilesTest, WriterNotOvertakenKeepsItsFileAndAHeldOneIsRefused) {
  WriteBytes(Native("log"), "old;");
  const int quiet = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  OpenResult resumed = posix::ContinueOpenForAppend(quiet, Path("log"));
  ASSERT_EQ(resumed.error, OpenError::None);
  EXPECT_TRUE(AppendWhole(resumed.file, "new;"));
  EXPECT_EQ(ReadBytes(Native("log")), "old;new;");

  const int blocked = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(posix::ContinueOpenForAppend(blocked, Path("log")).error, OpenError::SharingViolation);
  EXPECT_TRUE(IsClosed(blocked));
}

TEST_F(PosixFilesTest, PermissionDeniedIsToldApartFromOtherFailures) {
  WriteBytes(Native("readonly"), "x");
  std::filesystem::permissions(Native("readonly"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
  std::filesystem::create_directory(Native("closed"));
  std::filesystem::permissions(Native("closed"), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  const char* const names[] = {"readonly", "closed/new.log"};
  if (::geteuid() != 0) {
    for (const char* name : names) EXPECT_EQ(OpenForAppend(Path(name)).error, OpenError::AccessDenied) << name;
    return;
  }
  // root passes every permission check: ask an unprivileged user instead.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
  const std::filesystem::path helper = dir_.path() / "hold_file";
  std::filesystem::copy_file(HOLD_FILE_PROGRAM, helper);
  for (const char* name : names) {
    Child child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper.string(),
                 Native(name).string()});
    EXPECT_EQ(child.ReadLine(), "denied") << name;
    EXPECT_EQ(child.Wait(), 1) << name;
  }
}

TEST_F(PosixFilesTest, WriteToAFullDiskFails) {
  File full = OpenSharedAppend(u"\\dev\\full");
  ASSERT_TRUE(full.IsOpen());
  EXPECT_FALSE(AppendWhole(full, "record"));
}

TEST_F(PosixFilesTest, FolderIsReadableNeitherAsFileNorForItsSize) {
  std::filesystem::create_directory(Native("folder"));
  EXPECT_FALSE(FileReadable(Path("folder")));
  EXPECT_EQ(FileSizeBytes(Path("folder")), -1);
}

TEST_F(PosixFilesTest, FindFilesContainingSkipsFoldersAndFollowsLinks) {
  WriteBytes(Native("kelvo.log"), "");
  std::filesystem::create_directory(Native("kelvo.d"));
  std::filesystem::create_symlink(Native("kelvo.log"), Native("kelvo-link.log"));
  std::filesystem::create_symlink(Native("kelvo.d"), Native("kelvo-dirlink"));
  std::vector<std::u16string> names;
  for (const FoundFile& file : FindFilesContaining(Path(""), u"KELVO")) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"kelvo-link.log", u"kelvo.log"}));
}

TEST_F(PosixFilesTest, MoveAcrossFileSystemsCopiesWithTheLastWriteTime) {
  struct stat here {}, shm {};
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  TempDir unused;  // a unique name for the target
  const std::string target = "/dev/shm/" + unused.path().filename().string();
  WriteBytes(Native("log"), "content");
  std::filesystem::last_write_time(Native("log"), std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::hours(48));
  const int64_t written = FileModificationTime(Path("log"));
  WriteBytes(target, "older");
  EXPECT_FALSE(MoveFile(Path("log"), Utf8ToUtf16(target)));
  EXPECT_EQ(ReadBytes(target), "older");
  std::filesystem::remove(target);

  EXPECT_TRUE(MoveFile(Path("log"), Utf8ToUtf16(target)));
  EXPECT_FALSE(std::filesystem::exists(Native("log")));
  EXPECT_EQ(ReadBytes(target), "content");
  EXPECT_EQ(FileModificationTime(Utf8ToUtf16(target)), written);
  std::filesystem::remove(target);
}

// ---------------------------------------------------------------- environment

TEST(Environment, AbsentEmptyAndPresentAreToldApart) {
  const char* name = "VL_PLATFORM_TEST_VARIABLE";
  ::unsetenv(name);
  EXPECT_EQ(GetEnvironmentVariable(u"VL_PLATFORM_TEST_VARIABLE"), std::nullopt);
  ::setenv(name, "", 1);
  EXPECT_EQ(GetEnvironmentVariable(u"VL_PLATFORM_TEST_VARIABLE"), u"");
  ::setenv(name, "C:\\P;D:\\\xE6\x97\xA5", 1);
  EXPECT_EQ(GetEnvironmentVariable(u"VL_PLATFORM_TEST_VARIABLE"), u"C:\\P;D:\\\u65E5");
  ::unsetenv(name);
  EXPECT_EQ(GetEnvironmentVariable(u""), std::nullopt);
  EXPECT_EQ(GetEnvironmentVariable(u"A=B"), std::nullopt);
}

// ---------------------------------------------------------------- dynamic loading

std::u16string CoreForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return Utf8ToUtf16(path);
}

TEST(DynamicLoading, LoadsFindsExportsAndFrees) {
  Library library = LoadLibrary(CoreForm(SAMPLE_MODULE_PATH));
  ASSERT_TRUE(library.Loaded());
  auto* entry = reinterpret_cast<int (*)()>(GetProcAddress(library, "SampleExport"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 42);
  EXPECT_EQ(GetProcAddress(library, "MissingExport"), nullptr);

  Library moved = std::move(library);
  EXPECT_FALSE(library.Loaded());
  EXPECT_TRUE(moved.Loaded());
  moved.Free();
  EXPECT_FALSE(moved.Loaded());
  EXPECT_EQ(GetProcAddress(moved, "SampleExport"), nullptr);
}

TEST(DynamicLoading, MissingOrBrokenLibraryIsNotLoaded) {
  TempDir dir;
  WriteBytes(dir.path() / "broken.dll", "not a library");
  EXPECT_FALSE(LoadLibrary(dir.CorePath("missing.dll")).Loaded());
  EXPECT_FALSE(LoadLibrary(dir.CorePath("broken.dll")).Loaded());
  EXPECT_FALSE(LoadLibrary(u"").Loaded());
  EXPECT_FALSE(LoadLibrary(u"\\VDovra.dll").Loaded());
}

// ---------------------------------------------------------------- time

TEST(Calendar, UtcPartsOfKnownTimes) {
  struct Case {
    int64_t seconds;
    CalendarTime parts;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},           {86400, {1970, 1, 2, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},     {951782400, {2000, 2, 29, 0, 0, 0}},
      {1717210800, {2024, 6, 1, 3, 0, 0}},  {4102444799, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    const CalendarTime got = UtcCalendar(c.seconds);
    EXPECT_EQ((std::vector<int>{got.year, got.month, got.day, got.hour, got.minute, got.second}),
              (std::vector<int>{c.parts.year, c.parts.month, c.parts.day, c.parts.hour, c.parts.minute,
                                c.parts.second}))
        << c.seconds;
  }
}

TEST(Calendar, LocalPartsFollowTheTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  const CalendarTime local = LocalCalendar(1717196400);  // 2024-05-31 23:00 UTC
  const CalendarTime utc = UtcCalendar(1717196400);
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ((std::vector<int>{local.year, local.month, local.day, local.hour}), (std::vector<int>{2024, 6, 1, 8}));
  EXPECT_EQ((std::vector<int>{utc.year, utc.month, utc.day, utc.hour}), (std::vector<int>{2024, 5, 31, 23}));
}

TEST(Calendar, CurrentTimeHasMillisecondsAndMatchesTheClock) {
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = seconds();
  const Now now = CurrentTime();
  const int64_t after = seconds();
  EXPECT_GE(now.millis, 0);
  EXPECT_LE(now.millis, 999);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
}

// ---------------------------------------------------------------- strings and boxes

TEST(Strings, OwnInstanceIsTheProgramsTable) { EXPECT_EQ(OwnInstance(), &kProgramStringTable); }

TEST(Strings, LoadStringACutsBetweenCharacters) {
  struct Case {
    uint32_t id;
    size_t bufferBytes;
    std::string expected;
  };
  const Case cases[] = {
      {1002, 32, "Velloda Dovra"},
      {1002, 6, "Vello"},
      {12001, 512, "\x90\xB3\x82\xB5\x82\xAD"},
      {12001, 4, "\x90\xB3"},  // three bytes kept at most: the second character would be cut
      {20, 3, "A"},
      {20, 4, "A\x88\xEA"},
      {21, 3, "\xC3\xDE"},
      {22, 2, ""},
      {22, 4, "\xE0\x40"},
      {1002, 1, ""},
      {1002, 0, ""},
      {9999, 512, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadStringA(OwnInstance(), c.id, c.bufferBytes), c.expected) << c.id << " " << c.bufferBytes;
  }
  EXPECT_EQ(LoadStringA(nullptr, 1002, 32), "");
}

TEST(Strings, FormatAFillsAndCutsAt1023Bytes) {
  EXPECT_EQ(FormatA("Error: %s - %02d - %02d - %04d\n%s", "KV", 0, 9, 2911, "NimboKelvo"),
            "Error: KV - 00 - 09 - 2911\nNimboKelvo");
  const std::string longText(2000, 'x');
  EXPECT_EQ(FormatA("%s", longText.c_str()), std::string(1023, 'x'));
  EXPECT_EQ(FormatA(""), "");
}

TEST(Strings, AnsiToUtf8ConvertsCodePage932AndKeepsTheRest) {
  struct Case {
    std::string ansi;
    std::string utf8;
  };
  const Case cases[] = {
      {"C:\\P ~", "C:\\P ~"},
      {"\x88\xEA\x94\xCA", "\xE4\xB8\x80\xE8\x88\xAC"},                                        // 一般
      {"\xC3\xDE\xA8\xBD\xB8", "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8"},  // ﾃﾞｨｽｸ
      {"a\xFD" "b", "a\xFD" "b"},
      {"x\x88", "x\x88"},
      {"\xFD\x88\xEA", "\xFD\xE4\xB8\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
}

TEST(Strings, MessageBoxWritesCaptionTextAndAnEmptyLine) {
  ::testing::internal::CaptureStderr();
  MessageBoxA("\x90\xB3\x82\xB5\x82\xAD\nline", "Velloda Dovra", BoxIcon::Error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Velloda Dovra\n\xE6\xAD\xA3\xE3\x81\x97\xE3\x81\x8F\nline\n\n");
}

}  // namespace
}  // namespace platform
