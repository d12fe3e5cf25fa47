// Record lines read back into their fields, and rotated names recognised.
// Both follow the writer and the rotation exactly: a line parses only when
// FormatLogRecord would write it so, and a name counts only when the
// rotation could have given it.
#include "runtimelog/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace runtimelog {
namespace {

constexpr std::array<std::u16string_view, 4> kClassNames = {u"Information", u"Warning", u"Error", u"OtherError"};
constexpr std::u16string_view kEmptyFields = u",,,,,,";
// A record's number is the magnitude of a 32-bit code.
constexpr int64_t kLargestNumber = 2147483648;
constexpr int64_t kLargestDetail = 2147483647;
constexpr int32_t kLastSuffixNumber = 9998;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The timestamp's shape: "dddd/dd/dd,dd:dd:dd.ddd".
bool IsTimestamp(std::u16string_view text) {
  constexpr std::u16string_view kShape = u"0000/00/00,00:00:00.000";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == u'0' ? !IsDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// A decimal field as the writer's "%0<width>d" gives it: an optional "-",
// digits, zeros on the left only to reach the width (sign included). The
// value, or nullopt when the text is not that form or exceeds limit.
std::optional<int64_t> CanonicalDecimal(std::u16string_view text, size_t width, int64_t limit) {
  bool negative = !text.empty() && text[0] == u'-';
  std::u16string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  if (value > limit || (negative && value == 0)) return std::nullopt;
  // Leading zeros are padding: allowed only while the field is at its width.
  size_t leadingZeros = 0;
  while (leadingZeros + 1 < digits.size() && digits[leadingZeros] == u'0') ++leadingZeros;
  if (text.size() < width) return std::nullopt;
  if (leadingZeros > 0 && text.size() != width) return std::nullopt;
  return negative ? -value : value;
}

// Takes the text up to the next separator off the front of rest.
std::optional<std::u16string_view> TakeUntil(std::u16string_view& rest, char16_t separator) {
  size_t at = rest.find(separator);
  if (at == std::u16string_view::npos) return std::nullopt;
  std::u16string_view field = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return field;
}

// The writer's category of a number: its hundreds within its class.
int64_t CategoryOf(int64_t number) {
  int64_t recordClass = number / 1000;
  if (recordClass == 0) return number / 100;
  if (recordClass == 1) return (number - 1000) / 100;
  return (number - 2000) / 100;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The log's file name as the rotation takes it: as the platform resolves it.
std::u16string LogFileName(const RuntimeLogSettings& settings) {
  return platform::ResolvedFileName(PathFileName(settings.logPath));
}

// The plain rotated name: "<base>_<date><ext>" (position 1) or
// "<date>_<file name>" (position 0).
bool IsPlainRotatedName(std::u16string_view name, const RuntimeLogSettings& settings) {
  std::u16string logName = LogFileName(settings);
  if (settings.namePosition == 0) {
    std::u16string tail = u"_";
    tail += logName;
    if (!EndsWith(name, tail)) return false;
    return MatchesExpandedDescription(name.substr(0, name.size() - tail.size()), settings.nameDescription);
  }
  std::u16string head = PathBaseName(logName) + u"_";
  std::u16string extension = PathExtension(logName);
  if (name.size() < head.size() + extension.size() || !StartsWith(name, head) || !EndsWith(name, extension)) {
    return false;
  }
  std::u16string_view date = name.substr(head.size(), name.size() - head.size() - extension.size());
  // Without an extension the description ends the name, and the platform
  // resolves its trailing dots and blanks away with it.
  return MatchesExpandedDescription(date, settings.nameDescription) ||
         (extension.empty() && MatchesExpandedDescription(date, platform::ResolvedFileName(settings.nameDescription)));
}

// "_<n>" as the rotation numbers older namesakes: 0 to 9998, no leading zeros.
bool IsSuffixNumber(std::u16string_view digits) {
  if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == u'0')) return false;
  int32_t value = 0;
  for (char16_t c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - u'0');
  }
  return value <= kLastSuffixNumber;
}

}  // namespace

std::u16string_view RecordClassText(RecordClass recordClass) { return kClassNames[static_cast<size_t>(recordClass)]; }

RecordClass RecordClassOf(int64_t number) {
  switch (number / 1000) {
    case 0:
      return RecordClass::Information;
    case 1:
      return RecordClass::Warning;
    case 2:
      return RecordClass::Error;
    default:
      return RecordClass::OtherError;
  }
}

