#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"
#include "runtimelog/testing/test_processes.h"
#include "tests/records.h"
#include "tests/testing.h"

namespace runtimelog {
namespace {

namespace fs = std::filesystem;
using runtimelog_testing::RunConcurrentWriters;
using testing_support::TempDir;

int64_t UtcSeconds(int year, unsigned month, unsigned day, int hour = 0) {
  using namespace std::chrono;
  sys_seconds time = sys_days{std::chrono::year{year} / month / day} + hours{hour};
  return time.time_since_epoch().count();
}

void SetFileTime(const fs::path& path, int64_t seconds) {
  using namespace std::chrono;
  fs::last_write_time(path, file_clock::from_sys(sys_seconds{std::chrono::seconds{seconds}}));
}

const int64_t kJune1st = UtcSeconds(2024, 6, 1, 3);

TEST(RotatedNameTest, DescriptionExpandedAndPlacedByPosition) {
  struct Case {
    std::u16string description;
    int32_t position;
    std::u16string name;
  };
  const Case cases[] = {
      {u"YYYYMMDD", 1, u"D:\\V\\log\\kelvo_20240601.log"}, {u"YYYYMMDD", 0, u"D:\\V\\log\\20240601_kelvo.log"},
      {u"YYMM", 1, u"D:\\V\\log\\kelvo_2406.log"},         {u"YYYYYY", 1, u"D:\\V\\log\\kelvo_202424.log"},
      {u"", 1, u"D:\\V\\log\\kelvo_.log"},                 {u"", 0, u"D:\\V\\log\\_kelvo.log"},
      {u"DD-MM-xYY", 1, u"D:\\V\\log\\kelvo_01-06-x24.log"},
  };
  for (const Case& c : cases) {
    RuntimeLogSettings settings;
    settings.logPath = u"D:\\V\\log\\kelvo.log";
    settings.rotateDir = u"D:\\V\\log";
    settings.startTime = kJune1st;
    settings.nameDescription = c.description;
    settings.namePosition = c.position;
    EXPECT_EQ(BuildRotatedName(settings), c.name) << platform::Utf16ToUtf8(c.description);
  }
}

// The date cases below tell UTC from local time only where the two differ:
// the test runs with TZ=Asia/Tokyo (CMakeLists.txt).
TEST(RotatedNameTest, TestsRunWhereTheLocalDateIsNotTheUtcDate) {
  const int64_t evening = UtcSeconds(2024, 5, 31, 23);
  EXPECT_NE(platform::LocalCalendar(evening).day, platform::UtcCalendar(evening).day);
}

TEST(RotatedNameTest, DateIsTakenInUtc) {
  // 23:00 UTC on the last day of May is already the next morning nine hours
  // ahead of UTC; the rotated name keeps the UTC date.
  EXPECT_EQ(ExpandNameDescription(u"YYYYMMDD", UtcSeconds(2024, 5, 31, 23)), u"20240531");
}

// Newest first by the precise time; with equal times the later rotation
// first: a plain rotated name before its namesakes, a higher number before
// a lower one; else the greater name.
TEST(PruneDecisionTest, SortsNewestFirstThenInRotationOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, int64_t>> entries;
    std::vector<std::u16string> sorted;
    std::u16string description = u"YYYYMMDD";
  };
  const Case cases[] = {
      {"times decide",
       {{u"kelvo_20240501.log", 40}, {u"kelvo_20240701.log", 60}, {u"kelvo_x.log", 0}, {u"kelvo_20240601.log", 50}},
       {u"kelvo_20240701.log", u"kelvo_20240601.log", u"kelvo_20240501.log", u"kelvo_x.log"}},
      {"a plain name is newer than its namesakes of the same time",
       {{u"kelvo_20240601_1.log", 50}, {u"kelvo_20240601_2.log", 50}, {u"kelvo_20240601.log", 50}},
       {u"kelvo_20240601.log", u"kelvo_20240601_2.log", u"kelvo_20240601_1.log"}},
      {"a number of four digits in the date is no namesake number",
       {{u"kelvo_2406_1.log", 50}, {u"kelvo_2406.log", 50}},
       {u"kelvo_2406.log", u"kelvo_2406_1.log"}},
      {"numbers are rotation order", {{u"kelvo_20240601_9.log", 50}, {u"kelvo_20240601_10.log", 50}},
       {u"kelvo_20240601_10.log", u"kelvo_20240601_9.log"}},
      {"a description that ends in digits after a \"_\"",
       {{u"kelvo_x_24_1.log", 50}, {u"kelvo_x_24.log", 50}, {u"kelvo_x_24_2.log", 50}},
       {u"kelvo_x_24.log", u"kelvo_x_24_2.log", u"kelvo_x_24_1.log"},
       u"x_YY"},
      {"unrelated names of the same time by name",
       {{u"kelvo_20240601.log", 50}, {u"kelvo_20240602_1.log", 50}},
       {u"kelvo_20240602_1.log", u"kelvo_20240601.log"}},
      {"times finer than a second",
       {{u"kelvo_20240601_1.log", 50 * platform::kTicksPerSecond + 2},
        {u"kelvo_20240601.log", 50 * platform::kTicksPerSecond + 1}},
       {u"kelvo_20240601_1.log", u"kelvo_20240601.log"}},
  };
  for (const Case& c : cases) {
    InstallationFiles files;
    files.nameDescription = c.description;
    std::vector<RotatedFileEntry> entries;
    for (const auto& [name, ticks] : c.entries) {
      entries.push_back(RotatedFileEntryOf(name, ticks, files, u"D:\\V\\log\\kelvo.log"));
    }
    SortFileEntries(entries);
    std::vector<std::u16string> names;
    for (const RotatedFileEntry& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, c.sorted) << c.what;
  }
}

// Sorted entries of plain names: (name, time) in the order given.
std::vector<RotatedFileEntry> Entries(const std::vector<std::pair<std::u16string, int64_t>>& sorted) {
  std::vector<RotatedFileEntry> entries;
  for (const auto& [name, ticks] : sorted) {
    RotatedFileEntry entry;
    entry.name = name;
    entry.ticks = ticks;
    entries.push_back(entry);
  }
  return entries;
}

TEST(PruneDecisionTest, KeepsTheNewestAndNeverAnUnknownTime) {
  const std::vector<RotatedFileEntry> five = Entries({{u"e", 5}, {u"d", 4}, {u"c", 3}, {u"b", 2}, {u"a", 1}});
  const std::vector<RotatedFileEntry> withLock =
      Entries({{u"e", 5}, {u"rotation.lock", 4}, {u"d", 4}, {u"c", 3}, {u"b", 2}, {u"a", 1}});
  const std::vector<RotatedFileEntry> unknownTimes = Entries({{u"c", 3}, {u"b", 2}, {u"z", 0}, {u"y", 0}});
  struct Case {
    const char* what;
    const std::vector<RotatedFileEntry>& sorted;
    int32_t keep;
    std::vector<std::u16string> deleted;
  };
  const Case cases[] = {
      {"keep 3 of 5", five, 3, {u"b", u"a"}},
      {"keep 0", five, 0, {}},
      {"keep more than there are", five, 9, {}},
      {"lock keeps one more", withLock, 3, {u"b", u"a"}},
      {"lock with keep 0", withLock, 0, {}},
      {"time 0 stays", unknownTimes, 1, {u"b"}},
      // A negative count (a typo such as "-1") would otherwise delete every
      // rotated file; it turns pruning off like 0.
      {"keep -1", five, -1, {}},
      {"keep -5 with a lock", withLock, -5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectFilesToPrune(c.sorted, c.keep), c.deleted) << c.what;
}

// A log in <tmp>\log and a rotate folder <tmp>\rot, dated 1 June 2024.
class RotationFilesTest : public ::testing::Test {
 protected:
  RotationFilesTest() {
    fs::create_directory(dir_.path() / "log");
    settings_.outputDir = dir_.CorePath("log");
    settings_.logPath = dir_.CorePath("log/kelvo.log");
    settings_.rotateDir = dir_.CorePath("rot");
    settings_.startTime = kJune1st;
    settings_.nameDescription = u"YYYYMMDD";
    settings_.rotateActive = 1;
  }
  fs::path Log() const { return dir_.path() / "log" / "kelvo.log"; }
  fs::path Rotated(std::string_view name) const { return dir_.path() / "rot" / std::string(name); }
  void WriteLog(std::string_view content) const { testing_support::WriteBytes(Log(), content); }
  bool Rotate() { return MoveLogToRotatedName(BuildRotatedName(settings_), settings_); }

  TempDir dir_;
  RuntimeLogSettings settings_;
};

// Namesake numbers follow the order of rotations: the one after the highest
// taken, also when pruning has freed lower ones; past the last number, the
// first free one.
TEST_F(RotationFilesTest, NamesakeNumberFollowsTheHighestTaken) {
  fs::create_directory(dir_.path() / "rot");
  struct Case {
    std::vector<std::string> taken;
    std::u16string name;
    std::u16string log;
    int32_t number;
    std::u16string other = u"";  // another module's log
    std::u16string description = u"YYYYMMDD";
  };
  const Case cases[] = {
      {{}, u"kelvo_20240601.log", u"kelvo.log", 1},
      {{"kelvo_20240601_1.log", "kelvo_20240601_2.log"}, u"kelvo_20240601.log", u"kelvo.log", 3},
      {{"kelvo_20240601_1.log", "kelvo_20240601_3.log"}, u"kelvo_20240601.log", u"kelvo.log", 4},
      {{"kelvo_20240601_2.log"}, u"kelvo_20240601.log", u"kelvo.log", 3},
      {{"KELVO_20240601_7.LOG", "kelvo_20240601_x.log", "kelvo_20240601_12345.log"}, u"kelvo_20240601.log",
       u"kelvo.log", 8},
      {{"kelvo_20240601_9998.log", "kelvo_20240601_1.log"}, u"kelvo_20240601.log", u"kelvo.log", 2},
      {{"plain_1"}, u"plain", u"log", 2},
      // A log without an extension: the number goes at the end, also after
      // the dots of the description.
      {{"kelvo_2024.06.01_1"}, u"kelvo_2024.06.01", u"kelvo", 2},
      // The other log's rotated name reads as number 2406 here; it is not this log's.
      {{"kelvo_2406_2406.log", "kelvo_2406_1.log"}, u"kelvo_2406.log", u"kelvo.log", 2, u"kelvo_2406.log", u"YYMM"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.taken) testing_support::WriteBytes(Rotated(name), "x");
    InstallationFiles files;
    files.rotateDir = dir_.CorePath("rot");
    files.nameDescription = c.description;
    files.namePosition = 1;
    for (const std::u16string& log : {c.log, c.other}) {
      if (!log.empty()) AddRunLog(files, u"D:\\V\\log\\" + log);
    }
    files.rotatingLogs = files.logs.size();
    EXPECT_EQ(FindFreeSuffixNumber(dir_.CorePath("rot") + u"\\" + c.name, files, u"D:\\V\\log\\" + c.log), c.number)
        << platform::Utf16ToUtf8(c.name);
    for (const std::string& name : c.taken) fs::remove(Rotated(name));
  }
}

TEST_F(RotationFilesTest, ThreeRotationsOfOneDayLeaveFirstSecondAndPlain) {
  for (const char* content : {"first", "second", "third"}) {
    WriteLog(content);
    EXPECT_TRUE(Rotate()) << content;
    EXPECT_FALSE(fs::exists(Log()));
  }
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601_1.log")), "first");
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601_2.log")), "second");
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601.log")), "third");
}

// The plain name is another module's log, and every number after this
// log's highest (999) reads as one of that log's dates: the log takes the
// first free number instead of staying put.
TEST_F(RotationFilesTest, NumbersAnotherLogOwnsAfterTheHighestStartAgainFromTheFirstFree) {
  settings_.rotateDir = settings_.outputDir;
  settings_.nameDescription = u"YYMM";
  settings_.modules[kKelvo].outFile = u"kelvo.log";
  settings_.modules[kDovra].outFile = u"kelvo_2406.log";
  testing_support::WriteBytes(dir_.path() / "log" / "kelvo_2406.log", "other");
  testing_support::WriteBytes(dir_.path() / "log" / "kelvo_2406_999.log", "older");
  WriteLog("new");
  EXPECT_TRUE(Rotate());
  EXPECT_EQ(testing_support::ReadBytes(dir_.path() / "log" / "kelvo_2406_1.log"), "new");
  EXPECT_EQ(testing_support::ReadBytes(dir_.path() / "log" / "kelvo_2406.log"), "other");
  EXPECT_EQ(testing_support::ReadBytes(dir_.path() / "log" / "kelvo_2406_999.log"), "older");
}

TEST_F(RotationFilesTest, OlderNamesakeTakesTheNumberAfterTheHighest) {
  fs::create_directory(dir_.path() / "rot");
  testing_support::WriteBytes(Rotated("kelvo_20240601_1.log"), "one");
  testing_support::WriteBytes(Rotated("kelvo_20240601_3.log"), "three");
  testing_support::WriteBytes(Rotated("kelvo_20240601.log"), "older");
  WriteLog("new");
  EXPECT_TRUE(Rotate());
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601_4.log")), "older");
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601.log")), "new");
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601_1.log")), "one");
  EXPECT_FALSE(fs::exists(Rotated("kelvo_20240601_2.log")));
}

TEST_F(RotationFilesTest, MissingRotateFolderIsCreatedOnlyWhenItsParentExists) {
  WriteLog("log");
  settings_.rotateDir = dir_.CorePath("missing/rot");
  EXPECT_FALSE(Rotate());
  EXPECT_TRUE(fs::exists(Log()));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));

