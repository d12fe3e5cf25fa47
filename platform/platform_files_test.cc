// File calls whose results are the same on every platform (the table in
// platform.h), tested within one process by both builds (the Windows build
// under wine); platform_posix_test.cc adds the cases across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/testing.h"

namespace platform {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Each test runs on its own temporary folder, because gtest builds a new fixture, and with it a
// new dir_, for every case. Files are mostly prepared and checked through the standard library
// under Native names, while the calls under test get the UTF-16 names from Path, so a mistake in
// the platform layer cannot hide itself. Handles often live in an inner block, since a file still
// held by OpenForAppend refuses a second such open, a move and a deletion.
class FilesTest : public ::testing::Test {
 protected:
  // Path and Native must name the same entry of dir_ for the same argument: the tests write
  // through one and look through the other.
  std::u16string Path(std::string_view name) const { return dir_.CorePath(name); }
  std::filesystem::path Native(std::string_view name) const { return dir_.path() / std::string(name); }
  TempDir dir_;
};

TEST_F(FilesTest, OpenForAppendCreatesAndAppendsAtTheEnd) {
  WriteBytes(Native("log"), "old");
  {
    OpenResult opened = OpenForAppend(Path("log"));
    ASSERT_EQ(opened.error, OpenError::None);
    ASSERT_TRUE(opened.file.IsOpen());
    // The size is that of the whole file, not of what this handle wrote: 3 bytes of "old", then 3
    // + 4 = 7 after "+new".
    EXPECT_EQ(GetFileSize(opened.file), 3);
    EXPECT_TRUE(AppendWhole(opened.file, "+new"));
    EXPECT_EQ(GetFileSize(opened.file), 7);
  }
  EXPECT_EQ(ReadBytes(Native("log")), "old+new");

  OpenResult created = OpenForAppend(Path("fresh"));
  ASSERT_EQ(created.error, OpenError::None);
  EXPECT_EQ(GetFileSize(created.file), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("fresh")));
}

TEST_F(FilesTest, SecondWriterIsRefusedUntilTheFirstCloses) {
  OpenResult first = OpenForAppend(Path("log"));
  ASSERT_EQ(first.error, OpenError::None);
  OpenResult second = OpenForAppend(Path("log"));
  // Both opens come from one process, so the exclusion has to work between handles. A lock owned
  // by the process as a whole, such as a classic POSIX fcntl lock, would let this one through.
  EXPECT_EQ(second.error, OpenError::SharingViolation);
  EXPECT_FALSE(second.file.IsOpen());

  // Readers are not writers: they may look at the held file.
  ASSERT_TRUE(AppendWhole(first.file, "record"));
  EXPECT_TRUE(FileReadable(Path("log")));
  // The six bytes are visible while the first handle is still open, so a record may not wait in a
  // buffer until Close.
  EXPECT_EQ(ReadFileBytes(Path("log")), "record");
  EXPECT_EQ(FileSizeBytes(Path("log")), 6);

  first.file.Close();
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::None);
}

TEST_F(FilesTest, MovedHandleKeepsTheFileHeld) {
  OpenResult first = OpenForAppend(Path("log"));
  ASSERT_EQ(first.error, OpenError::None);
  File moved = std::move(first.file);
  // Looking at the moved-from object is deliberate: the move leaves -1 in it, so it behaves as a
  // closed file and its end cannot close the handle that moved on.
  EXPECT_FALSE(first.file.IsOpen());
  EXPECT_FALSE(AppendWhole(first.file, "x"));
  EXPECT_EQ(GetFileSize(first.file), -1);
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::SharingViolation);
  File assigned;
  // Move assignment closes what the target held before it takes the handle over; here the target
  // is empty, and the hold on the file must pass on without a gap.
  assigned = std::move(moved);
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::SharingViolation);
  assigned.Close();
  EXPECT_FALSE(assigned.IsOpen());
  EXPECT_EQ(OpenForAppend(Path("log")).error, OpenError::None);
}

