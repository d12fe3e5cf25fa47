// Path splitting, text replacement, file tests and calendar parts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtimelog/runtimelog.h"
#include "tests/testing.h"

namespace runtimelog {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteBytes;

// One path with the parts expected of it. In each row dirPart plus fileName gives the path back,
// and baseName plus extension gives fileName, so a new row should keep both sums.
struct SplitCase {
  std::u16string path, dirPart, baseName, extension, fileName;
};

TEST(PathSplit, GivesDriveFolderBaseNameAndExtension) {
  // The drive counts as part of dirPart even with no separator after it, so "C:run.log" gives
  // "C:". The last dot splits the name: "a.tar.gz" keeps "a.tar" as base, and ".log" is all
  // extension.
  const SplitCase cases[] = {
      {u"E:\\logs\\run.log", u"E:\\logs\\", u"run", u".log", u"run.log"},
      {u"E:/logs/run.log", u"E:/logs/", u"run", u".log", u"run.log"},
      {u"a\\b/c.d", u"a\\b/", u"c", u".d", u"c.d"},
      {u"run.log", u"", u"run", u".log", u"run.log"},
      {u"noext", u"", u"noext", u"", u"noext"},
      {u".log", u"", u"", u".log", u".log"},
      {u"a.tar.gz", u"", u"a.tar", u".gz", u"a.tar.gz"},
      {u"a.", u"", u"a", u".", u"a."},
      {u"D:\\v1.2\\log", u"D:\\v1.2\\", u"log", u"", u"log"},
      {u"E:\\logs\\", u"E:\\logs\\", u"", u"", u""},
      {u"C:run.log", u"C:", u"run", u".log", u"run.log"},
      {u"\\\\srv\\share\\x.txt", u"\\\\srv\\share\\", u"x", u".txt", u"x.txt"},
      {u"", u"", u"", u"", u""},
  };
  for (const SplitCase& c : cases) {
    // Narrowing unit by unit is readable only while the paths stay ASCII.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(PathDirPart(c.path), c.dirPart);
    EXPECT_EQ(PathBaseName(c.path), c.baseName);
    EXPECT_EQ(PathExtension(c.path), c.extension);
    EXPECT_EQ(PathFileName(c.path), c.fileName);
  }
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
  struct Case {
    std::u16string text, pattern, replacement, expected;
  };
  // In "aaa" the match at 0 uses up two units, and the one left is too short to match, hence "ba".
  // Inserted text is not searched again, so "ab" with "a" to "aa" ends at "aab". An empty pattern
  // returns the text as is, since matching it would never advance.
  const Case cases[] = {
      {u"YYYYMMDD", u"YYYY", u"2024", u"2024MMDD"},
      {u"YYYYMMDD", u"hh", u"12", u"YYYYMMDD"},
      {u"aaa", u"aa", u"b", u"ba"},
      {u"ab", u"a", u"aa", u"aab"},
      {u"a-b-c", u"-", u"", u"abc"},
      {u"MMDDMM", u"MM", u"02", u"02DD02"},
      {u"ab", u"abc", u"x", u"ab"},
      {u"", u"a", u"b", u""},
      {u"abc", u"", u"x", u"abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.expected)
        << std::string(c.text.begin(), c.text.end());
  }
}

class FileOps : public ::testing::Test {
 protected:
  TempDir dir;
  // The functions under test take UTF-16 paths, while std::filesystem sets up and checks the same
  // folder through dir.path().
  std::u16string Core(std::string_view child) const { return dir.CorePath(child); }
};

TEST_F(FileOps, EnsureDirectoryAcceptsAFolderThatIsAlreadyThere) {
  WriteBytes(dir.path() / "f.txt", "x");
  fs::create_directory(dir.path() / "there");
  EXPECT_TRUE(EnsureDirectory(Core("there")));   // made by someone else first
  EXPECT_TRUE(EnsureDirectory(Core("new")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
  EXPECT_FALSE(EnsureDirectory(Core("f.txt")));  // a file stands in the way
  EXPECT_FALSE(EnsureDirectory(Core("a/b")));    // one level only
  // The failed call must not leave the parent behind either.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

TEST_F(FileOps, SizeInWholeMiBIncludingFilesOfTwoGiBAndMore) {
  struct Case {
    uintmax_t bytes;
    int32_t mib;
  };
  // Division drops the remainder, so one byte short of 2048 MiB gives 2047. The uintmax_t factor
  // keeps the large products from overflowing int.
  const Case cases[] = {
      {0, 0},
      {1048575, 0},
      {1048576, 1},
      {5 * 1048576 + 7, 5},
      {uintmax_t{2048} * 1048576 - 1, 2047},
      {uintmax_t{2048} * 1048576, 2048},
      {uintmax_t{3072} * 1048576, 3072},
  };
  for (const Case& c : cases) {
    // Sparse files: the size is set without writing the bytes.
    fs::path file = dir.path() / "sized.bin";
    // resize_file needs a file that exists.
    WriteBytes(file, "");
    fs::resize_file(file, c.bytes);
    EXPECT_EQ(FileSizeInMiB(Core("sized.bin")), c.mib) << c.bytes;
  }
  fs::create_directory(dir.path() / "sub");
  // A missing file and a folder both give 0, the same as an empty file.
  EXPECT_EQ(FileSizeInMiB(Core("missing.bin")), 0);
  EXPECT_EQ(FileSizeInMiB(Core("sub")), 0);
}

TEST(CalendarParts, AreTakenInUtc) {
  struct Case {
    int64_t time;
    int32_t year, month, day;
  };
  // Time 0 means no time, so 1 is the earliest row with a date. The rows next to midnight would
  // give another day if local time were used away from UTC.
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 1970, 1, 1},
      {86400, 1970, 1, 2},
      {1704067199, 2023, 12, 31},  // last second of 2023
      {1709164800, 2024, 2, 29},
      {4102444800, 2100, 1, 1},    // beyond 32-bit seconds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YearOf(c.time), c.year) << c.time;
    EXPECT_EQ(MonthOf(c.time), c.month) << c.time;
    EXPECT_EQ(DayOf(c.time), c.day) << c.time;
  }
}

}  // namespace
}  // namespace runtimelog