  settings_.rotateDir = dir_.CorePath("rot");
  EXPECT_TRUE(Rotate());
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601.log")), "log");
}

TEST_F(RotationFilesTest, DueBySizeFromTheThreshold) {
  struct Case {
    uintmax_t bytes;
    int32_t threshold;
    bool due;
  };
  const Case cases[] = {{10485760, 10, true}, {10485759, 10, false}, {0, 0, true}, {3145728, 2, true}};
  settings_.logSizeMiB = 0;  // the size as the setup was read: the present one counts
  for (const Case& c : cases) {
    WriteLog("");
    fs::resize_file(Log(), c.bytes);  // sparse
    settings_.sizeRule = 1;
    settings_.sizeThresholdMiB = c.threshold;
    EXPECT_EQ(IsRotationDue(settings_), c.due) << c.bytes;
  }
  settings_.rotateActive = 0;
  EXPECT_FALSE(IsRotationDue(settings_));
  settings_.rotateActive = 1;
  fs::remove(Log());
  EXPECT_FALSE(IsRotationDue(settings_));
}

// Whole dates of the unit: a log dated after the run (a clock that was ahead)
// is not due, whatever its smaller units say.
TEST_F(RotationFilesTest, DueByDateComparesWholeDates) {
  struct Case {
    const char* what;
    int64_t logTime;
    int64_t start;
    bool year, month, day;
  };
  const Case cases[] = {
      {"30 June, tested 1 July", UtcSeconds(2024, 6, 30, 12), UtcSeconds(2024, 7, 1, 3), false, true, true},
      {"31 December, tested 1 January", UtcSeconds(2023, 12, 31), UtcSeconds(2024, 1, 1), true, true, true},
      {"same day", UtcSeconds(2024, 6, 1, 1), UtcSeconds(2024, 6, 1, 23), false, false, false},
      {"20 January next year, tested 25 December", UtcSeconds(2025, 1, 20), UtcSeconds(2024, 12, 25), false, false,
       false},
      {"tomorrow, tested today", UtcSeconds(2024, 6, 2, 1), UtcSeconds(2024, 6, 1, 23), false, false, false},
      {"next year's 1 January, tested 31 December", UtcSeconds(2025, 1, 1), UtcSeconds(2024, 12, 31), false, false,
       false},
      {"15 May, tested 1 June", UtcSeconds(2024, 5, 15), UtcSeconds(2024, 6, 1), false, true, true},
      {"23:00 UTC on 30 May, tested 31 May", UtcSeconds(2024, 5, 30, 23), UtcSeconds(2024, 5, 31, 23), false, false,
       true},
      {"01:00 UTC on 31 May, tested 31 May", UtcSeconds(2024, 5, 31, 1), UtcSeconds(2024, 5, 31, 23), false, false,
       false},
  };
  WriteLog("x");
  settings_.dateRule = 1;
  for (const Case& c : cases) {
    SetFileTime(Log(), c.logTime);
    settings_.startTime = c.start;
    const bool expected[] = {c.year, c.month, c.day};
    for (int32_t type = 0; type < 3; ++type) {
      settings_.dateType = type;
      EXPECT_EQ(IsRotationDue(settings_), expected[type]) << c.what << ", unit " << type;
    }
    settings_.dateType = 3;
    EXPECT_FALSE(IsRotationDue(settings_)) << c.what;
  }
  settings_.dateRule = 0;
  settings_.dateType = 2;
  EXPECT_FALSE(IsRotationDue(settings_));
}

