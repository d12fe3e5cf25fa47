// Reading a log file line by line in bounded memory: UTF-16LE in chunks,
// lines ending in CR LF, each line a record, a garbled line, or a torn last
// line. The file is opened so that no launcher ever waits for the reader.
//
// A fragment that lacks its CR LF (a record cut short by a writer that was
// killed) costs only itself: a line that is no record is cut before the next
// record timestamp inside it, and a record whose command line holds a whole
// record line is cut there (the fragment was cut short in its command line).
#ifndef LOGTOOL_READER_H
#define LOGTOOL_READER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "logtool/output.h"
#include "platform/platform.h"

namespace logtool {

/// Longest line kept whole; a longer one is handed out in pieces of this
/// size, each a garbled line (no record is anywhere near as long).
inline constexpr size_t kMaxLineUnits = 1 << 20;
/// The largest chunk a reader reads at once (the first reads are smaller),
/// and the smallest it may be limited to.
inline constexpr size_t kLargestChunkBytes = 256 * 1024;
inline constexpr size_t kSmallestChunkBytes = 1024;

struct LogFileReader {
  platform::File file;
  int64_t offset = 0;         // bytes read from the file so far
  size_t chunkBytes = 4096;   // the first read is small; later ones grow
  size_t maxChunkBytes = kLargestChunkBytes;
  bool closeAtEnd = false;    // let the file go once its end is reached
  std::u16string units;       // decoded units; [begin, end) not yet handed out
  size_t begin = 0;
  size_t scanned = 0;         // units before this hold no CR LF
  bool cutting = false;      // a line is being handed out in pieces
  size_t lineEnd = 0;         // where the line being cut ends (its CR, or the end of a torn line)
  bool lineTorn = false;      // the line being cut has no CR LF (the file ends in it)
  bool heldByte = false;      // an odd byte waiting for its partner
  char oddByte = 0;
  bool endOfFile = false;
  bool failed = false;        // a read failed
  LogLine line;               // the current line; valid until the next call
  char16_t lastTime[24] = {}; // timestamp of the last record before it
  size_t lastTimeLength = 0;
};

/// Opens a reader at the start of the file (after its byte-order mark) or
/// at a byte offset; the failure when the file cannot be opened.
platform::ReadFailure OpenReader(LogFileReader& reader, std::u16string_view path, int64_t offset = 0);
/// The same for a file already open; false when it cannot seek there.
bool StartReader(LogFileReader& reader, platform::File file, int64_t offset);
/// The next line into reader.line; false at the end of the file. With
/// completeOnly, a last line without its CR LF is left for a later call
/// (a follower) instead of being handed out as torn.
bool NextLine(LogFileReader& reader, bool completeOnly = false);
/// Time to order the current line by: its own timestamp, or for a garbled
/// line that of the last record before it (empty when there is none).
std::u16string_view OrderTime(const LogFileReader& reader);
/// Bytes of the file handed out as lines so far (where a follower resumes).
int64_t ConsumedBytes(const LogFileReader& reader);
/// True when text starts as a record does: "YYYY/MM/DD,hh:mm:ss.mmm,".
bool StartsWithTimestamp(std::u16string_view text);
/// The first position at or after from where a record timestamp starts; npos when none.
size_t NextTimestamp(std::u16string_view text, size_t from);
/// A few words for a read failure: "no such file", "access denied", ...
std::u16string ReadFailureText(platform::ReadFailure failure);

}  // namespace logtool

#endif  // LOGTOOL_READER_H
