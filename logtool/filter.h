// Which records an operator asked for: job, time window, code, class,
// program and a text in the command line; and record times as numbers for
// durations. Record times are the writer's local time, compared as written.
#ifndef LOGTOOL_FILTER_H
#define LOGTOOL_FILTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtimelog/records.h"

namespace logtool {

struct RecordFilter {
  std::optional<std::u16string> jobId;
  std::u16string since;  // record timestamps from this one on; empty: no bound
  std::u16string until;  // record timestamps before this one; empty: no bound
  std::optional<int64_t> number;
  std::optional<runtimelog::RecordClass> recordClass;
  std::vector<std::u16string> programCodes;  // --program: any of these; empty: any
  std::optional<std::u16string> text;        // --grep: the command line holds it
  std::vector<std::u16string> moduleCodes;   // the programs of the modules named; empty: any
};

/// True when the record passes every part of the filter.
bool Passes(const RecordFilter& filter, const runtimelog::ParsedRecord& record);
/// True when the job, program and text parts pass (what pairing into jobs needs).
bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record);
/// True when a record timestamp lies in the time window: from since on, before until.
bool InTimeWindow(const RecordFilter& filter, std::u16string_view timestamp);
/// True when the filter selects records by more than their time and module.
bool SelectsRecords(const RecordFilter& filter);

/// Whether a line that is no record belongs to the selection, from what its
/// fields up to where it breaks off tell.
enum class Attribution { Selected, NotSelected, Unknown };
Attribution AttributeLine(const RecordFilter& filter, std::u16string_view text);

/// A time as the operator writes it: "YYYY-MM-DD" or "YYYY/MM/DD", then
/// optionally " ", "T" or "," and "hh:mm", ":ss" and ".mmm"; "today",
/// "yesterday", or "-<n>m", "-<n>h", "-<n>d" before now.
struct OperatorTime {
  enum Kind { Absolute, Today, Yesterday, Ago } kind = Absolute;
  std::u16string timestamp;  // Absolute: in the record timestamp's form
  int64_t agoSeconds = 0;    // Ago
};
/// nullopt when text is no such time or names no real date (2026-02-30).
std::optional<OperatorTime> ParseOperatorTime(std::u16string_view text);
/// The record timestamp of a time in the reader's local time, now being the given instant.
std::u16string ResolveOperatorTime(const OperatorTime& time, platform::Now now);
/// "YYYY/MM/DD,hh:mm:ss.mmm" of calendar parts.
std::u16string TimestampOf(const platform::CalendarTime& time, int32_t millis);
/// The class named, letter case ignored.
std::optional<runtimelog::RecordClass> ParseRecordClass(std::u16string_view text);
/// A record number from a code as the operator writes it (its sign is
/// dropped, as in the records); nullopt for no integer.
std::optional<int64_t> ParseCode(std::u16string_view text);
/// Milliseconds of a record timestamp since 1970-01-01 00:00 of the same
/// (local) clock, for durations.
int64_t TimestampMillis(std::u16string_view timestamp);
/// Days in a month of the proleptic Gregorian calendar.
int32_t DaysInMonth(int32_t year, int32_t month);

}  // namespace logtool

#endif  // LOGTOOL_FILTER_H