TEST_F(RotationFilesTest, PruningKeepsTheCountedNewestMatchingFiles) {
  const char* const rotated[] = {"kelvo_20240105.log", "kelvo_20240104.log", "KELVO_20240103.log",
                                 "kelvo_20240102.log", "kelvo_20240101.log"};
  struct Case {
    std::u16string keepText;
    size_t survivors;
  };
  const Case cases[] = {{u"3", 3}, {u"0", 5}, {u"", 5}, {u"ab", 5}, {u"9", 5}, {u"1", 1}};
  fs::create_directory(dir_.path() / "rot");
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      testing_support::WriteBytes(Rotated(rotated[i]), "x");
      SetFileTime(Rotated(rotated[i]), UtcSeconds(2024, 1, 5 - i));
    }
    testing_support::WriteBytes(Rotated("other.log"), "x");
    settings_.keepCountText = c.keepText;
    PruneRotatedFiles(settings_);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(fs::exists(Rotated(rotated[i])), i < c.survivors) << platform::Utf16ToUtf8(c.keepText) << " " << i;
    }
    EXPECT_TRUE(fs::exists(Rotated("other.log")));
  }
}

// Two plain rotated names of different descriptions (the description
// changed in between) within one second: pruning keeps the later one by its
// time finer than a second, whichever name is the greater. Natively only:
// the Windows build's standard library sets file times in whole seconds
// (the listing and the order are the same code in both builds).
#ifndef _WIN32
TEST_F(RotationFilesTest, PruningOrdersByTimesFinerThanASecond) {
  using namespace std::chrono;
  fs::create_directory(dir_.path() / "rot");
  settings_.keepCountText = u"1";
  const sys_seconds second{seconds{kJune1st}};
  const std::string older[] = {"kelvo_x.log", "kelvo_20240601.log"};  // "kelvo_x.log" is the greater name
  for (const std::string& early : older) {
    const std::string late = early == older[0] ? older[1] : older[0];
    testing_support::WriteBytes(Rotated(early), "early");
    fs::last_write_time(Rotated(early), file_clock::from_sys(second + milliseconds(100)));
    testing_support::WriteBytes(Rotated(late), "late");
    fs::last_write_time(Rotated(late), file_clock::from_sys(second + milliseconds(900)));
    PruneRotatedFiles(settings_);
    EXPECT_TRUE(fs::exists(Rotated(late))) << late << " is the later";
    EXPECT_FALSE(fs::exists(Rotated(early))) << early << " is the earlier";
    fs::remove(Rotated(late));
  }
}
#endif

