// Which records an operator asked for: job, time window, code, class,
// program and a text or pattern in the command line. Records are selected
// by their instant: their local time read in their writer's zone.
#ifndef LOGTOOL_FILTER_H
#define LOGTOOL_FILTER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtimelog/records.h"

namespace logtool {

struct RecordFilter {
  std::optional<std::u16string> jobId;
  std::optional<int64_t> since;  // records from this instant on (UTC milliseconds)
  std::optional<int64_t> until;  // records before this instant
  std::optional<int64_t> number;
  unsigned classes = 0;  // --class and -p: a bit per class (ClassBit); 0: any
  std::vector<std::u16string> programCodes;  // --program: any of these; empty: any
  std::optional<std::u16string> text;        // --grep: the command line holds it
  bool ignoreCase = false;                   // -i: letter case does not count in --grep and --regex
  std::optional<std::u16string> pattern;     // --regex: the command line matches it somewhere
  std::shared_ptr<const std::regex> compiled;  // the pattern, compiled once
  std::vector<std::u16string> moduleCodes;   // the programs of the modules named; empty: any
};

/// The bit of a class in RecordFilter::classes.
unsigned ClassBit(runtimelog::RecordClass recordClass);
/// The bits of a class and every worse one (-p): Information < Warning < Error < OtherError.
unsigned ClassAndWorse(runtimelog::RecordClass recordClass);
/// Compiles a --regex pattern (ECMAScript) into the filter; false when it is none.
bool CompilePattern(RecordFilter& filter);
/// True when a command line passes --grep and --regex.
bool TextPasses(const RecordFilter& filter, std::u16string_view commandLine);

/// True when the record, of this instant, passes every part of the filter.
bool Passes(const RecordFilter& filter, const runtimelog::ParsedRecord& record, int64_t millis);
/// True when the job, program and text parts pass (what pairing into jobs needs).
bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record);
/// True when an instant lies in the time window: from since on, before
/// until. An unknown instant (Stamp::kUnknown) lies before every bound.
bool InTimeWindow(const RecordFilter& filter, int64_t millis);
/// True when the filter selects records by more than their time and module.
bool SelectsRecords(const RecordFilter& filter);

/// Whether a line that is no record belongs to the selection, from what its
/// fields up to where it breaks off tell.
enum class Attribution { Selected, NotSelected, Unknown };
Attribution AttributeLine(const RecordFilter& filter, std::u16string_view text);

/// A time as the operator writes it: "YYYY-MM-DD" or "YYYY/MM/DD", then
/// optionally " ", "T" or "," and "hh:mm", ":ss" and ".mmm"; with "Z" or an
/// offset ("+09:00", also after a blank, as the tool shows times) the
/// fraction may have 1 to 9 digits (RFC 3339); "today", "yesterday", or
/// "-<n>m", "-<n>h", "-<n>d" before now.
struct OperatorTime {
  enum Kind { Absolute, Today, Yesterday, Ago } kind = Absolute;
  std::u16string timestamp;            // Absolute: in the record timestamp's form
  std::optional<int32_t> offsetMinutes;  // Absolute: the offset written with it; none: the reader's local time
  int64_t agoSeconds = 0;              // Ago
};
/// nullopt when text is no such time or names no real date (2026-02-30).
std::optional<OperatorTime> ParseOperatorTime(std::u16string_view text);
/// The instant (UTC milliseconds) of a time, local times in the reader's
/// zone, now being the given instant.
int64_t ResolveOperatorTime(const OperatorTime& time, platform::Now now);
/// "YYYY/MM/DD,hh:mm:ss.mmm" of calendar parts.
std::u16string TimestampOf(const platform::CalendarTime& time, int32_t millis);
/// "YYYY/MM/DD,hh:mm:ss.mmm" of UTC milliseconds (for tests and messages).
std::u16string UtcTimestampOf(int64_t millis);
/// The class named, letter case ignored.
std::optional<runtimelog::RecordClass> ParseRecordClass(std::u16string_view text);
/// A record number from a code as the operator writes it (its sign is
/// dropped, as in the records); nullopt for no integer.
std::optional<int64_t> ParseCode(std::u16string_view text);
/// Milliseconds of a record timestamp since 1970-01-01 00:00 of the same
/// (local) clock.
int64_t TimestampMillis(std::u16string_view timestamp);
/// Days in a month of the proleptic Gregorian calendar.
int32_t DaysInMonth(int32_t year, int32_t month);

}  // namespace logtool

#endif  // LOGTOOL_FILTER_H
