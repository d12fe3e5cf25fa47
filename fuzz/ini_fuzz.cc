// The settings-file reader over arbitrary bytes: no crash, values cut below
// the capacity, defaults for absent keys and files, and lookups that agree
// with a plain line-by-line reading of the documented rules (first section
// of a name, first line of a key, names without ASCII letter case, blanks
// trimmed, one pair of enclosing quotes removed).
//
// Input: byte 0 is the capacity handed to the string read, byte 1 picks which
// section and key are looked up (see QueryOf); the rest are the file's bytes.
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
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string Lower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return lower;
}

std::u16string SwapCase(std::u16string_view text) {
  std::u16string swapped(text);
  for (char16_t& c : swapped) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 32);
    }
  }
  return swapped;
}

std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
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
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value);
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

void CheckQuery(std::string_view bytes, std::u16string_view text, const Query& query, size_t capacity) {
  const std::u16string defaultValue = u"dflt";
  std::optional<std::u16string> value = ini::FindValue(text, query.section, query.key);
  Require(value == ReferenceValue(text, query.section, query.key));
  if (value) {
    // A value is a trimmed slice of the text, at most with its quotes removed.
    Require(text.find(*value) != std::u16string_view::npos);
    Require(value->find_first_of(u"\r\n") == std::u16string::npos);
  }

  std::u16string read = ini::ProfileString(bytes, query.section, query.key, defaultValue, capacity);
  Require(capacity == 0 ? read.empty() : read.size() < capacity);
  Require(read == Cut(value ? std::u16string_view(*value) : std::u16string_view(defaultValue), capacity));
  Require(ini::ProfileString(bytes, query.section, query.key, defaultValue, settings::kSettingStringCapacity) ==
          Cut(value ? std::u16string_view(*value) : std::u16string_view(defaultValue), settings::kSettingStringCapacity));

  int32_t number = ini::ProfileInt(bytes, query.section, query.key, -7);
  if (!value || value->empty()) {
    Require(number == -7);
  } else {
    Require(number == ini::ParseProfileInt(std::u16string_view(*value).substr(0, 29)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = data[0];
  const uint8_t selector = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::u16string text = ini::DecodeText(bytes);

  CheckQuery(bytes, text, QueryOf(text, selector), capacity);

  // An absent key, section or file gives the default, unquoted and cut.
  const std::u16string absent = AbsentKey(text);
  Require(!ini::FindValue(text, u"Common", absent));
  Require(!ini::FindValue(text, absent, u"Logsetup"));
  Require(ini::ProfileString(bytes, u"Common", absent, u"'dq' ", capacity) == Cut(u"dq", capacity));
  Require(ini::ProfileString(std::nullopt, u"Common", u"Logsetup", u"x", capacity) == Cut(u"x", capacity));
  Require(ini::ProfileInt(bytes, absent, u"ErrorLevel", 31) == 31);
  Require(ini::ProfileInt(std::nullopt, u"Common", u"ErrorLevel", -2) == -2);

  // The integer conversion takes any text.
  ini::ParseProfileInt(text);
  return 0;
}