TEST(RotatedNameTest, OnlyNamesARotationOfTheLogCanGive) {
  struct Case {
    std::u16string name;
    bool rotated;
  };
  const Case cases[] = {
      {u"dovra_20261213.log", true},       {u"dovra_20261213_1.log", true},  {u"dovra_20261213_9998.log", true},
      {u"20261213_dovra.log", true},       {u"20261213_dovra_2.log", true},  {u"DOVRA_2612.LOG", true},
      {u"dovra_.log", true},               {u"_dovra.log", true},            {u"dovra__1.log", true},
      {u"dovra_backup.log", true},         {u"dovra_12345678901.log", true}, {u"12345678901_dovra.log", true},
      {u"dovra.log", false},               {u"rotation.lock", false},        {u"LogWriteError_DOVRA7.log", false},
      {u"LogNameError_XDOVRA.log", false}, {u"DOVRA9", false},               {u"dovra_20261213.txt", false},
      {u"xdovra_20261213.log", false},     {u"gemladovra.log", false},       {u"dovra_123456789012.log", false},
      {u"123456789012_dovra.log", false},  {u"dovra_20261213_12x.log", false}, {u"dovra_20261213_12345.log", false},
      {u"LogWriteError_dovra.log", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRotatedNameOf(c.name, u"D:\\V\\log\\dovra.log"), c.rotated) << platform::Utf16ToUtf8(c.name);
  }
  EXPECT_TRUE(IsRotatedNameOf(u"run_2024", u"out\\run"));
  EXPECT_FALSE(IsRotatedNameOf(u"run", u"out\\run"));
}

