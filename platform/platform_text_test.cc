// Text conversion and the C runtime's generator: the parts shared by every platform.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/platform.h"
#include "platform/text.h"

namespace platform {
namespace {

// Holds the text conversions and the seeded generator to fixed tables of inputs and results. Valid
// UTF-8 becomes ordinary UTF-16, while a byte that cannot be decoded becomes one code unit, 0xDC00
// plus the byte, so that encoding can restore it. One table checks both directions, a second
// checks UTF-16 that cannot come back unchanged, and two loops check the round trip over
// exhaustive short inputs and random longer ones. The last table cuts double-byte ANSI text to a
// byte limit.
struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

// Each row is checked both ways, so invalid input must survive too: byte 80 decodes to U+DC80,
// which encodes back to the single byte 80 and not to a three-byte sequence.
TEST_P(Utf8ToUtf16Test, DecodesAndEncodesBackToTheSameBytes) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
  EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.what;
}

// U+1F480 is the pair D83D DC80, whose low half equals the escape for byte 80, so the encoder must
// match pairs before it looks for escapes. Literals are split, as in "a\xFF" "b", because a hex
// escape would otherwise take the b as another digit. The explicit length 3 keeps the text after
// the NUL. Cases are named by index since gtest names allow no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Test,
    ::testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii with backslash", "C:\\P x", u"C:\\P x"},
                      Utf8Case{"nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"two bytes", "\xC3\xA9", u"\u00E9"},
                      Utf8Case{"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
                      Utf8Case{"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      Utf8Case{"pair whose low half looks like an escape", "\xF0\x9F\x92\x80", u"\U0001F480"},
                      Utf8Case{"lone continuation", "\x80", u"\xDC80"},
                      Utf8Case{"byte FF", "a\xFF" "b", u"a\xDCFF" "b"},
                      Utf8Case{"overlong two-byte nul", "\xC0\x80", u"\xDCC0\xDC80"},
                      Utf8Case{"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
                      Utf8Case{"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
                      Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
                      Utf8Case{"F5 never starts a sequence", "\xF5\x80", u"\xDCF5\xDC80"},
                      Utf8Case{"cut sequence before ascii", "\xE6\x97" "A", u"\xDCE6\xDC97" "A"},
                      Utf8Case{"cut sequence at the end", "x\xF0\x9F\x98", u"x\xDCF0\xDC9F\xDC98"},
                      Utf8Case{"valid after invalid", "\xFF\xC3\xA9", u"\xDCFF\u00E9"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return "case" + std::to_string(info.index); });

struct Utf16Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

// One direction only: a replaced surrogate is lost, as EF BF BD decodes to U+FFFD and not to the
// surrogate it came from.
TEST_P(Utf16ToUtf8Test, EncodesLoneSurrogatesAsDocumented) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8) << GetParam().what;
}

// Only DC80 to DCFF turn back into bytes; DC41 must not yield 0x41, an "A" that no undecodable
// byte produced. In D83D D83D DE00 the first unit is replaced alone, and the second still pairs
// with DE00 to give F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"lone high surrogate", u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},
                      Utf16Case{"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
                      Utf16Case{"two high surrogates then low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                      Utf16Case{"low below the escape range would be ascii", u"\xDC41", "\xEF\xBF\xBD"},
                      Utf16Case{"first escape", u"\xDC80", "\x80"}, Utf16Case{"last escape", u"\xDCFF", "\xFF"},
                      Utf16Case{"low above the escape range", u"\xDD00\xDFFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Utf16Case{"U+FFFF", u"\xFFFF", "\xEF\xBF\xBF"}),
    [](const ::testing::TestParamInfo<Utf16Case>& info) { return "case" + std::to_string(info.index); });

TEST(Utf8RoundTrip, EveryOneAndTwoByteInputComesBackUnchanged) {
  for (int first = 0; first < 256; ++first) {
    // -1 stands for no second byte, so each first byte is also tried alone: 256 * 257 = 65792
    // inputs.
    for (int second = -1; second < 256; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second >= 0) bytes.push_back(static_cast<char>(second));
      ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes) << first << " " << second;
    }
  }
}

TEST(Utf8RoundTrip, RandomByteStringsComeBackUnchanged) {
  // The fixed seed repeats the same strings on each run with a given standard library; the
  // distributions' algorithms may differ between libraries.
  std::mt19937 generator(12345);
  // Mostly bytes that start or continue sequences, so that valid and invalid mix.
  const std::string alphabet = "a\\\x80\x8F\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF";
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  // Length 0 covers the empty string, and 9 bytes leave room for two four-byte sequences and a
  // stray byte.
  std::uniform_int_distribution<int> length(0, 9);
  for (int round = 0; round < 50000; ++round) {
    std::string bytes;
    for (int i = length(generator); i > 0; --i) bytes.push_back(alphabet[pick(generator)]);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
  }
}

// The values fit seed * 214013 + 2531011 modulo 2^32, bits 16 to 30: seed 1 gives 2745024, and
// 2745024 >> 16 is 41. Seed 0xFFFFFFFF covers the wrap-around.
TEST(SeededRandom, IsTheFirstValueOfTheCRuntimeGenerator) {
  struct Case {
    uint32_t seed;
    int32_t value;
  };
  // srand(1); rand() gives 41 and srand(42); rand() gives 175 in the C runtime.
  const Case cases[] = {{0, 38}, {1, 41}, {17, 94}, {42, 175}, {10000, 32694}, {0xFFFFFFFFu, 35}, {123456789, 13259}};
  for (const Case& c : cases) EXPECT_EQ(SeededRandom(c.seed), c.value) << c.seed;
}

struct CutCase {
  std::string text;
  // Counts bytes of text with no terminator: "abc" cut at 2 keeps "ab".
  size_t maxBytes;
  std::string kept;
};

class CutAnsiText : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAnsiText, NeverEndsInsideADoubleByteCharacter) {
  const CutCase& c = GetParam();
  EXPECT_EQ(CutAnsi(c.text, c.maxBytes), c.kept);
}

// With limit 3, 88 EA fits, but 94 would lose its trail CA, so two bytes remain. Whether a byte is
// a lead depends on what precedes it, which the last kept byte alone does not tell.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutAnsiText,
    ::testing::Values(CutCase{"abc", 2, "ab"}, CutCase{"abc", 9, "abc"}, CutCase{"", 3, ""},
                      // 一般 is 88 EA 94 CA: a lead byte (0x81-0x9F) and its trail stay together.
                      CutCase{"\x88\xEA\x94\xCA", 3, "\x88\xEA"}, CutCase{"\x88\xEA\x94\xCA", 4, "\x88\xEA\x94\xCA"},
                      CutCase{"a\x88\xEA", 2, "a"},
                      // A trail byte may look like ASCII: ソ is 83 5C.
                      CutCase{"\x83\x5C\x83\x5C", 3, "\x83\x5C"},
                      // Lead bytes 0xE0-0xFC too; 0x80, 0xA0 and 0xFD are single bytes.
                      CutCase{"\x81\x40", 1, ""}, CutCase{"\x9F\x40", 1, ""},
                      CutCase{"\xE0\x40", 1, ""}, CutCase{"\xFC\x40", 1, ""}, CutCase{"\x80\x41", 1, "\x80"},
                      CutCase{"\xA0\x41", 1, "\xA0"}, CutCase{"\xFD\x41", 1, "\xFD"},
                      // Half-width katakana are single bytes: ﾃﾞ is C3 DE.
                      CutCase{"\xC3\xDE", 1, "\xC3"},
                      // A lead byte whose trail is missing is dropped.
                      CutCase{"ab\x88", 10, "ab"}));

}  // namespace
}  // namespace platform
