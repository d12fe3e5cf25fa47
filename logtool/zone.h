// Time zones of the writers: records carry the writer's local time without
// a zone, and an operator names the zone of an installation (--zone NAME, an
// IANA name). A zone is read from the tz database's binary files (TZif,
// version 1 to 4, with the rule of their footer for times after the last
// transition); the reader's own zone is asked of the system instead.
//
// The tz database is looked for in the folder that TZDIR names, else in
// /usr/share/zoneinfo (POSIX) or in the folder "zoneinfo" beside the tool
// (Windows, which has no such database of its own).
#ifndef LOGTOOL_ZONE_H
#define LOGTOOL_ZONE_H

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logtool {

/// A POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0"): offsets east of UTC.
struct ZoneRule {
  int32_t standardOffset = 0;  // seconds east of UTC
  int32_t summerOffset = 0;
  bool hasSummer = false;
  struct Date {
    enum Kind { Julian1, Julian0, MonthWeekDay } kind = MonthWeekDay;
    int32_t day = 0, week = 0, month = 0;  // Jn / n: day; Mm.w.d: month, week, day of week
    int32_t time = 7200;                   // seconds after local midnight (may be negative or beyond a day)
  } start, end;
};

struct Zone {
  std::u16string name;  // as the operator wrote it; empty: the reader's own zone
  bool system = true;   // the reader's own zone, asked of the system
  std::vector<int64_t> transitions;  // UTC seconds, ascending
  std::vector<int32_t> offsets;      // per transition: seconds east of UTC from then on
  int32_t initialOffset = 0;         // before the first transition
  std::optional<ZoneRule> rule;      // after the last transition
};

/// The reader's own zone.
Zone SystemZone();
/// The zone of a TZif file's bytes; nullopt when they are no such file.
std::optional<Zone> ParseTzif(std::string_view bytes);
/// A POSIX TZ rule; nullopt when text is none.
std::optional<ZoneRule> ParseZoneRule(std::string_view text);
/// The zone of an IANA name from the tz database; nullopt (with the reason
/// in error) when the name is not a zone's or the database cannot be read.
std::optional<Zone> LoadZone(std::u16string_view name, std::u16string& error);

/// Seconds east of UTC at an instant (UTC seconds).
int32_t OffsetAt(const Zone& zone, int64_t utcSeconds);

/// What a local time (seconds since 1970-01-01 00:00 of the local clock)
/// names: one instant, two (the clock was set back: the hour occurs twice),
/// or none (the clock jumped over it: taken with the offset before the jump).
struct LocalInstants {
  int64_t earlier = 0;  // UTC seconds
  int64_t later = 0;    // the same as earlier unless the time occurs twice
  int32_t earlierOffset = 0;
  int32_t laterOffset = 0;
  bool skipped = false;  // the clock jumped over this time
  bool Ambiguous() const { return earlier != later; }
};
LocalInstants ResolveLocal(const Zone& zone, int64_t localSeconds);

/// A record time resolved to its instant with its zone.
struct Stamp {
  static constexpr int64_t kUnknown = INT64_MIN;
  int64_t millis = kUnknown;  // UTC milliseconds since 1970-01-01; kUnknown: no time (a fragment before any record)
  int64_t laterMillis = kUnknown;  // the later reading of a time that occurs twice; else millis
  int32_t offset = 0;              // seconds east of UTC at millis
  int32_t laterOffset = 0;
  bool Known() const { return millis != kUnknown; }
  bool Ambiguous() const { return laterMillis != millis; }
};

/// Resolves the record times of one file, in the order they are read: a
/// local time that occurs twice is taken at its first occurrence unless an
/// earlier record of the same file lies after that (the file is written in
/// time order), then at its second.
struct TimeResolver {
  const Zone* zone = nullptr;
  char16_t minute[16] = {};   // "YYYY/MM/DD,hh:mm" of the cached minute
  bool cached = false;
  LocalInstants instants;     // of the cached minute's start
  int64_t previous = Stamp::kUnknown;  // the instant of the file's last record
  uint64_t ambiguous = 0;     // records whose local time occurred twice
};
/// The instant of a record timestamp ("YYYY/MM/DD,hh:mm:ss.mmm") read next in its file.
Stamp ResolveRecordTime(TimeResolver& resolver, std::u16string_view timestamp);
/// The instant of local calendar parts in a zone (the first of two).
int64_t LocalMillisToUtc(const Zone& zone, int64_t localMillis);

/// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
void CivilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day);

}  // namespace logtool

#endif  // LOGTOOL_ZONE_H
