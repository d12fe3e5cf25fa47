// The follower against a log that the test writes, moves, cuts back and
// removes between two looks: what each look prints, and what the follower
// says it could not see. Run natively and, for the Windows build, under wine
// (whose volume of a moved file may read 0: files are known by their index).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logtool/follow.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/records.h"
#include "tests/testing.h"

namespace logtool {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Builds one whole log line from a job identifier and a second from 0 to 59. Every line has the
// number 101 and the same shape, so two-character identifiers give lines of equal length, which
// CutTo needs. A different job and second in each line also make each new file start with its own
// bytes, by which the follower tells files apart when an index comes back.
std::u16string Record(std::u16string_view job, int second) {
  std::u16string time = u"2026/12/13,14:24:00.000";
  // Indexes 17 and 18 are the two digits of the seconds, after eleven characters of date and comma
  // and six of "14:24:"; second 2 gives "02".
  time[17] = static_cast<char16_t>(u'0' + second / 10);
  time[18] = static_cast<char16_t>(u'0' + second % 10);
  return runtimelog::FormatLogRecord(time, job, u"DV", 0, 101, u"-Lid" + std::u16string(job));
}

// One thing done to the files, or one look; what that look prints ("J1"
// for a record of J1, "torn" or "garbled" for a broken line).
struct Step {
  // Look is the one step that touches no file; the test runs it and compares its output with
  // printed.
  enum Do { Write, Move, Copy, Remove, CutTo, DropFolder, MakeFolder, Look } what;
  std::string file;      // under the test's folder: "log/dovra.log", "old/dovra_20261213.log"
  std::u16string text;   // Write: appended (the mark first into a new file)
  std::string to;        // Move: the new name
  int records = 0;       // CutTo: the mark and this many records stay
  std::vector<std::string> printed = {};
};

// These builders fill Step by position, so a field added or moved there has to be followed in each
// of them.
Step Write(std::string file, std::u16string text) { return {Step::Write, std::move(file), std::move(text), {}, 0, {}}; }
Step Move(std::string from, std::string to) { return {Step::Move, std::move(from), {}, std::move(to), 0, {}}; }
// A move to another file system: a copy (another index), then the original deleted.
Step CopyAway(std::string from, std::string to) { return {Step::Copy, std::move(from), {}, std::move(to), 0, {}}; }
Step Remove(std::string file) { return {Step::Remove, std::move(file), {}, {}, 0, {}}; }
Step CutTo(std::string file, int records) { return {Step::CutTo, std::move(file), {}, {}, records, {}}; }
Step DropFolder() { return {Step::DropFolder, "log", {}, {}, 0, {}}; }
Step MakeFolder() { return {Step::MakeFolder, "log", {}, {}, 0, {}}; }
Step Look(std::vector<std::string> printed) { return {Step::Look, {}, {}, {}, 0, std::move(printed)}; }

// One case, run from an empty folder: steps go in order, and the first Look among them is the
// follower's first look, made with start and last. An empty notices list means that no notice may
// appear at all.
struct Scenario {
  std::string name;
  bool separateRotateFolder;
  FollowStart start;
  uint64_t last;
  std::vector<Step> steps;
  std::vector<std::string> notices;  // the start of each, in order, over the whole scenario
};

// The names must be defined above kScenarios, whose initializer copies them. Cases with a separate
// rotate folder move the log to kRotated, the others to kRotatedHere, because the follower lists
// rotated files only in the configured folder.
const std::string kLog = "log/dovra.log";
const std::string kRotated = "old/dovra_20261213.log";
const std::string kRotatedHere = "log/dovra_20261213.log";

// Reduces the pending output to one word a line and empties the buffer, so that the next call sees
// only what the next look added. The split is by plain commas and relies on every line ending in
// CR LF and on fields without quoted commas.
std::vector<std::string> Printed(OutputBuffer& out) {
  // CSV: time,job,class,... ; a broken line has its kind as its class.
  std::vector<std::string> printed;
  std::string text = platform::Utf16ToUtf8(out.pending);
  out.pending.clear();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end - start);
    start = end + 2;
    size_t first = line.find(',');
    size_t second = line.find(',', first + 1);
    size_t third = line.find(',', second + 1);
    std::string job = line.substr(first + 1, second - first - 1);
    // A line "t,J1,c,..." gives J1; a line "t,,torn,..." has an empty job, so its third field,
    // torn, is taken.
    printed.push_back(job.empty() ? line.substr(second + 1, third - second - 1) : job);
  }
  return printed;
}

