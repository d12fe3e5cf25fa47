// Reading what the runtime log holds: one record line back into its fields,
// and which file names are rotated names of a module's log. The counterparts
// of FormatLogRecord and BuildRotatedName, for the operator's tool and tests.
#ifndef RUNTIMELOG_RECORDS_H
#define RUNTIMELOG_RECORDS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtimelog/runtimelog.h"

namespace runtimelog {

/// The class of a record, named by its number's thousands.
enum class RecordClass { Information, Warning, Error, OtherError };

/// The fields of one record line, as views into that line.
struct ParsedRecord {
  std::u16string_view timestamp;  // "YYYY/MM/DD,hh:mm:ss.mmm", local time
  std::u16string_view jobId;
  RecordClass recordClass = RecordClass::Information;
  std::u16string_view programCode;
  std::u16string_view code;  // "<program code>-<detail>-<category>-<number>"
  int32_t detail = 0;
  int64_t category = 0;
  int64_t number = 0;  // the code without its sign
  std::u16string_view commandLine;
};

/// Length of a record's timestamp.
inline constexpr size_t kTimestampLength = 23;

/// The fields of a record line without its CR LF; nullopt unless the line is
/// exactly what FormatLogRecord writes for some fields (digits in canonical
/// width, class and category those of the number, five empty fields).
std::optional<ParsedRecord> ParseRecordLine(std::u16string_view line);
/// "Information", "Warning", "Error" or "OtherError".
std::u16string_view RecordClassText(RecordClass recordClass);
/// The class of a record number: below 1000 Information, then Warning,
/// Error, and OtherError from 3000.
RecordClass RecordClassOf(int64_t number);

/// True when text is what ExpandNameDescription makes of description for
/// some date: YYYY four digits, YY, MM and DD two, every other unit itself.
bool MatchesExpandedDescription(std::u16string_view text, std::u16string_view description);
/// True when fileName (a final part, no folder) is exactly a name that the
/// rotation gives the settings' log under its current description and
/// position: the rotated name of some date, or an older namesake of it with
/// "_<n>" before the log's extension. Letter case counts. Stricter than
/// IsRotatedNameOf, which also takes names made under any other
/// description; what lies between the two is what check reports.
bool IsNameUnderCurrentRule(std::u16string_view fileName, const RuntimeLogSettings& settings);
/// IsNameUnderCurrentRule telling which: 0 for the plain rotated name, n for
/// its older namesake "_<n>"; nullopt for any other name.
std::optional<int32_t> NamesakeNumberUnderCurrentRule(std::u16string_view fileName,
                                                      const RuntimeLogSettings& settings);

/// Prefixes of the per-job fallback files "<prefix><job id>.log".
inline constexpr std::u16string_view kLogWriteErrorPrefix = u"LogWriteError_";
inline constexpr std::u16string_view kLogNameErrorPrefix = u"LogNameError_";
/// The job identifier of a fallback file's name; nullopt for any other name.
std::optional<std::u16string_view> FallbackFileJobId(std::u16string_view fileName);

}  // namespace runtimelog

#endif  // RUNTIMELOG_RECORDS_H
