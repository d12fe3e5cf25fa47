/*
 * Turns the local clock times of records into UTC instants, and instants into offsets. LoadZone
 * finds a zone's file, ParseTzif makes of it a table of transitions, and ParseZoneRule reads the
 * rule in its footer. OffsetAt answers from the system, that table or the rule; ResolveLocal
 * inverts it by trying the offsets on either side of a local time. ResolveRecordTime and
 * LocalMillisToUtc build on ResolveLocal. The state between calls lies in the caller's
 * TimeResolver, which must see the records of one file in reading order.
 */
#include "logtool/zone.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/records.h"

namespace logtool {
namespace {

constexpr int64_t kDaySeconds = 86400;
// The largest TZif file read (the largest zone of the database is some 4 KiB).
constexpr size_t kLargestZoneFile = 1 << 20;

// The caller checks that at + size lies within bytes. Four-byte values pass through int32_t so
// that their sign survives: FF FF B9 B0 becomes -18000, not 4294949296. With size 8 the shifts
// fill the whole word and the sign comes along by itself.
int64_t ReadBigEndian(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  if (size == 4) return static_cast<int32_t>(static_cast<uint32_t>(value));
  return static_cast<int64_t>(value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes a number of at most digits digits off the front; nullopt without one.
std::optional<int32_t> TakeNumber(std::string_view& rest, size_t digits) {
  // Digits beyond the limit stay in rest for the caller to meet. The callers ask for three at
  // most, so value cannot overflow.
  size_t used = 0;
  int32_t value = 0;
  while (used < rest.size() && used < digits && IsDigit(rest[used])) value = value * 10 + (rest[used++] - '0');
  if (used == 0) return std::nullopt;
  rest.remove_prefix(used);
  return value;
}

// [+-]hh[:mm[:ss]] in seconds; hours up to 167 (a rule's time may exceed a day).
std::optional<int32_t> TakeClock(std::string_view& rest) {
  // The sign covers the whole clock, not just the hours: "-5:30" gives -(18000 + 1800) = -19800.
  int32_t sign = 1;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
  }
  std::optional<int32_t> hours = TakeNumber(rest, 3);
  if (!hours || *hours > 167) return std::nullopt;
  int32_t seconds = *hours * 3600;
  // Minutes, then seconds, both optional. The loop ends at the first missing colon, so seconds
  // cannot come without minutes; a colon without a number after it fails the whole clock.
  for (int32_t unit : {60, 1}) {
    if (rest.empty() || rest[0] != ':') break;
    rest.remove_prefix(1);
    std::optional<int32_t> part = TakeNumber(rest, 2);
    if (!part || *part > 59) return std::nullopt;
    seconds += *part * unit;
  }
  return sign * seconds;
}

// A zone abbreviation: letters, or anything but '>' between < and >.
bool TakeAbbreviation(std::string_view& rest) {
  size_t used = 0;
  if (!rest.empty() && rest[0] == '<') {
    size_t close = rest.find('>');
    // close is also the number of characters from '<' up to '>', so less than 4 means a name of
    // fewer than three characters. "<+03>" has close = 4 and passes.
    if (close == std::string_view::npos || close < 4) return false;
    rest.remove_prefix(close + 1);
    return true;
  }
  while (used < rest.size() && ((rest[used] >= 'A' && rest[used] <= 'Z') || (rest[used] >= 'a' && rest[used] <= 'z'))) {
    ++used;
  }
  if (used < 3) return false;
  rest.remove_prefix(used);
  return true;
}

// Reads Mm.w.d, Jn or n, with an optional /time, and leaves what follows in rest. "M3.2.0/3"
// becomes month 3, week 2, day 0 (Sunday) and time 10800; without the slash, time keeps its
// default of 7200, 02:00.
std::optional<ZoneRule::Date> TakeRuleDate(std::string_view& rest) {
  ZoneRule::Date date;
  if (!rest.empty() && rest[0] == 'M') {
    rest.remove_prefix(1);
    std::optional<int32_t> month = TakeNumber(rest, 2);
    if (!month || *month < 1 || *month > 12 || rest.empty() || rest[0] != '.') return std::nullopt;
    rest.remove_prefix(1);
    std::optional<int32_t> week = TakeNumber(rest, 1);
    if (!week || *week < 1 || *week > 5 || rest.empty() || rest[0] != '.') return std::nullopt;
    rest.remove_prefix(1);
    std::optional<int32_t> day = TakeNumber(rest, 1);
    if (!day || *day > 6) return std::nullopt;
    date.kind = ZoneRule::Date::MonthWeekDay;
    date.month = *month;
    date.week = *week;
    date.day = *day;
  } else {
    bool julian1 = !rest.empty() && rest[0] == 'J';
    if (julian1) rest.remove_prefix(1);
    std::optional<int32_t> day = TakeNumber(rest, 3);
    // Jn counts from 1 and n from 0, so 0 is refused after J only. For n, 365 is the last day of a
    // leap year.
    if (!day || *day > 365 || (julian1 && *day < 1)) return std::nullopt;
    date.kind = julian1 ? ZoneRule::Date::Julian1 : ZoneRule::Date::Julian0;
    date.day = *day;
  }
  if (!rest.empty() && rest[0] == '/') {
    rest.remove_prefix(1);
    std::optional<int32_t> time = TakeClock(rest);
    if (!time) return std::nullopt;
    date.time = *time;
  }
  return date;
}

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Local seconds (of the clock in force before it) at which a rule date falls in a year.
int64_t RuleDateLocal(const ZoneRule::Date& date, int32_t year) {
  int64_t days = DaysFromCivil(year, 1, 1);
  switch (date.kind) {
    case ZoneRule::Date::Julian1:
      // Day 1 to 365, February 29 never counted.
      days += date.day - 1 + (IsLeap(year) && date.day >= 60 ? 1 : 0);
      break;
    case ZoneRule::Date::Julian0:
      days += date.day;
      break;
    case ZoneRule::Date::MonthWeekDay: {
      int64_t first = DaysFromCivil(year, date.month, 1);
      // Sunday is 0. The second modulo keeps the result in 0 to 6 for days before 1970, where %
      // yields negative remainders.
      int64_t weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
      // The first such weekday of the month, then whole weeks on. M3.2.0 in 2024: March 1 is a
      // Friday (5), (0 - 5 + 7) % 7 = 2 leads to March 3, and one week more to March 10.
      int64_t day = first + (date.day - weekday + 7) % 7 + 7 * (date.week - 1);
      int32_t y = 0, m = 0, d = 0;
      CivilFromDays(day, y, m, d);
      // M10.5.0 in 2024 first lands on November 3, and one step back gives October 27. Weeks 1 to
      // 4 always stay within the month, so the loop does nothing for them.
      while (m != date.month) {  // week 5: the last such day of the month
        day -= 7;
        CivilFromDays(day, y, m, d);
      }
      days = day;
      break;
    }
  }
  return days * kDaySeconds + date.time;
}

// Compares in UTC, since the two dates are given on different clocks: the start on the standard
// clock, the end on the summer clock. For New York, 02:00 is 07:00 UTC at the start and 06:00 UTC
// at the end.
int32_t RuleOffsetAt(const ZoneRule& rule, int64_t utcSeconds) {
  if (!rule.hasSummer) return rule.standardOffset;
  int32_t year = 0, month = 0, day = 0;
  // The year is taken on the standard clock. Division truncates toward zero, so the comparison
  // subtracts 1 for a negative remainder; otherwise the last hours of 1969 would count as day 0.
  CivilFromDays((utcSeconds + rule.standardOffset) / kDaySeconds - ((utcSeconds + rule.standardOffset) % kDaySeconds < 0),
                year, month, day);
  int64_t start = RuleDateLocal(rule.start, year) - rule.standardOffset;
  int64_t end = RuleDateLocal(rule.end, year) - rule.summerOffset;
  // Where start comes after end, as in the southern hemisphere, summer spans the new year: it is
  // the part of the year outside end to start.
  bool summer = start < end ? utcSeconds >= start && utcSeconds < end : !(utcSeconds >= end && utcSeconds < start);
  return summer ? rule.summerOffset : rule.standardOffset;
}

// Reads the system's local calendar as if it were UTC; its distance from the true instant is the
// offset. A calendar with year 0 counts as no answer and gives offset 0.
int32_t SystemOffsetAt(int64_t utcSeconds) {
  platform::CalendarTime local = platform::LocalCalendar(utcSeconds);
  if (local.year == 0) return 0;
  int64_t localSeconds =
      DaysFromCivil(local.year, local.month, local.day) * kDaySeconds + local.hour * 3600 + local.minute * 60 + local.second;
  return static_cast<int32_t>(localSeconds - utcSeconds);
}

// The name becomes part of a file path, so it has to stay a relative one below the zone folder: no
// leading separator, no "..", and no character such as a colon or backslash.
bool ValidZoneName(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == u'/' || name[0] == u'\\') return false;
  for (char16_t c : name) {
    bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                 c == u'-' || c == u'+' || c == u'/';
    if (!plain) return false;
  }
  return name.find(u"..") == std::u16string_view::npos;
}

std::u16string ZoneFolder() {
  // A TZDIR that is set but empty counts as not set.
  if (std::optional<std::u16string> folder = platform::GetEnvironmentVariable(u"TZDIR"); folder && !folder->empty()) {
    return *folder;
  }
#ifdef _WIN32
  return runtimelog::JoinPath(platform::OwnProgramFolder(), u"zoneinfo");
#else
  return u"/usr/share/zoneinfo";
#endif
}

}  // namespace

// Counts in years that begin in March, so that a leap day falls at the end and month lengths
// follow one formula. 400 such years have 146097 days, and 719468 is the day number of 1970-01-01
// counted from 0000-03-01. For that date, year becomes 1969, era 4, yearOfEra 369 and dayOfYear
// 306, which add up to 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365; without these terms, the last days of a
  // four-year or longer cycle would run into the next year.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int32_t>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

Zone SystemZone() { return Zone{}; }

// POSIX writes offsets as hours west of UTC, hence the negation: "EST5EDT" gives a standardOffset
// of -18000 and, with no summer offset written, a summerOffset one hour larger, -14400. A text
// that ends after the first offset is a zone without summer time.
std::optional<ZoneRule> ParseZoneRule(std::string_view text) {
  ZoneRule rule;
  std::string_view rest = text;
  if (!TakeAbbreviation(rest)) return std::nullopt;
  std::optional<int32_t> west = TakeClock(rest);
  if (!west) return std::nullopt;
  rule.standardOffset = -*west;
  rule.summerOffset = rule.standardOffset;
  if (rest.empty()) return rule;
  if (!TakeAbbreviation(rest)) return std::nullopt;
  rule.hasSummer = true;
  rule.summerOffset = rule.standardOffset + 3600;
  if (!rest.empty() && rest[0] != ',') {
    std::optional<int32_t> summerWest = TakeClock(rest);
    if (!summerWest) return std::nullopt;
    rule.summerOffset = -*summerWest;
  }
  if (rest.empty()) {
    // No dates: the United States' rule, as POSIX leaves it to the system.
    rule.start = {ZoneRule::Date::MonthWeekDay, 0, 2, 3, 7200};
    // The fields run kind, day, week, month, time: the first Sunday of November at 02:00, as the
    // line above is the second Sunday of March.
    rule.end = {ZoneRule::Date::MonthWeekDay, 0, 1, 11, 7200};
    return rule;
  }
  rest.remove_prefix(1);
  std::optional<ZoneRule::Date> start = TakeRuleDate(rest);
  if (!start || rest.empty() || rest[0] != ',') return std::nullopt;
  rest.remove_prefix(1);
  std::optional<ZoneRule::Date> end = TakeRuleDate(rest);
  // Text left over after the second date makes the whole rule invalid.
  if (!end || !rest.empty()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::optional<Zone> ParseTzif(std::string_view bytes) {
  constexpr size_t kHeader = 44;
  if (bytes.size() < kHeader || bytes.substr(0, 4) != "TZif") return std::nullopt;
  char version = bytes[4];
  size_t at = 0;
  size_t timeSize = 4;
  // Version 2 and later repeat the data with 64-bit times after the first block.
  for (int pass = 0; pass < 2; ++pass) {
    // Checked again for the second block, which starts with a header of its own.
    if (bytes.size() < at + kHeader || bytes.substr(at, 4) != "TZif") return std::nullopt;
    int64_t counts[6];
    for (size_t i = 0; i < 6; ++i) counts[i] = ReadBigEndian(bytes, at + 20 + 4 * i, 4);
    for (int64_t count : counts) {
      // Besides refusing nonsense, the limit keeps the sum in blockSize far from overflowing, so
      // the size check below it can be relied on.
      if (count < 0 || count > 1 << 20) return std::nullopt;
    }
    size_t utCount = static_cast<size_t>(counts[0]);
    size_t stdCount = static_cast<size_t>(counts[1]);
    size_t leapCount = static_cast<size_t>(counts[2]);
    size_t timeCount = static_cast<size_t>(counts[3]);
    size_t typeCount = static_cast<size_t>(counts[4]);
    size_t charCount = static_cast<size_t>(counts[5]);
    size_t data = at + kHeader;
    // The arrays lie one after another: times, a type index per time, six bytes per type,
    // abbreviations, leap seconds and two sets of flags. With 64-bit times, 2 transitions, 2 types
    // and 8 characters make 16 + 2 + 12 + 8 = 38 bytes.
    size_t blockSize = timeCount * timeSize + timeCount + typeCount * 6 + charCount + leapCount * (timeSize + 4) +
                       stdCount + utCount;
    if (bytes.size() < data + blockSize || typeCount == 0) return std::nullopt;
    // The first block of a newer file is measured just to find the second, whose times are 8 bytes
    // wide. A version 1 file is read from its first block.
    if (pass == 0 && version >= '2') {
      at = data + blockSize;
      timeSize = 8;
      continue;
    }
    Zone zone;
    zone.system = false;
    size_t types = data + timeCount * timeSize + timeCount;
    std::vector<int32_t> typeOffsets(typeCount);
    for (size_t i = 0; i < typeCount; ++i) {
      typeOffsets[i] = static_cast<int32_t>(ReadBigEndian(bytes, types + 6 * i, 4));
      if (typeOffsets[i] < -25 * 3600 || typeOffsets[i] > 26 * 3600) return std::nullopt;
    }
    // Type 0 applies before the first transition.
    zone.initialOffset = typeOffsets[0];
    for (size_t i = 0; i < timeCount; ++i) {
      int64_t when = ReadBigEndian(bytes, data + i * timeSize, timeSize);
      size_t type = static_cast<unsigned char>(bytes[data + timeCount * timeSize + i]);
      // Transitions must ascend strictly, because OffsetAt searches them by bisection; the index
      // check guards the lookup in typeOffsets.
      if (type >= typeCount || (!zone.transitions.empty() && when <= zone.transitions.back())) return std::nullopt;
      zone.transitions.push_back(when);
      zone.offsets.push_back(typeOffsets[type]);
    }
    // The footer is a rule between two newlines after the 64-bit block. When it is empty or cannot
    // be parsed, rule stays unset and the last transition's offset holds from then on.
    if (timeSize == 8) {
      std::string_view footer = bytes.substr(data + blockSize);
      if (footer.size() >= 2 && footer[0] == '\n') {
        size_t close = footer.find('\n', 1);
        if (close != std::string_view::npos && close > 1) zone.rule = ParseZoneRule(footer.substr(1, close - 1));
      }
    }
    return zone;
  }
  return std::nullopt;
}

std::optional<Zone> LoadZone(std::u16string_view name, std::u16string& error) {
  if (!ValidZoneName(name)) {
    error = u"not a zone name: '" + std::u16string(name) + u"' (an IANA name such as America/New_York, or UTC)";
    return std::nullopt;
  }
  std::u16string folder = ZoneFolder();
  std::u16string inner(name);
  std::replace(inner.begin(), inner.end(), u'/', u'\\');
  std::u16string path = runtimelog::JoinPath(folder, inner);
  std::optional<std::string> bytes = platform::ReadFileBytes(path, kLargestZoneFile);
  if (!bytes) {
    // Looked at after the read has failed, to tell a missing database from a mistyped zone name.
    if (!platform::DirectoryExists(folder)) {
      error = u"no time zone database in " + platform::DisplayPath(folder) + u" (TZDIR names another folder)";
    } else {
      error = u"not a zone: '" + std::u16string(name) + u"' (no such file in " + platform::DisplayPath(folder) + u")";
    }
    return std::nullopt;
  }
  std::optional<Zone> zone = ParseTzif(*bytes);
  if (!zone) {
    error = u"not a zone: '" + std::u16string(name) + u"' (" + platform::DisplayPath(path) + u" is no TZif file)";
    return std::nullopt;
  }
  zone->name = std::u16string(name);
  return zone;
}

// At the last transition the rule takes over from the table, and a zone without transitions lives
// by its rule alone. The test against front() comes first, so upper_bound cannot return begin()
// and the index cannot fall below 0. With transitions 100 and 200, instant 100 already gets the
// first one's offset.
int32_t OffsetAt(const Zone& zone, int64_t utcSeconds) {
  if (zone.system) return SystemOffsetAt(utcSeconds);
  if (zone.transitions.empty() || utcSeconds < zone.transitions.front()) {
    if (zone.transitions.empty() && zone.rule) return RuleOffsetAt(*zone.rule, utcSeconds);
    return zone.initialOffset;
  }
  if (utcSeconds >= zone.transitions.back() && zone.rule) return RuleOffsetAt(*zone.rule, utcSeconds);
  auto after = std::upper_bound(zone.transitions.begin(), zone.transitions.end(), utcSeconds);
  return zone.offsets[static_cast<size_t>(after - zone.transitions.begin()) - 1];
}

LocalInstants ResolveLocal(const Zone& zone, int64_t localSeconds) {
  // The offsets a day before and after: a zone changes its offset at most
  // once within two days.
  int32_t before = OffsetAt(zone, localSeconds - kDaySeconds);
  // Both probes pass local seconds where UTC is expected. That error is the offset itself, so they
  // fall on either side of the true instant as long as the offset is under a day.
  int32_t after = OffsetAt(zone, localSeconds + kDaySeconds);
  LocalInstants result;
  // An offset fits when the instant it leads to really has that offset.
  bool beforeFits = OffsetAt(zone, localSeconds - before) == before;
  bool afterFits = OffsetAt(zone, localSeconds - after) == after;
  // New York, 2024-11-03 01:30: -14400 leads to 05:30 UTC and -18000 to 06:30 UTC, and both fit,
  // as the change is at 06:00 UTC.
  if (beforeFits && afterFits && before != after) {
    // Set back: the time occurs twice, first with the larger offset.
    int32_t first = std::max(before, after);
    int32_t second = std::min(before, after);
    result.earlier = localSeconds - first;
    result.later = localSeconds - second;
    result.earlierOffset = first;
    result.laterOffset = second;
    return result;
  }
  int32_t offset = afterFits && !beforeFits ? after : before;
  // New York, 2024-03-10 02:30: neither offset fits. With the earlier one, -18000, the result is
  // 07:30 UTC, which the clock there shows as 03:30.
  if (!beforeFits && !afterFits) {
    result.skipped = true;
    offset = before;
  } else if (!beforeFits) {
    offset = after;
  }
  result.earlier = result.later = localSeconds - offset;
  result.earlierOffset = result.laterOffset = offset;
  return result;
}

namespace {

// Margin before the previous record of a file within which a record is
// still taken at the first occurrence of its time: writers running at the
// same time append a few milliseconds out of order.
constexpr int64_t kOutOfOrderMillis = 10 * 60 * 1000;

int64_t Digits(std::u16string_view text, size_t at, size_t count) {
  int64_t value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

}  // namespace

int64_t LocalMillisToUtc(const Zone& zone, int64_t localMillis) {
  // Rounds down, so that millis stays in 0 to 999 for times before 1970: -1 becomes second -1 and
  // 999 milliseconds.
  int64_t seconds = localMillis / 1000 - (localMillis % 1000 < 0 ? 1 : 0);
  int64_t millis = localMillis - seconds * 1000;
  return ResolveLocal(zone, seconds).earlier * 1000 + millis;
}

Stamp ResolveRecordTime(TimeResolver& resolver, std::u16string_view t) {
  Stamp stamp;
  // Such a record gets an unknown stamp and leaves previous and the cache as they were.
  if (t.size() != runtimelog::kTimestampLength || resolver.zone == nullptr) return stamp;
  // Zone lookups are made once per run of records with the same minute. The key holds the minute
  // but not the zone, so a resolver must keep its zone; seconds and milliseconds are added to the
  // minute's start with its offset.
  if (!resolver.cached || !std::equal(resolver.minute, resolver.minute + 16, t.begin())) {
    std::copy_n(t.begin(), 16, resolver.minute);
    resolver.cached = true;
    int64_t days = DaysFromCivil(Digits(t, 0, 4), Digits(t, 5, 2), Digits(t, 8, 2));
    resolver.instants = ResolveLocal(*resolver.zone, days * 86400 + Digits(t, 11, 2) * 3600 + Digits(t, 14, 2) * 60);
  }
  const LocalInstants& at = resolver.instants;
  int64_t within = Digits(t, 17, 2) * 1000 + Digits(t, 20, 3);
  stamp.millis = at.earlier * 1000 + within;
  stamp.offset = at.earlierOffset;
  stamp.laterMillis = at.later * 1000 + within;
  stamp.laterOffset = at.laterOffset;
  if (at.Ambiguous()) {
    ++resolver.ambiguous;
    // With 05:50 UTC before it, a record of 01:05 in New York's repeated hour would be 05:05 UTC,
    // 45 minutes back, so it is taken as 06:05 UTC. One a few milliseconds back keeps the first
    // reading, as does a file's first record.
    if (resolver.previous != Stamp::kUnknown && resolver.previous - stamp.millis > kOutOfOrderMillis) {
      // From here millis equals laterMillis, so Ambiguous() of this stamp is false, although the
      // resolver has counted the record.
      stamp.millis = stamp.laterMillis;
      stamp.offset = stamp.laterOffset;
    }
  }
  // Set for unambiguous records too, since the last one before the repeated hour is also something
  // to compare with. It is the last record's instant, not the largest so far.
  resolver.previous = stamp.millis;
  return stamp;
}

}  // namespace logtool
