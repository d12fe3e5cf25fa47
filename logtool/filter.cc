#include "logtool/filter.h"

#include <algorithm>

#include "logtool/reader.h"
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

// The civil date of days since 1970-01-01.
platform::CalendarTime CivilFromDays(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  platform::CalendarTime date;
  date.day = static_cast<int32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  date.month = static_cast<int32_t>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  date.year = static_cast<int32_t>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

int64_t DigitsAt(std::u16string_view text, size_t at, size_t count) {
  int64_t value = 0;
  for (size_t i = at; i < at + count && i < text.size(); ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

bool InList(const std::vector<std::u16string>& list, std::u16string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// "-<n>m", "-<n>h" or "-<n>d": seconds before now.
std::optional<int64_t> AgoSeconds(std::u16string_view text) {
  if (text.size() < 3 || text[0] != u'-' || text.size() > 9) return std::nullopt;
  std::optional<int64_t> count = ParseCode(text.substr(1, text.size() - 2));
  if (!count || !IsDigit(text[1])) return std::nullopt;
  switch (text.back()) {
    case u'm':
      return *count * 60;
    case u'h':
      return *count * 3600;
    case u'd':
      return *count * 86400;
    default:
      return std::nullopt;
  }
}

// One part of a filter against a field that a broken line may lack.
struct Verdict {
  bool excluded = false;
  bool unknown = false;
  void Take(std::optional<bool> matches) {
    if (!matches) {
      unknown = true;
    } else if (!*matches) {
      excluded = true;
    }
  }
};

}  // namespace

bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record) {
  if (filter.jobId && record.jobId != *filter.jobId) return false;
  if (!filter.programCodes.empty() && !InList(filter.programCodes, record.programCode)) return false;
  if (!filter.moduleCodes.empty() && !InList(filter.moduleCodes, record.programCode)) return false;
  if (filter.text && record.commandLine.find(*filter.text) == std::u16string_view::npos) return false;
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

bool SelectsRecords(const RecordFilter& filter) {
  return filter.jobId || filter.number || filter.recordClass || !filter.programCodes.empty() || filter.text;
}

Attribution AttributeLine(const RecordFilter& filter, std::u16string_view text) {
  // What the line holds, field by field, up to where it breaks off:
  // "time,job,Class:PP-dd-dd-nnnn,,,,,,command line".
  std::optional<std::u16string_view> job, code, commandLine;
  if (StartsWithTimestamp(text)) {
    std::u16string_view rest = text.substr(runtimelog::kTimestampLength + 1);
    if (size_t comma = rest.find(u','); comma != std::u16string_view::npos) {
      job = rest.substr(0, comma);
      rest.remove_prefix(comma + 1);
      if (size_t end = rest.find(u','); end != std::u16string_view::npos) {
        code = rest.substr(0, end);
        if (rest.substr(end, 6) == u",,,,,,") commandLine = rest.substr(end + 6);
      }
    }
  }
  std::optional<std::u16string_view> program, className;
  std::optional<int64_t> number;
  if (code) {
    size_t colon = code->find(u':');
    size_t dash = code->find(u'-');
    size_t last = code->rfind(u'-');
    if (colon != std::u16string_view::npos && dash != std::u16string_view::npos && dash > colon) {
      className = code->substr(0, colon);
      program = code->substr(colon + 1, dash - colon - 1);
      number = ParseCode(code->substr(last + 1));
    }
  }
  auto known = [](const auto& field, auto test) -> std::optional<bool> {
    if (!field) return std::nullopt;
    return test(*field);
  };
  Verdict verdict;
  if (filter.jobId) verdict.Take(known(job, [&](std::u16string_view v) { return v == *filter.jobId; }));
  if (!filter.programCodes.empty()) {
    verdict.Take(known(program, [&](std::u16string_view v) { return InList(filter.programCodes, v); }));
  }
  if (filter.number) verdict.Take(known(number, [&](int64_t v) { return v == *filter.number; }));
  if (filter.recordClass) {
    verdict.Take(known(className, [&](std::u16string_view v) {
      return v == runtimelog::RecordClassText(*filter.recordClass);
    }));
  }
  if (filter.text) {
    // A command line cut short may have lost the text: only a hit tells.
    bool hit = commandLine && commandLine->find(*filter.text) != std::u16string_view::npos;
    verdict.Take(hit ? std::optional<bool>(true) : std::nullopt);
  }
  // The modules named decide only where the program is known.
  if (!filter.moduleCodes.empty() && program && !InList(filter.moduleCodes, *program)) verdict.excluded = true;
  if (verdict.excluded) return Attribution::NotSelected;
  return verdict.unknown ? Attribution::Unknown : Attribution::Selected;
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<OperatorTime> ParseOperatorTime(std::u16string_view text) {
  OperatorTime time;
  if (text == u"today" || text == u"yesterday") {
    time.kind = text == u"today" ? OperatorTime::Today : OperatorTime::Yesterday;
    return time;
  }
  if (std::optional<int64_t> ago = AgoSeconds(text)) {
    time.kind = OperatorTime::Ago;
    time.agoSeconds = *ago;
    return time;
  }
  std::u16string_view rest = text;
  platform::CalendarTime parts;
  std::optional<int32_t> year = TakeDigits(rest, 4);
  if (!year || !TakeOne(rest, u"-/")) return std::nullopt;
  std::optional<int32_t> month = TakeDigits(rest, 2);
  if (!month || !TakeOne(rest, u"-/")) return std::nullopt;
  std::optional<int32_t> day = TakeDigits(rest, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  parts.year = *year;
  parts.month = *month;
  parts.day = *day;
  int32_t millis = 0;
  if (!rest.empty()) {
    if (!TakeOne(rest, u" T,")) return std::nullopt;
    std::optional<int32_t> hour = TakeDigits(rest, 2);
    if (!hour || !TakeOne(rest, u":")) return std::nullopt;
    std::optional<int32_t> minute = TakeDigits(rest, 2);
    if (!minute) return std::nullopt;
    parts.hour = *hour;
    parts.minute = *minute;
    if (TakeOne(rest, u":")) {
      std::optional<int32_t> second = TakeDigits(rest, 2);
      if (!second) return std::nullopt;
      parts.second = *second;
      if (TakeOne(rest, u".")) {
        std::optional<int32_t> fraction = TakeDigits(rest, 3);
        if (!fraction) return std::nullopt;
        millis = *fraction;
      }
    }
    if (!rest.empty() || parts.hour > 23 || parts.minute > 59 || parts.second > 59) return std::nullopt;
  }
  time.timestamp = TimestampOf(parts, millis);
  return time;
}

std::u16string TimestampOf(const platform::CalendarTime& time, int32_t millis) {
  std::u16string text;
  AppendTwo(text, time.year / 100);
  AppendTwo(text, time.year % 100);
  text += u'/';
  AppendTwo(text, time.month);
  text += u'/';
  AppendTwo(text, time.day);
  text += u',';
  AppendTwo(text, time.hour);
  text += u':';
  AppendTwo(text, time.minute);
  text += u':';
  AppendTwo(text, time.second);
  text += u'.';
  text += static_cast<char16_t>(u'0' + millis / 100);
  AppendTwo(text, millis % 100);
  return text;
}

std::u16string ResolveOperatorTime(const OperatorTime& time, platform::Now now) {
  switch (time.kind) {
    case OperatorTime::Absolute:
      return time.timestamp;
    case OperatorTime::Ago:
      return TimestampOf(platform::LocalCalendar(now.seconds - time.agoSeconds), now.millis);
    case OperatorTime::Today:
    case OperatorTime::Yesterday:
      break;
  }
  platform::CalendarTime today = platform::LocalCalendar(now.seconds);
  int64_t days = DaysFromCivil(today.year, today.month, today.day) - (time.kind == OperatorTime::Yesterday ? 1 : 0);
  return TimestampOf(CivilFromDays(days), 0);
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
