// The POSIX platform across processes (a helper program holds files the way
// another launcher would), with permissions, full disks and the races between
// a writer and a delete or move; plus the environment, loading and boxes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/text.h"
#include "tests/process.h"
#include "tests/testing.h"

namespace platform {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// A helper process whose standard input and output are pipes of ours.
struct Child : testing_support::Process {
  // Pipes() is static, so it can be called here before any part of the object is built.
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

// F_GETFD fails with EBADF when the number names no open descriptor. Ask right after the call
// under test: a later open may be given the same number again.
bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Inode numbers tell two files apart only within one file system and only while both are alive,
// since a freed number can be given out again.
ino_t InodeOf(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return status.st_ino;
}

// Path and Native name the same file in the test's own folder: Path for the functions of the
// platform layer, Native for the standard library, raw POSIX calls and the helper program, which
// go around that layer.
class PosixFilesTest : public ::testing::Test {
 protected:
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  std::filesystem::path Native(std::string_view name) const { return dir_.path() / std::string(name); }
  // The arguments that start the helper on a file. It reports "held", "sharing" or "denied" on its
  // first line and, once it holds the file, keeps it until its input is closed. Empty bytes add no
  // third argument, so nothing is asked to be written.
  std::vector<std::string> Holder(std::string_view name, std::string bytes = "") const {
    std::vector<std::string> arguments = {HOLD_FILE_PROGRAM, Native(name).string()};
    if (!bytes.empty()) arguments.push_back(bytes);
    return arguments;
  }
  TempDir dir_;
};

// The lock is exclusive among writers but advisory: reading takes no lock and so is not hindered
// by it. The final "A;C;" also shows that a later holder continues at the end and does not
// overwrite from offset 0.
TEST_F(PosixFilesTest, OnlyOneProcessHoldsAFileForWriting) {
  Child first(Holder("log", "A;"));
  // Waiting for this line orders the two processes: without it the second helper could take the
  // lock first.
  ASSERT_EQ(first.ReadLine(), "held");
  Child second(Holder("log"));
  EXPECT_EQ(second.ReadLine(), "sharing");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::SharingViolation);
  EXPECT_EQ(ReadFileBytes(Path("log")), "A;");  // readers may read the held file
  EXPECT_TRUE(FileReadable(Path("log")));

  // The end of input lets the helper finish, and its lock goes with its descriptor. Waiting for
  // the exit makes sure the third helper finds the file free.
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
  // The helper gets no chance to unlock. A flock() lock ends when the last descriptor of its open
  // file description is closed, which the kernel does for a dead process.
  holder.Kill();
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::None);
}

// Delete and move take the same exclusive lock as a writer before they touch the name, and they
// fail at once instead of waiting for it.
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
  // A bare open without a lock puts the test exactly between the two steps of OpenForAppend: the
  // file is open, but not yet locked. It does not hinder the delete below, which looks for locks
  // and not for open descriptors.
  const int late = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  // Keeps the old file alive (so its inode is not reused) to look into it later.
  const int witness = ::open(Native("log").c_str(), O_RDONLY | O_CLOEXEC);
  holder.CloseInput();
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(DeleteFile(Path("log")));

  // Locking late succeeds, as nobody holds the deleted file, but the path no longer names it. So
  // late is closed, the path is opened again with O_CREAT, and the second attempt finds its own
  // file there. The call owns late from here on, so the test must not close it.
  OpenResult resumed = posix::ContinueOpenForAppend(late, Path("log"));
  ASSERT_EQ(resumed.error, OpenError::None);
  EXPECT_NE(InodeOf(static_cast<int>(resumed.file.Handle())), InodeOf(witness));
  EXPECT_TRUE(AppendWhole(resumed.file, "C;"));
  EXPECT_EQ(ReadBytes(Native("log")), "C;");
  char old[16] = {};
  // Of the 16 bytes asked for, the old file has only 2. The zeroed array ends the string for the
  // comparison below.
  EXPECT_EQ(::pread(witness, old, sizeof old, 0), 2);
  EXPECT_STREQ(old, "A;");
  ::close(witness);
}

