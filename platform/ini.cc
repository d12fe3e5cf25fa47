/*
 * Looks up settings in INI text. DecodeText turns a file's bytes into UTF-16, FindValue walks that
 * text line by line, and ProfileString and ProfileInt turn its answer into the text or number a
 * caller gets, defaults included. Each lookup scans the text from its start and keeps no state
 * between calls. The helpers pass views into the caller's text, while the public functions return
 * strings and numbers of their own.
 */
#include "platform/ini.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/text.h"

namespace platform::ini {
namespace {

// GetPrivateProfileIntW reads the value into a buffer of 30 characters.
constexpr size_t kIntCharacters = 29;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

// Returns a view into the same characters, empty when the text holds nothing but blanks.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The length check keeps a lone quote whole, as it is its own first and last character. Only the
// outer pair goes, so doubled quotes lose one layer.
std::u16string_view Unquote(std::u16string_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::u16string CutToCapacity(std::u16string_view text, size_t capacity) {
  // Answered first because capacity - 1 would wrap to the largest size_t and let the whole text
  // through.
  if (capacity == 0) return {};
  return std::u16string(text.substr(0, capacity - 1));
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes were made unsigned above; a signed char over 0x7F would spread its sign into the
    // other half. Little-endian E5 65 gives U+65E5.
    text.push_back(static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first)));
  }
  return text;
}

// The next line of text (without its end), consumed from text.
std::u16string_view TakeLine(std::u16string_view& text) {
  // Without a line end, end is npos and substr takes the rest of the text.
  const size_t end = text.find_first_of(u"\r\n");
  std::u16string_view line = text.substr(0, end);
  if (end == std::u16string_view::npos) {
    text = {};
  } else {
    const bool crlf = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return line;
}

// The name of a section header line (already trimmed), or nullopt for any other line.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  if (line.empty() || line.front() != u'[') return std::nullopt;
  // The line starts with "[", so close is at least 1 and close - 1 cannot wrap. "[]" gives an
  // empty name.
  const size_t close = line.rfind(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

}  // namespace

std::u16string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  // A mark left in place would stand before the first "[" and turn that header into a key line.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Settings files are mostly ASCII, which converts unit by unit.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::u16string(bytes.begin(), bytes.end());
  }
  return Utf8ToUtf16(bytes);
}

std::optional<std::u16string> FindValue(std::u16string_view text, std::u16string_view section,
                                        std::u16string_view key) {
  section = Trim(section);
  key = Trim(key);
  // The lines before the first header form the section with the empty name.
  bool inSection = section.empty();
  while (!text.empty()) {
    const std::u16string_view line = Trim(TakeLine(text));
    if (line.empty()) continue;
    if (const auto name = SectionName(line)) {
      // For the empty name, inSection is true from the start, so the very first header ends that
      // search.
      if (inSection) return std::nullopt;  // only the first section of a name counts
      inSection = SameName(*name, section);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find(u'=');
    // The key is compared before the "=" is checked: without one, substr takes the whole line,
    // which can then match and end the search below.
    if (!SameName(Trim(line.substr(0, equals)), key)) continue;
    if (equals == std::u16string_view::npos) return std::nullopt;
    // Splits at the first "=", so "Eq=a=b" gives "a=b". Blanks are trimmed before the quotes go,
    // which keeps blanks inside the quotes.
    return std::u16string(Unquote(Trim(line.substr(equals + 1))));
  }
  return std::nullopt;
}

std::u16string ProfileString(std::optional<std::u16string_view> fileText, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue, size_t capacity) {
  if (fileText) {
    // A key that is present with an empty value returns empty text, not the default.
    if (auto value = FindValue(*fileText, section, key)) return CutToCapacity(*value, capacity);
  }
  while (!defaultValue.empty() && defaultValue.back() == u' ') defaultValue.remove_suffix(1);
  return CutToCapacity(Unquote(defaultValue), capacity);
}

int32_t ProfileInt(std::optional<std::u16string_view> fileText, std::u16string_view section,
                   std::u16string_view key, int32_t defaultValue) {
  if (!fileText) return defaultValue;
  const auto value = FindValue(*fileText, section, key);
  // Quotes are already removed here, so a value of "" also gives the default, while text without
  // digits is parsed to 0.
  if (!value || value->empty()) return defaultValue;
  return ParseProfileInt(std::u16string_view(*value).substr(0, kIntCharacters));
}

int32_t ParseProfileInt(std::u16string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] <= u' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
  uint32_t base = 10;
  // Needs a second character, so a plain "0" stays decimal.
  if (i + 1 < value.size() && value[i] == u'0') {
    const char16_t marker = value[i + 1];
    base = marker == u'x' ? 16 : marker == u'o' ? 8 : marker == u'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t total = 0;  // unsigned: wraps modulo 2^32 as Windows does
  for (; i < value.size(); ++i) {
    const char16_t c = value[i];
    // 36 is above every base, so a character that is neither digit nor letter stops the loop.
    uint32_t digit = 36;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
    if (digit >= base) break;
    total = total * base + digit;
  }
  // Negating while unsigned avoids signed overflow: "-2147483648" gives INT32_MIN.
  return static_cast<int32_t>(negative ? 0u - total : total);
}

}  // namespace platform::ini
