// The setup record: setup lines and their effect, finalisation defaults, the
// "-Lfn" override and the load of "logsetup_w.properties" end to end.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtimelog/runtimelog.h"
#include "tests/testing.h"

namespace runtimelog {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::Utf16LeWithBom;
using testing_support::WriteBytes;

// Checks the setup record from three sides: text parsed directly, a setup file loaded from a
// temporary installation, and the small helpers that decode bytes and numbers. The fixture points
// the install variable at its own folders; FromText and Loaded then both set the module word, fill
// the record and finalise it, so that their results can be compared. Describe turns a whole record
// into text for such comparisons, while Observe picks one field for the table tests. Narrow cuts
// each UTF-16 unit to one char, which suits the ASCII texts used here.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Every field but startTime, so that two records can be compared as text.
std::string Describe(const RuntimeLogSettings& s) {
  std::string out;
  // The brackets make empty values and leading blanks visible when two descriptions differ.
  auto text = [&out](const char* name, const std::u16string& value) { out += std::string(name) + "=[" + Narrow(value) + "]\n"; };
  auto number = [&out](const char* name, int64_t value) { out += std::string(name) + "=" + std::to_string(value) + "\n"; };
  text("outputDir", s.outputDir);
  text("errCodeOnly", s.errCodeOnly);
  text("rotateActiveText", s.rotateActiveText);
  text("rotateDir", s.rotateDir);
  text("dateRuleText", s.dateRuleText);
  text("dateTypeText", s.dateTypeText);
  text("sizeRuleText", s.sizeRuleText);
  text("sizeText", s.sizeText);
  text("keepCountText", s.keepCountText);
  text("nameDescription", s.nameDescription);
  text("namePositionText", s.namePositionText);
  // The blocks carry no name in the output; their order alone tells which module a line belongs
  // to.
  for (const ModuleLogBlock& block : s.modules) {
    text("active", block.active);
    text("outFile", block.outFile);
    text("errActive", block.errActive);
  }
  text("moduleWord", s.moduleWord);
  text("logPath", s.logPath);
  number("logSizeMiB", s.logSizeMiB);
  number("moduleActive", s.moduleActive);
  number("rotateActive", s.rotateActive);
  number("sizeRule", s.sizeRule);
  number("sizeThresholdMiB", s.sizeThresholdMiB);
  number("dateRule", s.dateRule);
  number("dateType", s.dateType);
  number("namePosition", s.namePosition);
  text("retryCountText", s.retryCountText);
  number("retryCount", s.retryCount);
  return out;
}

// putenv keeps the pointer it is given, so every value stays alive.
void SetInstallVariable(const std::string& value) {
  // A list never moves its elements, so the pointers given to putenv earlier stay valid as more
  // values are added. A vector could move short strings, and their characters with them, when it
  // grows.
  static std::list<std::string> kept;
  kept.push_back("VELLODA_V12=" + value);
  putenv(kept.back().data());
}

// A temporary installation "<inst>;<data>;<logs>" with the private and
// system folders, named by the variable for the length of a test.
class SetupRecord : public ::testing::Test {
 protected:
  // The variable holds three folders separated by semicolons. The setup file goes to "private"
  // under the second, the ini file that can name another setup file goes to "system", and logs go
  // to "log" under the third.
  void SetUp() override {
    fs::create_directories(root.path() / "inst");
    fs::create_directories(root.path() / "data" / "private");
    fs::create_directories(root.path() / "data" / "system");
    fs::create_directories(root.path() / "logs" / "log");
    SetInstallVariable(Narrow(root.CorePath("inst")) + ";" + Narrow(root.CorePath("data")) + ";" +
                       Narrow(root.CorePath("logs")));
  }
  // The next test must not inherit this installation.
  void TearDown() override { SetInstallVariable(""); }

  std::u16string DefaultFolder() const { return root.CorePath("logs") + u"\\log"; }
  fs::path SetupFile() const { return root.path() / "data" / "private" / "logsetup_w.properties"; }

