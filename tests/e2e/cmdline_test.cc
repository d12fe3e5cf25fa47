// The command line as the module and the records see it: normalising,
// " -API" removal and its 259 mapping, and the job identifier.
#include <gtest/gtest.h>

#include <regex>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

/// The line the sample module received, without the report's brackets.
std::string ModuleLine(const Installation& inst) {
  std::string line = inst.ModuleReport()["line"];
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return line.substr(1, line.size() - 2);
  return "(module not run)";
}

class CommandLine : public ::testing::TestWithParam<Backend> {};

struct LineCase {
  std::string given;
  std::string received;
};

TEST_P(CommandLine, ModuleReceivesTheNormalisedLine) {
  Installation inst(GetParam());
  inst.InstallModule("VTarsi");
  const std::vector<LineCase> cases = {
      {"", ""},
      {"   ", ""},
      {"a   b", "a b"},
      {"  a  b  ", "a b"},
      {"a\tb", "a\tb"},  // a tab is no separator
      {"x -API y", "x y"},
      {"x -APIX y", "xX y"},
      {"x -API -API y", "x y"},
      {"x -A -APIPI y", "x y"},  // an occurrence that only arises through a removal goes too
      {"-API x", "-API x"},      // no blank before it: kept
      {"-API", "-API"},
      {"a -api b", "a -api b"},  // the option is case-sensitive
      {"\"-Lfn=C:\\my dir\\x.log\" -Lid7", "-Lfn=C:\\my dir\\x.log -Lid7"},
      {"\"-Opt=a\u3000b\"   c", "-Opt=a\u3000b c"},  // ideographic space is a blank too
      {"\"-Opt=ab\" c", "\"-Opt=ab\" c"},            // no blank: the quotation marks stay
      {"\"-a\"b c\"", "-a\"b c"},
      {"\"abc\"def", "\"abc\" def"},  // touching tokens get a space between them
      {"-Lid5 -Lfnrun.log -Lrf tail", "-Lid5 -Lfnrun.log -Lrf tail"},
      {"-Lfn\"my dir\\x.log\"  y", "-Lfn\"my dir\\x.log\" y"},
      {"日本語  テキスト", "日本語 テキスト"},
  };
  for (const LineCase& c : cases) {
    fs::remove(inst.ReportFile());
    RunResult result = inst.Run("VTarsi", c.given);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << c.given;
    EXPECT_EQ(ModuleLine(inst), c.received) << "given [" << c.given << "]";
  }
}

TEST_P(CommandLine, LeadingBlankBeforeApiDependsOnWhatTheSystemHandsOver) {
  // Natively the line arrives as given, so " -API" at the start is removed;
  // the Windows start-up code drops leading blanks before the entry sees the
  // line, so there "-API" stands at the start and stays.
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  RunResult result = inst.Run("VDovra", " -API x", {{"SAMPLE_MODULE_RESULT", "259"}});
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -259)) << "the option is found either way";
  EXPECT_EQ(ModuleLine(inst), GetParam() == Backend::Native ? "x" : "-API x");
}

struct ApiCase {
  std::string program;
  std::string settings;
  std::string line;
  int32_t moduleResult;
  int32_t exit;
  std::string received;  // the line the module receives: every build removes " -API"
};

TEST_P(CommandLine, ApiTurns259IntoMinus259ExceptInUlmet) {
  Installation inst(GetParam());
  const std::string exeRcode = "[Common]\r\nExeRcode=1\r\n";
  const std::vector<ApiCase> cases = {
      {"VNimboKV", "", "a -API", 259, -259, "a"},
      {"VDovra", "", "a -API", 259, -259, "a"},
      {"VTarsi", "", "a -API", 259, -259, "a"},
      {"VNimbo", "", "a -API", 259, -259, "a"},
      {"VUlmet", "", "a -API", 259, 259, "a"},
      {"VUlmet", "", "a -API b -API", 259, 259, "a b"},
      {"VDovra", exeRcode, "a -API", 259, -259, "a"},  // the mapping comes before ExeRcode
      {"VUlmet", exeRcode, "a -API", 259, 0, "a"},
      {"VNimboKV", exeRcode, "a -API", 259, -259, "a"},
      {"VDovra", "", "a", 259, 259, "a"},           // without the option nothing is mapped
      {"VDovra", "", "a -API", 258, 258, "a"},      // only 259 is mapped
      {"VDovra", "", "a -API", -259, -259, "a"},
      {"VTarsi", "", "-API a", 259, -259, "-API a"},  // found at the start though not removed
      {"VTarsi", "", "a -APIX", 259, -259, "aX"},     // found as a prefix of a longer token
      {"VDovra", exeRcode, "a -API", 258, 0, "a"},
  };
  for (const ApiCase& c : cases) {
    inst.InstallModule(c.program);
    inst.WriteSettings(c.settings);
    fs::remove(inst.ReportFile());
    RunResult result = inst.Run(c.program, c.line, {{"SAMPLE_MODULE_RESULT", std::to_string(c.moduleResult)}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exit))
        << c.program << " [" << c.line << "] " << c.moduleResult << " " << c.settings;
    EXPECT_EQ(ModuleLine(inst), c.received) << c.program << " [" << c.line << "]";
  }
}