// After the move, late still reaches the file now called "rotated". Without the comparison of path
// and descriptor, the record would be appended there and give "A;C;".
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
  // Keeping this descriptor open also keeps the old inode in use, so the helper's new file cannot
  // get the same number and be mistaken for the old one.
  const int late = ::open(Native("rotation.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  EXPECT_TRUE(DeleteFile(Path("rotation.lock")));
  Child holder(Holder("rotation.lock", "A"));
  ASSERT_EQ(holder.ReadLine(), "held");

  // The old file can be locked but is no longer at the path, so the path is opened again. That
  // reaches the helper's file, whose lock is taken, and the delete gives up before any unlink.
  EXPECT_FALSE(posix::ContinueDeleteFile(late, Path("rotation.lock")));
  EXPECT_EQ(ReadBytes(Native("rotation.lock")), "A");
  // The refused delete opened and closed the helper's file. That must not release the helper's
  // lock, which belongs to another open file description.
  EXPECT_EQ(OpenForAppend(Path("rotation.lock")).error, OpenError::SharingViolation);
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(PosixFilesTest, DeleterOvertakenByADeleteFindsNothingToDelete) {
  WriteBytes(Native("rotation.lock"), "");
  const int late = ::open(Native("rotation.lock").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(DeleteFile(Path("rotation.lock")));
  // Here the second open finds nothing: a deleter opens without O_CREAT, so it does not create the
  // file it was asked to remove.
  EXPECT_FALSE(posix::ContinueDeleteFile(late, Path("rotation.lock")));
  // The descriptor is closed on failure too, so a caller has nothing to clean up.
  EXPECT_TRUE(IsClosed(late));
}

TEST_F(PosixFilesTest, WriterNotOvertakenKeepsItsFileAndAHeldOneIsRefused) {
  WriteBytes(Native("log"), "old;");
  const int quiet = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  // The raw open starts at offset 0 and has no O_APPEND. The seek to the end, offset 4 here, is
  // what puts "new;" after "old;" and not over it.
  OpenResult resumed = posix::ContinueOpenForAppend(quiet, Path("log"));
  ASSERT_EQ(resumed.error, OpenError::None);
  EXPECT_TRUE(AppendWhole(resumed.file, "new;"));
  EXPECT_EQ(ReadBytes(Native("log")), "old;new;");

  const int blocked = ::open(Native("log").c_str(), O_WRONLY | O_CLOEXEC);
  // resumed still holds the lock. Two opens within one process are separate open file
  // descriptions, so flock() makes them conflict just as two processes would.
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
  // util-linux has it on every Debian system: a missing one is a failure, not a skip.
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "running as root without setpriv";
  // The copy lies in the test's folder, so the unprivileged user needs no access to the place
  // where the helper was built.
  const std::filesystem::path helper = dir_.path() / "hold_file";
  std::filesystem::copy_file(HOLD_FILE_PROGRAM, helper);
  for (const char* name : names) {
    // With another user, another group and no extra groups, only the rights of others count. They
    // allow reading the file and entering the folder, but neither writing the one nor creating a
    // name in the other.
    Child child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper.string(),
                 Native(name).string()});
    EXPECT_EQ(child.ReadLine(), "denied") << name;
    EXPECT_EQ(child.Wait(), 1) << name;
  }
}

// Log files are regular files reached without following a link in their own
// name: a device, a FIFO, a link (dangling or not) or a folder is refused as
// access denied by every open of a log, nothing is made through a link, and
// no delete, move or listing touches them.
TEST_F(PosixFilesTest, OnlyRegularFilesReachedWithoutALinkAreLogs) {
  WriteBytes(Native("target"), "outside");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  // The refusals come about in different ways. A link fails in open() with ELOOP, a FIFO without a
  // reader with ENXIO and a folder with EISDIR. A FIFO with a reader does open for writing, and
  // only the file type from fstat() gives it away.
  const Case cases[] = {
      {"a device", [](const std::string& at) { std::filesystem::create_symlink("/dev/full", at); }},
      {"a link to a file", [&](const std::string& at) { std::filesystem::create_symlink(Native("target"), at); }},
      {"a dangling link", [&](const std::string& at) { std::filesystem::create_symlink(Native("absent"), at); }},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a FIFO with a reader", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
  };
  for (const Case& c : cases) {
    // Removes a link itself and not what it points to, so "target" lasts through all the cases.
    std::filesystem::remove_all(Native("log"));
    c.make(Native("log"));
    int reader = -1;
    // The reader has to be there before the first open for writing. O_NONBLOCK is needed because
    // opening a FIFO for reading otherwise waits for a writer.
    if (std::string(c.what) == "a FIFO with a reader") reader = ::open(Native("log").c_str(), O_RDONLY | O_NONBLOCK);
    OpenResult opened = OpenForAppend(Path("log"));
    EXPECT_FALSE(opened.file.IsOpen()) << c.what;
    EXPECT_EQ(opened.error, OpenError::AccessDenied) << c.what;
    EXPECT_EQ(ProbeOpenForAppend(Path("log")), OpenError::AccessDenied) << c.what;
    EXPECT_NE(ProbeOpenExisting(Path("log")), OpenError::None) << c.what;
    EXPECT_FALSE(OpenSharedAppend(Path("log")).IsOpen()) << c.what;
    EXPECT_EQ(FileSizeBytes(Path("log")), -1) << c.what;
    EXPECT_FALSE(HoldForDeletion(Path("log")).Held()) << c.what;
    EXPECT_FALSE(DeleteFile(Path("log"))) << c.what;
    EXPECT_FALSE(DeleteEmptyFile(Path("log"))) << c.what;
    EXPECT_FALSE(MoveFile(Path("log"), Path("moved"))) << c.what;
    EXPECT_EQ(KindOfName(Path("log")), NameKind::Other) << c.what;
    // The name does contain "log", so an empty result can only come from the check of the file
    // type.
    EXPECT_TRUE(FindFilesContaining(Path(""), u"log").empty()) << c.what;
    // symlink_status looks at the link itself. exists() would follow the dangling link and report
    // it as missing.
    EXPECT_TRUE(std::filesystem::symlink_status(Native("log")).type() != std::filesystem::file_type::not_found)
        << c.what;
    if (reader >= 0) ::close(reader);
  }
  EXPECT_EQ(ReadBytes(Native("target")), "outside");
  EXPECT_FALSE(std::filesystem::exists(Native("absent")));
  EXPECT_FALSE(std::filesystem::exists(Native("moved")));
  EXPECT_EQ(KindOfName(Path("target")), NameKind::RegularFile);
  EXPECT_EQ(KindOfName(Path("absent")), NameKind::Absent);
}

// A held file is read and deleted as the one it was when taken; a writer's
// lock keeps it from being taken.
TEST_F(PosixFilesTest, HeldForDeletionReadsAndDeletesTheFileItHolds) {
  WriteBytes(Native("job"), "parked");
  HeldForDeletion held = HoldForDeletion(Path("job"));
  ASSERT_TRUE(held.Held());
  EXPECT_EQ(held.ReadStart(3), "par");
  // Reading starts at offset 0 on each call, so the earlier read of 3 bytes does not shorten this
  // one. A limit beyond the end gives just the 6 bytes there are.
  EXPECT_EQ(held.ReadStart(100), "parked");
  EXPECT_TRUE(held.Delete());
  EXPECT_FALSE(std::filesystem::exists(Native("job")));

  WriteBytes(Native("job"), "first");
  HeldForDeletion replaced = HoldForDeletion(Path("job"));
  // A plain rename pays no heed to the advisory lock, so it can swap the file under the holder,
  // where MoveFile would be refused.
  std::filesystem::rename(Native("job"), Native("moved"));
  WriteBytes(Native("job"), "second");
  EXPECT_FALSE(replaced.Delete());  // the name now reaches another file
  EXPECT_EQ(ReadBytes(Native("job")), "second");

  OpenResult writer = OpenForAppend(Path("job"));
  ASSERT_TRUE(writer.file.IsOpen());
  // The writer's lock is on the file now at the path, so the hold comes back empty at once.
  EXPECT_FALSE(HoldForDeletion(Path("job")).Held());
}

// open() for reading succeeds on a folder, so both functions have to look at the type of what they
// opened.
TEST_F(PosixFilesTest, FolderIsReadableNeitherAsFileNorForItsSize) {
  std::filesystem::create_directory(Native("folder"));
  EXPECT_FALSE(FileReadable(Path("folder")));
  EXPECT_EQ(FileSizeBytes(Path("folder")), -1);
}

TEST_F(PosixFilesTest, FindFilesContainingSkipsFoldersAndLinks) {
  WriteBytes(Native("kelvo.log"), "");
  std::filesystem::create_directory(Native("kelvo.d"));
  std::filesystem::create_symlink(Native("kelvo.log"), Native("kelvo-link.log"));
  std::filesystem::create_symlink(Native("kelvo.d"), Native("kelvo-dirlink"));
  std::vector<std::u16string> names;
  // The upper-case part matches because ASCII letters are compared without case. All four names
  // contain it, so the file type alone decides which are left out.
  for (const FoundFile& file : FindFilesContaining(Path(""), u"KELVO")) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"kelvo.log"}));
}

