// The fate of each setup line, as the operator's check reports it, must be
// what the load really does with the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

// Feeds setup texts to ReportSetupText and compares its reports, line by line, with a table in the
// order of the text. A row left short expects 0 for both numbers: no length limit was hit, and no
// later line took over the key. The last test parses one text with ParseSetupText as well, so that
// the report is held against the record itself.
struct Expected {
  std::u16string text;
  SetupLineFate fate;
  size_t longestValue = 0;
  size_t replacedBy = 0;
};

void ExpectReport(std::u16string_view setup, const std::vector<Expected>& expected) {
  std::vector<SetupLineReport> reports = ReportSetupText(setup);
  // A wrong count ends the helper here, because the loop below indexes the reports by the length
  // of the expected list.
  ASSERT_EQ(reports.size(), expected.size()) << platform::Utf16ToUtf8(setup);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(platform::Utf16ToUtf8(expected[i].text));
    // Line numbers count from 1, and replacedBy uses the same numbers, which leaves 0 free to mean
    // "not replaced".
    EXPECT_EQ(reports[i].lineNumber, i + 1);
    EXPECT_EQ(reports[i].text, expected[i].text);
    EXPECT_EQ(reports[i].fate, expected[i].fate);
    EXPECT_EQ(reports[i].longestValue, expected[i].longestValue);
    EXPECT_EQ(reports[i].replacedBy, expected[i].replacedBy);
  }
}

TEST(SetupReportTest, EveryFateOfALine) {
  const std::u16string long50(50, u'k');
  ExpectReport(u"runtime.kelvo.active=1\r\n"
               u"runtime.rotate.rule.size=150\r\n"
               u"runtime.output.dir = D:\\x\r\n"
               u"# a comment\r\n"
               u"\r\n"
               u"=1\r\n" +
                   long50 + u"=1\r\n"
                   u"runtime.output.retrycount=100000\r\n"
                   u"runtime.rotate.name.description=YYYYMMDD_abc\r\n"
                   u"runtime.kelvo.active=0\r\n"
                   u"runtime.kelvo.outfile=a=b.log\r\n"
                   u"runtime.dovra.active=1",
               {
                   {u"runtime.kelvo.active=1", SetupLineFate::Applied, 0, 10},
                   {u"runtime.rotate.rule.size=150", SetupLineFate::ValueTooLong, 2},
                   {u"runtime.output.dir = D:\\x", SetupLineFate::UnknownKey},
                   {u"# a comment", SetupLineFate::NoEquals},
                   {u"", SetupLineFate::Empty},
                   {u"=1", SetupLineFate::EmptyKey},
                   {long50 + u"=1", SetupLineFate::KeyTooLong},
                   {u"runtime.output.retrycount=100000", SetupLineFate::ValueTooLong, 5},
                   {u"runtime.rotate.name.description=YYYYMMDD_abc", SetupLineFate::ValueTooLong, 11},
                   {u"runtime.kelvo.active=0", SetupLineFate::Applied},
                   {u"runtime.kelvo.outfile=a=b.log", SetupLineFate::Applied},
                   {u"runtime.dovra.active=1", SetupLineFate::Unterminated},
               });
}

// CR LF, LF and CR each end one line; a line replaced twice names the next.
TEST(SetupReportTest, LineEndsAndReplacements) {
  const std::vector<Expected> expected = {
      {u"runtime.output.dir=a", SetupLineFate::Applied, 0, 2},
      {u"runtime.output.dir=b", SetupLineFate::Applied, 0, 4},
      {u"", SetupLineFate::Empty},
      {u"runtime.output.dir=", SetupLineFate::Applied},
  };
  // Were CR LF taken as two line ends, additional empty lines would be reported and the count
  // check would fail.
  for (std::u16string_view end : {u"\r\n", u"\n", u"\r"}) {
    std::u16string text;
    for (const Expected& line : expected) text += line.text + std::u16string(end);
    ExpectReport(text, expected);
  }
}

// The report and the load agree: what the report calls applied and not
// replaced is exactly what the record holds after parsing the same text.
TEST(SetupReportTest, AppliedLinesAreWhatTheLoadKeeps) {
  const std::u16string text =
      u"runtime.rotate.times=5\nruntime.rotate.times=123\nruntime.rotate.times=7\r\nruntime.dovra.outfile=d.log\r"
      u"runtime.rotate.times=8";
  RuntimeLogSettings parsed;
  ParseSetupText(text, parsed);
  std::vector<SetupLineReport> reports = ReportSetupText(text);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].replacedBy, 3u);
  EXPECT_EQ(reports[1].fate, SetupLineFate::ValueTooLong);
  EXPECT_EQ(reports[2].replacedBy, 0u);
  EXPECT_EQ(parsed.keepCountText, u"7");
  EXPECT_EQ(parsed.modules[kDovra].outFile, u"d.log");
  EXPECT_EQ(reports[4].fate, SetupLineFate::Unterminated);
}

}  // namespace
}  // namespace runtimelog