TEST_F(FilesTest, FolderIsAccessDeniedAndNotAFile) {
  std::filesystem::create_directory(Native("folder"));
  EXPECT_EQ(OpenForAppend(Path("folder")).error, OpenError::AccessDenied);
  EXPECT_FALSE(FileReadable(Path("folder")));
  EXPECT_EQ(ReadFileBytes(Path("folder")), std::nullopt);
  EXPECT_EQ(FileSizeBytes(Path("folder")), -1);
  // The folder is empty, so a plain C remove() would delete it on POSIX. The next check shows that
  // it is still there.
  EXPECT_FALSE(DeleteFile(Path("folder")));
  EXPECT_TRUE(DirectoryExists(Path("folder")));
}

TEST_F(FilesTest, MissingParentIsAnotherFailure) {
  // A missing file is created by the open, a missing folder is not, and the outcome differs from
  // both a held file and a folder.
  EXPECT_EQ(OpenForAppend(Path("no-such-folder\\log")).error, OpenError::Other);
  EXPECT_FALSE(OpenSharedAppend(Path("no-such-folder\\log")).IsOpen());
}

TEST_F(FilesTest, ProbeGivesTheOutcomeOfAnOpenForAppend) {
  std::filesystem::create_directory(Native("folder"));
  EXPECT_EQ(ProbeOpenForAppend(Path("new")), OpenError::None);
  // The probe has a side effect: asking about a missing file leaves an empty one behind.
  EXPECT_TRUE(std::filesystem::exists(Native("new")));  // created, as the open would
  EXPECT_EQ(ProbeOpenForAppend(Path("folder")), OpenError::AccessDenied);
  EXPECT_EQ(ProbeOpenForAppend(Path("no-such-folder\\log")), OpenError::Other);
  {
    OpenResult held = OpenForAppend(Path("new"));
    ASSERT_TRUE(held.file.IsOpen());
    EXPECT_EQ(ProbeOpenForAppend(Path("new")), OpenError::SharingViolation);
  }
  // The probe holds nothing afterwards.
  EXPECT_EQ(ProbeOpenForAppend(Path("new")), OpenError::None);
  // A real open right after the probe shows that no hold was left; a second probe alone would not
  // show it for the caller's own open.
  EXPECT_TRUE(OpenForAppend(Path("new")).file.IsOpen());
}

TEST_F(FilesTest, BackslashesSeparateFolders) {
  std::filesystem::create_directory(Native("sub"));
  WriteBytes(Native("sub/file.txt"), "x");
  EXPECT_TRUE(FileReadable(Path("sub\\file.txt")));
  // A trailing separator is accepted for a folder.
  EXPECT_TRUE(DirectoryExists(Path("sub\\")));
}

TEST_F(FilesTest, MissingFileReadsAsNothing) {
  EXPECT_FALSE(FileReadable(Path("missing")));
  EXPECT_EQ(ReadFileBytes(Path("missing")), std::nullopt);
  // Size uses -1 for a missing file because 0 is the size of an empty one, whereas the time below
  // uses 0.
  EXPECT_EQ(FileSizeBytes(Path("missing")), -1);
  EXPECT_EQ(FileModificationTime(Path("missing")), 0);
  EXPECT_FALSE(DirectoryExists(Path("missing")));
}

TEST_F(FilesTest, ReadFileBytesStopsAtTheBound) {
  // The length is passed explicitly, since a string built from the literal alone would end at the
  // zero byte after "a".
  WriteBytes(Native("data"), std::string("a\0b\xFF", 4));
  EXPECT_EQ(ReadFileBytes(Path("data")), std::string("a\0b\xFF", 4));
  EXPECT_EQ(ReadFileBytes(Path("data"), 2), std::string("a\0", 2));
  // A bound of 0 on a readable file gives an empty string, which differs from the nullopt of a
  // file that cannot be read.
  EXPECT_EQ(ReadFileBytes(Path("data"), 0), "");
}

