// The settings-file reader over arbitrary bytes: no crash, values cut below
// the capacity, defaults for absent keys and files, and lookups that agree
// with a plain line-by-line reading of the documented rules (first section
// of a name, first line of a key, names without ASCII letter case, blanks
// trimmed, one pair of enclosing quotes removed).
//
// Input: byte 0 is the capacity handed to the string read, byte 1 picks which
// section and key are looked up (see QueryOf); the rest are the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini.h"
#include "settings/settings.h"

namespace {

namespace ini = platform::ini;

using fuzz_support::Require;

// The reference below reads the rules of platform/ini.h afresh, in its own
// way (string searches rather than loops over characters), so that it does
// not share a mistake with the reader.
constexpr std::u16string_view kBlanks = u" \t\v\f";

std::u16string_view Trim(std::u16string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char16_t ToLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c | 0x20) : c; }
char16_t ToUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c & ~0x20) : c; }

std::u16string Lower(std::u16string_view text) {
  std::u16string lower(text.size(), u'\0');
  std::transform(text.begin(), text.end(), lower.begin(), ToLower);
  return lower;
}

std::u16string SwapCase(std::u16string_view text) {
  std::u16string swapped(text.size(), u'\0');
  std::transform(text.begin(), text.end(), swapped.begin(),
                 [](char16_t c) { return ToLower(c) != c ? ToLower(c) : ToUpper(c); });
  return swapped;
}

std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of(u"\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(text.substr(end, 2) == u"\r\n" ? end + 2 : end + 1);
  }
  return lines;
}