// A due rotation with keep count 1 in the output folder itself: only older
// rotated files go; the live log, fallback and per-job files and the lock stay.
TEST_F(RotationFilesTest, PruningDeletesOnlyRotatedFilesOfTheLog) {
  settings_.rotateDir = settings_.outputDir;
  settings_.keepCountText = u"1";
  const char* const survivors[] = {"kelvo.log", "LogWriteError_KELVO7.log", "LogNameError_XKELVO.log", "KELVO9",
                                   "rotation.lock", "kelvo_20240601.log"};
  const char* const doomed[] = {"kelvo_20240530.log", "20240529_kelvo.log", "kelvo_20240528_1.log",
                                "20240527_kelvo_3.log"};
  int day = 0;
  for (const char* name : doomed) {
    testing_support::WriteBytes(dir_.path() / "log" / name, "old");
    SetFileTime(dir_.path() / "log" / name, UtcSeconds(2024, 5, 20 + day++));
  }
  for (const char* name : survivors) {
    testing_support::WriteBytes(dir_.path() / "log" / name, "keep");
    SetFileTime(dir_.path() / "log" / name, UtcSeconds(2024, 5, 1));  // the oldest of all
  }
  SetFileTime(dir_.path() / "log" / "kelvo_20240601.log", UtcSeconds(2024, 6, 1));
  PruneRotatedFiles(settings_);
  for (const char* name : survivors) EXPECT_TRUE(fs::exists(dir_.path() / "log" / name)) << name;
  for (const char* name : doomed) EXPECT_FALSE(fs::exists(dir_.path() / "log" / name)) << name;
}

// The move of the log fails (its namesake cannot move aside: a writer holds
// it) and pruning follows; the log and its time-tied namesake both contain
// the base name, and the log must stay.
TEST_F(RotationFilesTest, FailedMoveThenPruningKeepsTheLiveLog) {
  settings_.rotateDir = settings_.outputDir;
  settings_.keepCountText = u"1";
  settings_.sizeRule = 1;
  settings_.sizeThresholdMiB = 0;
  WriteLog("record");
  fs::path namesake = dir_.path() / "log" / "kelvo_20240601.log";
  testing_support::WriteBytes(namesake, "older");
  SetFileTime(Log(), UtcSeconds(2024, 6, 1, 2));
  SetFileTime(namesake, UtcSeconds(2024, 6, 1, 2));
  platform::OpenResult writer = platform::OpenForAppend(namesake.u16string());
  ASSERT_TRUE(writer.file.IsOpen());
  RotateUnderLock(settings_);
  writer.file.Close();
  EXPECT_EQ(testing_support::ReadBytes(Log()), "record");
  EXPECT_EQ(testing_support::ReadBytes(namesake), "older");
}

// Rotated files dated ahead (a clock that was wrong once, or an NTP step
// while logs rotate often) never make a rotation prune the file it has just
// made; the newest records stay.
TEST_F(RotationFilesTest, FilesDatedAheadNeverOutrankTheFileJustMade) {
  struct Case {
    const char* what;
    const char* keep;
    int64_t ahead;  // seconds after the rotation's start
    int aheadFiles;
  };
  const Case cases[] = {
      {"two files a year ahead, keep 2", "2", 366 * 86400, 2},
      {"one file five seconds ahead, keep 1", "1", 5, 1},
  };
  settings_.sizeRule = 1;
  settings_.sizeThresholdMiB = 0;
  settings_.startTime = std::time(nullptr);
  for (const Case& c : cases) {
    fs::remove_all(dir_.path() / "rot");
    fs::create_directory(dir_.path() / "rot");
    settings_.keepCountText = platform::Utf8ToUtf16(c.keep);
    for (int i = 0; i < c.aheadFiles; ++i) {
      const fs::path ahead = Rotated("kelvo_1999010" + std::to_string(i + 1) + ".log");
      testing_support::WriteBytes(ahead, "ahead");
      SetFileTime(ahead, settings_.startTime + c.ahead - i);
    }
    WriteLog("newest records");
    RotateUnderLock(settings_);
    const fs::path made = Rotated(platform::Utf16ToUtf8(PathFileName(BuildRotatedName(settings_))));
    EXPECT_EQ(testing_support::ReadBytes(made), "newest records") << c.what;
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "rot")) left += entry.is_regular_file();
    EXPECT_EQ(left, static_cast<size_t>(std::atoi(c.keep))) << c.what;
  }
}

// A move across file systems killed during its copy leaves
// "<rotated name>.moving-<n>"; the next due rotation of that log removes it
// once nobody holds it, and leaves another log's and a held one alone.
TEST_F(RotationFilesTest, KilledCopiesAreRemovedWhenNobodyHoldsThem) {
  settings_.sizeRule = 1;
  settings_.sizeThresholdMiB = 0;
  fs::create_directory(dir_.path() / "rot");
  const fs::path stale = Rotated("kelvo_20240530.log.moving-4242");
  const fs::path held = Rotated("kelvo_20240531.log.moving-4343");
  const fs::path others = Rotated("tarsi_20240530.log.moving-4444");
  const fs::path notOurs = Rotated("kelvo_20240530.log.moving-x");
  for (const fs::path& path : {stale, held, others, notOurs}) testing_support::WriteBytes(path, "partial");
  platform::OpenResult copier = platform::OpenForAppend(platform::Utf8ToUtf16(held.string()));
  ASSERT_TRUE(copier.file.IsOpen());
  WriteLog("records");
  RotateUnderLock(settings_);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::exists(notOurs));
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601.log")), "records");
}

