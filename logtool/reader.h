// Reading a log file line by line in bounded memory: UTF-16LE in chunks,
// lines ending in CR LF, each line a record, a garbled line, or a torn last
// line. The file is opened so that no launcher ever waits for the reader.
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

struct LogFileReader {
  platform::File file;
  int64_t offset = 0;         // bytes read from the file so far
  size_t chunkBytes = 4096;   // the first read is small; later ones grow
  std::u16string units;       // decoded units; [begin, end) not yet handed out
  size_t begin = 0;
  size_t scanned = 0;         // units before this hold no CR LF
  bool heldByte = false;      // an odd byte waiting for its partner
  char oddByte = 0;
  bool endOfFile = false;
  bool failed = false;        // a read failed
  LogLine line;               // the current line; valid until the next call
  char16_t lastTime[24] = {}; // timestamp of the last record before it
  size_t lastTimeLength = 0;
};

/// Opens a reader at the start of the file (after its byte-order mark) or
/// at a byte offset; false when the file cannot be opened.
bool OpenReader(LogFileReader& reader, std::u16string_view path, int64_t offset = 0);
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

}  // namespace logtool

#endif  // LOGTOOL_READER_H
