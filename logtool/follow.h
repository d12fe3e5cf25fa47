// follow: the modules' logs as they are written, across rotations.
//
// Every look lists each log and its rotated files by name and opens each for
// a moment only, without any lock (sharing reading, writing and deletion on
// Windows), so that no launcher ever fails or waits for the follower. A file
// is known by its index (inode) and its first bytes, and read on from where
// the follower left it, whatever name it has now: the log moved aside keeps
// its place, a new log is read from its start, and each line is printed
// once, however many rotations happen between two looks. A log moved to a
// rotate folder on another file system is a copy with another index: a new
// file that starts with the very bytes of a known file gone in the same look
// is that file, read on where it was left. A last line without
// its line end is left for a later look while the file is the log, and shown
// as torn once the file has been moved aside (no launcher writes a moved log).
//
// What a look cannot see is said, never guessed: a file removed (pruned)
// before it was read to its end, a file cut back, an output folder that
// vanished, a file that cannot be opened. Files that are rotated and removed
// entirely between two looks leave no trace to tell of.
#ifndef LOGTOOL_FOLLOW_H
#define LOGTOOL_FOLLOW_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "logtool/cursor.h"
#include "logtool/filter.h"
#include "logtool/output.h"
#include "logtool/zone.h"
#include "platform/platform.h"
#include "runtimelog/runtimelog.h"

namespace logtool {

/// One log to follow, with the installation it belongs to.
struct FollowedLog {
  runtimelog::RuntimeLogSettings settings;
  std::u16string origin;  // the VELLODA_V12 value
  std::optional<bool> outputFolderSeen;  // the output folder existed at the last look
  std::u16string privateDir;  // its installation's private folder (fallback files)
  size_t zone = 0;        // the zone its times are written in (an index into Follower::zones)
  std::u16string name;    // --name of its installation; empty without
};

/// A file as the follower last saw it.
struct KnownFile {
  int64_t offset = 0;        // bytes handed out as lines: where the next one starts
  int64_t size = 0;          // its size at the last look
  std::string head;          // its first bytes at the last look
  std::u16string name;       // its name at the last look
  bool wasLog = false;       // it was the log at the last look
  uint32_t missedLooks = 0;  // looks in a row that did not find it
  int64_t previous = Stamp::kUnknown;  // the instant of its last record read
  uint64_t lines = 0;        // lines before offset
  int64_t recordStart = -1;  // where its last record read starts; -1: none
  std::string checkTime;     // that record's time, 17 digits, and its job (the cursor's check)
  std::string checkJob;
};

struct Follower {
  std::vector<FollowedLog> logs;
  RecordFilter filter;
  LineStyle style;
  std::vector<Zone> zones{SystemZone()};  // FollowedLog::zone indexes these
  bool fullPaths = false;  // several installations: each line names its file in full
  // By FollowKey. Two volumes' files of one index are told apart by their first bytes.
  std::map<uint64_t, KnownFile> known;
  std::set<std::u16string> unreadable;   // paths told of as unreadable, until they can be read
  std::vector<std::u16string> notices;   // what the looks could not see, for standard error
  bool garbled = false;                  // a garbled or torn line was printed
  // Start records printed from per-job files, until their copy in the log
  // (error-only mode copies the parked start record there) has been passed over.
  std::set<std::u16string> parkedStarts;
  std::optional<Cursor> cursor;  // where the first look goes on from (--after-cursor, --cursor-file)
  std::vector<bool> cursorUsed;  // per cursor entry: a file of the first look is it
};

/// The cursor of what the follower has read: every known file at the end
/// of its last whole line.
Cursor FollowCursor(const Follower& follower);
/// Writes the follower's cursor to path unless it is the one stored last
/// (kept in stored); false, with the complaint made, when it cannot be written.
bool StoreFollowCursor(const Follower& follower, std::u16string_view path, std::string& stored);
/// A follower of the logs that the options name, with the cursor they give;
/// the exit status when there is none (after a message).
struct Options;
int PrepareFollower(const Options& options, Follower& follower);
/// Tells of the files the cursor names that the first look did not find.
void TellCursorGaps(Follower& follower);

/// The key a file is known by: its index alone. Wine reports the volume of
/// a file moved while it is open as 0, and on some file systems always.
uint64_t FollowKey(const platform::OpenFileFacts& facts);

/// How the first look treats what the files hold already.
enum class FollowStart { AtEnd, FromStart, LastLines };

/// The first look: nothing of what is there (AtEnd), all of it
/// (FromStart), or its last lastLines records (LastLines), printed to out.
void FirstLook(Follower& follower, OutputBuffer& out, FollowStart start, uint64_t lastLines);
/// One more look: what was added since the last look is printed to out,
/// and what could not be seen is added to the notices.
void Look(Follower& follower, OutputBuffer& out);

}  // namespace logtool

#endif  // LOGTOOL_FOLLOW_H
