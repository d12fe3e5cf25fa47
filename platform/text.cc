/*
 * Converts between UTF-8 and UTF-16, cuts code page 932 text, pads numbers and computes one seeded
 * pseudo-random value, without shared state. Going to UTF-16, DecodeSequence reads one sequence at
 * a time and its zero result makes the caller escape a single byte and go on from the next. Going
 * back, surrogate pairs are joined first, then escapes become bytes again, so input that was not
 * valid UTF-8 survives the round trip.
 */
#include "platform/text.h"

#include <algorithm>

namespace platform {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // invalid byte b is kept as U+DC00 + b
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of bytes and its code point;
// 0 when the first byte does not start one.
size_t DecodeSequence(std::string_view bytes, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (bytes.size() < length) return 0;
  // Each continuation byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(byte)) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // The lead byte alone cannot rule these out: E0 80 80 has the right shape but gives 0, below the
  // minimum 0x800. codePoint holds a partial value on failure, so callers must look at the length
  // first.
  if (codePoint < minimum || surrogate || codePoint > 0x10FFFF) return 0;
  return length;
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    out.push_back(static_cast<char16_t>(codePoint));
    return;
  }
  // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
  codePoint -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t codePoint = 0;
    size_t length = DecodeSequence(utf8, codePoint);
    if (length == 0) {
      // Only bytes 0x80..0xFF can fail, so escapes never collide with ASCII.
      codePoint = kEscapeBase + static_cast<unsigned char>(utf8[0]);
      length = 1;
    }
    AppendUtf16(out, codePoint);
    utf8.remove_prefix(length);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

int32_t SeededRandom(uint32_t seed) {
  // Seed 1 gives 2745024, whose upper half is 41.
  const uint32_t state = seed * 214013u + 2531011u;  // wraps modulo 2^32
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

namespace {
bool IsCp932LeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
}  // namespace

std::string_view CutAnsi(std::string_view ansi, size_t maxBytes) {
  size_t limit = std::min(maxBytes, ansi.size());
  size_t end = 0;
  while (end < limit) {
    size_t width = IsCp932LeadByte(static_cast<unsigned char>(ansi[end])) ? 2 : 1;
    // With bytes 41 82 A0 and a limit of 2, end stops at 1 because the two-byte character would
    // reach 3.
    if (end + width > limit) break;
    end += width;
  }
  return ansi.substr(0, end);
}

std::u16string ZeroPadded(int64_t value, size_t width) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude does not fit int64_t.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::u16string digits;
  // Runs at least once, so that zero gives "0" rather than no digits.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  size_t used = digits.size() + (negative ? 1 : 0);
  // Zeros go in before the sign so that they land behind it; text already as long as width is
  // never shortened.
  if (used < width) digits.insert(0, width - used, u'0');
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

}  // namespace platform
