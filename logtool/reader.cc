#include "logtool/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "runtimelog/records.h"

namespace logtool {
namespace {

constexpr size_t kLargestChunkBytes = 256 * 1024;

// Reads the next chunk and appends its code units; false at the end of the
// file or on a failed read.
bool Refill(LogFileReader& reader) {
  if (reader.begin > 0) {
    reader.units.erase(0, reader.begin);
    reader.scanned -= std::min(reader.scanned, reader.begin);
    reader.begin = 0;
  }
  std::vector<char> raw(reader.chunkBytes + 1);
  size_t held = reader.heldByte ? 1 : 0;
  if (held) raw[0] = reader.oddByte;
  int64_t got = platform::ReadFromFile(reader.file, raw.data() + held, reader.chunkBytes);
  if (got <= 0) {
    reader.failed = got < 0;
    reader.endOfFile = true;
    return false;
  }
  bool atFileStart = reader.offset == 0;
  reader.offset += got;
  reader.chunkBytes = std::min(reader.chunkBytes * 4, kLargestChunkBytes);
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

void SetLine(LogFileReader& reader, size_t start, size_t length, LineKind kind) {
  LogLine& line = reader.line;
  line.text = std::u16string_view(reader.units).substr(start, length);
  line.kind = kind;
  ++line.lineNumber;
  if (kind != LineKind::Record) return;
  std::optional<runtimelog::ParsedRecord> record = runtimelog::ParseRecordLine(line.text);
  if (!record) {
    line.kind = LineKind::Garbled;
    return;
  }
  line.record = *record;
  std::copy(record->timestamp.begin(), record->timestamp.end(), reader.lastTime);
  reader.lastTimeLength = record->timestamp.size();
}

}  // namespace

bool OpenReader(LogFileReader& reader, std::u16string_view path, int64_t offset) {
  platform::File file = platform::OpenForSharedRead(path);
  return file.IsOpen() && StartReader(reader, std::move(file), offset);
}

bool StartReader(LogFileReader& reader, platform::File file, int64_t offset) {
  reader = LogFileReader{};
  reader.file = std::move(file);
  if (!platform::SeekFile(reader.file, offset)) return false;
  reader.offset = offset;
  return true;
}

bool NextLine(LogFileReader& reader, bool completeOnly) {
  for (;;) {
    size_t end = FindLineEnd(reader.units, std::max(reader.scanned, reader.begin));
    if (end != std::u16string::npos && end - reader.begin <= kMaxLineUnits) {
      size_t start = reader.begin;
      reader.begin = end + 2;
      reader.scanned = reader.begin;
      SetLine(reader, start, end - start, LineKind::Record);
      return true;
    }
    size_t waiting = reader.units.size() - reader.begin;
    // A lone CR at the end may still be followed by its LF.
    reader.scanned = waiting > 0 ? reader.units.size() - 1 : reader.begin;
    if (end != std::u16string::npos || waiting >= kMaxLineUnits) {
      size_t start = reader.begin;
      reader.begin += kMaxLineUnits;
      reader.scanned = reader.begin;
      SetLine(reader, start, kMaxLineUnits, LineKind::Garbled);
      return true;
    }
    if (!reader.endOfFile && Refill(reader)) continue;
    if (completeOnly || (waiting == 0 && !reader.heldByte)) return false;
    // The file ends inside a line: a record cut short (or being written).
    size_t start = reader.begin;
    reader.begin = reader.units.size();
    reader.scanned = reader.begin;
    reader.heldByte = false;
    SetLine(reader, start, waiting, LineKind::Torn);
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