TEST_F(FilesTest, ModificationTimeIsTheLastWrite) {
  WriteBytes(Native("dated"), "x");
  const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(Native("dated"), stamp);
  const Now now = CurrentTime();
  const int64_t time = FileModificationTime(Path("dated"));
  EXPECT_GT(time, 0);
  // 400 days are 34,560,000 seconds, and the two days of tolerance leave this check to catch a
  // wrong epoch or unit only. The exact value is checked below.
  EXPECT_NEAR(static_cast<double>(now.seconds - time), 400.0 * 86400, 2.0 * 86400);

  // A known time comes back to the second: seconds since 1970 in UTC.
  WriteBytes(Native("june"), "x");
  const int64_t june2024 = 1717210800;  // 2024-06-01 03:00:00 UTC
  // The file clock has an epoch that depends on the library, so the UTC time is converted with
  // from_sys, not by counting from zero.
  std::filesystem::last_write_time(
      Native("june"), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(june2024))));
  EXPECT_EQ(FileModificationTime(Path("june")), june2024);
}

TEST_F(FilesTest, SharedAppendAddsAtTheEndWithoutExcludingWriters) {
  WriteBytes(Native("job"), "a");
  File first = OpenSharedAppend(Path("job"));
  File second = OpenSharedAppend(Path("job"));
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(AppendWhole(first, "b"));
  EXPECT_TRUE(AppendWhole(second, "c"));
  // This handle was opened before "c" was written, yet "d" must land behind it. With a position
  // kept per handle, "c" would overwrite "b" at offset 1 and the file would end as "acd".
  EXPECT_TRUE(AppendWhole(first, "d"));
  EXPECT_EQ(GetFileSize(second), 4);  // the other handle's writes count
  first.Close();
  second.Close();
  EXPECT_EQ(ReadBytes(Native("job")), "abcd");
  EXPECT_TRUE(OpenSharedAppend(Path("created")).IsOpen());
  EXPECT_TRUE(FileReadable(Path("created")));
}

// After a write that came up short: only a whole append is written, and the
// partial bytes are cut away only while nothing stands behind them.
TEST(AppendDecisionTest, CutsOnlyItsOwnPartialBytes) {
  // The append began at writtenEnd - written. An empty cutBackTo means the file is to be left as
  // it is.
  struct Case {
    const char* what;
    int64_t bytes, written, writtenEnd, sizeNow;
    bool whole;
    std::optional<int64_t> cutBackTo;
  };
  // With 4 of 10 bytes written up to 104, the start is 104 - 4 = 100, and a size of 104 allows the
  // cut. At 140 there are 36 foreign bytes behind, and at 50 the end is no longer in the file. A
  // cut to 0 is a valid result, so 0 cannot stand for "no cut". Writing 0 of 0 bytes counts as
  // whole, because that comparison comes before the test for nothing written.
  const Case cases[] = {
      {"whole", 10, 10, 110, 110, true, std::nullopt},
      {"whole, others appended since", 10, 10, 110, 150, true, std::nullopt},
      {"nothing written", 10, 0, 100, 100, false, std::nullopt},
      {"partial, last in the file", 10, 4, 104, 104, false, 100},
      {"partial, another writer appended behind", 10, 4, 104, 140, false, std::nullopt},
      {"partial, the file cut shorter meanwhile", 10, 4, 104, 50, false, std::nullopt},
      {"partial at the very start", 10, 6, 6, 6, false, 0},
      {"nothing to write", 0, 0, 100, 100, true, std::nullopt},
  };
  for (const Case& c : cases) {
    AppendDecision decision = DecideAppend(c.bytes, c.written, c.writtenEnd, c.sizeNow);
    EXPECT_EQ(decision.whole, c.whole) << c.what;
    EXPECT_EQ(decision.cutBackTo, c.cutBackTo) << c.what;
  }
}

