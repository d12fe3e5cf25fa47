// Time, the string table and the ANSI texts: one table of cases that both
// builds run (the Windows build under wine), so the two platform layers are
// held to the same results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/string_table.h"
#endif

namespace platform {

#if !defined(_WIN32)
// The same texts as testing/strings_test.rc gives the Windows build.
const StringTableEntry kTestEntries[] = {
    {1002, "Velloda Dovra"},
    {12001, "\x90\xB3\x82\xB5\x82\xAD"},  // 正しく
    {20, "A\x88\xEA\x94\xCA"},            // A一般
    {21, "\xC3\xDE\xA8\xBD\xB8"},         // ﾃﾞｨｽｸ: single-byte katakana
    {22, "\xE0\x40\xFC\x40"},             // lead bytes at the top of both ranges
};
const StringTable kProgramStringTable = {kTestEntries, sizeof kTestEntries / sizeof kTestEntries[0]};
#endif

namespace {

std::vector<int32_t> Parts(const CalendarTime& time) {
  return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

// ---------------------------------------------------------------- time

TEST(Calendar, UtcPartsOfKnownTimes) {
  struct Case {
    int64_t seconds;
    std::vector<int32_t> utc;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {86400, {1970, 1, 2, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {951825599, {2000, 2, 29, 11, 59, 59}},
      {1717196400, {2024, 5, 31, 23, 0, 0}},  // the next day in Tokyo, where the test runs
      {1717210800, {2024, 6, 1, 3, 0, 0}},
      {4102444799, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parts(UtcCalendar(c.seconds)), c.utc) << c.seconds;
}

// The zone is the TZ of the test's entry (wine takes its zone from TZ when it
// starts): the CMake file runs this test once per zone of the table.
TEST(Calendar, LocalPartsFollowTheZoneAndItsSummerTime) {
  const char* zone = std::getenv("TZ");
  struct Case {
    const char* zone;
    int64_t seconds;
    std::vector<int32_t> local;
  };
  const Case cases[] = {
      {"Asia/Tokyo", 0, {1970, 1, 1, 9, 0, 0}},
      {"Asia/Tokyo", 1717210800, {2024, 6, 1, 12, 0, 0}},
      {"Asia/Tokyo", 1717182000, {2024, 6, 1, 4, 0, 0}},
      {"Asia/Tokyo", 1717196400, {2024, 6, 1, 8, 0, 0}},          // 2024-05-31 23:00 UTC: the next day
      {"America/New_York", 1717210800, {2024, 5, 31, 23, 0, 0}},  // summer: UTC-4
      {"America/New_York", 1704067200, {2023, 12, 31, 19, 0, 0}},  // winter: UTC-5
  };
  int checked = 0;
  for (const Case& c : cases) {
    if (!zone || std::string(zone) != c.zone) continue;
    EXPECT_EQ(Parts(LocalCalendar(c.seconds)), c.local) << c.zone << " " << c.seconds;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "TZ (" << (zone ? zone : "not set") << ") must be one of the zones of the table";
}

TEST(Calendar, CurrentTimeHasMillisecondsAndMatchesTheClock) {
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = seconds();
  const Now now = CurrentTime();
  const int64_t after = seconds();
  EXPECT_GE(now.millis, 0);
  EXPECT_LE(now.millis, 999);
  // A second either way for a system clock coarser than the C++ one.
  EXPECT_GE(now.seconds, before - 1);
  EXPECT_LE(now.seconds, after + 1);
}

// ---------------------------------------------------------------- strings

TEST(Strings, LoadStringACutsBetweenCharacters) {
  ASSERT_NE(OwnInstance(), nullptr);
  struct Case {
    uint32_t id;
    size_t bufferBytes;
    std::string expected;
  };
  const Case cases[] = {
      {1002, 32, "Velloda Dovra"},
      {1002, 6, "Vello"},
      {1002, 8, "Velloda"},
      {12001, 512, "\x90\xB3\x82\xB5\x82\xAD"},
      {12001, 4, "\x90\xB3"},  // three bytes kept at most: the second character would be cut
      {20, 3, "A"},
      {20, 4, "A\x88\xEA"},
      {21, 3, "\xC3\xDE"},
      {21, 512, "\xC3\xDE\xA8\xBD\xB8"},
      {22, 2, ""},
      {22, 4, "\xE0\x40"},
      {22, 512, "\xE0\x40\xFC\x40"},
      {1002, 1, ""},
      {1002, 0, ""},
      {9999, 512, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadStringA(OwnInstance(), c.id, c.bufferBytes), c.expected) << c.id << " " << c.bufferBytes;
  }
}

#if !defined(_WIN32)
TEST(Strings, OwnInstanceIsTheProgramsTable) {
  EXPECT_EQ(OwnInstance(), &kProgramStringTable);
  EXPECT_EQ(LoadStringA(nullptr, 1002, 32), "");
}
#endif

TEST(Strings, FormatAFillsAndCutsAt1023Bytes) {
  EXPECT_EQ(FormatA("Error: %s - %02d - %02d - %04d\n%s", "KV", 0, 9, 2911, "NimboKelvo"),
            "Error: KV - 00 - 09 - 2911\nNimboKelvo");
  EXPECT_EQ(FormatA("Error: %s - %02d - %02d - %04d\n%s", "KV", 22, 0, 2001, "x"), "Error: KV - 22 - 00 - 2001\nx");
  EXPECT_EQ(FormatA("%d|%5d|%-3d|", -2001, 7, 1), "-2001|    7|1  |");
  const std::string longText(2000, 'x');
  EXPECT_EQ(FormatA("%s", longText.c_str()), std::string(1023, 'x'));
  EXPECT_EQ(FormatA("<%s>", longText.c_str()), "<" + std::string(1022, 'x'));
  EXPECT_EQ(FormatA(""), "");
}

TEST(Strings, AnsiToUtf8ConvertsCodePage932AndKeepsTheRest) {
  struct Case {
    std::string ansi;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\P ~", "C:\\P ~"},
      {"\x88\xEA\x94\xCA", "\xE4\xB8\x80\xE8\x88\xAC"},                                       // 一般
      {"\x88\xEA\x94\xCA\x95\x73\x90\xB3", "\u4e00\u822c\u4e0d\u6b63"},                       // 一般不正
      {"\xC3\xDE\xA8\xBD\xB8", "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8"},  // ﾃﾞｨｽｸ
      {"a\xFD" "b", "a\xFD" "b"},
      {"x\x88", "x\x88"},  // a lead byte without its trail byte
      {"\xFD\x88\xEA", "\xFD\xE4\xB8\x80"},
      {"\x81\x20z", "\x81 z"},  // a trail byte that is not one
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
}

}  // namespace
}  // namespace platform