TEST_F(RotationFilesTest, RotationWaitsForTheLockAndLeavesAHeldLockInPlace) {
  WriteLog("log");
  settings_.sizeRule = 1;
  settings_.sizeThresholdMiB = 0;
  fs::path lock = dir_.path() / "log" / "rotation.lock";
  runtimelog_testing::HeldFile holder(lock);
  ASSERT_TRUE(holder.held());
  RotateUnderLock(settings_);
  EXPECT_TRUE(fs::exists(Log()));
  EXPECT_TRUE(fs::exists(lock));

  holder.Release();
  RotateUnderLock(settings_);
  EXPECT_FALSE(fs::exists(Log()));
  EXPECT_EQ(testing_support::ReadBytes(Rotated("kelvo_20240601.log")), "log");
  EXPECT_FALSE(fs::exists(lock));
}

// One log rotated eight times within a second under one rule, pruned after
// each rotation: what the rotated files hold in the end, sorted.
struct GrowthCase {
  std::u16string name;
  std::u16string description;
  int32_t position;
  bool ownFolder;  // a rotate folder of its own, else beside the log
  int32_t keep;
};

std::vector<std::string> KeptAfterEightRotations(const GrowthCase& c) {
  TempDir dir;
  fs::create_directory(dir.path() / "log");
  RuntimeLogSettings settings;
  settings.outputDir = dir.CorePath("log");
  settings.rotateDir = c.ownFolder ? dir.CorePath("rot") : settings.outputDir;
  settings.logPath = settings.outputDir + u"\\" + c.name;
  settings.modules[kKelvo].outFile = c.name;
  settings.startTime = kJune1st;
  settings.nameDescription = c.description;
  settings.namePosition = c.position;
  settings.keepCountText = platform::Utf8ToUtf16(std::to_string(c.keep));
  settings.rotateActive = settings.sizeRule = 1;
  settings.sizeThresholdMiB = 0;
  const fs::path log = dir.path() / "log" / fs::path(c.name);
  const auto second = std::chrono::sys_seconds{std::chrono::seconds{kJune1st}};
  for (int i = 1; i <= 8; ++i) {
    testing_support::WriteBytes(log, "r" + std::to_string(i));
    fs::last_write_time(log, std::chrono::file_clock::from_sys(second + std::chrono::milliseconds(i)));
    RotateUnderLock(settings);
  }
  std::vector<std::string> kept;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / (c.ownFolder ? "rot" : "log"))) {
    kept.push_back(testing_support::ReadBytes(entry.path()));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Every outfile name and description the setup file takes, in either
// position, in a rotate folder of its own or in the output folder: each
// rotation's files are recognised by the pruning that follows, so keep K
// leaves the K newest. The rotations come within one second (the Windows
// build sets file times in whole seconds): the order of rotations decides ties.
TEST(RotationGrowthTest, KeepCountBoundsTheFolderForEveryNameAndDescription) {
  const std::u16string names[] = {u"kelvo.log", u"kelvo", u"kelvo.log.", u"kelvo.log ", u"ke.lv.o"};
  const std::u16string descriptions[] = {u"YYYYMMDD", u"YYYY.MM.DD", u"", u"DD.MM.", u"x_YY", u"YYYYMMDD_1"};
  for (const std::u16string& name : names) {
    for (const std::u16string& description : descriptions) {
      for (int32_t position : {0, 1}) {
        for (const GrowthCase& c : {GrowthCase{name, description, position, true, 1},
                                    GrowthCase{name, description, position, false, 3}}) {
          const std::vector<std::string> newest =
              c.keep == 1 ? std::vector<std::string>{"r8"} : std::vector<std::string>{"r6", "r7", "r8"};
          EXPECT_EQ(KeptAfterEightRotations(c), newest)
              << "name [" << platform::Utf16ToUtf8(name) << "] description [" << platform::Utf16ToUtf8(description)
              << "] position " << position << (c.ownFolder ? ", rotate folder" : ", beside the log");
        }
      }
    }
  }
}

// Where the plain rotated name is another module's (its live log, or a name
// its rotation gives every time), the log moves to a namesake number of its
// own: it rotates, pruning bounds its files, and the other file is untouched.
TEST(RotationGrowthTest, PlainNameOfAnotherLogTakesTheNextNamesake) {
  struct Case {
    std::string what;
    std::u16string own;
    std::u16string other;
    std::u16string description;
    int32_t position;
    bool ownFolder;
    std::vector<std::string> others;  // files of the other log's, in the folder before the rotations
    std::vector<std::string> kept;    // the folder's files after four rotations, keep 2
  };
  const Case cases[] = {
      {"another module's log has the plain name", u"kelvo.log", u"kelvo_x.log", u"x", 1, false, {"kelvo_x.log"},
       {"kelvo.log:r5", "kelvo_x.log:other", "kelvo_x_3.log:r3", "kelvo_x_4.log:r4"}},
      {"another log's namesake has the plain name", u"nimbo_1", u"nimbo", u"x", 0, true, {"x_nimbo_1"},
       {"x_nimbo_1:other", "x_nimbo_1_3:r3", "x_nimbo_1_4:r4"}},
      // The other's rotated file reads as namesake 2406, and every number
      // after it reads as one of its dates: the numbers start again from 1.
      {"the highest number is another log's", u"d.log", u"d_2406.log", u"YYMM", 1, false,
       {"d_2406.log", "d_2406_2406.log"},
       {"d.log:r5", "d_2406.log:other", "d_2406_2406.log:other", "d_2406_3.log:r3", "d_2406_4.log:r4"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "log");
    fs::create_directories(dir.path() / "rot");
    RuntimeLogSettings settings;
    settings.outputDir = dir.CorePath("log");
    settings.rotateDir = c.ownFolder ? dir.CorePath("rot") : settings.outputDir;
    settings.logPath = settings.outputDir + u"\\" + c.own;
    settings.modules[kKelvo].outFile = c.own;
    settings.modules[kDovra].outFile = c.other;
    settings.startTime = kJune1st;
    settings.nameDescription = c.description;
    settings.namePosition = c.position;
    settings.keepCountText = u"2";
    settings.rotateActive = settings.sizeRule = 1;
    settings.sizeThresholdMiB = 0;
    const fs::path folder = dir.path() / (c.ownFolder ? "rot" : "log");
    const fs::path log = dir.path() / "log" / fs::path(c.own);
    for (const std::string& name : c.others) testing_support::WriteBytes(folder / name, "other");
    const auto second = std::chrono::sys_seconds{std::chrono::seconds{kJune1st}};
    for (int i = 1; i <= 5; ++i) {
      testing_support::WriteBytes(log, "r" + std::to_string(i));
      fs::last_write_time(log, std::chrono::file_clock::from_sys(second + std::chrono::milliseconds(i)));
      if (i < 5) RotateUnderLock(settings);
    }
    std::vector<std::string> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == "rotation.lock") continue;
      kept.push_back(entry.path().filename().string() + ":" + testing_support::ReadBytes(entry.path()));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

// Where ROTATION_TEST_SAMPLE is 1 (the Windows build's test under wine, where
// each rotation costs many times what it costs natively), a table of every
// combination runs a fixed sample of it instead: for each pair of names,
// position and folder one description, chosen so that every description
// meets every position and folder and each pair four descriptions.
// The same cases every time, so that a failure replays.
bool SampledTables() {
  const char* sample = std::getenv("ROTATION_TEST_SAMPLE");
  return sample != nullptr && std::string_view(sample) == "1";
}

bool InSample(size_t pair, size_t description, size_t descriptions, int32_t position, bool ownFolder) {
  return description == (3 * pair + static_cast<size_t>(position) + (ownFolder ? 2 : 0)) % descriptions;
}

// Two modules' logs whose names meet (one name extends the other, or is
// the other's rotated name), rotated in turn eight times each into one
// folder with keep 2, for every description and position: each log rotates
// every time and keeps its own two newest, whichever names the other takes.
TEST(RotationGrowthTest, LogsWhoseNamesMeetEachKeepTheirNewest) {
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"nimbo", u"nimbo_1"},   {u"d.log", u"d_x.log"}, {u"kelvo.log", u"kelvo_x.log"},
      {u"kelvo", u"kelvo.log"}, {u"d.log", u"x_d.log"}, {u"d", u"d_1_1"},
      // The other's rotated names read as namesake numbers of this log's rotated name.
      {u"d.log", u"d_2406.log"},
  };
  const std::u16string descriptions[] = {u"YYYYMMDD", u"YYYY.MM.DD", u"", u"x", u"x_YY", u"1", u"YYMM"};
  const bool sampled = SampledTables();
  std::set<std::tuple<size_t, int32_t, bool>> pairsRun, descriptionsRun;
  for (size_t p = 0; p < std::size(pairs); ++p) {
    const auto& [first, second] = pairs[p];
    for (size_t d = 0; d < std::size(descriptions); ++d) {
      const std::u16string& description = descriptions[d];
      for (int32_t position : {0, 1}) {
        for (bool ownFolder : {true, false}) {
          if (sampled && !InSample(p, d, std::size(descriptions), position, ownFolder)) continue;
          pairsRun.insert({p, position, ownFolder});
          descriptionsRun.insert({d, position, ownFolder});
          TempDir dir;
          fs::create_directory(dir.path() / "log");
          RuntimeLogSettings settings[2];
          const std::u16string names[2] = {first, second};
          for (int i = 0; i < 2; ++i) {
            settings[i].outputDir = dir.CorePath("log");
            settings[i].rotateDir = ownFolder ? dir.CorePath("rot") : settings[i].outputDir;
            settings[i].logPath = settings[i].outputDir + u"\\" + names[i];
            settings[i].modules[kKelvo].outFile = first;
            settings[i].modules[kDovra].outFile = second;
            settings[i].startTime = kJune1st;
            settings[i].nameDescription = description;
            settings[i].namePosition = position;
            settings[i].keepCountText = u"2";
            settings[i].rotateActive = settings[i].sizeRule = 1;
            settings[i].sizeThresholdMiB = 0;
          }
          const auto start = std::chrono::sys_seconds{std::chrono::seconds{kJune1st}};
          for (int round = 1; round <= 8; ++round) {
            for (int i = 0; i < 2; ++i) {
              const fs::path log = dir.path() / "log" / fs::path(names[i]);
              testing_support::WriteBytes(log, std::string(1, static_cast<char>('a' + i)) + std::to_string(round));
              fs::last_write_time(log, std::chrono::file_clock::from_sys(start + std::chrono::milliseconds(2 * round + i)));
              RotateUnderLock(settings[i]);
            }
          }
          std::vector<std::string> kept;
          for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / (ownFolder ? "rot" : "log"))) {
            if (entry.path().filename() != "rotation.lock") kept.push_back(testing_support::ReadBytes(entry.path()));
          }
          std::sort(kept.begin(), kept.end());
          EXPECT_EQ(kept, (std::vector<std::string>{"a7", "a8", "b7", "b8"}))
              << "logs [" << platform::Utf16ToUtf8(first) << "] and [" << platform::Utf16ToUtf8(second)
              << "] description [" << platform::Utf16ToUtf8(description) << "] position " << position
              << (ownFolder ? ", rotate folder" : ", beside the logs");
        }
      }
    }
  }
  // Sampled or not: every pair and every description with each position and folder.
  EXPECT_EQ(pairsRun.size(), std::size(pairs) * 2 * 2);
  EXPECT_EQ(descriptionsRun.size(), std::size(descriptions) * 2 * 2);
}

