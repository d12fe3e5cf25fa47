// The arithmetic of message numbers and the composition of box texts from
// given texts, without any string table.
#include <gtest/gtest.h>

#include <climits>

#include "messages/messages.h"

namespace messages {
namespace {

using platform::BoxIcon;

// For one id, shown and returnCode are the same number with opposite signs.
struct IdCase {
  int32_t id;
  MessageClass messageClass;
  int32_t category;
  int32_t shown;
  int32_t returnCode;
};

class IdArithmetic : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdArithmetic, GivesClassCategoryNumberAndReturnCode) {
  const IdCase& c = GetParam();
  EXPECT_EQ(ClassOf(c.id), c.messageClass);
  EXPECT_EQ(CategoryOf(c.id), c.category);
  EXPECT_EQ(ShownNumberOf(c.id), c.shown);
  EXPECT_EQ(ReturnCodeOf(c.id), c.returnCode);
}

// The cases sit on both edges of each class: 11000 to 11999 are warnings and 12000 to 12999
// errors. The upper edge also gives the largest label index, (11999 - 11000) / 100 = 9, so a wider
// class range would index past the labels. INT32_MAX shows that the largest id still gives a
// representable number and code.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdArithmetic,
    ::testing::Values(IdCase{12001, MessageClass::Error, 0, 2001, -2001},
                      IdCase{12911, MessageClass::Error, 9, 2911, -2911},
                      IdCase{11283, MessageClass::Warning, 2, 1283, -1283},
                      IdCase{11284, MessageClass::Warning, 2, 1284, -1284},
                      IdCase{11000, MessageClass::Warning, 0, 1000, -1000},
                      IdCase{11999, MessageClass::Warning, 9, 1999, -1999},
                      IdCase{12000, MessageClass::Error, 0, 2000, -2000},
                      IdCase{12999, MessageClass::Error, 9, 2999, -2999},
                      IdCase{10000, MessageClass::Information, 0, 0, 0},
                      IdCase{10500, MessageClass::Information, 0, 500, -500},
                      IdCase{10999, MessageClass::Information, 0, 999, -999},
                      IdCase{13000, MessageClass::Information, 0, 3000, -3000},
                      // Below 10000 the class truncates toward zero (-1 / 1000 is 0)
                      // or goes negative: information either way, positive codes.
                      IdCase{9999, MessageClass::Information, 0, -1, 1},
                      IdCase{8999, MessageClass::Information, 0, -1001, 1001},
                      IdCase{0, MessageClass::Information, 0, -10000, 10000},
                      IdCase{INT32_MAX, MessageClass::Information, 0, INT32_MAX - 10000, 10000 - INT32_MAX}));

// Each label carries its own index, so a box with the wrong category shows at once which label was
// taken. Plain ASCII keeps byte counts equal to character counts in the expected texts.
BoxTexts AsciiTexts() {
  BoxTexts texts;
  for (int i = 0; i < resources::kCategoryCount; ++i) texts.labels[i] = "L" + std::to_string(i);
  texts.warningFormat = "Warning: %s - %02d - %02d - %04d\n%s\n\n%s";
  texts.errorFormat = "Error: %s - %02d - %02d - %04d\n%s\n\n%s";
  texts.informationFormat = "Info\n\n%s";
  return texts;
}

struct BoxCase {
  int32_t id;
  int32_t detail;
  std::string message;
  std::string text;
  BoxIcon icon;
};

class ComposeFromTexts : public ::testing::TestWithParam<BoxCase> {};

// The program code "KV" and the message are passed in directly, so a failure here lies in the
// class choice, the format or the cutting, not in loading strings.
TEST_P(ComposeFromTexts, FillsTheClassFormat) {
  const BoxCase& c = GetParam();
  ComposedBox box = ComposeBox(AsciiTexts(), "KV", c.message, c.id, c.detail);
  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.icon, c.icon);
}

