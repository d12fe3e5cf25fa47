/*
 * Turns reading positions into a short text and back, and decides whether a file met later is one
 * the text speaks of. An entry gets its identity from SetIdentity and its time and job from
 * ReadCheck; FormatCursor and WriteCursorFile then store it. Coming back, ReadCursorFile parses
 * the text, FindEntry picks an entry by a file's first bytes, and CheckHolds confirms that the
 * named record still stands at its place. The writer, the parser and HeadHash belong together: a
 * change to the hash alone makes stored cursors match no file.
 */
#include "logtool/cursor.h"

#include <algorithm>

#include "logtool/reader.h"
#include "logtool/system.h"
#include "runtimelog/records.h"

namespace logtool {
namespace {

// The bytes read for a check: a timestamp, a comma and the longest job.
constexpr size_t kCheckBytes = 2 * (runtimelog::kTimestampLength + 1 + 128 + 1);
// The longest cursor file read.
constexpr size_t kLargestCursorFile = size_t{4} << 20;

// Digits come out lowest first and are added in reverse: 42 fills the buffer with "a", "2" and
// appends "2a". The loop runs at least once, so 0 becomes "0", and sixteen places hold any 64-bit
// value.
void AppendHex(std::string& out, uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  size_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

// Reads only digits and lower-case a to f, as AppendHex writes them. Twenty characters are the
// longest decimal form of a 64-bit number.
std::optional<uint64_t> ParseNumber(std::string_view text, unsigned base) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                            : 99;
    // The 99 given to a foreign character is above either base in use, so it fails here along with
    // a hex letter in a decimal number.
    if (digit >= base) return std::nullopt;
    uint64_t next = value * base + digit;
    // Catches wrap-around: 18446744073709551616 wraps to 0 at its last digit, and 0 / 10 is not
    // the value before it.
    if (next / base != value) return std::nullopt;
    value = next;
  }
  return value;
}

// Leaves out "~", "." and "-", so a job can never be mistaken for a separator in the cursor text.
bool IsJobChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The record's time and job at the start of bytes (UTF-16LE, no mark).
bool TimeAndJobOf(std::string_view bytes, std::string& time, std::string& job) {
  std::u16string text;
  // Low byte first; a single byte left over at the end of a cut read is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  if (!text.empty() && text[0] == u'\xFEFF') text.erase(0, 1);
  if (!StartsWithTimestamp(text)) return false;
  // From here on the outputs change even if the job then proves bad, so after false neither may be
  // used.
  time.clear();
  for (size_t i = 0; i < runtimelog::kTimestampLength; ++i) {
    // Keeping the digits alone gives 4 + 2 + 2 + 2 + 2 + 2 + 3 = 17, the length the parser asks
    // for.
    if (text[i] >= u'0' && text[i] <= u'9') time += static_cast<char>(text[i]);
  }
  job.clear();
  for (size_t i = runtimelog::kTimestampLength + 1; i < text.size() && text[i] != u','; ++i) {
    // The range test must come before the narrowing: U+0141 cut to one byte would pass as "A".
    if (text[i] > 0x7F || !IsJobChar(static_cast<char>(text[i])) || job.size() >= 128) return false;
    job += static_cast<char>(text[i]);
  }
  return true;
}

// Reads in a loop because one call may return fewer bytes than asked for. The end of the file and
// a read error both just shorten the result, and a failed seek gives an empty one.
std::string ReadAt(const platform::File& file, int64_t offset, size_t size) {
  std::string bytes(size, '\0');
  if (!platform::SeekFile(file, offset)) return {};
  size_t got = 0;
  while (got < size) {
    int64_t n = platform::ReadFromFile(file, bytes.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

uint64_t HeadHash(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    // Through unsigned char, so that bytes from 0x80 up do not set the high bits on platforms
    // where char is signed; the hash would differ between them.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// An entry with index 42, a 64-byte head and offset 5120 starts "~i2a.h64-<hash>.o5120". Optional
// fields are left out when they hold their defaults, which the parser's fresh entry supplies
// again.
std::string FormatCursor(const Cursor& cursor) {
  std::string text = "c1";
  for (const CursorEntry& entry : cursor.entries) {
    text += "~i";
    AppendHex(text, entry.index);
    text += ".h";
    text += std::to_string(entry.headLength);
    text += '-';
    AppendHex(text, entry.headHash);
    text += ".o";
    text += std::to_string(entry.offset);
    if (entry.lines > 0) {
      text += ".n";
      text += std::to_string(entry.lines);
    }
    // Start, time and job go out together, because ParseCursor refuses a start without the other
    // two.
    if (entry.recordStart >= 0) {
      text += ".s";
      text += std::to_string(entry.recordStart);
      text += ".t";
      text += entry.time;
      text += ".j";
      text += entry.job;
    }
    if (entry.ended) text += ".e";
  }
  return text;
}

// Takes one "~" item at a time and splits it at the dots; any field it does not know makes the
// whole text invalid. "c1" alone is a valid cursor without entries.
std::optional<Cursor> ParseCursor(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.substr(0, 2) != "c1") return std::nullopt;
  text.remove_prefix(2);
  Cursor cursor;
  while (!text.empty()) {
    if (text[0] != '~') return std::nullopt;
    text.remove_prefix(1);
    std::string_view item = text.substr(0, text.find('~'));
    text.remove_prefix(item.size());
    CursorEntry entry;
    bool hasIndex = false, hasHead = false, hasOffset = false;
    while (!item.empty()) {
      std::string_view field = item.substr(0, item.find('.'));
      // The last field has no dot after it, so stepping one past its size has to be capped at what
      // is left.
      item.remove_prefix(std::min(item.size(), field.size() + 1));
      if (field.empty()) return std::nullopt;
      std::string_view value = field.substr(1);
      switch (field[0]) {
        case 'i': {
          std::optional<uint64_t> index = ParseNumber(value, 16);
          if (!index) return std::nullopt;
          entry.index = *index;
          hasIndex = true;
          break;
        }
        case 'h': {
          size_t dash = value.find('-');
          std::optional<uint64_t> length = ParseNumber(value.substr(0, dash), 10);
          std::optional<uint64_t> hash =
              dash == std::string_view::npos ? std::nullopt : ParseNumber(value.substr(dash + 1), 16);
          // FormatCursor never writes a head longer than kIdentityBytes if SetIdentity made it, so
          // a larger length marks foreign text.
          if (!length || !hash || *length > kIdentityBytes) return std::nullopt;
          entry.headLength = static_cast<uint32_t>(*length);
          entry.headHash = *hash;
          hasHead = true;
          break;
        }
        case 'n': {
          std::optional<uint64_t> lines = ParseNumber(value, 10);
          if (!lines) return std::nullopt;
          entry.lines = *lines;
          break;
        }
        case 'o':
        case 's': {
          std::optional<uint64_t> number = ParseNumber(value, 10);
          // The bound keeps the conversion to a signed offset positive and leaves room for adding
          // to it.
          if (!number || *number > (uint64_t{1} << 62)) return std::nullopt;
          (field[0] == 'o' ? entry.offset : entry.recordStart) = static_cast<int64_t>(*number);
          hasOffset = hasOffset || field[0] == 'o';
          break;
        }
        case 't':
          if (value.size() != 17 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
          }
          entry.time = std::string(value);
          break;
        case 'j':
          if (value.empty() || value.size() > 128 || !std::all_of(value.begin(), value.end(), IsJobChar)) {
            return std::nullopt;
          }
          entry.job = std::string(value);
          break;
        case 'e':
          if (!value.empty()) return std::nullopt;
          entry.ended = true;
          break;
        default:
          return std::nullopt;
      }
    }
    // The start must lie before the offset, as the record ends there. An entry without a record
    // keeps -1 and passes even at offset 0.
    if (!hasIndex || !hasHead || !hasOffset || (entry.recordStart >= 0 && (entry.time.empty() || entry.job.empty())) ||
        entry.recordStart >= entry.offset) {
      return std::nullopt;
    }
    cursor.entries.push_back(std::move(entry));
  }
  return cursor;
}

void SetIdentity(CursorEntry& entry, uint64_t index, std::string_view head) {
  entry.index = index;
  // The length is stored with the hash so that a file that grows later is hashed over the same
  // bytes again.
  entry.headLength = static_cast<uint32_t>(std::min(head.size(), kIdentityBytes));
  entry.headHash = HeadHash(head.substr(0, entry.headLength));
}

// An entry qualifies when the file's first headLength bytes hash alike. Among those an equal index
// wins at once; otherwise the first with a full head is returned.
const CursorEntry* FindEntry(const Cursor& cursor, uint64_t index, std::string_view head) {
  const CursorEntry* byBytes = nullptr;
  for (const CursorEntry& entry : cursor.entries) {
    if (head.size() < entry.headLength || HeadHash(head.substr(0, entry.headLength)) != entry.headHash) continue;
    // A file that has only its mark (or nothing) yet tells nothing by its bytes.
    if (entry.index == index) return &entry;
    // Lets a log copied elsewhere under a new index be found; it is only remembered, since a later
    // entry may still match the index as well.
    if (entry.headLength >= kIdentityBytes && byBytes == nullptr) byBytes = &entry;
  }
  return byBytes;
}

bool ReadCheck(const platform::File& file, CursorEntry& entry) {
  if (entry.recordStart < 0) return false;
  std::string bytes = ReadAt(file, entry.recordStart, kCheckBytes);
  return TimeAndJobOf(bytes, entry.time, entry.job);
}

bool CheckHolds(const platform::File& file, const CursorEntry& entry) {
  std::optional<platform::OpenFileFacts> facts = platform::FactsOfOpenFile(file);
  // A file shorter than the offset was cut or replaced, so the position means nothing in it.
  if (!facts || facts->size < entry.offset) return false;
  if (entry.recordStart < 0) return true;
  // ReadCheck overwrites time and job, so it works on a copy and the stored values stay for
  // comparison.
  CursorEntry now = entry;
  return ReadCheck(file, now) && now.time == entry.time && now.job == entry.job;
}

// Puts each separator before the digit it precedes: "20240131235959123" becomes "2024/01/31
// 23:59:59.123".
std::u16string CheckTimeText(const CursorEntry& entry) {
  if (entry.time.size() != 17) return u"?";
  std::u16string text;
  for (size_t i = 0; i < 17; ++i) {
    if (i == 4 || i == 6) text += u'/';
    if (i == 8) text += u' ';
    if (i == 10 || i == 12) text += u':';
    if (i == 14) text += u'.';
    text += static_cast<char16_t>(entry.time[i]);
  }
  return text;
}

std::optional<Cursor> ReadCursorFile(std::u16string_view path, std::u16string& error) {
  platform::SharedRead opened = platform::OpenForSharedRead(path);
  if (opened.failure == platform::ReadFailure::Missing) return std::nullopt;
  std::optional<std::string> bytes;
  // The shared open serves to learn why a file cannot be read; the bytes are then read by path, up
  // to the size limit.
  if (opened.file.IsOpen()) bytes = platform::ReadFileBytes(path, kLargestCursorFile);
  if (!bytes) {
    error = u"cannot read the cursor file " + platform::DisplayPath(path) + u": " +
            ReadFailureText(opened.failure == platform::ReadFailure::None ? platform::ReadFailure::Other : opened.failure);
    return std::nullopt;
  }
  if (bytes->empty()) return std::nullopt;
  std::optional<Cursor> cursor = ParseCursor(*bytes);
  if (!cursor) error = u"the cursor file " + platform::DisplayPath(path) + u" holds no cursor of this tool";
  return cursor;
}

// The newline added here is trimmed again by ParseCursor.
bool WriteCursorFile(std::u16string_view path, const Cursor& cursor) {
  return ReplaceFileWhole(path, FormatCursor(cursor) + "\n");
}

}  // namespace logtool
