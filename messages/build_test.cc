// Linked into one test program per build, each with that build's string
// table, so that every build's texts and boxes are checked as the program
// itself loads them.
#include <gtest/gtest.h>

#include <algorithm>

#include "messages/messages.h"

namespace messages {
namespace {

using platform::BoxIcon;
using resources::Build;

// The position in the list is the category number, so kLabels[9] is what an error such as 12911
// must show. The literals are UTF-8 and the program holds code page 932, hence the conversion
// before each comparison. One list serves every build: builds differ in where a label is stored,
// not in its wording.
const char* const kLabels[resources::kCategoryCount] = {
    "一般不正", "ﾌﾟﾛｾｽ", "ﾃﾞｨｽｸ", "ﾒﾓﾘ", "ﾌﾟﾘﾝﾀ", "ｵﾍﾟﾚｰｼｮﾝ", "Gemlo", "外字変換, ｴﾝﾍﾞｯﾄ", "ﾏﾙﾁﾃﾞｰﾀｿｰｽ/DB, 集計値出力", "NimboKelvo"};
// The order warning, error, information must match formatIds and the formats array built in the
// labels test, since all three are walked with one index.
const char* const kFormats[3] = {"Warning: %s - %02d - %02d - %04d\n%s\n\n%s",
                                 "Error: %s - %02d - %02d - %04d\n%s\n\n%s", "ｲﾝﾌｫﾒｰｼｮﾝ\n\n%s"};

/// Where a build keeps its texts; ids 0: compiled into the program.
struct BuildTexts {
  Build build;
  const char* title;
  uint32_t labelIds[resources::kCategoryCount];
  uint32_t formatIds[3];  // warning, error, information
};

// Rows must follow the numeric order of the Build enumerators, because ThisBuild picks a row by
// position. The empty braces of the last row zero all its ids, which the tests read as "compiled
// in".
constexpr BuildTexts kBuilds[] = {
    {Build::Kelvo, "Velloda NimboKelvo", {1009, 1010, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019}, {1021, 1022, 1023}},
    {Build::Dovra, "Velloda Dovra", {1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015}, {1018, 1019, 1020}},
    {Build::Tarsi, "Velloda Tarsi", {1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015}, {1018, 1019, 1020}},
    {Build::Ulmet, "Velloda Ulmet", {1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015}, {1018, 1019, 1020}},
    {Build::Nimbo, "test!Velloda Nimbo", {}, {}},
};

const BuildTexts& ThisBuild() { return kBuilds[static_cast<int>(resources::CurrentBuildProfile().build)]; }

// Reads up to the same 512 as LoadAnsi does for a message, but without its cut to whole
// characters, so the tests see the table's own bytes.
std::string Load(uint32_t id) { return platform::LoadStringA(platform::OwnInstance(), id, 512); }

TEST(BuildStrings, TitleIsString1002) {
  EXPECT_EQ(LoadTitle(platform::OwnInstance()), ThisBuild().title);
}

TEST(BuildStrings, LabelsAndFormatsSitAtTheBuildsIdsOrAreCompiledIn) {
  const BuildTexts& build = ThisBuild();
  const resources::BoxTextRefs& refs = resources::BoxTextRefsOf(build.build);
  const resources::BoxTextRef* formats[3] = {&refs.warningFormat, &refs.errorFormat, &refs.informationFormat};
  for (int i = 0; i < resources::kCategoryCount; ++i) {
    EXPECT_EQ(refs.labels[i].id, build.labelIds[i]) << i;
    // The text is loaded through the expected id, not through the one in refs, so a wrong
    // reference and a wrong table entry fail separately.
    std::string bytes = build.labelIds[i] ? Load(build.labelIds[i]) : std::string(refs.labels[i].constant);
    EXPECT_EQ(platform::AnsiToUtf8(bytes), kLabels[i]) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(formats[i]->id, build.formatIds[i]) << i;
    std::string bytes = build.formatIds[i] ? Load(build.formatIds[i]) : std::string(formats[i]->constant);
    EXPECT_EQ(platform::AnsiToUtf8(bytes), kFormats[i]) << i;
  }
}

// Guards against strings left over from another build's layout. With the Kelvo row, for example,
// 1011 and 1020 lie between used ids and must load as empty; with the Nimbo row, whose ids are all
// 0, only the title may be present.
TEST(BuildStrings, TableHoldsNoOtherStringsNearTheTitle) {
  const BuildTexts& build = ThisBuild();
  for (uint32_t id = 1000; id <= 1030; ++id) {
    bool expected = id == resources::kTitleStringId || std::count(build.labelIds, build.labelIds + 10, id) ||
                    std::count(build.formatIds, build.formatIds + 3, id);
    EXPECT_EQ(!Load(id).empty(), expected) << id;
  }
}

// Compares raw bytes, because the other tests pass through AnsiToUtf8 and would not notice a fault
// that the conversion evens out. The first label has four double-byte characters, so 8 bytes; the
// half-width one has 5 characters of one byte each.
TEST(BuildStrings, TextsAreCodePage932Bytes) {
  BoxTexts texts = LoadBoxTexts(resources::CurrentBuildProfile(), platform::OwnInstance());
  EXPECT_EQ(texts.labels[0], "\x88\xEA\x94\xCA\x95\x73\x90\xB3");  // 一般不正
  EXPECT_EQ(texts.labels[2], "\xC3\xDE\xA8\xBD\xB8");              // ﾃﾞｨｽｸ
}

struct ShownBox {
  int32_t id;
  int32_t detail;
  std::string text;  // UTF-8; "@@" stands for the build's program code
  BoxIcon icon;
  int32_t returnCode;
};

// Replaces the first "@@" only, which is enough for a header line; information texts have none and
// come back unchanged. The code's bytes go into UTF-8 text as they are, so this relies on them
// being ASCII.
std::string WithProgramCode(std::string text) {
  size_t at = text.find("@@");
  if (at != std::string::npos) text.replace(at, 2, resources::CurrentBuildProfile().programCodeAnsi);
  return text;
}

class BuildBoxes : public ::testing::TestWithParam<ShownBox> {};

TEST_P(BuildBoxes, AreComposedFromTheProgramsTable) {
  const ShownBox& c = GetParam();
  ComposedBox box = ComposeMessage(resources::CurrentBuildProfile(), platform::OwnInstance(), platform::OwnInstance(),
                                   c.id, c.detail);
  EXPECT_EQ(platform::AnsiToUtf8(box.text), WithProgramCode(c.text));
  EXPECT_EQ(box.icon, c.icon);
  EXPECT_EQ(ReturnCodeOf(c.id), c.returnCode);
}

// The setting must be changed before the call, as a new context starts with errorDisplay 1. With
// 2, ReportMessage returns before it composes anything, so no window can hold up the test run.
TEST_P(BuildBoxes, ReturnTheSameCodeWithoutABoxWhenErrorDisplayIs2) {
  const ShownBox& c = GetParam();
  MessageContext context = CreateMessageContext(resources::CurrentBuildProfile(), platform::OwnInstance(),
                                                LoadTitle(platform::OwnInstance()));
  context.errorDisplay = 2;
  EXPECT_EQ(ReportMessage(context, c.id, c.detail), c.returnCode);
}

// To add a case, derive it from id - 10000. For 11283 that is 1283: 1283 / 1000 = 1 makes it a
// warning, (11283 - 11000) / 100 = 2 picks the disk label, and the return code is -1283. The
// detail only fills its own field, which is why 12001 gives the same message text with 22 and with
// 23.
INSTANTIATE_TEST_SUITE_P(
    Messages, BuildBoxes,
    ::testing::Values(
        ShownBox{12001, 22, "Error: @@ - 22 - 00 - 2001\n一般不正\n\n正しくｲﾝｽﾄｰﾙされていません。", BoxIcon::Error, -2001},
        ShownBox{12001, 23, "Error: @@ - 23 - 00 - 2001\n一般不正\n\n正しくｲﾝｽﾄｰﾙされていません。", BoxIcon::Error, -2001},
        ShownBox{12911, 0, "Error: @@ - 00 - 09 - 2911\nNimboKelvo\n\nジョブIDに使用できない文字が指定されました。",
                 BoxIcon::Error, -2911},
        ShownBox{11283, 0, "Warning: @@ - 00 - 02 - 1283\nﾃﾞｨｽｸ\n\n権限がないため実行ログファイルに書き込みができません。",
                 BoxIcon::Warning, -1283},
        ShownBox{11284, 0,
                 "Warning: @@ - 00 - 02 - 1284\nﾃﾞｨｽｸ\n\n他のプログラムで使用されているため実行ログファイルに書き込みができません。",
                 BoxIcon::Warning, -1284},
        // Numbers without a string: the header line and the label stay.
        ShownBox{12002, 5, "Error: @@ - 05 - 00 - 2002\n一般不正\n\n", BoxIcon::Error, -2002},
        ShownBox{12811, 0, "Error: @@ - 00 - 08 - 2811\nﾏﾙﾁﾃﾞｰﾀｿｰｽ/DB, 集計値出力\n\n", BoxIcon::Error, -2811},
        ShownBox{11750, 1, "Warning: @@ - 01 - 07 - 1750\n外字変換, ｴﾝﾍﾞｯﾄ\n\n", BoxIcon::Warning, -1750},
        ShownBox{10500, 0, "ｲﾝﾌｫﾒｰｼｮﾝ\n\n", BoxIcon::Information, -500},
        ShownBox{9999, 0, "ｲﾝﾌｫﾒｰｼｮﾝ\n\n", BoxIcon::Information, 1},
        ShownBox{13000, 0, "ｲﾝﾌｫﾒｰｼｮﾝ\n\n", BoxIcon::Information, -3000},
        // 12001 + 65536: not 12001's text, which a 16-bit string id would find.
        ShownBox{77537, 0, "ｲﾝﾌｫﾒｰｼｮﾝ\n\n", BoxIcon::Information, -67537}));

TEST(BuildBoxes, InformationShowsTheMessageText) {
  // 1002 is information (its class is -8) and its text is the title.
  ComposedBox box = ComposeMessage(resources::CurrentBuildProfile(), platform::OwnInstance(), platform::OwnInstance(),
                                   1002, 0);
  EXPECT_EQ(platform::AnsiToUtf8(box.text), std::string("ｲﾝﾌｫﾒｰｼｮﾝ\n\n") + ThisBuild().title);
  EXPECT_EQ(box.icon, BoxIcon::Information);
}

}  // namespace
}  // namespace messages