// Appends to a file that writers open with OpenSharedAppend are serialised
// by its append lock: one holder at a time, across handles (and processes),
// released when the lock is let go; the data stays readable and writable
// meanwhile.
TEST_F(FilesTest, AppendLockHasOneHolderAtATime) {
  File first = OpenSharedAppend(Path("LogWriteError_A17.log"));
  File second = OpenSharedAppend(Path("LogWriteError_A17.log"));
  AppendLock held = TryLockAppends(first);
  ASSERT_TRUE(held.Held());
  EXPECT_FALSE(TryLockAppends(second).Held());
  EXPECT_TRUE(AppendWhole(first, "a"));
  EXPECT_TRUE(AppendWhole(second, "b")) << "the lock holds back no writer that does not take it";
  EXPECT_EQ(ReadBytes(Native("LogWriteError_A17.log")), "ab");
  held.Release();
  // The lock can be taken on the handle that was refused before, without opening the file again.
  AppendLock next = TryLockAppends(second);
  EXPECT_TRUE(next.Held());
  AppendLock moved = std::move(next);
  EXPECT_TRUE(moved.Held());
  // The lock must have moved along with the object: the emptied source may not let go of it.
  EXPECT_FALSE(TryLockAppends(first).Held());
  // A closed file yields a lock that is not held.
  EXPECT_FALSE(TryLockAppends(File()).Held());
}

// Names compared as the file system resolves them, whether the files exist
// or not: on Windows letter case, trailing dots and blanks and the file's
// own stream do not tell files apart.
TEST_F(FilesTest, SameFileResolvesNamesAsTheFileSystemDoes) {
  // The rules in force are found by behaviour: where the trailing dot is dropped, the Windows
  // column of the table applies.
  const bool windows = ResolvedFileName(u"a.") == u"a";
  struct Case {
    const char* other;
    bool windowsSame, nativeSame;
  };
  const Case cases[] = {
      {"rotation.lock", true, true},          {"ROTATION.LOCK", true, false},
      {"rotation.lock.", true, false},        {"rotation.lock. .", true, false},
      {"rotation.lock ", true, false},        {"rotation.lock::$DATA", true, false},
      {"rotation.lock:records", true, false}, {"rotation.lock.log", false, false},
      {"rotation", false, false},
  };
  // The round without the file has to come first, as the file is not removed again. Both rounds
  // expect the same answers, so the comparison cannot rest on opening the files.
  for (bool exists : {false, true}) {
    if (exists) WriteBytes(Native("rotation.lock"), "");
    for (const Case& c : cases) {
      EXPECT_EQ(SameFile(Path("rotation.lock"), Path(c.other)), windows ? c.windowsSame : c.nativeSame)
          << c.other << (exists ? " (the file exists)" : "");
    }
  }
  // A "." step in the path is resolved away, while the same name in another folder stays a
  // different file, even though that folder does not exist.
  EXPECT_TRUE(SameFile(Path("rotation.lock"), dir_.CorePath() + u"\\.\\rotation.lock"));
  EXPECT_FALSE(SameFile(Path("rotation.lock"), Path("other\\rotation.lock")));
}