// Changes the files with plain file system calls and never tells the follower, which has to find
// out at its next look. Paths are relative to the scenario's own folder.
void Apply(const TempDir& dir, const Step& step) {
  fs::path path = dir.path() / step.file;
  switch (step.what) {
    case Step::Write: {
      std::string bytes = testing_support::Utf16LeWithBom(step.text);
      // Only a new file keeps the two-byte mark. The check has to come before the stream is
      // opened, since opening creates the file. A log cut to 0 records still exists with its mark,
      // so it gets no second one.
      if (fs::exists(path)) bytes.erase(0, 2);
      std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      break;
    }
    case Step::Move:
      // A rename keeps the file's index, so the follower can recognize the file under its new
      // name.
      fs::rename(path, dir.path() / step.to);
      break;
    case Step::Copy:
      // The copy gets an index of its own, and the original is gone before the next look, so only
      // the first bytes link the two.
      fs::copy_file(path, dir.path() / step.to);
      fs::remove(path);
      break;
    case Step::Remove:
      fs::remove(path);
      break;
    case Step::CutTo:
      // Two bytes of mark, then two bytes for each UTF-16 unit of the records kept; 0 records
      // leave the mark alone.
      fs::resize_file(path, 2 + 2 * Record(u"J1", 1).size() * static_cast<size_t>(step.records));
      break;
    case Step::DropFolder:
      fs::remove_all(path);
      break;
    case Step::MakeFolder:
      fs::create_directories(path);
      break;
    case Step::Look:
      break;
  }
}

// The unfinished line "2026/12/13,14:24:02.000,J2,Informa" has 34 characters: substr(34) of the
// full record supplies exactly the rest, and the same piece lost unread makes the 68 bytes of the
// expected notice. A changed fragment needs both numbers changed. Many cases end with a Look that
// expects nothing, which proves that no line is printed twice.
const Scenario kScenarios[] = {
    {"an unfinished last line waits for the rest and is printed once, as a record",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1) + u"2026/12/13,14:24:02.000,J2,Informa"), Look({"J1"}),
      Write(kLog, Record(u"J2", 2).substr(34)), Look({"J2"}), Look({})},
     {}},
    {"the log moved into a separate rotate folder is read on where it was left",
     true, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), Write(kLog, Record(u"J2", 2)), Move(kLog, kRotated),
      Write(kLog, Record(u"J3", 3)), Look({"J2", "J3"}), Look({})},
     {}},
    {"the log moved to another file system (copied) is read on where it was left",
     true, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), Write(kLog, Record(u"J2", 2)), CopyAway(kLog, kRotated),
      Write(kLog, Record(u"J3", 3)), Look({"J2", "J3"}), Look({})},
     {}},
    {"a moved log's unfinished last line is final: torn",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1) + u"2026/12/13,14:24:02.000,J2,Informa"), Look({"J1"}),
      Move(kLog, kRotatedHere), Look({"torn"}), Look({})},
     {}},
    {"a log cut back is read on from where it was cut",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1) + Record(u"J2", 2)), Look({"J1", "J2"}), CutTo(kLog, 1), Look({}),
      Write(kLog, Record(u"J3", 3)), Look({"J3"})},
     {"dovra.log was cut back from "}},
    {"a log emptied is read from its start again",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), CutTo(kLog, 0), Look({}), Write(kLog, Record(u"J4", 4)),
      Look({"J4"})},
     {"dovra.log was cut back from "}},
    {"a file removed with bytes unread is told of",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1) + u"2026/12/13,14:24:02.000,J2,Informa"), Look({"J1"}), Move(kLog, kRotatedHere),
      Remove(kRotatedHere), Look({}), Look({})},
     {"dovra.log of the look before (the log then) was removed before it was read: at least 68 bytes unread; files "
      "rotated and removed between two looks leave no trace"}},
    {"the log rotated and pruned between two looks is told of",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), Write(kLog, Record(u"J2", 2)), Move(kLog, kRotatedHere),
      Remove(kRotatedHere), Write(kLog, Record(u"J3", 3)), Look({"J3"}), Look({})},
     {"dovra.log of the look before (the log then) was removed before it was read again: what was written to it "
      "after that look is not known"}},
    {"a rotated file read to its end and then pruned is no loss",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), Move(kLog, kRotatedHere), Look({}), Remove(kRotatedHere),
      Look({}), Look({})},
     {}},
    {"an output folder that goes and comes back",
     false, FollowStart::FromStart, 0,
     {Write(kLog, Record(u"J1", 1)), Look({"J1"}), DropFolder(), Look({}), MakeFolder(),
      Write(kLog, Record(u"J2", 2)), Look({"J2"}), Look({})},
     {"the output folder ", "the output folder ", "dovra.log of the look before (the log then) was removed"}},
    {"the last records there first, then what follows",
     false, FollowStart::LastLines, 2,
     {Write(kLog, Record(u"J1", 1) + Record(u"J2", 2) + Record(u"J3", 3)), Look({"J2", "J3"}),
      Write(kLog, Record(u"J4", 4)), Look({"J4"})},
     {}},
    {"from the end: only what follows",
     false, FollowStart::AtEnd, 0,
     {Write(kRotatedHere, Record(u"J0", 0)), Write(kLog, Record(u"J1", 1)), Look({}), Write(kLog, Record(u"J2", 2)),
      Look({"J2"})},
     {}},
};

