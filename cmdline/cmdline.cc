#include "cmdline/cmdline.h"

#include <cstddef>

namespace cmdline {
namespace {

constexpr char16_t kSpace = u' ';
constexpr char16_t kQuote = u'"';
constexpr char16_t kHyphen = u'-';

bool IsOptionNameChar(char16_t c) {
  return c == u'#' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsBlank(char16_t c) {
  switch (c) {
    case 0x0020: case 0x0009: case 0x00A0: case 0x1680:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Position of the first `c` at or after `from`, or the line's length.
size_t FindOrEnd(std::u16string_view line, char16_t c, size_t from) {
  size_t pos = line.find(c, from);
  return pos == std::u16string_view::npos ? line.size() : pos;
}

// One past the token of a quoted option starting at `start` ("- ...): it
// closes at the first quotation mark from start + 2 on that ends the line or
// stands before a space.
size_t QuotedOptionEnd(std::u16string_view line, size_t start) {
  for (size_t q = start + 2; q < line.size(); ++q) {
    if (line[q] == kQuote && (q + 1 == line.size() || line[q + 1] == kSpace)) return q + 1;
  }
  return line.size();
}

// One past the token through the next quotation mark after `open`.
size_t ThroughNextQuote(std::u16string_view line, size_t open) {
  size_t close = FindOrEnd(line, kQuote, open + 1);
  return close == line.size() ? close : close + 1;
}

// One past the option token starting at the hyphen-minus at `start`.
size_t OptionEnd(std::u16string_view line, size_t start) {
  size_t pos = start + 1;
  while (pos < line.size() && IsOptionNameChar(line[pos])) ++pos;
  if (pos == line.size()) return pos;
  if (line[pos] == kQuote) return ThroughNextQuote(line, pos);
  return FindOrEnd(line, kSpace, pos);
}

// The next token at or after `pos`, as a slice of the line; `pos` moves past
// it. An empty slice means the line holds no further token.
std::u16string_view NextToken(std::u16string_view line, size_t& pos) {
  while (pos < line.size()) {
    size_t start = pos;
    char16_t c = line[start];
    bool beforeHyphen = start + 1 < line.size() && line[start + 1] == kHyphen;
    if (c == kQuote && beforeHyphen) {
      pos = QuotedOptionEnd(line, start);
      std::u16string_view token = line.substr(start, pos - start);
      while (pos < line.size() && line[pos] == kSpace) ++pos;
      return token;
    }
    if (c == kSpace) {
      ++pos;
      continue;
    }
    if (c == kHyphen) {
      pos = OptionEnd(line, start);
    } else if (c == kQuote) {
      pos = ThroughNextQuote(line, start);
    } else {
      pos = FindOrEnd(line, kSpace, start);
    }
    return line.substr(start, pos - start);
  }
  return {};
}

// A quoted option ("-...") holding a blank is passed on without its quotes.
std::u16string_view Unquoted(std::u16string_view token) {
  bool quotedOption = token.size() >= 3 && token.front() == kQuote && token[1] == kHyphen && token.back() == kQuote;
  if (quotedOption && ContainsBlank(token)) return token.substr(1, token.size() - 2);
  return token;
}

// Knuth-Morris-Pratt failure table: border[i] is the length of the longest
// proper border of pattern[0..i].
std::vector<size_t> Borders(std::u16string_view pattern) {
  std::vector<size_t> border(pattern.size(), 0);
  for (size_t i = 1; i < pattern.size(); ++i) {
    size_t k = border[i - 1];
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  return border;
}

// Matched length after reading `c` with `matched` characters of the pattern
// already matched (matched < pattern length).
size_t Advance(std::u16string_view pattern, const std::vector<size_t>& border, size_t matched, char16_t c) {
  while (matched > 0 && pattern[matched] != c) matched = border[matched - 1];
  return pattern[matched] == c ? matched + 1 : matched;
}

// First position of a non-empty pattern in the text, in linear time.
size_t FindFirst(std::u16string_view text, std::u16string_view pattern) {
  std::vector<size_t> border = Borders(pattern);
  size_t matched = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    matched = Advance(pattern, border, matched, text[i]);
    if (matched == pattern.size()) return i + 1 - pattern.size();
  }
  return std::u16string_view::npos;
}

// Position right after the option's first occurrence in " " + line (every
// space is examined, also the one that ended a failed comparison), or npos.
size_t OptionValueStart(std::u16string_view line, std::u16string_view option) {
  if (line.empty()) return std::u16string_view::npos;
  if (line.starts_with(option)) return option.size();
  std::u16string spaced(1, kSpace);
  spaced.append(option);
  size_t pos = FindFirst(line, spaced);
  return pos == std::u16string_view::npos ? pos : pos + spaced.size();
}

}  // namespace

std::vector<std::u16string> TokeniseCommandLine(std::u16string_view line) {
  std::vector<std::u16string> tokens;
  size_t pos = 0;
  for (std::u16string_view token = NextToken(line, pos); !token.empty(); token = NextToken(line, pos)) {
    tokens.emplace_back(token);
  }
  return tokens;
}

bool ContainsBlank(std::u16string_view text) {
  for (char16_t c : text) {
    if (IsBlank(c)) return true;
  }
  return false;
}

std::u16string NormaliseCommandLine(std::u16string_view line) {
  std::u16string result;
  result.reserve(line.size() + line.size() / 2 + 1);
  size_t pos = 0;
  for (std::u16string_view token = NextToken(line, pos); !token.empty(); token = NextToken(line, pos)) {
    if (!result.empty()) result.push_back(kSpace);
    result.append(Unquoted(token));
  }
  return result;
}

std::u16string FindOptionValue(std::u16string_view line, std::u16string_view option) {
  size_t v = OptionValueStart(line, option);
  if (v == std::u16string_view::npos) return {};
  if (v < line.size() && line[v] == kQuote) {
    return std::u16string(line.substr(v + 1, FindOrEnd(line, kQuote, v + 1) - (v + 1)));
  }
  return std::u16string(line.substr(v, FindOrEnd(line, kSpace, v) - v));
}

bool HasOption(std::u16string_view line, std::u16string_view option) {
  return OptionValueStart(line, option) != std::u16string_view::npos;
}

// Copies the text onto itself while tracking how much of the pattern the
// copied part ends with; a completed match is dropped at once. The copied part
// never holds an occurrence, so each drop is the leftmost occurrence of the
// text as it stands, as with repeated search-and-remove from the start.
void RemoveAll(std::u16string& text, std::u16string_view pattern) {
  if (pattern.empty() || pattern.size() > text.size()) return;
  std::vector<size_t> border = Borders(pattern);
  std::vector<size_t> matchedAt;  // matchedAt[k]: matched length after k copied characters
  matchedAt.reserve(text.size() + 1);
  matchedAt.push_back(0);
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    char16_t c = text[in];
    size_t matched = Advance(pattern, border, matchedAt.back(), c);
    text[out++] = c;
    matchedAt.push_back(matched);
    if (matched == pattern.size()) {
      out -= pattern.size();
      matchedAt.resize(out + 1);
    }
  }
  text.resize(out);
}

}  // namespace cmdline