// Records on for Dovra and Kelvo, so that the JobId shows in their logs.
constexpr std::u16string_view kRecordsOn = u"runtime.dovra.active=1\r\nruntime.kelvo.active=1\r\n";

TEST_P(CommandLine, GivenJobIdNamesStartAndEndRecords) {
  Installation inst(GetParam());
  inst.WriteSetup(kRecordsOn);
  inst.InstallModule("VDovra");
  const std::string longId = std::string(64, 'a') + std::string(54, 'Z') + "0123456789";  // 128
  ASSERT_EQ(longId.size(), 128u);
  struct Case {
    std::string jobId;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"A17", "-LidA17 x"}, {longId, "-Lid" + longId}, {"0", "x -Lid0"}, {"Q5", "-Lid\"Q5\" y"}};
  for (const auto& [jobId, line] : cases) {
    fs::remove(inst.OutputDir() / "dovra.log");
    fs::create_directories(inst.OutputDir());
    // A start record an earlier (killed) run of the JobId parked: the run's own to delete.
    testing_support::WriteBytes(inst.OutputDir() / jobId,
                                testing_support::Utf16LeWithBom(platform::Utf8ToUtf16(
                                    "2026/01/01,00:00:00.000," + jobId + ",Information:DV-00-01-0101,,,,,,x\r\n")));
    RunResult result = inst.Run("VDovra", line);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << jobId;
    EXPECT_EQ(ModuleLine(inst), line);
    std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
    ASSERT_EQ(records.size(), 2u) << jobId;
    EXPECT_EQ(records[0].jobId, jobId);
    EXPECT_EQ(records[0].code, "Information:DV-00-01-0101");
    EXPECT_EQ(records[0].commandLine, line);
    EXPECT_EQ(records[1].jobId, jobId);
    EXPECT_EQ(records[1].code, "Information:DV-00-01-0102");
    EXPECT_TRUE(records[0].wellFormed && records[1].wellFormed);
    EXPECT_FALSE(fs::exists(inst.OutputDir() / jobId)) << "per-job file left";
  }
}

// The per-job file (here one an earlier, killed run of the JobId parked its
// start record in) goes at the end of every run that has an installation,
// whether records are on, off, switched off with "-Lrf" or parked, and also
// when the JobId was refused.
TEST_P(CommandLine, PerJobFileIsDeletedAfterEveryRun) {
  Installation inst(GetParam());
  inst.InstallModule("VDovra");
  struct Case {
    std::u16string setup;
    std::string line;
    std::string jobId;
  };
  const std::vector<Case> cases = {
      {std::u16string(kRecordsOn), "-LidJ9 x", "J9"},
      {std::u16string(kRecordsOn), "-LidJ9 -Lrf x", "J9"},
      {u"", "-LidJ9 x", "J9"},
      {u"runtime.dovra.active=0\r\n", "-LidJ9 x", "J9"},
      {std::u16string(kRecordsOn) + u"runtime.output.errcodeonly=1\r\n", "-LidJ9 x", "J9"},
      {std::u16string(kRecordsOn), "-Lid_bad -Lrf x", "vlJobIdError"},
  };
  for (const Case& c : cases) {
    inst.WriteSetup(c.setup);
    fs::create_directories(inst.OutputDir());
    testing_support::WriteBytes(inst.OutputDir() / c.jobId,
                                testing_support::Utf16LeWithBom(platform::Utf8ToUtf16(
                                    "2026/01/01,00:00:00.000," + c.jobId + ",Information:DV-00-01-0101,,,,,,x\r\n")));
    inst.Run("VDovra", c.line);
    EXPECT_FALSE(fs::exists(inst.OutputDir() / c.jobId)) << c.line << " " << platform::Utf16ToUtf8(c.setup);
  }
}

