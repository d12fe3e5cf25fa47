// What only the POSIX build can show: the box on standard error, and string
// tables made up by the test (an instance there is a StringTable).
#include <gtest/gtest.h>

#include "messages/messages.h"
#include "platform/string_table.h"

namespace messages {
namespace {

std::string DoubleBytes(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "\x88\xEA";
  return text;
}

TEST(ReportMessagePosix, ShowsCaptionAndTextOnStandardError) {
  MessageContext context = CreateMessageContext(resources::CurrentBuildProfile(), platform::OwnInstance(),
                                                LoadTitle(platform::OwnInstance()));
  context.errorDisplay = 1;
  ::testing::internal::CaptureStderr();
  int32_t code = ReportMessage(context, 12911, 0);
  std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, -2911);
  EXPECT_NE(shown.find(context.title), std::string::npos) << shown;
  std::string text = "Error: " + std::string(resources::CurrentBuildProfile().programCodeAnsi) +
                     " - 00 - 09 - 2911\nNimboKelvo\n\nジョブIDに使用できない文字が指定されました。";
  EXPECT_NE(shown.find(text), std::string::npos) << shown;
}

TEST(ReportMessagePosix, ShowsNothingWhenErrorDisplayIs2) {
  MessageContext context = CreateMessageContext(resources::CurrentBuildProfile(), platform::OwnInstance(), "t");
  context.errorDisplay = 2;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReportMessage(context, 12001, 22), -2001);
  EXPECT_EQ(ReportMessage(context, 11284, 0), -1284);
  EXPECT_EQ(ReportMessage(context, 9999, 0), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A table whose texts run past the limits.
const std::string kLongTitle = "ab" + DoubleBytes(20);
const std::string kLongMessage = "ab" + DoubleBytes(300);
const platform::StringTableEntry kLongEntries[] = {{1002, kLongTitle}, {12001, kLongMessage}};
const platform::StringTable kLongTable = {kLongEntries, 2};

TEST(LimitsPosix, TitleIsCutTo31BytesOfWholeCharacters) {
  EXPECT_EQ(LoadTitle(&kLongTable), "ab" + DoubleBytes(14));
}

TEST(LimitsPosix, MessageTextIsCutTo511BytesOfWholeCharacters) {
  ComposedBox box = ComposeMessage(resources::CurrentBuildProfile(), platform::OwnInstance(), &kLongTable, 12001, 22);
  std::string text = platform::AnsiToUtf8(box.text);
  std::string header = "Error: " + std::string(resources::CurrentBuildProfile().programCodeAnsi) +
                       " - 22 - 00 - 2001\n一般不正\n\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  // The header line, label and empty line take 37 bytes in code page 932.
  EXPECT_EQ(box.text.size(), 37u + 510u);
  EXPECT_EQ(box.text.substr(37), "ab" + DoubleBytes(254));
}

}  // namespace
}  // namespace messages