  // Goes round the file: the text is parsed as if it had just been decoded. The module word has to
  // be set before finalisation, which uses it to choose the block behind logPath and moduleActive.
  static RuntimeLogSettings FromText(std::u16string_view text, std::u16string_view word = u"Kelvo") {
    RuntimeLogSettings s;
    s.moduleWord = word;
    ParseSetupText(text, s);
    FinaliseRuntimeLogSettings(s);
    return s;
  }
  // Finalises whatever the load returned, so a missing file still gives a complete record of
  // defaults. The result is 1 when a setup file was read and 0 when there was none.
  static RuntimeLogSettings Loaded(int* loadResult = nullptr) {
    RuntimeLogSettings s;
    s.moduleWord = u"Kelvo";
    int result = LoadRuntimeLogSetup(s);
    if (loadResult) *loadResult = result;
    FinaliseRuntimeLogSettings(s);
    return s;
  }

  TempDir root;
};

TEST_F(SetupRecord, WithoutSetupFileEveryDefaultApplies) {
  // Starts at a value the load is not expected to return, so that the 0 below must come from the
  // load.
  int result = -1;
  RuntimeLogSettings s = Loaded(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(s.outputDir, DefaultFolder());
  EXPECT_EQ(s.rotateDir, DefaultFolder());
  // The names stand in the order of the module blocks, since the loop uses one index for both.
  const char16_t* names[] = {u"dovra.log", u"gemlo.log", u"nimbo.log", u"kelvo.log", u"tarsi.log", u"ulmet.log"};
  for (int i = 0; i < kModuleBlockCount; ++i) EXPECT_EQ(s.modules[i].outFile, names[i]);
  EXPECT_EQ(s.logPath, DefaultFolder() + u"\\kelvo.log");
  EXPECT_EQ(s.moduleActive, 0);
  EXPECT_EQ(s.rotateActive, 0);
  EXPECT_EQ(s.sizeRule, 0);
  EXPECT_EQ(s.sizeThresholdMiB, 10);
  EXPECT_EQ(s.dateRule, 0);
  EXPECT_EQ(s.dateType, 1);
  EXPECT_EQ(s.namePosition, 1);
  EXPECT_EQ(s.retryCount, 200);
  EXPECT_EQ(s.logSizeMiB, 0);
  EXPECT_EQ(s.errCodeOnly, u"");
  // Only tested for being set: the time differs between runs, which is also why Describe leaves it
  // out.
  EXPECT_NE(s.startTime, 0);
}

// One observed value of the finalised record, by name.
std::string Observe(const RuntimeLogSettings& s, std::string_view what) {
  if (what == "moduleActive") return std::to_string(s.moduleActive);
  if (what == "rotateActive") return std::to_string(s.rotateActive);
  if (what == "sizeRule") return std::to_string(s.sizeRule);
  if (what == "sizeText") return Narrow(s.sizeText);
  if (what == "sizeThresholdMiB") return std::to_string(s.sizeThresholdMiB);
  if (what == "dateRule") return std::to_string(s.dateRule);
  if (what == "dateType") return std::to_string(s.dateType);
  if (what == "namePosition") return std::to_string(s.namePosition);
  if (what == "retryCount") return std::to_string(s.retryCount);
  if (what == "retryCountText") return Narrow(s.retryCountText);
  if (what == "outputDir") return Narrow(s.outputDir);
  if (what == "rotateDir") return Narrow(s.rotateDir);
  if (what == "logPathName") return Narrow(PathFileName(s.logPath));
  if (what == "nameDescription") return Narrow(s.nameDescription);
  if (what == "keepCountText") return Narrow(s.keepCountText);
  if (what == "errCodeOnly") return Narrow(s.errCodeOnly);
  if (what == "kelvoErrActive") return Narrow(s.modules[kKelvo].errActive);
  // Without this failure, a misspelt field name would pass in every row that expects an empty
  // text.
  ADD_FAILURE() << "unknown field " << what;
  return {};
}

TEST_F(SetupRecord, SetupLinesAndTheirEffect) {
  struct Case {
    std::u16string text;
    std::string field;
    std::string expected;  // "<default>" stands for the default folder
  };
  // Values pass two gates. The parser drops a value that is too long and keeps the earlier one:
  // "150" leaves the size at "12", and "100000" leaves the retry text empty. Finalisation then
  // checks the range: "10001" fits the field but gives 200, while "10000" is accepted. The size
  // threshold is 10 while the size rule is off, whatever the size line says, and 0 when the rule
  // is on without a size. Blanks after the equals sign stay in the value, so " 1" does not switch
  // rotation on.
  const Case cases[] = {
      {u"runtime.kelvo.active=1", "moduleActive", "0"},  // no line break: no effect
      {u"runtime.kelvo.active=1\n", "moduleActive", "1"},
      {u"runtime.kelvo.active=1\r\n", "moduleActive", "1"},
      {u"runtime.kelvo.active=1\r", "moduleActive", "1"},
      {u"runtime.kelvo.active=1\nruntime.kelvo.active=0\n", "moduleActive", "0"},  // last wins
      {u"runtime.kelvo.active=11\n", "moduleActive", "0"},
      {u"runtime.kelvo.active=1\nruntime.kelvo.active=11\n", "moduleActive", "1"},  // too long keeps
      {u"RUNTIME.KELVO.ACTIVE=1\n", "moduleActive", "0"},
      {u"runtime.kelvo.active\n", "moduleActive", "0"},
      {u"runtime.dovra.active=1\n", "moduleActive", "0"},  // another module's switch
      {u"runtime.rotate.rule.size=12\nruntime.rotate.rule.size=150\n", "sizeText", "12"},
      {u"runtime.rotate.rule.sizeflg=1\nruntime.rotate.rule.size=99\n", "sizeThresholdMiB", "99"},
      {u"runtime.rotate.rule.sizeflg=1\n", "sizeThresholdMiB", "0"},
      {u"runtime.rotate.rule.size=99\n", "sizeThresholdMiB", "10"},
      {u"runtime.rotate.rule.sizeflg=2\nruntime.rotate.rule.size=99\n", "sizeRule", "0"},
      {u"runtime.output.retrycount=0\n", "retryCount", "200"},
      {u"runtime.output.retrycount=-5\n", "retryCount", "200"},
      {u"runtime.output.retrycount=abc\n", "retryCount", "200"},
      {u"runtime.output.retrycount=10001\n", "retryCount", "200"},
      {u"runtime.output.retrycount=10000\n", "retryCount", "10000"},
      {u"runtime.output.retrycount=1\n", "retryCount", "1"},
      {u"runtime.output.retrycount= +12x\n", "retryCount", "12"},
      {u"runtime.output.retrycount=100000\n", "retryCount", "200"},
      {u"runtime.output.retrycount=100000\n", "retryCountText", ""},
      {u"runtime.output.dir=\n", "outputDir", "<default>"},
      {u"runtime.output.dir = D:\\x\n", "outputDir", "<default>"},
      {u"runtime.output.dir= D:\\x\n", "outputDir", " D:\\x"},
      {u"runtime.output.dir=D:\\x\n", "rotateDir", "<default>"},
      {u"runtime.rotate.dir=R:\\old\n", "rotateDir", "R:\\old"},
      {u"runtime.rotate.rule.dateflg=1\nruntime.rotate.rule.datetype=3\n", "dateType", "1"},
      {u"runtime.rotate.rule.dateflg=1\nruntime.rotate.rule.datetype=0\n", "dateType", "0"},
      {u"runtime.rotate.rule.dateflg=1\nruntime.rotate.rule.datetype=2\n", "dateType", "2"},
      {u"runtime.rotate.rule.datetype=2\n", "dateType", "1"},  // date rule off
      {u"runtime.rotate.rule.datetype=2\n", "dateRule", "0"},
      {u"runtime.rotate.active=1\n", "rotateActive", "1"},
      {u"runtime.rotate.active= 1\n", "rotateActive", "0"},
      {u"runtime.rotate.name.position=0\n", "namePosition", "0"},
      {u"runtime.rotate.name.position=2\n", "namePosition", "1"},
      {u"runtime.rotate.name.description=YYYYMMDDhhm\n", "nameDescription", "YYYYMMDDhhm"},
      {u"runtime.rotate.name.description=YYYYMMDDhhmm\n", "nameDescription", ""},
      {u"runtime.rotate.times=12\nruntime.rotate.times=123\n", "keepCountText", "12"},
      {u"runtime.output.errcodeonly=1\n", "errCodeOnly", "1"},
      {u"runtime.kelvo.erractive=1\n", "kelvoErrActive", "1"},
      {u"runtime.kelvo.outfile=a=b.log\n", "logPathName", "a=b.log"},
      {u"# any comment\n", "logPathName", "kelvo.log"},
      {u"=1\n", "moduleActive", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // The default folder lies in the temporary installation and is known only at run time, so the
    // table uses a placeholder for it.
    std::string expected = c.expected == "<default>" ? Narrow(DefaultFolder()) : c.expected;
    EXPECT_EQ(Observe(FromText(c.text), c.field), expected);
  }
}

TEST_F(SetupRecord, RunningModuleSelectsItsBlock) {
  const std::u16string text =
      u"runtime.output.dir=D:\\out\nruntime.dovra.active=1\nruntime.nimbo.outfile=n.txt\n"
      u"runtime.ulmet.active=1\nruntime.ulmet.outfile=sub\\u.log\n";
  struct Case {
    std::u16string word, logPath;
    int32_t active;
  };
  // The last row also expects moduleActive 0, although the text switches the block of "Dovra" on.
  const Case cases[] = {
      {u"Dovra", u"D:\\out\\dovra.log", 1}, {u"Gemlo", u"D:\\out\\gemlo.log", 0},
      {u"Nimbo", u"D:\\out\\n.txt", 0},     {u"Kelvo", u"D:\\out\\kelvo.log", 0},
      {u"Tarsi", u"D:\\out\\tarsi.log", 0}, {u"Ulmet", u"D:\\out\\sub\\u.log", 1},
      {u"dovra", u"", 0},  // words are matched exactly: no block, no log path
  };
  for (const Case& c : cases) {
    RuntimeLogSettings s = FromText(text, c.word);
    EXPECT_EQ(s.logPath, c.logPath) << Narrow(c.word);
    EXPECT_EQ(s.moduleActive, c.active) << Narrow(c.word);
  }
}

// No record uses a size taken at finalisation: the rotation measures the log
// under its lock, when its size rule asks for it.
TEST_F(SetupRecord, LogSizeIsMeasuredByTheRotation) {
  // This is the path FromText arrives at by default: the log folder of the installation and the
  // Kelvo block's default name.
  fs::path log = root.path() / "logs" / "log" / "kelvo.log";
  WriteBytes(log, "");
  // One byte over 3 MiB, with a threshold of 4. Rounding up to whole MiB would make it 4 and the
  // rotation due too early.
  fs::resize_file(log, 3 * 1048576 + 1);
  RuntimeLogSettings s =
      FromText(u"runtime.rotate.active=1\nruntime.rotate.rule.sizeflg=1\nruntime.rotate.rule.size=4\n");
  EXPECT_EQ(s.logSizeMiB, 0);
  EXPECT_FALSE(IsRotationDue(s));
  // Exactly 4 MiB is enough. The record is the same as before, so the change of answer shows that
  // the size is read from the file at each call.
  fs::resize_file(log, 4 * 1048576);
  EXPECT_TRUE(IsRotationDue(s));
}

TEST_F(SetupRecord, LongConfiguredPathsAreKeptWhole) {
  // The folder has 603 characters and the name 404, which with the joining backslash makes a path
  // of 1008. A fixed buffer of the usual Windows path length, 260, would cut it.
  const std::u16string folder = u"D:\\" + std::u16string(600, u'f');
  const std::u16string name = std::u16string(400, u'n') + u".log";
  RuntimeLogSettings s = FromText(u"runtime.output.dir=" + folder + u"\nruntime.kelvo.outfile=" + name + u"\n");
  EXPECT_EQ(s.logPath, folder + u"\\" + name);
}

TEST_F(SetupRecord, LongLogBaseFolderIsKeptWhole) {
  const std::string base = "E:\\" + std::string(300, 'b');
  // Takes the place of the value from SetUp; TearDown clears it as usual. None of these folders
  // has to exist, because finalisation only builds the paths.
  SetInstallVariable("C:\\P;D:\\Data;" + base);
  RuntimeLogSettings s = FromText(u"");
  EXPECT_EQ(Narrow(s.outputDir), base + "\\log");
  EXPECT_EQ(Narrow(s.logPath), base + "\\log\\kelvo.log");
}

TEST_F(SetupRecord, LogNameOverride) {
  struct Case {
    std::u16string value, outputDir, logPath;
  };
  // An empty value changes nothing, and a bare name keeps the configured folder. Otherwise the
  // value is split after its last slash or backslash, and the first part becomes the output
  // folder. Joining adds a backslash unless the folder already ends in one; a forward slash does
  // not count, hence "E:/logs/\run.log".
  const Case cases[] = {
      {u"", u"D:\\out", u"D:\\out\\kelvo.log"},
      {u"run.log", u"D:\\out", u"D:\\out\\run.log"},
      {u"E:\\logs\\run.log", u"E:\\logs\\", u"E:\\logs\\run.log"},
      {u"E:/logs/run.log", u"E:/logs/", u"E:/logs/\\run.log"},
      {u"E:\\logs\\", u"E:\\logs\\", u"E:\\logs\\"},
      {u"sub\\run.log", u"sub\\", u"sub\\run.log"},
      {u"/run.log", u"/", u"/\\run.log"},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh record, since the override changes outputDir and logPath in place.
    RuntimeLogSettings s = FromText(u"runtime.output.dir=D:\\out\nruntime.kelvo.active=1\n");
    ApplyLogNameOverride(s, c.value);
    EXPECT_EQ(s.outputDir, c.outputDir) << Narrow(c.value);
    EXPECT_EQ(s.logPath, c.logPath) << Narrow(c.value);
    EXPECT_EQ(s.moduleActive, 1);
    // The rotation folder was settled by finalisation and does not follow the override.
    EXPECT_EQ(s.rotateDir, DefaultFolder());
  }
}

// Each value here differs from its default, so a record that ignored the text cannot be mistaken
// for one that used it.
const std::u16string kSampleSetup =
    u"runtime.output.dir=D:\\out\nruntime.kelvo.active=1\nruntime.rotate.active=1\n"
    u"runtime.rotate.rule.sizeflg=1\nruntime.rotate.rule.size=5\nruntime.output.retrycount=30\n";

TEST_F(SetupRecord, LoadsTheSetupFileOfThePrivateFolder) {
  WriteBytes(SetupFile(), Utf16LeWithBom(kSampleSetup));
  int result = 0;
  RuntimeLogSettings s = Loaded(&result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Describe(s), Describe(FromText(kSampleSetup)));
  // Fixed values besides the comparison: two records that both fell back to defaults would be
  // equal too.
  EXPECT_EQ(s.logPath, u"D:\\out\\kelvo.log");
  EXPECT_EQ(s.retryCount, 30);
}

TEST_F(SetupRecord, LogsetupSettingNamesTheFile) {
  fs::path other = root.path() / "elsewhere.properties";
  WriteBytes(other, Utf16LeWithBom(kSampleSetup));
  WriteBytes(root.path() / "data" / "system" / "VellodaV12.ini",
             "[Common]\r\nLogsetup=" + Narrow(root.CorePath("elsewhere.properties")) + "\r\n");
  EXPECT_EQ(LocateLogSetupFile(), root.CorePath("elsewhere.properties"));
  // The private folder has no setup file in this test, so the active switch can only come from the
  // file named in the ini.
  EXPECT_EQ(Loaded().moduleActive, 1);
}

TEST_F(SetupRecord, DefaultLocationIsThePrivateFolder) {
  // No file exists there yet; the location is given all the same.
  EXPECT_EQ(LocateLogSetupFile(), root.CorePath("data") + u"\\private\\logsetup_w.properties");
}

TEST_F(SetupRecord, LineEndsCrLfAndLfGiveTheSameRecord) {
  WriteBytes(SetupFile(), Utf16LeWithBom(kSampleSetup));
  std::string lf = Describe(Loaded());
  WriteBytes(SetupFile(), Utf16LeWithBom(ReplaceAll(kSampleSetup, u"\n", u"\r\n")));
  EXPECT_EQ(Describe(Loaded()), lf);
  // The last byte is half a UTF-16 unit and is dropped, so it adds no character to the text.
  WriteBytes(SetupFile(), Utf16LeWithBom(kSampleSetup) + "A");  // odd last byte
  EXPECT_EQ(Describe(Loaded()), lf);
}

TEST_F(SetupRecord, FilesThatAreNotUtf16MatchNoKey) {
  std::string defaults = Describe(Loaded());
  // Two ASCII bytes are read as one unit: after the skipped "ru", the bytes of "nt" become U+746E.
  // No key can match, yet the load returns 1, because the file was found and read.
  WriteBytes(SetupFile(), Narrow(kSampleSetup));  // UTF-8 bytes
  int result = 0;
  RuntimeLogSettings s = Loaded(&result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Describe(s), defaults);
}

TEST_F(SetupRecord, FileWithoutByteOrderMarkLosesItsFirstCharacter) {
  // Removes the mark that Utf16LeWithBom wrote. The reader skips two bytes in any case, so the
  // first key becomes "untime.kelvo.active" and is unknown, while the second line is read
  // normally.
  std::string bytes = Utf16LeWithBom(u"runtime.kelvo.active=1\nruntime.output.retrycount=30\n").substr(2);
  WriteBytes(SetupFile(), bytes);
  RuntimeLogSettings s = Loaded();
  EXPECT_EQ(s.moduleActive, 0);
  EXPECT_EQ(s.retryCount, 30);
}

// While the setup file is held, every load reads what the first load read,
// also its absence; after the release the file is read again.
TEST_F(SetupRecord, HeldSetupFileIsReadOnce) {
  const std::u16string changed = u"runtime.kelvo.active=0\nruntime.output.retrycount=77\n";
  // The empty optional stands for a missing file: its absence must be held just as its contents
  // are.
  const std::vector<std::optional<std::u16string>> firstContents = {kSampleSetup, std::nullopt};
  for (const std::optional<std::u16string>& first : firstContents) {
    // The first round leaves its changed file behind, which would spoil the round that starts
    // without one.
    fs::remove(SetupFile());
    if (first) WriteBytes(SetupFile(), Utf16LeWithBom(*first));
    HoldSetupFile();
    int firstResult = -1;
    std::string held = Describe(Loaded(&firstResult));
    // Written while the file is held. In the second round this creates the file, and the next load
    // must still return 0 and the defaults.
    WriteBytes(SetupFile(), Utf16LeWithBom(changed));
    int secondResult = -1;
    EXPECT_EQ(Describe(Loaded(&secondResult)), held);
    EXPECT_EQ(secondResult, firstResult);
    EXPECT_EQ(firstResult, first ? 1 : 0);
    ReleaseSetupFile();
    RuntimeLogSettings fresh = Loaded();
    // 77 occurs only in the changed text, so it proves a new read in both rounds. moduleActive
    // alone would not, as 0 is also its default.
    EXPECT_EQ(fresh.retryCount, 77);
    EXPECT_EQ(fresh.moduleActive, 0);
  }
}

TEST(SetupTextFromBytes, ReadsAsTheChunkedReaderDoes) {
  using namespace std::string_literals;
  auto bytesOf = [](std::u16string_view text) { return Utf16LeWithBom(text); };
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  // Both texts are longer than one chunk of 254 units. The 600 characters must come out as one
  // line, with nothing added where chunks meet. In withZero the second chunk holds the last 6
  // letters "a", the zero and "bbb" with its line feed; all from the zero on is lost, so "next"
  // joins the line before.
  std::u16string longLine(600, u'x');
  std::u16string withZero = std::u16string(260, u'a') + u'\0' + u"bbb\nnext\n";
  // The s suffix keeps zero bytes in the literals, which would otherwise end there. "A" is a
  // separate literal after "\xFE" because it would be read as a further hex digit.
  const Case cases[] = {
      {""s, u""},
      {"\xFF"s, u""},
      {"\xFF\xFE"s, u""},
      {"\xFF\xFE" "A"s, u""},
      {"ABC\0D\0"s, u"CD"},  // bytes 0 and 1 are not examined
      {bytesOf(longLine + u"\n"), longLine + u"\n"},
      {bytesOf(u"ab\r\ncd"), u"ab\r\ncd"},
      // A zero unit drops the rest of its chunk (up to the line feed or 254 units).
      {bytesOf(u"ab" + std::u16string(1, u'\0') + u"cd\nef\n"), u"abef\n"},
      {bytesOf(withZero), std::u16string(260, u'a') + u"next\n"},
  };
  // A failure prints the byte count, since the bytes themselves may not be readable.
  for (const Case& c : cases) EXPECT_EQ(SetupTextFromBytes(c.bytes), c.text) << c.bytes.size();
}

TEST(TextToInt, ReadsLeadingBlanksSignAndDigits) {
  struct Case {
    std::u16string text;
    int32_t value;
  };
  // Reading stops at the first character that does not fit: "12 3" gives 12, and "- 5" gives 0
  // because a blank follows the sign. Numbers out of range stop at the nearest limit instead of
  // wrapping. The lower limit is written as a subtraction because 2147483648, before the minus is
  // applied, does not fit into 32 signed bits.
  const Case cases[] = {
      {u"", 0},         {u"abc", 0},    {u"42", 42},     {u"  42", 42},      {u"\t-7", -7},
      {u"+8x", 8},      {u"12 3", 12},  {u"- 5", 0},     {u"007", 7},        {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1}, {u"99999999999", 2147483647}, {u"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << Narrow(c.text);
}

}  // namespace
}  // namespace runtimelog
