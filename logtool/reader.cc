#include "logtool/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "runtimelog/records.h"

namespace logtool {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads the next chunk and appends its code units; false at the end of the
// file or on a failed read.
bool Refill(LogFileReader& reader) {
  if (reader.begin > 0) {
    reader.units.erase(0, reader.begin);
    reader.scanned -= std::min(reader.scanned, reader.begin);
    reader.begin = 0;
  }
  reader.chunkBytes = std::min(reader.chunkBytes, reader.maxChunkBytes);
  // A reader whose share of memory shrank (more files opened since) gives
  // back what its larger reads took.
  if (reader.units.capacity() > 2 * (reader.units.size() + reader.chunkBytes) + 4096) reader.units.shrink_to_fit();
  // One scratch buffer for the reads of every reader (the tool runs one thread).
  static std::vector<char> raw;
  if (raw.size() < reader.chunkBytes + 1) raw.resize(reader.chunkBytes + 1);
  size_t held = reader.heldByte ? 1 : 0;
  if (held) raw[0] = reader.oddByte;
  int64_t got = platform::ReadFromFile(reader.file, raw.data() + held, reader.chunkBytes);
  if (got <= 0) {
    reader.failed = got < 0;
    reader.endOfFile = true;
    if (reader.closeAtEnd) reader.file.Close();
    return false;
  }
  bool atFileStart = reader.offset == 0;
  reader.offset += got;
  reader.chunkBytes = std::min(reader.chunkBytes * 4, reader.maxChunkBytes);
  size_t total = held + static_cast<size_t>(got);
  size_t skip = 0;
  // The byte-order mark at the very start is no part of any line.
  if (atFileStart && total >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') skip = 2;
  size_t count = (total - skip) / 2;
  size_t old = reader.units.size();
  reader.units.resize(old + count);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(reader.units.data() + old, raw.data() + skip, count * 2);
  } else {
    for (size_t i = 0; i < count; ++i) {
      reader.units[old + i] = static_cast<char16_t>(static_cast<unsigned char>(raw[skip + 2 * i]) |
                                                    static_cast<unsigned char>(raw[skip + 2 * i + 1]) << 8);
    }
  }
  reader.heldByte = (total - skip) % 2 == 1;
  if (reader.heldByte) reader.oddByte = raw[total - 1];
  return true;
}

// Position of the first CR LF in units at or after from; npos when none.
// The search runs over bytes (memchr) for CR's low byte at an even offset.
size_t FindLineEnd(const std::u16string& units, size_t from) {
  const char* bytes = reinterpret_cast<const char*>(units.data());
  size_t size = units.size() * 2;
  size_t at = from * 2;
  while (at < size) {
    const void* hit = std::memchr(bytes + at, '\r', size - at);
    if (hit == nullptr) return std::u16string::npos;
    size_t byte = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
    size_t unit = byte / 2;
    if (byte % 2 == 0 && units[unit] == u'\r' && unit + 1 < units.size() && units[unit + 1] == u'\n') return unit;
    at = byte + 1;
  }
  return std::u16string::npos;
}

void SetLine(LogFileReader& reader, std::u16string_view text, LineKind kind, bool newLine) {
  LogLine& line = reader.line;
  line.text = text;
  line.kind = kind;
  if (newLine) ++line.lineNumber;
}

void SetRecord(LogFileReader& reader, std::u16string_view text, const runtimelog::ParsedRecord& record, bool newLine) {
  SetLine(reader, text, LineKind::Record, newLine);
  reader.line.record = record;
  std::copy(record.timestamp.begin(), record.timestamp.end(), reader.lastTime);
  reader.lastTimeLength = record.timestamp.size();
}

// Where a line is to be cut (0: nowhere): for a record, the start of a
// whole record line inside its command line; for anything else, the next
// record timestamp after its first unit.
size_t CutOf(std::u16string_view text, const std::optional<runtimelog::ParsedRecord>& record) {
  if (!record) {
    size_t next = NextTimestamp(text, 1);
    return next == std::u16string_view::npos ? 0 : next;
  }
  size_t from = static_cast<size_t>(record->commandLine.data() - text.data());
  for (size_t at = NextTimestamp(text, from); at != std::u16string_view::npos; at = NextTimestamp(text, at + 1)) {
    if (runtimelog::ParseRecordLine(text.substr(at))) return at;
  }
  return 0;
}

// Hands out the line [begin, lineEnd), or its first piece when it is to be cut.
void HandOutPiece(LogFileReader& reader, bool newLine) {
  // A byte-order mark where a line starts is none of its text: older
  // launchers that found a LogWriteError file empty at the same instant as
  // another run each wrote one.
  if (newLine && reader.begin < reader.lineEnd && reader.units[reader.begin] == u'\uFEFF') ++reader.begin;
  std::u16string_view text = std::u16string_view(reader.units).substr(reader.begin, reader.lineEnd - reader.begin);
  // A line without its CR LF is never a record, whatever it parses as.
  std::optional<runtimelog::ParsedRecord> record;
  if (!reader.lineTorn) record = runtimelog::ParseRecordLine(text);
  if (size_t cut = CutOf(text, record); cut != 0) {
    SetLine(reader, text.substr(0, cut), StartsWithTimestamp(text) ? LineKind::Torn : LineKind::Garbled, newLine);
    reader.begin += cut;
    reader.cutting = true;
    return;
  }
  if (record) {
    SetRecord(reader, text, *record, newLine);
  } else {
    SetLine(reader, text, reader.lineTorn ? LineKind::Torn : LineKind::Garbled, newLine);
  }
  reader.cutting = false;
  reader.begin = reader.lineTorn ? reader.lineEnd : reader.lineEnd + 2;
  reader.scanned = reader.begin;
}

}  // namespace

