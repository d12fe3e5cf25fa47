// The INI reader against the answers GetPrivateProfileStringW and
// GetPrivateProfileIntW give for the same files (taken from the Windows calls
// as wine implements them). The file-level tests go through platform.h, so in
// the Windows build they ask the Windows calls themselves: one table, both.
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/testing.h"

namespace platform::ini {
namespace {

using testing_support::TempDir;

// Lines of a settings file with the awkward cases; line ends are added per case.
const char16_t* const kSampleLines[] = {
    u"; comment line",
    u"  [ Common ]  ",
    u"  Logsetup  =  C:\\path\\x.properties  ",
    u"ErrorLevel=1",
    u"errorlevel=2",
    u"Dq=\"quoted value\"",
    u"Sq='single'",
    u"Mixed=\"abc'",
    u"OnlyOpen=\"abc",
    u"OnlyClose=abc\"",
    u"QuoteSpaces=  \" in side \"  ",
    u"Lone=\"",
    u"Two=\"\"",
    u"InnerQ=a\"b\"c",
    u"Inline=value ;comment",
    u"Hash=# not comment",
    u";Commented=9",
    u"  ;IndentComment=9",
    u"NoEquals",
    u"NoEquals=5",
    u"Empty=",
    u"Blank=   ",
    u"Tab=\tx\t",
    u"Controls=\v\fz\f",
    u"Eq=a=b",
    u" = emptykey",
    u"a b = 1 2 ",
    u"Ideo=\u3000x\u3000",
    u"",
    u"[common]",
    u"Dup=second-section",
    u"ErrorLevel=3",
    u"[Sec With Space]",
    u"k=v",
    u"[Unclosed",
    u"uk=uv",
    u"[]",
    u"ek=ev",
    u"[Tail] trailing",
    u"tk=tv",
    u"[a]b]",
    u"ab=1",
};

// Puts the same line end after each line, the last one included, so one table of lines serves for
// CR LF, LF and CR files.
std::u16string SampleText(std::u16string_view lineEnd) {
  std::u16string text;
  for (const char16_t* line : kSampleLines) text.append(line).append(lineEnd);
  return text;
}

// One question to the sample file and its answer. FindValueTest and ProfileSampleFileTest share
// these rows, so a new row must hold for the reader and for the platform call alike.
struct Lookup {
  std::u16string section;
  std::u16string key;
  std::optional<std::u16string> value;  // nullopt: absent, the default comes back
};

// The answers depend on the order of kSampleLines: ErrorLevel is 1 there before it is 2, and 3 in
// a later section. Moving a line can change an answer here. An empty text means the key is present
// without a value, which differs from nullopt.
const Lookup kLookups[] = {
    {u"Common", u"Logsetup", u"C:\\path\\x.properties"},
    {u"COMMON", u"LOGSETUP", u"C:\\path\\x.properties"},
    {u" common ", u" Logsetup ", u"C:\\path\\x.properties"},
    {u"Common", u"ErrorLevel", u"1"},  // first key and first section win
    {u"Common", u"Dq", u"quoted value"},
    {u"Common", u"Sq", u"single"},
    {u"Common", u"Mixed", u"\"abc'"},
    {u"Common", u"OnlyOpen", u"\"abc"},
    {u"Common", u"OnlyClose", u"abc\""},
    {u"Common", u"QuoteSpaces", u" in side "},
    {u"Common", u"Lone", u"\""},
    {u"Common", u"Two", u""},
    {u"Common", u"InnerQ", u"a\"b\"c"},
    {u"Common", u"Inline", u"value ;comment"},
    {u"Common", u"Hash", u"# not comment"},
    {u"Common", u";Commented", u"9"},
    {u"Common", u"Commented", std::nullopt},
    {u"Common", u"IndentComment", std::nullopt},
    {u"Common", u"NoEquals", std::nullopt},  // the line without "=" hides the later one
    {u"Common", u"Empty", u""},
    {u"Common", u"Blank", u""},
    {u"Common", u"Tab", u"x"},
    {u"Common", u"Controls", u"z"},
    {u"Common", u"Eq", u"a=b"},
    {u"Common", u"", u"emptykey"},
    {u"Common", u"A B", u"1 2"},
    {u"Common", u"Ideo", u"\u3000x\u3000"},  // only ASCII blanks are trimmed
    {u"Common", u"Dup", std::nullopt},       // in the second section of the name
    {u"Common", u"Missing", std::nullopt},
    {u"Sec With Space", u"k", u"v"},
    {u"Sec With Space", u"uk", u"uv"},  // "[Unclosed" is a key line
    {u"Unclosed", u"uk", std::nullopt},
    {u"", u"ek", std::nullopt},  // the lines before the first header own the empty name
    {u"Tail", u"tk", u"tv"},
    {u"Tail] trailing", u"tk", std::nullopt},
    {u"a]b", u"ab", u"1"},  // the name ends at the last "]"
    {u"a", u"ab", std::nullopt},
    {u"Missing", u"x", std::nullopt},
};

// Writes the byte-order mark, then two bytes per unit: "a" becomes 61 00 in little-endian and 00
// 61 in big-endian order. Surrogates are written as the separate units they are.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

// A named way to turn text into file bytes. The name becomes part of a test name, where googletest
// allows only letters, digits and underscores.
struct Encoding {
  const char* name;
  std::string (*encode)(std::u16string_view);
};

// The lambdas capture nothing, so they convert to the plain function pointer. The order matters:
// ProfileSampleFileTest picks entries 1 to 3 by index and leaves out entry 0, which has no
// byte-order mark.
const Encoding kEncodings[] = {
    {"Utf8CrLf", [](std::u16string_view t) { return Utf16ToUtf8(t); }},
    {"Utf8BomCrLf", [](std::u16string_view t) { return "\xEF\xBB\xBF" + Utf16ToUtf8(t); }},
    {"Utf16LeCrLf", [](std::u16string_view t) { return Utf16Bytes(t, false); }},
    {"Utf16BeCrLf", [](std::u16string_view t) { return Utf16Bytes(t, true); }},
};

struct LineEnd {
  const char* name;
  std::u16string_view text;
};
const LineEnd kLineEnds[] = {{"CrLf", u"\r\n"}, {"Lf", u"\n"}, {"Cr", u"\r"}};

// Runs once for each pair of encoding and line end, 4 times 3 or 12 runs, and each run asks the
// whole lookup table.
class FindValueTest : public ::testing::TestWithParam<std::tuple<Encoding, LineEnd>> {};

TEST_P(FindValueTest, AnswersEveryLookupOfTheSampleFile) {
  const auto& [encoding, lineEnd] = GetParam();
  // Encoding and decoding again puts DecodeText under test together with FindValue, without a file
  // on disk.
  const std::u16string text = DecodeText(encoding.encode(SampleText(lineEnd.text)));
  for (const Lookup& lookup : kLookups) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row, labelled
    // with its section and key.
    EXPECT_EQ(FindValue(text, lookup.section, lookup.key), lookup.value)
        << Utf16ToUtf8(lookup.section) << "/" << Utf16ToUtf8(lookup.key);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FindValueTest,
                         ::testing::Combine(::testing::ValuesIn(kEncodings), ::testing::ValuesIn(kLineEnds)),
                         [](const auto& info) {
                           // Joins the two names, so the first encoding with LF line ends is
                           // called Utf8CrLfLf. The last part is the line end in use.
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

TEST(DecodeText, ReadsEachEncodingAndKeepsInvalidBytes) {
  EXPECT_EQ(DecodeText(""), u"");
  // A file with nothing but its mark reads as empty text, like an empty file.
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF"), u"");
  EXPECT_EQ(DecodeText("\xFF\xFE"), u"");
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xBFa" would
  // be read as one escape.
  EXPECT_EQ(DecodeText("\xEF\xBB\xBF" "a\xC3\xA9"), u"a\u00E9");
  EXPECT_EQ(DecodeText("a\xC3\xA9"), u"a\u00E9");
  // The invalid byte FF becomes the lone surrogate U+DCFF, so it is neither lost nor an error.
  EXPECT_EQ(DecodeText("x\xFF"), u"x\xDCFF");
  // The length is given because the bytes contain a zero, where a plain literal would end. The six
  // bytes are the mark, 61 00 and E5 65.
  EXPECT_EQ(DecodeText(std::string("\xFF\xFE" "a\0\xE5\x65", 6)), u"a\u65E5");
  EXPECT_EQ(DecodeText(std::string("\xFE\xFF\0a\x65\xE5", 6)), u"a\u65E5");
  // Five bytes: the mark, 61 00 for "a", and half a unit, which yields no character.
  EXPECT_EQ(DecodeText(std::string("\xFF\xFE" "a\0b", 5)), u"a");  // an odd last byte is dropped
}

TEST(FindValue, IgnoresLetterCaseOfAsciiOnly) {
  const std::u16string text = u"[\u00C4BC]\r\n\u00C4key=1\r\n";
  // Section and key differ from the text only in the case of ASCII letters, so they match.
  EXPECT_EQ(FindValue(text, u"\u00C4bc", u"\u00C4KEY"), u"1");
  // U+00E4 is the lower case of U+00C4, yet the section is not found, because letters beyond ASCII
  // must match exactly.
  EXPECT_EQ(FindValue(text, u"\u00E4BC", u"\u00C4key"), std::nullopt);
}

// One call and its expected text. A file of nullopt stands for a file that does not exist.
struct StringCase {
  std::optional<std::string> file;
  const char16_t* key;
  const char16_t* defaultValue;
  size_t capacity;
  std::u16string expected;
};

// Each case is asked twice, once of ProfileString over decoded text and once of
// GetPrivateProfileString over a file, and both must give the same answer.
TEST(ProfileString, CutsToCapacityAndTreatsTheDefaultLikeAValue) {
  const std::string file = "[Common]\r\nDq=\"quoted value\"\r\nPath=C:\\path\\x.properties\r\nSq='single'\r\n";
  // The capacity includes the terminating null, so 3 leaves the two characters "C:". Quotes go
  // before the cut: Dq at capacity 2 gives "q", not a quote.
  const StringCase cases[] = {
      {file, u"Path", u"default", 100, u"C:\\path\\x.properties"},
      {file, u"Path", u"default", 0, u""},
      {file, u"Path", u"default", 1, u""},
      {file, u"Path", u"default", 3, u"C:"},
      {file, u"Dq", u"default", 2, u"q"},
      {file, u"Dq", u"default", 10, u"quoted va"},
      {file, u"Dq", u"default", 14, u"quoted value"},
      {file, u"Sq", u"default", 5, u"sing"},
      {file, u"Missing", u"default", 100, u"default"},
      {file, u"Missing", u"default", 5, u"defa"},
      {file, u"Missing", u"def  ", 100, u"def"},    // trailing blanks of the default go
      {file, u"Missing", u"  def", 100, u"  def"},  // leading ones stay
      {file, u"Missing", u"\"def\"", 100, u"def"},
      {file, u"Missing", u"", 100, u""},
      {std::nullopt, u"Path", u"def  ", 100, u"def"},
      {std::nullopt, u"Path", u"", 100, u""},
  };
  TempDir dir;
  // Only present.ini is written. The cases without a file ask for absent.ini, which does not exist
  // in the folder.
  testing_support::WriteBytes(dir.path() / "present.ini", file);
  for (const StringCase& c : cases) {
    const auto text = c.file ? std::optional<std::u16string>(DecodeText(*c.file)) : std::nullopt;
    EXPECT_EQ(ProfileString(text, u"Common", c.key, c.defaultValue, c.capacity), c.expected)
        << Utf16ToUtf8(c.key) << " capacity " << c.capacity;
    const std::u16string path = dir.CorePath(c.file ? "present.ini" : "absent.ini");
    EXPECT_EQ(GetPrivateProfileString(u"Common", c.key, c.defaultValue, c.capacity, path), c.expected)
        << "file: " << Utf16ToUtf8(c.key) << " capacity " << c.capacity;
  }
}

TEST(ParseProfileInt, ConvertsAsWindowsDoes) {
  struct Case {
    const char16_t* text;
    int32_t value;
  };
  // Overlong numbers keep their low 32 bits: 0xffffffff1 leaves 0xFFFFFFF1, which is -15. In
  // "00x10" the second character is no base marker, so decimal digits are read up to the "x" and
  // give 0.
  const Case cases[] = {
      {u"12", 12}, {u"  -34", -34}, {u"\t7", 7}, {u"+56", 56}, {u"017", 17}, {u"12abc", 12}, {u"1 2", 1},
      {u"1.5", 1}, {u"1e3", 1}, {u"abc", 0}, {u"", 0}, {u"+", 0}, {u"-", 0}, {u"- 5", 0}, {u"--5", 0},
      {u"+-1", 0}, {u"-0", 0}, {u"0x1F", 31}, {u"+0x10", 16}, {u"-0x10", -16}, {u"0X1f", 0}, {u"0x", 0},
      {u"0xg", 0}, {u"0x-1", 0}, {u"00x10", 0}, {u"0b101", 5}, {u"0B1", 0}, {u"0b2", 0}, {u"0o17", 15},
      {u"0O7", 0}, {u"0o8", 0}, {u"2147483647", INT32_MAX}, {u"-2147483648", INT32_MIN},
      {u"2147483648", INT32_MIN}, {u"-2147483649", INT32_MAX}, {u"4294967295", -1}, {u"4294967296", 0},
      {u"99999999999999999999", 1661992959}, {u"0x7FFFFFFF", INT32_MAX}, {u"0x80000000", INT32_MIN},
      {u"0xFFFFFFFF", -1}, {u"0x100000000", 0}, {u"0xffffffff1", -15}, {u"-0x80000001", INT32_MAX},
      {u"\uFF11\uFF12", 0},  // only ASCII digits count
  };
  std::u16string file = u"[Ints]\r\n";
  // Tests the parser directly and builds the settings file on the way: case i is stored under the
  // key "k" followed by i, which the second loop uses to find it again.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ParseProfileInt(cases[i].text), cases[i].value) << Utf16ToUtf8(cases[i].text);
    file += u"k" + Utf8ToUtf16(std::to_string(i)) + u"=" + cases[i].text + u"\r\n";
  }
  // The same conversions through the platform call (an empty value gives the default there).
  TempDir dir;
  // Written as UTF-16 with its mark, so the full-width digits of the last case arrive intact
  // whatever the ANSI code page is.
  testing_support::WriteBytes(dir.path() / "ints.ini", Utf16Bytes(file, false));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // No case converts to -7, so that result can only be the default. It is expected just for the
    // case with empty text.
    const int32_t expected = *cases[i].text ? cases[i].value : -7;
    EXPECT_EQ(GetPrivateProfileInt(u"Ints", u"k" + Utf8ToUtf16(std::to_string(i)), -7, dir.CorePath("ints.ini")),
              expected)
        << "file: " << Utf16ToUtf8(cases[i].text);
  }
}

// The cut to 29 characters comes before the conversion and counts signs and base prefixes too, so
// the keys with long values show where it falls.
TEST(ProfileInt, ReadsTheFirst29CharactersAndFallsBackToTheDefault) {
  const std::string file =
      "[Ints]\r\n"
      "plain=12\r\n"
      "quoted=\" -3\"\r\n"
      "wide=\"                        77\"\r\n"
      "long=1234567890123456789012345678901234567890\r\n"
      "zeros=0000000000000000000000000000000000042\r\n"
      "negative=-12345678901234567890123456789\r\n"
      "hex=0x0000000000000000000000000000001\r\n"
      "binary=0b11111111111111111111111111111111111\r\n"
      "empty=\r\n"
      "emptyQuotes=\"\"\r\n"
      "text=abc\r\n"
      "noEquals\r\n";
  struct Case {
    const char16_t* key;
    int32_t value;
  };
  // binary keeps "0b" and 27 ones, which is 134217727. negative keeps its sign and 28 digits, one
  // digit fewer than long keeps. In zeros and hex the digits other than 0 lie behind the cut, so
  // the result is 0 and not the default. quoted has a leading blank that only the quotes preserve,
  // and the parser skips it.
  const Case cases[] = {{u"plain", 12},       {u"quoted", -3},      {u"wide", 77},
                        {u"long", 1849262357}, {u"zeros", 0},        {u"negative", 1103563954},
                        {u"hex", 0},           {u"binary", 134217727}, {u"empty", -7},
                        {u"emptyQuotes", -7},  {u"text", 0},         {u"noEquals", -7},
                        {u"missing", -7}};
  TempDir dir;
  testing_support::WriteBytes(dir.path() / "ints.ini", file);
  for (const Case& c : cases) {
    // The reader and the platform call get the same bytes, one from memory and one from disk, and
    // must agree.
    EXPECT_EQ(ProfileInt(DecodeText(file), u"Ints", c.key, -7), c.value) << Utf16ToUtf8(c.key);
    EXPECT_EQ(GetPrivateProfileInt(u"Ints", c.key, -7, dir.CorePath("ints.ini")), c.value) << "file: " << Utf16ToUtf8(c.key);
  }
  // A missing section gives the default although another section has the key.
  EXPECT_EQ(ProfileInt(DecodeText(file), u"Other", u"plain", -7), -7);
  // Without a file the default comes back directly, here 2 to differ from the 12 stored under that
  // key.
  EXPECT_EQ(ProfileInt(std::nullopt, u"Ints", u"plain", 2), 2);
}

// ---- through the platform call, on the file system (both builds)

// Files with a byte-order mark read alike on every platform (without one,
// Windows reads the ANSI code page), so the whole sample table applies.
class ProfileSampleFileTest : public ::testing::TestWithParam<Encoding> {};

// Asks the same table as FindValueTest, but through the platform call and a file on disk. Line
// ends are CR LF throughout; only the encoding varies.
TEST_P(ProfileSampleFileTest, AnswersEveryLookupOfTheSampleFile) {
  TempDir dir;
  testing_support::WriteBytes(dir.path() / "sample.ini", GetParam().encode(SampleText(u"\r\n")));
  const std::u16string path = dir.CorePath("sample.ini");
  for (const Lookup& lookup : kLookups) {
    // The call cannot report an absent key, so a default that is no value in the table makes
    // absence visible. Capacity 100 is more than the longest value needs, so nothing is cut.
    EXPECT_EQ(GetPrivateProfileString(lookup.section, lookup.key, u"<absent>", 100, path),
              lookup.value.value_or(u"<absent>"))
        << Utf16ToUtf8(lookup.section) << "/" << Utf16ToUtf8(lookup.key);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileSampleFileTest, ::testing::Values(kEncodings[1], kEncodings[2], kEncodings[3]),
                         [](const auto& info) { return std::string(info.param.name); });

// googletest builds a new fixture for each test, so each one starts with a TempDir of its own.
class ProfileFileTest : public ::testing::Test {
 protected:
  // Returns the path in the form the platform calls take, so a test can write a file and query it
  // at once.
  std::u16string Write(std::string_view name, std::string_view bytes) {
    testing_support::WriteBytes(dir_.path() / std::string(name), bytes);
    return dir_.CorePath(name);
  }
  TempDir dir_;
};

TEST_F(ProfileFileTest, ReadsEachEncodingFromDisk) {
  // ASCII only without a byte-order mark: Windows reads such a file in the ANSI code page.
  const std::u16string text = u"[Common]\r\nLogsetup = \"C:\\x y\\log.properties\" \r\nFromExec=1\r\n[Kelvo]\r\nProcDisp=3\r\n";
  // The same text in three encodings, so each lookup below must give one answer for all of them.
  const std::string files[] = {Utf16ToUtf8(text), "\xEF\xBB\xBF" + Utf16ToUtf8(text), Utf16Bytes(text, false)};
  for (const std::string& bytes : files) {
    // Each round uses the same file name, so the lookups must see what was just written and not
    // the round before.
    const std::u16string path = Write("VellodaV12.ini", bytes);
    // The line has a blank after the closing quote. It must be trimmed first, or the quotes would
    // not enclose the value and would stay.
    EXPECT_EQ(GetPrivateProfileString(u"Common", u"Logsetup", u"", 2600, path), u"C:\\x y\\log.properties");
    EXPECT_EQ(GetPrivateProfileString(u"common", u"missing", u"fallback", 2600, path), u"fallback");
    EXPECT_EQ(GetPrivateProfileInt(u"Common", u"FromExec", 0, path), 1);
    // Section and key are asked in another letter case than the file has. The default 2 differs
    // from the stored 3, so a missed match would show.
    EXPECT_EQ(GetPrivateProfileInt(u"KELVO", u"procdisp", 2, path), 3);
    // The section exists but the key does not, so the default comes back.
    EXPECT_EQ(GetPrivateProfileInt(u"Kelvo", u"ErrorDisp", 2, path), 2);
  }
}

// Section, key and value are all outside ASCII. U+1F600 takes two UTF-16 units, which shows that a
// surrogate pair survives both encodings.
TEST_F(ProfileFileTest, JapaneseValuesWithAByteOrderMark) {
  const std::u16string text = u"[\u65E5\u672C]\r\n\u30AD\u30FC=\u5024\U0001F600\r\n";
  for (const std::string& bytes : {"\xEF\xBB\xBF" + Utf16ToUtf8(text), Utf16Bytes(text, false)}) {
    const std::u16string path = Write("jp.ini", bytes);
    EXPECT_EQ(GetPrivateProfileString(u"\u65E5\u672C", u"\u30AD\u30FC", u"", 100, path), u"\u5024\U0001F600");
  }
}

// Two different text defaults show that the answer is really the one passed in, not a fixed empty
// text.
TEST_F(ProfileFileTest, AbsentFileOrFolderGivesTheDefault) {
  const std::u16string missing = dir_.CorePath("missing.ini");
  EXPECT_EQ(GetPrivateProfileString(u"Common", u"Logsetup", u"", 2600, missing), u"");
  EXPECT_EQ(GetPrivateProfileString(u"Common", u"Logsetup", u"d", 2600, missing), u"d");
  EXPECT_EQ(GetPrivateProfileInt(u"Kelvo", u"ProcDisp", 2, missing), 2);
  EXPECT_EQ(GetPrivateProfileInt(u"Kelvo", u"ProcDisp", 2, dir_.CorePath()), 2);
}

// The two calls part ways here: for text, a key that is present counts even when its value is
// empty, while for an integer an empty value counts as absent and gives 5.
TEST_F(ProfileFileTest, EmptyValueIsEmptyTextButDefaultInteger) {
  const std::u16string path = Write("empty.ini", "[Common]\r\nLogsetup=\r\nErrorLevel=\r\n");
  EXPECT_EQ(GetPrivateProfileString(u"Common", u"Logsetup", u"d", 2600, path), u"");
  EXPECT_EQ(GetPrivateProfileInt(u"Common", u"ErrorLevel", 5, path), 5);
}

}  // namespace
}  // namespace platform::ini