// A trimmed line "[...]" with a "]": its trimmed name up to the last "]".
std::optional<std::u16string_view> HeaderName(std::u16string_view line) {
  if (line.empty() || line[0] != u'[') return std::nullopt;
  size_t close = line.rfind(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

std::u16string Unquoted(std::u16string_view value) {
  for (std::u16string_view quote : {u"\"", u"'"}) {
    if (value.size() >= 2 && value.starts_with(quote) && value.ends_with(quote)) {
      return std::u16string(value.substr(1, value.size() - 2));
    }
  }
  return std::u16string(value);
}

// GetPrivateProfileIntW's conversion as platform/ini.h describes it, of the
// value's first 29 characters.
int32_t ReferenceInt(std::u16string_view value) {
  value = value.substr(0, 29);
  value.remove_prefix(std::find_if(value.begin(), value.end(), [](char16_t c) { return c > u' '; }) - value.begin());
  const bool negative = value.starts_with(u"-");
  if (value.starts_with(u"-") || value.starts_with(u"+")) value.remove_prefix(1);
  struct Radix {
    std::u16string_view prefix;
    uint64_t base;
    std::u16string_view digits;
  };
  Radix radix{u"", 10, u"0123456789"};
  for (const Radix& other : {Radix{u"0x", 16, u"0123456789abcdefABCDEF"}, Radix{u"0o", 8, u"01234567"},
                             Radix{u"0b", 2, u"01"}}) {
    if (value.starts_with(other.prefix)) radix = other;
  }
  value.remove_prefix(radix.prefix.size());
  value = value.substr(0, value.find_first_not_of(radix.digits));
  uint64_t total = 0;
  for (char16_t digit : value) {
    total = (total * radix.base + std::u16string_view(u"0123456789abcdef").find(ToLower(digit))) & 0xFFFFFFFFu;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(negative ? (0 - total) & 0xFFFFFFFFu : total));
}

// The documented rules, read one line at a time: the lines before the first
// header form the section with the empty name; only the first block of a
// name is searched; in it the first line whose key matches decides.
std::optional<std::u16string> ReferenceValue(std::u16string_view text, std::u16string_view section,
                                             std::u16string_view key) {
  const std::u16string wantedSection = Lower(Trim(section));
  const std::u16string wantedKey = Lower(Trim(key));
  std::u16string current;  // the name of the block being read
  bool blockCounts = true;  // the first block of its name
  std::vector<std::u16string> seen{std::u16string()};
  for (std::u16string_view raw : Lines(text)) {
    std::u16string_view line = Trim(raw);
    if (line.empty()) continue;
    if (auto name = HeaderName(line)) {
      current = Lower(*name);
      blockCounts = true;
      for (const std::u16string& earlier : seen) blockCounts = blockCounts && earlier != current;
      seen.push_back(current);
      continue;
    }
    if (!blockCounts || current != wantedSection) continue;
    size_t equals = line.find(u'=');
    if (Lower(Trim(line.substr(0, equals))) != wantedKey) continue;
    if (equals == std::u16string_view::npos) return std::nullopt;
    return Unquoted(Trim(line.substr(equals + 1)));
  }
  return std::nullopt;
}

// A key that the text cannot hold: a private-use character absent from it.
std::u16string AbsentKey(std::u16string_view text) {
  char16_t c = 0xE000;
  while (text.find(c) != std::u16string_view::npos) ++c;
  return std::u16string(u"absent") + c;
}

struct Query {
  std::u16string section;
  std::u16string key;
};

// Selector 0..3: fixed names of the settings file; otherwise the first header
// of the text and the key of the line after it (so that present keys are
// reached), padded with blanks and with swapped letter case on some bits.
Query QueryOf(std::u16string_view text, uint8_t selector) {
  switch (selector % 8) {
    case 0:
      return {u"Common", u"Logsetup"};
    case 1:
      return {u"Common", u"ErrorLevel"};
    case 2:
      return {u"Kelvo", u"ProcDisp"};
    case 3:
      return {u"", u"a"};
    default:
      break;
  }
  Query query;
  bool afterHeader = false;
  for (std::u16string_view raw : Lines(text)) {
    std::u16string_view line = Trim(raw);
    if (line.empty()) continue;
    if (auto name = HeaderName(line)) {
      if (afterHeader) break;
      query.section = std::u16string(*name);
      afterHeader = true;
      continue;
    }
    if (afterHeader) {
      query.key = std::u16string(line.substr(0, line.find(u'=')));
      break;
    }
  }
  if (selector & 0x10) query.section = SwapCase(query.section);
  if (selector & 0x20) query.key = SwapCase(query.key);
  if (selector & 0x40) query.key = u" \t" + query.key + u" ";
  return query;
}

std::u16string Cut(std::u16string_view text, size_t capacity) {
  if (capacity == 0) return {};
  return std::u16string(text.substr(0, capacity - 1));
}

void CheckQuery(std::u16string_view text, const Query& query, size_t capacity) {
  const std::u16string defaultValue = u"dflt";
  std::optional<std::u16string> value = ini::FindValue(text, query.section, query.key);
  Require(value == ReferenceValue(text, query.section, query.key));
  if (value) {
    // A value is a trimmed slice of the text, at most with its quotes removed.
    Require(text.find(*value) != std::u16string_view::npos);
    Require(value->find_first_of(u"\r\n") == std::u16string::npos);
  }

  std::u16string read = ini::ProfileString(text, query.section, query.key, defaultValue, capacity);
  Require(capacity == 0 ? read.empty() : read.size() < capacity);
  Require(read == Cut(value ? std::u16string_view(*value) : std::u16string_view(defaultValue), capacity));
  Require(ini::ProfileString(text, query.section, query.key, defaultValue, settings::kSettingStringCapacity) ==
          Cut(value ? std::u16string_view(*value) : std::u16string_view(defaultValue), settings::kSettingStringCapacity));

  int32_t number = ini::ProfileInt(text, query.section, query.key, -7);
  if (!value || value->empty()) {
    Require(number == -7);
  } else {
    Require(number == ReferenceInt(*value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = data[0];
  const uint8_t selector = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::u16string text = ini::DecodeText(bytes);

  CheckQuery(text, QueryOf(text, selector), capacity);

  // An absent key, section or file gives the default, unquoted and cut.
  const std::u16string absent = AbsentKey(text);
  Require(!ini::FindValue(text, u"Common", absent));
  Require(!ini::FindValue(text, absent, u"Logsetup"));
  Require(ini::ProfileString(text, u"Common", absent, u"'dq' ", capacity) == Cut(u"dq", capacity));
  Require(ini::ProfileString(std::nullopt, u"Common", u"Logsetup", u"x", capacity) == Cut(u"x", capacity));
  Require(ini::ProfileInt(text, absent, u"ErrorLevel", 31) == 31);
  Require(ini::ProfileInt(std::nullopt, u"Common", u"ErrorLevel", -2) == -2);

  // The integer conversion takes any text.
  Require(ini::ParseProfileInt(text.substr(0, 29)) == ReferenceInt(text));
  return 0;
}