TEST(FileNameTest, ResolvedAsTheFileSystemStoresThem) {
  const bool windows = ResolvedFileName(u"a.") == u"a";
  struct Case {
    std::u16string name, windowsResolved, windowsComparable;
  };
  // The resolved form keeps letter case and a named stream such as ":x"; the comparable form drops
  // the stream and raises the letters, beyond ASCII too. Dots and blanks are stripped from the end
  // in any mix, so "..." leaves an empty name. Elsewhere both functions return the name unchanged.
  const Case cases[] = {
      {u"dovra.log", u"dovra.log", u"DOVRA.LOG"},
      {u"dovra.log.", u"dovra.log", u"DOVRA.LOG"},
      {u"dovra.log . ", u"dovra.log", u"DOVRA.LOG"},
      {u"Dovra.Log::$DATA", u"Dovra.Log", u"DOVRA.LOG"},
      {u"dovra.log::$data", u"dovra.log", u"DOVRA.LOG"},
      {u"dovra.log:x", u"dovra.log:x", u"DOVRA.LOG"},
      {u".log", u".log", u".LOG"},
      {u"...", u"", u""},
      {u"\u00e9t\u00e9.log", u"\u00e9t\u00e9.log", u"\u00c9T\u00c9.LOG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvedFileName(c.name), windows ? c.windowsResolved : c.name);
    EXPECT_EQ(ComparableFileName(c.name), windows ? c.windowsComparable : c.name);
  }
}

// Times finer than a second, as the file system keeps them (the standard
// library of the Windows build sets whole seconds only; natively the
// quarter second stays).
TEST_F(FilesTest, ModificationTicksKeepWhatTheFileSystemKeeps) {
  using namespace std::chrono;
  WriteBytes(Native("log"), "x");
  std::filesystem::last_write_time(Native("log"), file_clock::from_sys(sys_seconds(seconds(1717200000)) + milliseconds(250)));
  // The expectation is read back from the file system, not assumed. Ticks are 100 ns long, hence
  // the division: where the quarter second is kept, the result is 17172000002500000.
  const int64_t kept =
      duration_cast<nanoseconds>(file_clock::to_sys(std::filesystem::last_write_time(Native("log"))).time_since_epoch())
          .count();
  EXPECT_EQ(FileModificationTicks(Path("log")), kept / 100);
  EXPECT_EQ(FileModificationTime(Path("log")), 1717200000);
  EXPECT_EQ(FileModificationTicks(Path("missing")), 0);
}

// Deletion of an empty file only, and never while another holds it.
TEST_F(FilesTest, DeleteEmptyFileTakesOnlyAFreeEmptyFile) {
  WriteBytes(Native("empty"), "");
  WriteBytes(Native("full"), "records");
  EXPECT_FALSE(DeleteEmptyFile(Path("full")));
  EXPECT_EQ(ReadBytes(Native("full")), "records");
  {
    OpenResult held = OpenForAppend(Path("empty"));
    ASSERT_TRUE(held.file.IsOpen());
    // The file is empty, so only the hold can be the reason for the refusal; the same call
    // succeeds once the block has closed the handle.
    EXPECT_FALSE(DeleteEmptyFile(Path("empty")));
  }
  EXPECT_TRUE(DeleteEmptyFile(Path("empty")));
  EXPECT_FALSE(std::filesystem::exists(Native("empty")));
  EXPECT_FALSE(DeleteEmptyFile(Path("empty")));
  std::filesystem::create_directory(Native("folder"));
  EXPECT_FALSE(DeleteEmptyFile(Path("folder")));
}

TEST_F(FilesTest, ClosedFileCannotBeWrittenOrMeasured) {
  File file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(AppendWhole(file, "x"));
  EXPECT_EQ(GetFileSize(file), -1);
  // Appending nothing to an open file succeeds. The temporary result lives until the end of the
  // full expression, so its file is still open during the call.
  EXPECT_TRUE(AppendWhole(OpenForAppend(Path("log")).file, ""));
}

TEST_F(FilesTest, CreateDirectoryMakesOneLevelOnly) {
  EXPECT_TRUE(CreateDirectory(Path("one")));
  EXPECT_TRUE(DirectoryExists(Path("one")));
  // True means that this call made the folder. A caller who only needs it to exist has to ask
  // DirectoryExists after a false.
  EXPECT_FALSE(CreateDirectory(Path("one")));  // exists
  EXPECT_FALSE(CreateDirectory(Path("two\\three")));
  EXPECT_FALSE(DirectoryExists(Path("two")));
  WriteBytes(Native("file"), "");
  EXPECT_FALSE(CreateDirectory(Path("file")));
  EXPECT_FALSE(DirectoryExists(Path("file")));
}

TEST_F(FilesTest, DeleteFileRemovesAFreeFileOnly) {
  WriteBytes(Native("free"), "x");
  EXPECT_TRUE(DeleteFile(Path("free")));
  EXPECT_FALSE(FileReadable(Path("free")));
  EXPECT_FALSE(DeleteFile(Path("free")));

  OpenResult held = OpenForAppend(Path("held"));
  ASSERT_EQ(held.error, OpenError::None);
  // POSIX lets an open file be unlinked, so there the refusal has to come from DeleteFile itself.
  EXPECT_FALSE(DeleteFile(Path("held")));
  EXPECT_TRUE(FileReadable(Path("held")));
  held.file.Close();
  EXPECT_TRUE(DeleteFile(Path("held")));
}

// A reader that shares deletion (vlogtool follow, a virus scanner) may hold
// a file the launcher deletes (a pruned file, the idle lock): the deletion
// succeeds, the reader keeps what it read, and nothing stays once it lets
// go. Natively the name is free at once; on Windows only where POSIX
// deletion is to be had (NTFS on Windows 10 1709 and later, not wine), which
// vlogtool selftest reports on a server.
TEST_F(FilesTest, FileDeletedUnderAReaderGoesWithItsName) {
  struct Case {
    const char* what;
    const char* content;
    bool (*remove)(std::u16string_view);
  };
  for (const Case& c : {Case{"DeleteFile", "records", [](std::u16string_view p) { return DeleteFile(p); }},
                        Case{"DeleteEmptyFile", "", [](std::u16string_view p) { return DeleteEmptyFile(p); }}}) {
    WriteBytes(Native("file"), c.content);
    SharedRead reader = OpenForSharedRead(Path("file"));
    ASSERT_TRUE(reader.file.IsOpen()) << c.what;
    EXPECT_TRUE(c.remove(Path("file"))) << c.what;
#ifndef _WIN32
    EXPECT_EQ(KindOfName(Path("file")), NameKind::Absent) << c.what;
#endif
    char buffer[16] = {};
    EXPECT_EQ(ReadFromFile(reader.file, buffer, sizeof buffer), static_cast<int64_t>(std::string(c.content).size()))
        << c.what;
    reader.file.Close();
    EXPECT_EQ(KindOfName(Path("file")), NameKind::Absent) << c.what << ": gone once the reader let go";
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << c.what;
  }
}

TEST_F(FilesTest, MoveFileRenamesWithoutReplacing) {
  WriteBytes(Native("log"), "content");
  WriteBytes(Native("taken"), "older");
  // A plain POSIX rename would silently replace the target. Here both files must keep their
  // content after the refusal.
  EXPECT_FALSE(MoveFile(Path("log"), Path("taken")));
  EXPECT_EQ(ReadBytes(Native("taken")), "older");
  EXPECT_EQ(ReadBytes(Native("log")), "content");

  EXPECT_TRUE(MoveFile(Path("log"), Path("rotated")));
  EXPECT_FALSE(FileReadable(Path("log")));
  EXPECT_EQ(ReadBytes(Native("rotated")), "content");
  EXPECT_FALSE(MoveFile(Path("missing"), Path("elsewhere")));
  EXPECT_FALSE(FileReadable(Path("elsewhere")));
}

TEST_F(FilesTest, MoveFileFailsWhileTheSourceIsHeld) {
  OpenResult held = OpenForAppend(Path("log"));
  ASSERT_EQ(held.error, OpenError::None);
  // An open file can be renamed on POSIX, so the hold has to be checked before the move.
  EXPECT_FALSE(MoveFile(Path("log"), Path("rotated")));
  EXPECT_FALSE(FileReadable(Path("rotated")));
  held.file.Close();
  EXPECT_TRUE(MoveFile(Path("log"), Path("rotated")));
}

// Sorting makes the comparisons independent of the order in which the folder is listed. It goes by
// code unit, so capitals come before small letters and the expected lists must be written that
// way.
std::vector<std::u16string> SortedNames(const std::vector<FoundFile>& found) {
  std::vector<std::u16string> names;
  for (const FoundFile& file : found) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FilesTest, FindFilesContainingMatchesNamesIgnoringAsciiCase) {
  for (const char* name : {"kelvo.log", "KELVO_20240601.log", "x_Kelvo_1.log", "dovra.log", "kelv.log"}) {
    WriteBytes(Native(name), "");
  }
  // The folder's name contains the searched text too, and its absence from the result shows that
  // only files are listed.
  std::filesystem::create_directory(Native("kelvo_folder"));
  EXPECT_EQ(SortedNames(FindFilesContaining(dir_.CorePath(), u"kelvo")),
            (std::vector<std::u16string>{u"KELVO_20240601.log", u"kelvo.log", u"x_Kelvo_1.log"}));
  EXPECT_EQ(SortedNames(FindFilesContaining(dir_.CorePath(), u"LOG")).size(), 5u);
  EXPECT_TRUE(FindFilesContaining(dir_.CorePath(), u"nothing").empty());
  EXPECT_TRUE(FindFilesContaining(dir_.CorePath("missing"), u"kelvo").empty());
}

TEST_F(FilesTest, FindFilesContainingIgnoresOtherThanAsciiLetterCase) {
  WriteBytes(dir_.path() / std::filesystem::path(u"\u00C4rger.log"), "");  // the capital of U+00E4
  // The suffix keeps the two names apart on a file system that ignores letter case, where they
  // would otherwise be one file.
  WriteBytes(dir_.path() / std::filesystem::path(u"\u00E4rger_1.log"), "");
  EXPECT_EQ(SortedNames(FindFilesContaining(dir_.CorePath(), u"\u00E4rger")),
            (std::vector<std::u16string>{u"\u00E4rger_1.log"}));
}

// Names that open a device in every folder on Windows: a launcher's file of
// such a name is an ordinary file in its folder there, as everywhere else.
TEST_F(FilesTest, DeviceNamesAreOrdinaryFiles) {
  // The list covers bare names, a superscript digit, an extension and a trailing blank. Each round
  // deletes its file, which matters on Windows because "NUL" and "NUL " are the same file there.
  const std::u16string names[] = {u"CON", u"NUL", u"COM1", u"COM9", u"LPT1", u"COM\u00B9", u"com1.log", u"NUL "};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    const std::u16string path = dir_.CorePath() + u"\\" + name;
    {
      OpenResult opened = OpenForAppend(path);
      ASSERT_EQ(opened.error, OpenError::None);
      EXPECT_TRUE(AppendWhole(opened.file, "record"));
    }
    {
      File appended = OpenSharedAppend(path);
      ASSERT_TRUE(appended.IsOpen());
      EXPECT_TRUE(AppendWhole(appended, "+more"));
    }
    EXPECT_TRUE(FileReadable(path));
    // Reading back 6 + 5 = 11 bytes proves that both appends reached a real file; the null device
    // would have swallowed them.
    EXPECT_EQ(ReadFileBytes(path), "record+more");
    EXPECT_EQ(FileSizeBytes(path), 11);
    // Listed under the name the file system keeps ("NUL " is the file NUL on Windows).
    const std::u16string stored = ResolvedFileName(name);
    const std::vector<std::u16string> listed = SortedNames(FindFilesContaining(dir_.CorePath(), stored));
    // The search matches parts of names, so the exact stored name is looked for in the result.
    EXPECT_NE(std::find(listed.begin(), listed.end(), stored), listed.end());
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(FileReadable(path));
  }
}

}  // namespace
}  // namespace platform