// ------------------------------------------------------------ whole rotations, other processes

// An installation whose setup file rotates the Kelvo log of <tmp>\out into
// <tmp>\rot by size with threshold 0, without pruning.
class InstalledRotationTest : public ::testing::Test {
 protected:
  InstalledRotationTest() {
    fs::create_directories(dir_.path() / "inst");
    fs::create_directories(dir_.path() / "out");
    runtimelog_testing::SetInstallVariable(platform::Utf16ToUtf8(dir_.CorePath("inst") + u";" +
                                                                 dir_.CorePath("data") + u";" + dir_.CorePath("logs")));
    runtimelog_testing::WriteSetupFile(dir_.path() / "data", {
                                                                 u"runtime.output.dir=" + dir_.CorePath("out"),
                                                                 u"runtime.rotate.dir=" + dir_.CorePath("rot"),
                                                                 u"runtime.rotate.active=1",
                                                                 u"runtime.rotate.rule.sizeflg=1",
                                                                 u"runtime.rotate.times=0",
                                                                 u"runtime.rotate.name.description=YYYYMMDD",
                                                             });
  }
  fs::path Out(std::string_view name) const { return dir_.path() / "out" / std::string(name); }
  std::vector<fs::path> RotatedFiles() const {
    std::vector<fs::path> files;
    if (!fs::exists(dir_.path() / "rot")) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path() / "rot")) files.push_back(entry.path());
    return files;
  }

  TempDir dir_;
};

