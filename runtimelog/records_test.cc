/*
 * Checks that log lines and rotated file names made by the runtimelog functions are recognised
 * when read back, and that near misses are refused. The accepting tests build their input with the
 * producing functions, FormatLogRecord and BuildRotatedName, so a change of format on one side
 * alone fails here. The refusing tests use literal text that differs from an accepted form in a
 * small detail. Nothing touches the disk: paths are only text, and the tests share no state.
 */
#include "runtimelog/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Drops the last two code units, the line end that FormatLogRecord appends, because
// ParseRecordLine takes the bare line. The line must hold at least two units, or the subtraction
// wraps round.
std::u16string WithoutLineEnd(std::u16string line) {
  line.resize(line.size() - 2);
  return line;
}

// Every record the writer composes reads back into the fields it was made of.
TEST(ParseRecordLineTest, ReadsBackWhatTheWriterComposes) {
  struct Case {
    int32_t detail;
    int64_t number;
    std::u16string jobId;
    std::u16string commandLine;
    RecordClass recordClass;
    int64_t category;
  };
  // The category counts hundreds within the class: 1283 is a Warning with (1283 - 1000) / 100 = 2,
  // and 3456 an OtherError with (3456 - 2000) / 100 = 14. 2147483648 no longer fits in 32 bits,
  // hence the 64-bit number. Command lines made of commas check that the last field is taken
  // whole, not split.
  const Case cases[] = {
      {0, 101, u"A17", u"-LidA17 /form:invoice", RecordClass::Information, 1},
      {0, 102, u"00042", u"", RecordClass::Information, 1},
      {0, 0, u"J", u"a,b,,c", RecordClass::Information, 0},
      {0, 999, u"J", u",,,,,,", RecordClass::Information, 9},
      {0, 1283, u"vlJobIdError", u"x", RecordClass::Warning, 2},
      {0, 2001, u"J", u"x", RecordClass::Error, 0},
      {0, 3456, u"J", u"x", RecordClass::OtherError, 14},
      {0, 2147483648, u"J", u"x", RecordClass::OtherError, 21474816},
      {-5, 12345, u"J", u"\u65e5\u672c -a\r-b\nc", RecordClass::OtherError, 103},
      {123, 5, u"", u"x", RecordClass::Information, 0},
  };
  for (const Case& c : cases) {
    std::u16string line =
        WithoutLineEnd(FormatLogRecord(u"2026/12/13,14:24:33.133", c.jobId, u"DV", c.detail, c.number, c.commandLine));
    std::optional<ParsedRecord> record = ParseRecordLine(line);
    // ASSERT rather than EXPECT, since the checks below dereference the optional.
    ASSERT_TRUE(record) << Narrow(line);
    EXPECT_EQ(record->timestamp, u"2026/12/13,14:24:33.133");
    EXPECT_EQ(record->jobId, c.jobId);
    EXPECT_EQ(record->recordClass, c.recordClass) << Narrow(line);
    EXPECT_EQ(record->programCode, u"DV");
    EXPECT_EQ(record->detail, c.detail);
    EXPECT_EQ(record->category, c.category);
    EXPECT_EQ(record->number, c.number);
    EXPECT_EQ(record->commandLine, c.commandLine);
  }
}

// Lines the writer never writes are not records: torn, garbled, or with a
// class or category that does not belong to the number.
TEST(ParseRecordLineTest, RefusesWhatTheWriterNeverWrites) {
  const std::u16string_view good = u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-0101,,,,,,run";
  // If this line were refused too, the refusals below would prove nothing.
  ASSERT_TRUE(ParseRecordLine(good));
  // The OtherError line has the right class and category, (2147483649 - 2000) / 100 = 21474816, so
  // only its number, one above the largest accepted in the test above, is wrong. Likewise the
  // detail 2147483648 is one more than int32_t holds.
  const std::u16string_view lines[] = {
      u"",
      u"2026/12/13,14:24:33.133",
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-0101,,,,,",  // torn before the command line
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-01",
      u"2026/12/13 14:24:33.133,A17,Information:DV-00-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.13,A17,Information:DV-00-01-0101,,,,,,run",
      u"\ufeff2026/12/13,14:24:33.133,A17,Information:DV-00-01-0101,,,,,,run",
      u"2026/1a/13,14:24:33.133,A17,Information:DV-00-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Warning:DV-00-01-0101,,,,,,run",     // class of another number
      u"2026/12/13,14:24:33.133,A17,information:DV-00-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-02-0101,,,,,,run",  // category of another number
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-101,,,,,,run",   // number narrower than four digits
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-00101,,,,,,run", // padded beyond its width
      u"2026/12/13,14:24:33.133,A17,Information:DV-0-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-000-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-1-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV--0-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01--101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-00-01-0101,,,,,x,run",
      u"2026/12/13,14:24:33.133,A17,OtherError:DV-00-21474816-2147483649,,,,,,run",
      u"2026/12/13,14:24:33.133,A17,Information:DV-2147483648-01-0101,,,,,,run",
      u"2026/12/13,14:24:33.133,A17Information:DV-00-01-0101,,,,,,run",
  };
  for (std::u16string_view line : lines) EXPECT_FALSE(ParseRecordLine(line)) << Narrow(line);
}