// A file keeps its key when only its volume differs: wine reads the volume
// of a file moved while it is open as 0 (and on some file systems always).
TEST(FollowTest, FilesAreKnownByTheirIndex) {
  // The volume and size differ, the index 7 is the same: one key.
  EXPECT_EQ(FollowKey({0x5a000000, 7, 10}), FollowKey({0, 7, 20}));
  // Here only the index differs, 7 against 8, and the keys must differ.
  EXPECT_NE(FollowKey({0x5a000000, 7, 10}), FollowKey({0x5a000000, 8, 10}));
}

TEST(FollowTest, WhatEachLookPrintsAndTells) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh folder and follower for each scenario keep files, known offsets and notices from
    // leaking into the next one.
    TempDir dir;
    fs::create_directories(dir.path() / "log");
    fs::create_directories(dir.path() / "old");
    Follower follower;
    // Printed can only split CSV lines.
    follower.style.format = OutputFormat::Csv;
    runtimelog::RuntimeLogSettings settings;
    settings.outputDir = dir.CorePath("log");
    settings.logPath = dir.CorePath(kLog);
    settings.rotateDir = dir.CorePath(scenario.separateRotateFolder ? "old" : "log");
    // The nullopt says that no look has seen the output folder yet, and zone 0 is the system zone
    // that a new Follower holds.
    follower.logs.push_back({settings, u"test", std::nullopt, dir.CorePath("private"), 0, {}});
    OutputBuffer out;
    bool first = true;
    int look = 0;
    for (const Step& step : scenario.steps) {
      if (step.what != Step::Look) {
        Apply(dir, step);
        continue;
      }
      if (first) {
        FirstLook(follower, out, scenario.start, scenario.last);
      } else {
        // The step builder Look hides the follower's function from ordinary lookup; this call
        // reaches it through the namespace of its arguments.
        Look(follower, out);
      }
      first = false;
      ++look;
      // An expectation rather than an assertion, so the later looks still run and report after a
      // mismatch.
      EXPECT_EQ(Printed(out), step.printed) << "look " << look;
    }
    // Notices pile up over all looks, so they are compared once, after the last step.
    std::vector<std::string> notices;
    for (const std::u16string& notice : follower.notices) notices.push_back(platform::Utf16ToUtf8(notice));
    EXPECT_EQ(notices.size(), scenario.notices.size()) << ::testing::PrintToString(notices);
    // The smaller count bounds the loop, since a failed count check above does not stop the test.
    for (size_t i = 0; i < std::min(notices.size(), scenario.notices.size()); ++i) {
      // Only the start is compared, which leaves out paths and sizes that follow it.
      EXPECT_EQ(notices[i].substr(0, scenario.notices[i].size()), scenario.notices[i]) << notices[i];
    }
  }
}

}  // namespace
}  // namespace logtool
