// Cursors: where reading stopped, in a form that survives rotation, pruning
// and a restart of the tool. A cursor holds, for every file read, the file's
// identity (its index and a hash of its first bytes, so that a log moved
// aside, even copied to another file system, is still known) and the byte
// offset after the last whole line read, with the time and job of the record
// that ends there as a check. Files that no entry names are new since the
// cursor and read from their start.
//
// As text: "c1" then, for each file, "~" and its fields separated by ".":
// i<index, hex> h<head bytes>-<hash, hex> o<offset> n<lines before it> s<start of the last
// record> t<its time, 17 digits> j<its job> [e: read to its end and no log].
// Only ASCII letters, digits, "~", "." and "-": it passes through any shell
// and any file unquoted.
#ifndef LOGTOOL_CURSOR_H
#define LOGTOOL_CURSOR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace logtool {

/// How many of a file's first bytes identify it: the mark, its first
/// record's timestamp to the millisecond and its job.
inline constexpr size_t kIdentityBytes = 64;

struct CursorEntry {
  uint64_t index = 0;          // the file's index (inode) when the cursor was made
  uint32_t headLength = 0;     // how many first bytes the hash covers (fewer for a shorter file)
  uint64_t headHash = 0;
  int64_t offset = 0;          // after the last whole line read
  uint64_t lines = 0;          // lines before offset (the next line's number less one)
  int64_t recordStart = -1;    // where the last record read starts; -1: none read
  std::string time;            // its timestamp's 17 digits, "YYYYMMDDhhmmssmmm"
  std::string job;             // its job identifier
  bool ended = false;          // read to its end and no longer written (no log)
};

struct Cursor {
  std::vector<CursorEntry> entries;
};

/// The identity of a file's first bytes (FNV-1a).
uint64_t HeadHash(std::string_view bytes);
/// The cursor as text, and back; nullopt for text that is no cursor.
std::string FormatCursor(const Cursor& cursor);
std::optional<Cursor> ParseCursor(std::string_view text);

/// The entry that names this file (its index, and its first bytes as they
/// are now); a file copied to another file system keeps its bytes, not its
/// index. nullptr when none does.
const CursorEntry* FindEntry(const Cursor& cursor, uint64_t index, std::string_view head);
/// A file's identity now, for a new entry: its index and first bytes.
void SetIdentity(CursorEntry& entry, uint64_t index, std::string_view head);
/// Fills the check of an entry: the time and job of the record that starts
/// at entry.recordStart in the open file. False when no record starts there.
bool ReadCheck(const platform::File& file, CursorEntry& entry);
/// True when the open file still holds, where the entry says, the record
/// the entry names (and is at least as long as its offset).
bool CheckHolds(const platform::File& file, const CursorEntry& entry);
/// "YYYY/MM/DD hh:mm:ss.mmm" of an entry's check time, for messages.
std::u16string CheckTimeText(const CursorEntry& entry);

/// The cursor in a file: nullopt (no message) when the file is missing or
/// empty; nullopt and error set when it cannot be read or holds no cursor.
std::optional<Cursor> ReadCursorFile(std::u16string_view path, std::u16string& error);
/// Replaces the cursor file whole and durably.
bool WriteCursorFile(std::u16string_view path, const Cursor& cursor);

}  // namespace logtool

#endif  // LOGTOOL_CURSOR_H