bool StartsWithTimestamp(std::u16string_view text) {
  // "YYYY/MM/DD,hh:mm:ss.mmm,"
  constexpr std::u16string_view kShape = u"0000/00/00,00:00:00.000,";
  if (text.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == u'0' ? !IsDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

size_t NextTimestamp(std::u16string_view text, size_t from) {
  // The slash after the year: a timestamp starts four units before it.
  for (size_t at = text.find(u'/', from + 4); at != std::u16string_view::npos; at = text.find(u'/', at + 1)) {
    if (StartsWithTimestamp(text.substr(at - 4))) return at - 4;
  }
  return std::u16string_view::npos;
}

std::u16string ReadFailureText(platform::ReadFailure failure) {
  switch (failure) {
    case platform::ReadFailure::None:
      return u"no failure";
    case platform::ReadFailure::Missing:
      return u"no such file";
    case platform::ReadFailure::Denied:
      return u"access denied";
    case platform::ReadFailure::Folder:
      return u"a folder";
    case platform::ReadFailure::InUse:
      return u"held by another program without sharing";
    case platform::ReadFailure::Other:
      break;
  }
  return u"the system refused it";
}

platform::ReadFailure OpenReader(LogFileReader& reader, std::u16string_view path, int64_t offset) {
  platform::SharedRead opened = platform::OpenForSharedRead(path);
  if (!opened.file.IsOpen()) return opened.failure == platform::ReadFailure::None ? platform::ReadFailure::Other : opened.failure;
  return StartReader(reader, std::move(opened.file), offset) ? platform::ReadFailure::None : platform::ReadFailure::Other;
}

bool StartReader(LogFileReader& reader, platform::File file, int64_t offset) {
  size_t maxChunk = reader.maxChunkBytes;
  bool closeAtEnd = reader.closeAtEnd;
  reader = LogFileReader{};
  reader.maxChunkBytes = maxChunk;
  reader.chunkBytes = std::min(reader.chunkBytes, maxChunk);
  reader.closeAtEnd = closeAtEnd;
  reader.file = std::move(file);
  if (!platform::SeekFile(reader.file, offset)) return false;
  reader.offset = offset;
  return true;
}

bool NextLine(LogFileReader& reader, bool completeOnly) {
  if (reader.cutting) {
    HandOutPiece(reader, false);
    return true;
  }
  for (;;) {
    size_t end = FindLineEnd(reader.units, std::max(reader.scanned, reader.begin));
    if (end != std::u16string::npos && end - reader.begin <= kMaxLineUnits) {
      reader.lineEnd = end;
      reader.lineTorn = false;
      HandOutPiece(reader, true);
      return true;
    }
    size_t waiting = reader.units.size() - reader.begin;
    // A lone CR at the end may still be followed by its LF.
    reader.scanned = waiting > 0 ? reader.units.size() - 1 : reader.begin;
    if (end != std::u16string::npos || waiting >= kMaxLineUnits) {
      size_t start = reader.begin;
      reader.begin += kMaxLineUnits;
      reader.scanned = reader.begin;
      SetLine(reader, std::u16string_view(reader.units).substr(start, kMaxLineUnits), LineKind::Garbled, true);
      return true;
    }
    if (!reader.endOfFile && Refill(reader)) continue;
    if (completeOnly || (waiting == 0 && !reader.heldByte)) return false;
    // The file ends inside a line: a record cut short (or being written).
    reader.heldByte = false;
    reader.lineEnd = reader.units.size();
    reader.lineTorn = true;
    HandOutPiece(reader, true);
    return true;
  }
}

std::u16string_view OrderTime(const LogFileReader& reader) {
  if (reader.line.kind == LineKind::Record) return reader.line.record.timestamp;
  return std::u16string_view(reader.lastTime, reader.lastTimeLength);
}

int64_t ConsumedBytes(const LogFileReader& reader) {
  return reader.offset - (reader.heldByte ? 1 : 0) - 2 * static_cast<int64_t>(reader.units.size() - reader.begin);
}

}  // namespace logtool