TEST_F(InstalledRotationTest, RotatesTheLogTheSetupFileNames) {
  testing_support::WriteBytes(Out("kelvo.log"), "old");
  testing_support::WriteBytes(Out("dovra.log"), "other module");
  RotateRuntimeLog(u"Kelvo");
  EXPECT_FALSE(fs::exists(Out("kelvo.log")));
  EXPECT_TRUE(fs::exists(Out("dovra.log")));
  std::vector<fs::path> rotated = RotatedFiles();
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(testing_support::ReadBytes(rotated[0]), "old");
  EXPECT_TRUE(std::regex_match(rotated[0].filename().string(), std::regex(R"(kelvo_\d{8}\.log)")));
  EXPECT_FALSE(fs::exists(Out("rotation.lock")));
}

TEST_F(InstalledRotationTest, LockOfAKilledProcessDoesNotBlockLaterRotation) {
  testing_support::WriteBytes(Out("kelvo.log"), "old");
  runtimelog_testing::HeldFile holder(Out("rotation.lock"));
  ASSERT_TRUE(holder.held());
  holder.Kill();
  EXPECT_TRUE(fs::exists(Out("rotation.lock")));  // left behind by the killed holder

  RotateRuntimeLog(u"Kelvo");
  EXPECT_FALSE(fs::exists(Out("kelvo.log")));
  EXPECT_EQ(RotatedFiles().size(), 1u);
  EXPECT_FALSE(fs::exists(Out("rotation.lock")));
}

TEST_F(InstalledRotationTest, ConcurrentRotatingWritersLoseNoRecord) {
  constexpr int kProcesses = 32;
  constexpr int kRecordsEach = 10;
  for (const testing_support::ProcessExit& exit :
       RunConcurrentWriters(kProcesses, kRecordsEach, dir_.path() / "out", dir_.path() / "go", "Kelvo")) {
    EXPECT_EQ(exit.code, 0);
  }

  std::vector<fs::path> files = RotatedFiles();
  if (fs::exists(Out("kelvo.log"))) files.push_back(Out("kelvo.log"));
  std::map<std::pair<int, int>, int> seen;
  size_t emptyFiles = 0;
  for (const fs::path& file : files) {
    if (fs::file_size(file) == 0) {
      ++emptyFiles;  // created by a writer's probe and rotated before its record came
      continue;
    }
    EXPECT_TRUE(testing_support::StartsWithMark(file)) << file;
    EXPECT_EQ(testing_support::CountMarks(file), 1) << file;
    for (const testing_support::LogRecord& record : testing_support::ReadLogRecords(file)) {
      std::optional<runtimelog_testing::HelperRecord> written = runtimelog_testing::ParseHelperRecord(record);
      ASSERT_TRUE(written) << file << ": " << record.text;
      EXPECT_EQ(record.jobId, "J" + std::to_string(100 + written->process)) << record.text;
      ++seen[{written->process, written->number}];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kRecordsEach));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << "P" << key.first << "#" << key.second;
  EXPECT_FALSE(fs::exists(Out("rotation.lock")));
  EXPECT_FALSE(fs::exists(dir_.path() / "rot" / "rotation.lock"));
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path() / "out")) {
    EXPECT_EQ(entry.path().filename().string().rfind("LogWriteError", 0), std::string::npos);
  }
  std::cout << "[ info ] " << files.size() << " log files, " << emptyFiles << " of them empty\n";
}

}  // namespace
}  // namespace runtimelog