// Position 0 puts the description before the log's name (20240601_kelvo.log), 1 between base and
// extension (kelvo_20240601.log). startTime keeps its default, so a caller that builds a name must
// set it first.
RuntimeLogSettings RotationOf(std::u16string logPath, std::u16string description, int32_t position) {
  RuntimeLogSettings settings;
  settings.logPath = std::move(logPath);
  settings.rotateDir = u"D:\\V\\old";
  settings.nameDescription = std::move(description);
  settings.namePosition = position;
  return settings;
}

// BuildRotatedName returns a path in the rotate folder, while IsNameUnderCurrentRule judges a bare
// file name.
std::u16string FinalPart(std::u16string_view path) { return PathFileName(path); }

// The names the rotation itself gives, for several dates, are recognised,
// and so are their older namesakes "_1", "_2", ..., numbered before the
// log's extension (at the very end for a log without one).
TEST(RotatedNameTest, RecognisesEveryNameTheRotationGives) {
  // Awkward on purpose: in "YYY.MM" one Y stays literal beside the two-digit year, and "Y_MM" ends
  // like a namesake number, as in "Y_06" for June.
  const std::u16string descriptions[] = {u"YYYYMMDD", u"YYMM", u"YYYYYY", u"", u"DD-MM-xYY", u"YYY.MM", u"Y_MM"};
  const std::u16string logs[] = {u"D:\\V\\log\\kelvo.log", u"D:\\V\\log\\kelvo", u"D:\\V\\log\\a.b.log"};
  // 2 January 1970, 1 June 2024 and the last second of 2099, all in UTC, the zone rotated names
  // are dated in.
  const int64_t times[] = {86400, 1717210800, 4102444799};
  for (const std::u16string& log : logs) {
    for (const std::u16string& description : descriptions) {
      for (int32_t position : {0, 1}) {
        RuntimeLogSettings settings = RotationOf(log, description, position);
        for (int64_t time : times) {
          settings.startTime = time;
          std::u16string rotated = BuildRotatedName(settings);
          std::u16string extension = PathExtension(log);
          // Cuts by the log's own extension, not at the last dot of the rotated name: for the log
          // "kelvo" and "YYY.MM" the name ends in ".06", which belongs to the date, so the number
          // must follow it.
          std::u16string stem = rotated.substr(0, rotated.size() - extension.size());
          // 9998 is the highest number a rotation gives. Rotations count from 1, yet "_0" is
          // accepted as a name as well.
          for (const std::u16string& name : {rotated, stem + u"_1" + extension, stem + u"_9998" + extension,
                                             stem + u"_0" + extension}) {
            EXPECT_TRUE(IsNameUnderCurrentRule(FinalPart(name), settings))
                << Narrow(name) << " description " << Narrow(description) << " position " << position;
          }
        }
      }
    }
  }
}

// Names that merely contain the base name (what pruning matches) are not
// rotated names: other modules' logs, fallback files, the log itself.
TEST(RotatedNameTest, RefusesNamesThatOnlyContainTheBaseName) {
  struct Case {
    std::u16string log;
    std::u16string description;
    int32_t position;
    std::u16string name;
  };
  // This rule is stricter than IsRotatedNameOf, which ignores letter case and takes up to 11
  // characters of whatever kind as the date: it accepts "kelvo_2024061.log" and
  // "Kelvo_20240601.log", both refused here. A namesake number may have no leading zero and may
  // not pass 9998, and the description must stand on the side that the position sets.
  const Case cases[] = {
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_2024061.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_2024O601.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"Kelvo_20240601.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_20240601.txt"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_20240601_01.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_20240601_9999.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"kelvo_20240601_.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 1, u"xkelvo_20240601.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 0, u"kelvo_20240601.log"},
      {u"D:\\l\\kelvo.log", u"YYYYMMDD", 0, u"20240601_kelvo.log.log"},
      {u"D:\\l\\a.log", u"YYYYMMDD", 1, u"dovra.log"},
      {u"D:\\l\\a.log", u"YYYYMMDD", 1, u"LogWriteError_A17.log"},
      {u"D:\\l\\a.log", u"", 1, u"a_.log.log"},
      {u"D:\\l\\kelvo", u"YYYY", 1, u"kelvo_2024.x"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IsNameUnderCurrentRule(c.name, RotationOf(c.log, c.description, c.position))) << Narrow(c.name);
  }
}

// The identifier is the text between the prefix and ".log", kept as text so that the zeros of
// "00042" survive. The prefix must match in letter case; other names give an empty optional.
TEST(FallbackFileTest, JobIdentifierOfEachFallbackName) {
  EXPECT_EQ(FallbackFileJobId(u"LogWriteError_A17.log"), std::u16string_view(u"A17"));
  EXPECT_EQ(FallbackFileJobId(u"LogNameError_00042.log"), std::u16string_view(u"00042"));
  EXPECT_FALSE(FallbackFileJobId(u"LogWriteError_A17.txt"));
  EXPECT_FALSE(FallbackFileJobId(u"logwriteerror_A17.log"));
  EXPECT_FALSE(FallbackFileJobId(u"dovra.log"));
}

}  // namespace
}  // namespace runtimelog
