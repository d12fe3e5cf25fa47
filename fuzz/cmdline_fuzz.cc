// Fuzz target over the command-line operations.
//
// Input: byte 0 holds the pattern length in code units (low 3 bits) and the
// unit width (bit 7 set: one byte per code unit, which reaches quotation
// marks, hyphens and spaces more easily; clear: little-endian byte pairs).
// The first units form the pattern (also used as an option name), the rest
// the command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "cmdline/cmdline.h"

namespace {

using fuzz_support::Require;
using fuzz_support::Units;
// Removal as written down: remove the first occurrence, rescan from the start.
std::u16string RemoveByRescanning(std::u16string text, std::u16string_view pattern) {
  for (size_t pos = text.find(pattern); pos != std::u16string::npos; pos = text.find(pattern)) {
    text.erase(pos, pattern.size());
  }
  return text;
}

// The option search walked literally over " " + line, examining every space.
std::u16string ReferenceValue(std::u16string_view line, std::u16string_view option, bool& present) {
  present = false;
  if (line.empty()) return {};
  std::u16string copy = u" " + std::u16string(line);
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != u' ' || copy.compare(i + 1, option.size(), option) != 0) continue;
    present = true;
    size_t v = i + option.size();  // position in line
    std::u16string value;
    if (v < line.size() && line[v] == u'"') {
      for (size_t j = v + 1; j < line.size() && line[j] != u'"'; ++j) value.push_back(line[j]);
    } else {
      for (size_t j = v; j < line.size() && line[j] != u' '; ++j) value.push_back(line[j]);
    }
    return value;
  }
  return {};
}

void CheckTokens(std::u16string_view line) {
  std::vector<std::u16string> tokens = cmdline::TokeniseCommandLine(line);
  Require(tokens.size() <= line.size());
  // The line is spaces, token, spaces, token, ... spaces: each token an exact slice.
  size_t pos = 0;
  for (const std::u16string& token : tokens) {
    Require(!token.empty() && token[0] != u' ');
    while (pos < line.size() && line[pos] == u' ') ++pos;
    Require(line.substr(pos, token.size()) == token);
    pos += token.size();
  }
  while (pos < line.size() && line[pos] == u' ') ++pos;
  Require(pos == line.size());

  std::u16string normalised = cmdline::NormaliseCommandLine(line);
  Require(normalised.size() <= 2 * line.size());
  if (line.find(u'"') == std::u16string_view::npos) {
    // Without quotation marks the normalised line is the words joined by single spaces.
    std::u16string joined;
    for (const std::u16string& token : tokens) joined += (joined.empty() ? u"" : u" ") + token;
    Require(normalised == joined);
  }
}

void CheckOption(std::u16string_view line, std::u16string_view option) {
  bool present = false;
  std::u16string expected = ReferenceValue(line, option, present);
  std::u16string value = cmdline::FindOptionValue(line, option);
  Require(cmdline::HasOption(line, option) == present);
  Require(value == expected);
  Require(line.find(value) != std::u16string_view::npos);
}

void CheckRemoveAll(std::u16string_view line, std::u16string_view pattern) {
  std::u16string text(line);
  cmdline::RemoveAll(text, pattern);
  if (pattern.empty()) {
    Require(text == line);
    return;
  }
  Require(text.find(pattern) == std::u16string::npos);
  Require(text == RemoveByRescanning(std::u16string(line), pattern));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t patternLength = data[0] & 7;
  std::u16string units = Units(data + 1, size - 1, (data[0] & 0x80) != 0);
  if (units.size() < patternLength) return 0;
  std::u16string_view pattern = std::u16string_view(units).substr(0, patternLength);
  std::u16string_view line = std::u16string_view(units).substr(patternLength);

  CheckTokens(line);
  cmdline::ContainsBlank(line);
  for (std::u16string_view option : {std::u16string_view(u"-Lid"), std::u16string_view(u"-Lfn"),
                                     std::u16string_view(u"-Lrf"), std::u16string_view(u"-API"), pattern}) {
    CheckOption(line, option);
  }
  CheckRemoveAll(line, pattern);
  CheckRemoveAll(line, u" -API");
  return 0;
}