TEST_F(PosixFilesTest, MoveAcrossFileSystemsCopiesWithTheLastWriteTime) {
  struct stat here {}, shm {};
  // /dev/shm is a tmpfs of its own on the systems this runs on: without it
  // the move is never a copy, and the test fails rather than skips.
  ASSERT_TRUE(::stat(dir_.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev)
      << "no second file system at /dev/shm";
  TempDir unused;  // a unique name for the target
  const std::string target = "/dev/shm/" + unused.path().filename().string();
  WriteBytes(Native("log"), "content");
  // Two days back, a copy stamped with the time of the move could not pass for one that kept the
  // time. The comparison below is in whole seconds.
  std::filesystem::last_write_time(Native("log"), std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::hours(48));
  const int64_t written = FileModificationTime(Path("log"));
  WriteBytes(target, "older");
  // The rename reports another file system and the copy begins, under a temporary name. Only its
  // rename into place meets the existing target, so the copy is dropped and the source stays for
  // the second try.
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
  // A variable set to nothing yields an empty string, not nullopt, so callers can tell the two
  // apart.
  EXPECT_EQ(GetEnvironmentVariable(u"VL_PLATFORM_TEST_VARIABLE"), u"");
  ::setenv(name, "C:\\P;D:\\\xE6\x97\xA5", 1);
  // The three bytes after the last backslash are UTF-8 for one character, U+65E5, which sends the
  // value through the full conversion. Backslashes stay as they are, unlike in a path.
  EXPECT_EQ(GetEnvironmentVariable(u"VL_PLATFORM_TEST_VARIABLE"), u"C:\\P;D:\\\u65E5");
  ::unsetenv(name);
  EXPECT_EQ(GetEnvironmentVariable(u""), std::nullopt);
  // Names that are empty or contain '=' are turned away before getenv() is asked.
  EXPECT_EQ(GetEnvironmentVariable(u"A=B"), std::nullopt);
}

// ---------------------------------------------------------------- dynamic loading

std::u16string CoreForm(std::string path) {
  // The reverse of what NativePath does to separators, so that loading has to convert them back.
  std::replace(path.begin(), path.end(), '/', '\\');
  return Utf8ToUtf16(path);
}

TEST(DynamicLoading, LoadsFindsExportsAndFrees) {
  Library library = LoadLibrary(CoreForm(SAMPLE_MODULE_PATH));
  ASSERT_TRUE(library.Loaded());
  // The pointer is valid only while the library is loaded, so it is called before the Free()
  // below.
  auto* entry = reinterpret_cast<int (*)()>(GetProcAddress(library, "SampleExport"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 42);
  EXPECT_EQ(GetProcAddress(library, "MissingExport"), nullptr);

  Library moved = std::move(library);
  // The handle has to leave the source of a move, or two objects would close the same library.
  EXPECT_FALSE(library.Loaded());
  EXPECT_TRUE(moved.Loaded());
  moved.Free();
  EXPECT_FALSE(moved.Loaded());
  // The lookup must stop at the empty handle: dlsym() takes a null handle on Linux as a search
  // through the whole program.
  EXPECT_EQ(GetProcAddress(moved, "SampleExport"), nullptr);
}

TEST(DynamicLoading, MissingOrBrokenLibraryIsNotLoaded) {
  TempDir dir;
  WriteBytes(dir.path() / "broken.dll", "not a library");
  EXPECT_FALSE(LoadLibrary(dir.CorePath("missing.dll")).Loaded());
  EXPECT_FALSE(LoadLibrary(dir.CorePath("broken.dll")).Loaded());
  EXPECT_FALSE(LoadLibrary(u"").Loaded());
  // This becomes "/VDovra.dll". With a slash in it, dlopen() takes it as a path and does not
  // search the library folders.
  EXPECT_FALSE(LoadLibrary(u"\\VDovra.dll").Loaded());
}

// ---------------------------------------------------------------- boxes

TEST(Strings, MessageBoxWritesCaptionTextAndAnEmptyLine) {
  ::testing::internal::CaptureStderr();
  // The text is CP932 and comes out as UTF-8: three characters of 2 bytes each become 3 bytes
  // each, while ASCII passes unchanged. The caption is written first although it is the second
  // argument, and the icon leaves no trace in the output.
  MessageBoxA("\x90\xB3\x82\xB5\x82\xAD\nline", "Velloda Dovra", BoxIcon::Error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Velloda Dovra\n\xE6\xAD\xA3\xE3\x81\x97\xE3\x81\x8F\nline\n\n");
}

}  // namespace
}  // namespace platform
