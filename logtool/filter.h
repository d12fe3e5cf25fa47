// Which records an operator asked for: job, time window, code, class and
// program; and record times as numbers for durations.
#ifndef LOGTOOL_FILTER_H
#define LOGTOOL_FILTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtimelog/records.h"

namespace logtool {

struct RecordFilter {
  std::optional<std::u16string> jobId;
  std::u16string since;  // record timestamps from this one on; empty: no bound
  std::u16string until;  // record timestamps before this one; empty: no bound
  std::optional<int64_t> number;
  std::optional<runtimelog::RecordClass> recordClass;
  std::vector<std::u16string> programCodes;  // any of these; empty: any
};

/// True when the record passes every part of the filter.
bool Passes(const RecordFilter& filter, const runtimelog::ParsedRecord& record);
/// True when the job and program parts pass (what pairing into jobs needs).
bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record);
/// True when a record timestamp lies in the time window.
bool InTimeWindow(const RecordFilter& filter, std::u16string_view timestamp);

/// A local time as the operator writes it, "YYYY-MM-DD" or "YYYY/MM/DD",
/// then optionally " ", "T" or "," and "hh:mm", ":ss" and ".mmm", in the
/// record timestamp's form with the missing parts zero; nullopt when it is
/// no such time.
std::optional<std::u16string> NormaliseTime(std::u16string_view text);
/// The class named, letter case ignored.
std::optional<runtimelog::RecordClass> ParseRecordClass(std::u16string_view text);
/// A record number from a code as the operator writes it (its sign is
/// dropped, as in the records); nullopt for no integer.
std::optional<int64_t> ParseCode(std::u16string_view text);
/// Milliseconds of a record timestamp since 1970-01-01 00:00 of the same
/// (local) clock, for durations.
int64_t TimestampMillis(std::u16string_view timestamp);

}  // namespace logtool

#endif  // LOGTOOL_FILTER_H
