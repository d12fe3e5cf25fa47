#include "logtool/filter.h"

#include <algorithm>

#include "logtool/sources.h"

namespace logtool {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Takes count digits off the front of rest; nullopt when they are not there.
std::optional<int32_t> TakeDigits(std::u16string_view& rest, size_t count) {
  if (rest.size() < count) return std::nullopt;
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(rest[i])) return std::nullopt;
    value = value * 10 + (rest[i] - u'0');
  }
  rest.remove_prefix(count);
  return value;
}

bool TakeOne(std::u16string_view& rest, std::u16string_view choices) {
  if (rest.empty() || choices.find(rest[0]) == std::u16string_view::npos) return false;
  rest.remove_prefix(1);
  return true;
}

void AppendTwo(std::u16string& out, int32_t value) {
  out += static_cast<char16_t>(u'0' + value / 10 % 10);
  out += static_cast<char16_t>(u'0' + value % 10);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int64_t DigitsAt(std::u16string_view text, size_t at, size_t count) {
  int64_t value = 0;
  for (size_t i = at; i < at + count && i < text.size(); ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

}  // namespace

bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record) {
  if (filter.jobId && record.jobId != *filter.jobId) return false;
  if (!filter.programCodes.empty() &&
      std::find(filter.programCodes.begin(), filter.programCodes.end(), record.programCode) ==
          filter.programCodes.end()) {
    return false;
  }
  return true;
}

bool InTimeWindow(const RecordFilter& filter, std::u16string_view timestamp) {
  if (!filter.since.empty() && timestamp < std::u16string_view(filter.since)) return false;
  if (!filter.until.empty() && timestamp >= std::u16string_view(filter.until)) return false;
  return true;
}

bool Passes(const RecordFilter& filter, const runtimelog::ParsedRecord& record) {
  if (!PassesJobAndProgram(filter, record) || !InTimeWindow(filter, record.timestamp)) return false;
  if (filter.number && record.number != *filter.number) return false;
  if (filter.recordClass && record.recordClass != *filter.recordClass) return false;
  return true;
}

std::optional<std::u16string> NormaliseTime(std::u16string_view text) {
  std::u16string_view rest = text;
  std::optional<int32_t> year = TakeDigits(rest, 4);
  if (!year || !TakeOne(rest, u"-/")) return std::nullopt;
  std::optional<int32_t> month = TakeDigits(rest, 2);
  if (!month || !TakeOne(rest, u"-/")) return std::nullopt;
  std::optional<int32_t> day = TakeDigits(rest, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  int32_t parts[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  if (!rest.empty()) {
    if (!TakeOne(rest, u" T,")) return std::nullopt;
    std::optional<int32_t> hour = TakeDigits(rest, 2);
    if (!hour || !TakeOne(rest, u":")) return std::nullopt;
    std::optional<int32_t> minute = TakeDigits(rest, 2);
    if (!minute) return std::nullopt;
    parts[0] = *hour;
    parts[1] = *minute;
    if (TakeOne(rest, u":")) {
      std::optional<int32_t> second = TakeDigits(rest, 2);
      if (!second) return std::nullopt;
      parts[2] = *second;
      if (TakeOne(rest, u".")) {
        std::optional<int32_t> millis = TakeDigits(rest, 3);
        if (!millis) return std::nullopt;
        parts[3] = *millis;
      }
    }
    if (!rest.empty() || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
  }
  std::u16string time;
  AppendTwo(time, *year / 100);
  AppendTwo(time, *year % 100);
  time += u'/';
  AppendTwo(time, *month);
  time += u'/';
  AppendTwo(time, *day);
  time += u',';
  AppendTwo(time, parts[0]);
  time += u':';
  AppendTwo(time, parts[1]);
  time += u':';
  AppendTwo(time, parts[2]);
  time += u'.';
  time += static_cast<char16_t>(u'0' + parts[3] / 100);
  AppendTwo(time, parts[3] % 100);
  return time;
}

std::optional<runtimelog::RecordClass> ParseRecordClass(std::u16string_view text) {
  using runtimelog::RecordClass;
  for (RecordClass recordClass :
       {RecordClass::Information, RecordClass::Warning, RecordClass::Error, RecordClass::OtherError}) {
    if (EqualIgnoringCase(text, runtimelog::RecordClassText(recordClass))) return recordClass;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseCode(std::u16string_view text) {
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

int64_t TimestampMillis(std::u16string_view t) {
  // "YYYY/MM/DD,hh:mm:ss.mmm"
  int64_t days = DaysFromCivil(DigitsAt(t, 0, 4), DigitsAt(t, 5, 2), DigitsAt(t, 8, 2));
  int64_t seconds = DigitsAt(t, 11, 2) * 3600 + DigitsAt(t, 14, 2) * 60 + DigitsAt(t, 17, 2);
  return (days * 86400 + seconds) * 1000 + DigitsAt(t, 20, 3);
}

}  // namespace logtool