TEST_P(CommandLine, InvalidJobIdIsLoggedAndStopsTheRun) {
  Installation inst(GetParam());
  inst.WriteSetup(kRecordsOn);
  inst.InstallModule("VDovra");
  inst.InstallModule("VNimboKV");
  struct Case {
    std::string program;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"VDovra", "-Lid_x y"},
      {"VDovra", "-Lid" + std::string(129, '7')},
      {"VDovra", "-Lidé"},
      {"VDovra", "-LidA-1"},
      {"VDovra", "-Lid\"a b\" y"},  // a quoted value may hold a blank
      {"VDovra", "-Lid１"},         // a full-width digit is no ASCII digit
      {"VNimboKV", "x -LidA.B"},
  };
  for (const Case& c : cases) {
    fs::remove(inst.ReportFile());
    fs::path log = inst.OutputDir() / (c.program == "VDovra" ? "dovra.log" : "kelvo.log");
    fs::remove(log);
    std::string code = c.program == "VDovra" ? "DV" : "KV";
    fs::create_directories(inst.OutputDir());
    testing_support::WriteBytes(inst.OutputDir() / "vlJobIdError", "");  // left empty by an earlier run
    RunResult result = inst.Run(c.program, c.line);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -2911)) << c.line;
    EXPECT_TRUE(inst.ModuleReport().empty()) << "module ran for " << c.line;
    std::vector<LogRecord> records = ReadLogRecords(log);
    ASSERT_EQ(records.size(), 2u) << c.line;
    EXPECT_EQ(records[0].jobId, "vlJobIdError");
    EXPECT_EQ(records[0].code, "Information:" + code + "-00-01-0101");
    EXPECT_EQ(records[1].jobId, "vlJobIdError");
    EXPECT_EQ(records[1].code, "Error:" + code + "-00-09-2911") << c.line;
    EXPECT_FALSE(fs::exists(inst.OutputDir() / "vlJobIdError")) << "per-job file left";
  }
}

TEST_P(CommandLine, WithoutAGluedValueAFiveDigitJobIdIsGenerated) {
  Installation inst(GetParam());
  inst.WriteSetup(kRecordsOn);
  inst.InstallModule("VDovra");
  // "-Lid 123": the value must be glued to the option, so 123 is an ordinary word.
  for (const std::string& line : {std::string("x y"), std::string("-Lid 123"), std::string(""),
                                  std::string("\"-Lid7\" z")}) {
    fs::remove(inst.OutputDir() / "dovra.log");
    RunResult result = inst.Run("VDovra", line, {{"SAMPLE_MODULE_RESULT", "-4"}});
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -4)) << line;
    EXPECT_EQ(ModuleLine(inst), line);
    std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
    ASSERT_EQ(records.size(), 2u) << line;
    EXPECT_TRUE(std::regex_match(records[0].jobId, std::regex("[0-9]{5}"))) << records[0].jobId;
    EXPECT_EQ(records[1].jobId, records[0].jobId) << "one JobId per run";
    EXPECT_EQ(records[1].code, "Information:DV-00-00-0004");  // below 1000: class Information
    EXPECT_EQ(records[1].commandLine, line);
    EXPECT_FALSE(fs::exists(inst.OutputDir() / records[0].jobId)) << "per-job file left";
  }
}

// Natively the clock can be pinned (tests/e2e/observer.c), so that the
// generated JobId and the timestamp are known in advance.
class NativeCommandLine : public CommandLine {};

TEST_P(NativeCommandLine, GeneratedJobIdComesFromThePinnedClockAndTheEditedLine) {
  Installation inst(GetParam());
  inst.WriteSetup(kRecordsOn);
  inst.InstallModule("VDovra");
  struct Case {
    std::string line;
    std::string received;  // the line the JobId is made from
    std::string jobId;
  };
  // A line of five units or fewer takes the fixed stand-ins for the fifth
  // and the tenth unit from its end; a longer one its own.
  const std::vector<Case> cases = {
      {"ab -API cd", "ab cd", "07680"},
      {"abcdefghij -API klmnopq", "abcdefghij klmnopq", "07840"},
  };
  // The JobId comes from the UTC clock, whatever the zone; the records'
  // timestamps are local time.
  struct Zone {
    std::string tz;
    std::string timestamp;
  };
  const std::vector<Zone> zones = {{"UTC", "2023/11/14,22:13:20.123"},
                                   {"Asia/Tokyo", "2023/11/15,07:13:20.123"},
                                   {"America/New_York", "2023/11/14,17:13:20.123"}};
  for (const Zone& zone : zones) {
    for (const Case& c : cases) {
      SCOPED_TRACE(zone.tz + ": " + c.line);
      fs::remove(inst.OutputDir() / "dovra.log");
      RunResult result = inst.Run("VDovra", c.line, Observed({{"E2E_CLOCK", "1700000000.123"}, {"TZ", zone.tz}}));
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
      EXPECT_EQ(ModuleLine(inst), c.received);
      std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
      EXPECT_EQ(Summaries(records), (std::vector<std::string>{c.jobId + " Information:DV-00-01-0101 " + c.received,
                                                              c.jobId + " Information:DV-00-01-0102 " + c.received}));
      for (const LogRecord& record : records) EXPECT_EQ(record.timestamp, zone.timestamp);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CommandLine, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, NativeCommandLine, ::testing::Values(Backend::Native),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
