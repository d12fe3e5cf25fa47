#include "launcher/jobid.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

struct ValidateCase {
  const char* name;
  std::u16string candidate;
  bool invalid;
};

TEST(ValidateJobId, AcceptsOnlyUpTo128AsciiLettersAndDigits) {
  const ValidateCase cases[] = {
      {"empty", u"", false},
      {"letters and digits", u"A17", false},
      {"all classes", u"azAZ09", false},
      {"128 characters", std::u16string(127, u'x') + u"9", false},
      {"129 characters", std::u16string(128, u'x') + u"9", true},
      {"129 characters of which the first is bad", u"_" + std::u16string(128, u'x'), true},
      {"underscore", u"A_1", true},
      {"hyphen-minus", u"A-1", true},
      {"full stop", u"A.1", true},
      {"space", u"A 1", true},
      {"tab", u"A\t1", true},
      {"bad character last", u"abc/", true},
      {"letter with accent", u"Caf\u00e9", true},
      {"full-width digit", u"A\uff11", true},
      {"Japanese letter", u"\u3042", true},
      {"character from 128 up", u"A\u0080", true},
  };
  for (const ValidateCase& c : cases) {
    JobIdCheck check = ValidateJobId(c.candidate);
    EXPECT_EQ(check.invalid, c.invalid) << c.name;
    EXPECT_EQ(check.jobId, c.invalid ? std::u16string(kInvalidJobId) : c.candidate) << c.name;
  }
}

TEST(FormatJobId, WritesFiveDigitsWithLeadingZeros) {
  EXPECT_EQ(FormatJobId(7), u"00007");
  EXPECT_EQ(FormatJobId(0), u"00000");
  EXPECT_EQ(FormatJobId(4321), u"04321");
  EXPECT_EQ(FormatJobId(32767), u"32767");
}

struct GenerateCase {
  const char* name;
  std::u16string line;
  int64_t seconds;
  int32_t millis;
  int32_t jobNumber;
};

// Expected numbers worked out by hand: N = (T*1000 + M)*10 + c1 + 10*c2,
// reduced below 10^15, seed = last nine of "%016.0f", one draw of
// ((seed*214013 + 2531011) mod 2^32 >> 16) & 0x7FFF.
TEST(GenerateJobNumber, FollowsClockAndCommandLine) {
  const GenerateCase cases[] = {
      // c1 = 100, c2 = 101: N = 17000000002340, seed 2340.
      {"empty line", u"", 1700000000, 123, 7680},
      {"five units use both fixed values", u"abcde", 1700000000, 123, 7680},
      // c1 = 'b' (98), c2 = 101: seed 2338.
      {"six units: c1 from the line", u"abcdef", 1700000000, 123, 7673},
      // c1 = 'x' (120), c2 = 101: seed 2360.
      {"ten units: c2 still fixed", u"-Lrf x y z", 1700000000, 123, 7745},
      // c1 = 'x', c2 = 101, M = 999: N = 17000000011120.
      {"milliseconds count", u"-Lrf xyz12", 1700000000, 999, 3583},
      {"seconds count", u"-Lrf xyz12", 1699999999, 999, 3696},
      // c1 = ' ' (32), c2 = 'a' (97): N = 17123456781052, seed 456781052.
      {"eleven units and more", u"-Lfn=C:\\log\\a.log -Lrf", 1712345678, 5, 22623},
      // c1 = 'g' (103), c2 = U+3042 (12354): N = 17123456903693.
      {"non-ASCII unit as c2", u"z\u3042cdefghijk", 1712345678, 5, 29901},
      // c1 = U+FF16 (65302), c2 = U+FF11 (65297): N = 17123457500772.
      {"units above 0x8000", u"\uff10\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18\uff19\uff1a", 1712345678,
       250, 13630},
      // c1 = '6' (54), c2 = '1' (49): N = 544.
      {"clock at zero", u"0123456789A", 0, 0, 1815},
      // N = 1234567890123456780 + 100 + 1010 (as a double), divided by 10
      // four times to 123456789012345.75, written rounded as 0123456789012346.
      {"far future is reduced and rounded", u"", 123456789012345, 678, 1754},
  };
  for (const GenerateCase& c : cases) {
    EXPECT_EQ(GenerateJobNumber(c.line, c.seconds, c.millis), c.jobNumber) << c.name;
  }
}

TEST(GenerateJobNumber, SameMillisecondAndSameSampledUnitsGiveSameNumber) {
  EXPECT_EQ(GenerateJobNumber(u"-Lrf -Lfn=x.log", 1712345678, 250),
            GenerateJobNumber(u"-Lid -Lfn=x.log", 1712345678, 250));
  EXPECT_NE(GenerateJobNumber(u"-Lrf -Lfn=x.log", 1712345678, 250),
            GenerateJobNumber(u"-Lrf -Lfn=y.log", 1712345678, 250));
}

}  // namespace
}  // namespace launcher
