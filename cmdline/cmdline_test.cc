#include "cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cmdline {
namespace {

using Tokens = std::vector<std::u16string>;

struct TokeniseCase {
  const char* name;
  std::u16string line;
  Tokens tokens;
};

TEST(TokeniseCommandLine, SplitsByTheLaunchersQuotingRules) {
  const TokeniseCase cases[] = {
      {"empty line", u"", {}},
      {"spaces only", u"   ", {}},
      {"runs of spaces", u"  a   b  ", {u"a", u"b"}},
      {"tab belongs to the token", u"a\tb", {u"a\tb"}},
      {"quoted option with a blank", u"\"-Lfn=C:\\my dir\\x.log\" -Lid7", {u"\"-Lfn=C:\\my dir\\x.log\"", u"-Lid7"}},
      {"quoted option closes only before a space or the end", u"\"-a\"b c\"", {u"\"-a\"b c\""}},
      {"quoted option without closing runs to the end", u"\"-a\"b c", {u"\"-a\"b c"}},
      {"quoted option skips the spaces after it", u"\"-a b\"   x", {u"\"-a b\"", u"x"}},
      {"quoted option at the end of the line", u"x \"-", {u"x", u"\"-"}},
      {"quoted option closing right after the hyphen", u"\"-\" x", {u"\"-\"", u"x"}},
      {"option with quoted value", u"-Lfn\"C:\\my dir\\x.log\" y", {u"-Lfn\"C:\\my dir\\x.log\"", u"y"}},
      {"option with unclosed quoted value", u"-Lfn\"C:\\my dir\\x.log", {u"-Lfn\"C:\\my dir\\x.log"}},
      {"quoted value followed directly by a token", u"-x\"a b\"-y", {u"-x\"a b\"", u"-y"}},
      {"option with empty name and quoted value", u"-\"x y\"z", {u"-\"x y\"", u"z"}},
      {"value separated by a space", u"-Lid 123", {u"-Lid", u"123"}},
      {"number sign continues the name", u"-#1\"a b\"", {u"-#1\"a b\""}},
      {"full stop ends the name", u"-a.b\"c d\"", {u"-a.b\"c", u"d\""}},
      {"lone hyphen at the end", u"a -", {u"a", u"-"}},
      {"quoted argument followed by text", u"\"abc\"def", {u"\"abc\"", u"def"}},
      {"quoted argument keeps its spaces", u"\"a b\" c", {u"\"a b\"", u"c"}},
      {"unclosed quoted argument", u"\"abc def", {u"\"abc def"}},
      {"lone quotation mark", u"a \"", {u"a", u"\""}},
      {"quotation marks inside a plain argument", u"a\"b c\"", {u"a\"b", u"c\""}},
      {"line feed is not a separator", u"a\nb c", {u"a\nb", u"c"}},
  };
  for (const TokeniseCase& c : cases) {
    EXPECT_EQ(TokeniseCommandLine(c.line), c.tokens) << c.name;
  }
}

TEST(ContainsBlank, KnowsExactlyTheEighteenBlanks) {
  const char16_t blanks[] = {0x0020, 0x0009, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
  for (char16_t blank : blanks) {
    EXPECT_TRUE(ContainsBlank(std::u16string(u"ab") + blank + u"cd")) << std::hex << int(blank);
  }
  const char16_t others[] = {0x000A, 0x000D, 0x000B, 0x000C, 0x0085, 0x1FFF, 0x200B,
                             0x2028, 0x2029, 0x180E, 0x3001, 0xFEFF, 0x0000, 0xFFFF};
  for (char16_t other : others) {
    EXPECT_FALSE(ContainsBlank(std::u16string(u"ab") + other + u"cd")) << std::hex << int(other);
  }
  EXPECT_FALSE(ContainsBlank(u""));
}

struct NormaliseCase {
  const char* name;
  std::u16string line;
  std::u16string normalised;
};

TEST(NormaliseCommandLine, JoinsTokensAndUnquotesOptionsWithBlanks) {
  const NormaliseCase cases[] = {
      {"empty line", u"", u""},
      {"spaces only", u"    ", u""},
      {"runs of spaces", u"  a   b  ", u"a b"},
      {"tab is no separator", u"a\tb", u"a\tb"},
      {"quoted option with a space", u"\"-Lfn=C:\\my dir\\x.log\" -Lid7", u"-Lfn=C:\\my dir\\x.log -Lid7"},
      {"quoted option with an ideographic space", u"\"-Lfn=C:\\my\u3000dir\\x.log\" -Lid7",
       u"-Lfn=C:\\my\u3000dir\\x.log -Lid7"},
      {"quoted option with a tab", u"\"-a\tb\"", u"-a\tb"},
      {"quoted option without a blank", u"\"-Lid7\"", u"\"-Lid7\""},
      {"quoted option with a line feed only", u"\"-a\nb\"", u"\"-a\nb\""},
      {"inner quotation mark", u"\"-a\"b c\"", u"-a\"b c"},
      {"unclosed quoted option", u"\"-a b", u"\"-a b"},
      {"quoted argument keeps its quotes", u"\"a b\"", u"\"a b\""},
      {"touching tokens get a space", u"\"abc\"def", u"\"abc\" def"},
      {"quoted value is not unquoted", u"-Lfn\"C:\\my dir\"", u"-Lfn\"C:\\my dir\""},
      {"full stop splits the quoted part", u"-a.b\"c  d\"", u"-a.b\"c d\""},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(NormaliseCommandLine(c.line), c.normalised) << c.name;
  }
}

struct OptionCase {
  const char* name;
  std::u16string line;
  std::u16string option;
  bool present;
  std::u16string value;
};

TEST(OptionLookup, FindsTheFirstOccurrenceBehindASpace) {
  const OptionCase cases[] = {
      {"empty line", u"", u"-Lid", false, u""},
      {"absent", u"abc -Lfn=x", u"-Lid", false, u""},
      {"plain value", u"a -Lid123 b", u"-Lid", true, u"123"},
      {"value behind a space is not taken", u"-Lid 123", u"-Lid", true, u""},
      {"option at the end", u"a -Lid", u"-Lid", true, u""},
      {"first occurrence wins", u"-Lid12 -Lid34", u"-Lid", true, u"12"},
      {"name matches as a prefix", u"-Lidx", u"-Lid", true, u"x"},
      {"switch as a prefix", u"a -Lrfx", u"-Lrf", true, u"x"},
      {"switch alone", u"-Lrf", u"-Lrf", true, u""},
      {"value at the start of the line", u"-Lid5", u"-Lid", true, u"5"},
      {"search ignores quoting", u"\"a -Lid9 b\"", u"-Lid", true, u"9"},
      {"name behind a quotation mark", u"\"-Lid7\"", u"-Lid", false, u""},
      {"name glued to text", u"x-Lid5", u"-Lid", false, u""},
      {"letter case matters", u"-lid5", u"-Lid", false, u""},
      {"quoted value", u"-Lfn\"C:\\my dir\\x.log\" y", u"-Lfn", true, u"C:\\my dir\\x.log"},
      {"unclosed quoted value", u"-Lfn\"C:\\my dir\\x.log -Lid3", u"-Lfn", true, u"C:\\my dir\\x.log -Lid3"},
      {"empty quoted value", u"-Lid\"\" x", u"-Lid", true, u""},
      {"quotation mark inside a plain value", u"-Lidab\"cd ef", u"-Lid", true, u"ab\"cd"},
      {"only a space ends a plain value", u"-Lida\tb c", u"-Lid", true, u"a\tb"},
      // The character that ended a failed comparison is examined again.
      {"after a lone hyphen", u"- -Lrf", u"-Lrf", true, u""},
      {"after a proper prefix", u"-L -Lrf", u"-Lrf", true, u""},
      {"after a proper prefix, with value", u"-L -Lid5", u"-Lid", true, u"5"},
      {"after two spaces", u"a  -Lid6", u"-Lid", true, u"6"},
      {"after a longer prefix", u"x -AP -API", u"-API", true, u""},
      {"prefix at the start of the line", u"-Li -Lid4", u"-Lid", true, u"4"},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EQ(HasOption(c.line, c.option), c.present) << c.name;
    EXPECT_EQ(FindOptionValue(c.line, c.option), c.value) << c.name;
  }
}

struct RemoveCase {
  const char* name;
  std::u16string text;
  std::u16string pattern;
  std::u16string result;
};

TEST(RemoveAll, RemovesEveryOccurrenceAlsoThoseArisingFromARemoval) {
  const RemoveCase cases[] = {
      {"between words", u"x -API y", u" -API", u"x y"},
      {"inside a longer token", u"x -APIX y", u" -API", u"xX y"},
      {"line start has no space", u"-API x", u" -API", u"-API x"},
      {"several", u"a -API b -API", u" -API", u"a b"},
      {"arising from a removal", u"x -A -APIPI y", u" -API", u"x y"},
      {"nested three deep", u" - - -APIAPIAPI", u" -API", u""},
      {"after two spaces", u"x  -API", u" -API", u"x "},
      {"empty text", u"", u" -API", u""},
      {"pattern longer than text", u" -AP", u" -API", u" -AP"},
      {"empty pattern changes nothing", u"abc", u"", u"abc"},
      {"leftmost of overlapping", u"ababa", u"aba", u"ba"},
      {"pairs", u"aaaaa", u"aa", u"a"},
      {"self-overlapping pattern rebuilt", u"aabab", u"ab", u"a"},
  };
  for (const RemoveCase& c : cases) {
    std::u16string text = c.text;
    RemoveAll(text, c.pattern);
    EXPECT_EQ(text, c.result) << c.name;
  }
}

TEST(RemoveAll, HandlesTheLongestCommandLine) {
  std::u16string text;
  while (text.size() + 5 <= 32767) text += u" -API";
  text += u" -";
  RemoveAll(text, u" -API");
  EXPECT_EQ(text, u" -");
}

// Removal as written down: remove the first occurrence, search again from
// the start, until there is none.
std::u16string RemoveByRescanning(std::u16string text, std::u16string_view pattern) {
  for (size_t pos = text.find(pattern); pos != std::u16string::npos; pos = text.find(pattern)) {
    text.erase(pos, pattern.size());
  }
  return text;
}

TEST(RemoveAll, AgreesWithRescanningOnRandomTexts) {
  std::mt19937 random(12345);
  const std::u16string alphabet = u"ab -";
  auto randomText = [&](size_t maxLength) {
    std::u16string text(random() % (maxLength + 1), u'a');
    for (char16_t& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    std::u16string pattern = randomText(4);
    if (pattern.empty()) continue;
    std::u16string text = randomText(40);
    std::u16string expected = RemoveByRescanning(text, pattern);
    RemoveAll(text, pattern);
    ASSERT_EQ(text, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace cmdline