std::optional<ParsedRecord> ParseRecordLine(std::u16string_view line) {
  ParsedRecord record;
  if (line.size() < kTimestampLength + 1 || !IsTimestamp(line.substr(0, kTimestampLength)) ||
      line[kTimestampLength] != u',') {
    return std::nullopt;
  }
  record.timestamp = line.substr(0, kTimestampLength);
  std::u16string_view rest = line.substr(kTimestampLength + 1);

  std::optional<std::u16string_view> jobId = TakeUntil(rest, u',');
  std::optional<std::u16string_view> className = TakeUntil(rest, u':');
  std::optional<std::u16string_view> programCode = TakeUntil(rest, u'-');
  if (!jobId || !className || !programCode) return std::nullopt;
  record.jobId = *jobId;
  record.programCode = *programCode;

  // "<detail>-<category>-<number>,,,,,,": the detail may carry a sign.
  size_t fieldsEnd = rest.find(kEmptyFields);
  if (fieldsEnd == std::u16string_view::npos) return std::nullopt;
  std::u16string_view numbers = rest.substr(0, fieldsEnd);
  record.commandLine = rest.substr(fieldsEnd + kEmptyFields.size());
  record.code = line.substr(static_cast<size_t>(programCode->data() - line.data()),
                            programCode->size() + 1 + fieldsEnd);
  size_t lastDash = numbers.rfind(u'-');
  if (lastDash == std::u16string_view::npos || lastDash == 0) return std::nullopt;
  size_t middleDash = numbers.rfind(u'-', lastDash - 1);
  if (middleDash == std::u16string_view::npos) return std::nullopt;
  std::optional<int64_t> detail = CanonicalDecimal(numbers.substr(0, middleDash), 2, kLargestNumber);
  std::optional<int64_t> category =
      CanonicalDecimal(numbers.substr(middleDash + 1, lastDash - middleDash - 1), 2, kLargestNumber);
  std::optional<int64_t> number = CanonicalDecimal(numbers.substr(lastDash + 1), 4, kLargestNumber);
  if (!detail || *detail > kLargestDetail || !category || !number || *number < 0) return std::nullopt;
  if (*category != CategoryOf(*number)) return std::nullopt;
  record.detail = static_cast<int32_t>(*detail);
  record.category = *category;
  record.number = *number;
  record.recordClass = RecordClassOf(*number);
  if (*className != RecordClassText(record.recordClass)) return std::nullopt;
  return record;
}

bool MatchesExpandedDescription(std::u16string_view text, std::u16string_view description) {
  // The expansion replaces YYYY, then YY, MM and DD, each pass with digits
  // only, so taking the longest token from the left gives the same pieces.
  size_t at = 0;
  for (size_t i = 0; i < description.size();) {
    size_t digits = 0;
    if (StartsWith(description.substr(i), u"YYYY")) {
      digits = 4;
    } else if (StartsWith(description.substr(i), u"YY") || StartsWith(description.substr(i), u"MM") ||
               StartsWith(description.substr(i), u"DD")) {
      digits = 2;
    }
    if (digits == 0) {
      if (at >= text.size() || text[at] != description[i]) return false;
      ++at;
      ++i;
      continue;
    }
    for (size_t d = 0; d < digits; ++d, ++at) {
      if (at >= text.size() || !IsDigit(text[at])) return false;
    }
    i += digits == 4 ? 4 : 2;
  }
  return at == text.size();
}

bool IsNameUnderCurrentRule(std::u16string_view fileName, const RuntimeLogSettings& settings) {
  return NamesakeNumberUnderCurrentRule(fileName, settings).has_value();
}

std::optional<int32_t> NamesakeNumberUnderCurrentRule(std::u16string_view fileName,
                                                      const RuntimeLogSettings& settings) {
  if (IsPlainRotatedName(fileName, settings)) return 0;
  // An older namesake: "<plain name without the log's extension>_<n><extension>".
  std::u16string extension = PathExtension(LogFileName(settings));
  if (!EndsWith(fileName, extension)) return std::nullopt;
  std::u16string_view stem = fileName.substr(0, fileName.size() - extension.size());
  size_t underscore = stem.rfind(u'_');
  if (underscore == std::u16string_view::npos || !IsSuffixNumber(stem.substr(underscore + 1))) return std::nullopt;
  std::u16string plain(stem.substr(0, underscore));
  plain += extension;
  if (!IsPlainRotatedName(plain, settings)) return std::nullopt;
  int32_t number = 0;
  for (char16_t c : stem.substr(underscore + 1)) number = number * 10 + (c - u'0');
  return number;
}

std::optional<std::u16string_view> FallbackFileJobId(std::u16string_view fileName) {
  constexpr std::u16string_view kExtension = u".log";
  for (std::u16string_view prefix : {kLogWriteErrorPrefix, kLogNameErrorPrefix}) {
    if (fileName.size() >= prefix.size() + kExtension.size() && StartsWith(fileName, prefix) &&
        EndsWith(fileName, kExtension)) {
      return fileName.substr(prefix.size(), fileName.size() - prefix.size() - kExtension.size());
    }
  }
  return std::nullopt;
}

}  // namespace runtimelog