// In 12911 the offset 2911 selects the error format, category 9 gives both "09" and "L9", and
// detail 0 is padded to "00". The width in %02d is a minimum, so detail 123 appears in full.
// Information boxes drop the code, detail and label, as the detail 5 of 9999 shows.
INSTANTIATE_TEST_SUITE_P(
    Ids, ComposeFromTexts,
    ::testing::Values(BoxCase{12001, 22, "m", "Error: KV - 22 - 00 - 2001\nL0\n\nm", BoxIcon::Error},
                      BoxCase{12911, 0, "m", "Error: KV - 00 - 09 - 2911\nL9\n\nm", BoxIcon::Error},
                      BoxCase{11283, 0, "m", "Warning: KV - 00 - 02 - 1283\nL2\n\nm", BoxIcon::Warning},
                      BoxCase{11750, 123, "m", "Warning: KV - 123 - 07 - 1750\nL7\n\nm", BoxIcon::Warning},
                      BoxCase{10500, 0, "m", "Info\n\nm", BoxIcon::Information},
                      BoxCase{9999, 5, "m", "Info\n\nm", BoxIcon::Information},
                      BoxCase{13000, 0, "m", "Info\n\nm", BoxIcon::Information},
                      // An absent message keeps the header line and the label.
                      BoxCase{12001, 23, "", "Error: KV - 23 - 00 - 2001\nL0\n\n", BoxIcon::Error},
                      // The message is not a format: its "%s" is shown, not filled.
                      BoxCase{12001, 0, "100%s", "Error: KV - 00 - 00 - 2001\nL0\n\n100%s", BoxIcon::Error}));

// The two bytes form one double-byte character in code page 932, so the result has 2 * count bytes
// and a cut at an odd offset from its start falls inside a character.
std::string DoubleBytes(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "\x88\xEA";
  return text;
}

// The limit applies to the message before it is formatted, so the "Info" heading comes on top of
// the 510 bytes kept.
TEST(ComposeLimits, MessageTextIsCutTo511BytesOfWholeCharacters) {
  // "ab" and 254 characters make 510 bytes; the next one would end at 512.
  ComposedBox box = ComposeBox(AsciiTexts(), "KV", "ab" + DoubleBytes(300), 10500, 0);
  EXPECT_EQ(box.text, "Info\n\nab" + DoubleBytes(254));
}

// ComposeBox cuts the message but not the label, so an overlong label is what can fill the box; it
// pushes the message "m" out entirely.
TEST(ComposeLimits, BoxTextIsCutTo1023BytesOfWholeCharacters) {
  const std::string header = "Error: KV - 00 - 00 - 2001\n";  // 27 bytes
  struct Case {
    std::string labelStart;
    size_t wholeCharacters;
  };
  // With "x" the cut at 1023 falls inside a character, with "xx" behind one.
  for (const Case& c : {Case{"x", 497}, Case{"xx", 497}}) {
    BoxTexts texts = AsciiTexts();
    texts.labels[0] = c.labelStart + DoubleBytes(600);
    ComposedBox box = ComposeBox(texts, "KV", "m", 12001, 0);
    EXPECT_EQ(box.text, header + c.labelStart + DoubleBytes(c.wholeCharacters)) << c.labelStart;
    EXPECT_LE(box.text.size(), kBoxTextLimit);
  }
}

// The context keeps the address of the profile, not a copy, so the profile must outlive it. The
// instance is only stored here, never read, which is why the address of a local int can stand in
// for one.
TEST(MessageContexts, CopyTheTitleAndStartWithAnEmptyErrorLogPath) {
  int anchor = 0;
  const resources::BuildProfile& dovra = resources::BuildProfileOf(resources::Build::Dovra);
  MessageContext context = CreateMessageContext(dovra, &anchor, "Velloda Dovra");
  EXPECT_EQ(context.profile, &dovra);
  EXPECT_EQ(context.instance, &anchor);
  EXPECT_EQ(context.title, "Velloda Dovra");
  EXPECT_TRUE(context.errorLogPath.empty());
}

// The cut applies to a title the caller hands in, not just to one that LoadTitle has already
// shortened. A null instance is enough because no string is loaded.
TEST(MessageContexts, KeepAtMost31BytesOfTitleInWholeCharacters) {
  // "ab" and 14 characters make 30 bytes; the 15th would end at 32.
  MessageContext context =
      CreateMessageContext(resources::BuildProfileOf(resources::Build::Kelvo), nullptr, "ab" + DoubleBytes(20));
  EXPECT_EQ(context.title, "ab" + DoubleBytes(14));
}

}  // namespace
}  // namespace messages
