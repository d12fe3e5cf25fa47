/*
 * Decides which records a command takes, and turns what an operator types into values the tests
 * can compare. Passes judges a parsed record; AttributeLine judges the text of a broken line,
 * where a field may be lost, and so has a third answer. CompilePattern has to run before either,
 * because TextPasses looks only at the compiled form and a pattern never compiled would restrict
 * nothing. A typed time is first checked by ParseOperatorTime and then placed in UTC milliseconds
 * by ResolveOperatorTime.
 */
#include "logtool/filter.h"

#include <algorithm>

#include "logtool/reader.h"
#include "logtool/sources.h"
#include "logtool/zone.h"
#include "platform/text.h"

namespace logtool {
namespace {

// Plain ASCII digits only: full-width digits fail, which keeps c - u'0' between 0 and 9 for the
// callers.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Takes count digits off the front of rest; nullopt when they are not there.
std::optional<int32_t> TakeDigits(std::u16string_view& rest, size_t count) {
  if (rest.size() < count) return std::nullopt;
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(rest[i])) return std::nullopt;
    value = value * 10 + (rest[i] - u'0');
  }
  // Taken off only once all digits are read, so a failed call leaves rest as it was. Callers ask
  // for nine digits at most, and 999999999 still fits the int32_t.
  rest.remove_prefix(count);
  return value;
}

// On false nothing is consumed, which lets the time parser try an optional part and go on.
bool TakeOne(std::u16string_view& rest, std::u16string_view choices) {
  if (rest.empty() || choices.find(rest[0]) == std::u16string_view::npos) return false;
  rest.remove_prefix(1);
  return true;
}

// Writes the last two digits only; a year therefore needs two calls.
void AppendTwo(std::u16string& out, int32_t value) {
  out += static_cast<char16_t>(u'0' + value / 10 % 10);
  out += static_cast<char16_t>(u'0' + value % 10);
}

// Does not test for digits: the text must already have been checked. Places past the end of the
// text are skipped.
int64_t DigitsAt(std::u16string_view text, size_t at, size_t count) {
  int64_t value = 0;
  for (size_t i = at; i < at + count && i < text.size(); ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

// ASCII and full-width Latin letters to lower case (what letter case means
// in the command lines of these programs).
char16_t FoldCase(char16_t c) {
  // One distance serves both alphabets: A to a is 32, and U+FF21 to U+FF41 is 32 as well.
  if ((c >= u'A' && c <= u'Z') || (c >= u'\xFF21' && c <= u'\xFF3A')) return static_cast<char16_t>(c + 32);
  return c;
}

// Tries each start at which part still fits; an empty part is found in any text, even an empty
// one.
bool ContainsIgnoringCase(std::u16string_view text, std::u16string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && FoldCase(text[at + i]) == FoldCase(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

bool InList(const std::vector<std::u16string>& list, std::u16string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// "-<n>m", "-<n>h" or "-<n>d": seconds before now.
std::optional<int64_t> AgoSeconds(std::u16string_view text) {
  // At most nine characters leave seven digits, so even "-9999999d" times 86400 stays far inside
  // the int64_t. "-90m" gives 5400.
  if (text.size() < 3 || text[0] != u'-' || text.size() > 9) return std::nullopt;
  std::optional<int64_t> count = ParseCode(text.substr(1, text.size() - 2));
  // ParseCode accepts a sign of its own, so without the digit test "--5m" would count as five
  // minutes.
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
  // No value means the field is missing. Both flags can end up set; the caller decides which one
  // weighs more.
  void Take(std::optional<bool> matches) {
    if (!matches) {
      unknown = true;
    } else if (!*matches) {
      excluded = true;
    }
  }
};

}  // namespace

unsigned ClassBit(runtimelog::RecordClass recordClass) { return 1u << static_cast<unsigned>(recordClass); }

// Counts on the enumerators rising with severity up to OtherError; a new class has to be placed
// accordingly.
unsigned ClassAndWorse(runtimelog::RecordClass recordClass) {
  unsigned bits = 0;
  for (unsigned i = static_cast<unsigned>(recordClass); i <= static_cast<unsigned>(runtimelog::RecordClass::OtherError); ++i) {
    bits |= 1u << i;
  }
  return bits;
}

bool CompilePattern(RecordFilter& filter) {
  // Dropped first, so that a removed or bad pattern never leaves an earlier one in force.
  filter.compiled.reset();
  if (!filter.pattern) return true;
  // Matched against the command line as UTF-8: a pattern of ASCII and whole
  // characters matches as written.
  std::string source = platform::Utf16ToUtf8(*filter.pattern);
  std::regex::flag_type flags = std::regex::ECMAScript | std::regex::optimize;
  if (filter.ignoreCase) flags |= std::regex::icase;
  // std::regex tells of a bad pattern only by throwing: the throw is caught
  // here and goes no further than this call.
  try {
    filter.compiled = std::make_shared<const std::regex>(source, flags);
  } catch (const std::regex_error&) {
    return false;
  }
  return true;
}

// Text and pattern are separate conditions: when both are given, both have to be found.
bool TextPasses(const RecordFilter& filter, std::u16string_view commandLine) {
  if (filter.text) {
    // Both branches ask whether the text is absent, one folding case and the other comparing
    // exactly.
    if (filter.ignoreCase ? !ContainsIgnoringCase(commandLine, *filter.text)
                          : commandLine.find(*filter.text) == std::u16string_view::npos) {
      return false;
    }
  }
  if (filter.compiled) {
    std::string line = platform::Utf16ToUtf8(commandLine);
    // A match too costly for the library (it throws) counts as none.
    try {
      if (!std::regex_search(line, *filter.compiled)) return false;
    } catch (const std::regex_error&) {
      return false;
    }
  }
  return true;
}

// Program and module lists are both held against the record's program code, so with both given the
// code must be in each. The text search comes last because it costs the most.
bool PassesJobAndProgram(const RecordFilter& filter, const runtimelog::ParsedRecord& record) {
  if (filter.jobId && record.jobId != *filter.jobId) return false;
  if (!filter.programCodes.empty() && !InList(filter.programCodes, record.programCode)) return false;
  if (!filter.moduleCodes.empty() && !InList(filter.moduleCodes, record.programCode)) return false;
  return TextPasses(filter, record.commandLine);
}

// The window includes its start and excludes its end: since 1000 and until 2000 take 1000 and 1999
// but not 2000. Adjoining windows thus share no record.
bool InTimeWindow(const RecordFilter& filter, int64_t millis) {
  if (filter.since && millis < *filter.since) return false;
  if (filter.until && millis >= *filter.until) return false;
  return true;
}

bool Passes(const RecordFilter& filter, const runtimelog::ParsedRecord& record, int64_t millis) {
  if (!InTimeWindow(filter, millis) || !PassesJobAndProgram(filter, record)) return false;
  if (filter.number && record.number != *filter.number) return false;
  // No bits set means that no class was asked for, not that none is accepted.
  if (filter.classes != 0 && (filter.classes & ClassBit(record.recordClass)) == 0) return false;
  return true;
}

// The time window and the module list do not count here: a filter with only those is not said to
// select records.
bool SelectsRecords(const RecordFilter& filter) {
  return filter.jobId || filter.number || filter.classes != 0 || !filter.programCodes.empty() || filter.text ||
         filter.pattern;
}

// One field that is present and does not match settles NotSelected, whatever else is lost. Only
// without such a field does a missing one lead to Unknown. If a line stops at
// "...,J1,Error:AB-01-02-0003", a filter for job J2 gives NotSelected and one for number 3 gives
// Unknown, because the code has no comma after it.
Attribution AttributeLine(const RecordFilter& filter, std::u16string_view text) {
  // What the line holds, field by field, up to where it breaks off:
  // "time,job,Class:PP-dd-dd-nnnn,,,,,,command line".
  std::optional<std::u16string_view> job, code, commandLine;
  if (StartsWithTimestamp(text)) {
    std::u16string_view rest = text.substr(runtimelog::kTimestampLength + 1);
    // A field counts as known only when the comma after it is there; without it the job may have
    // been cut short.
    if (size_t comma = rest.find(u','); comma != std::u16string_view::npos) {
      job = rest.substr(0, comma);
      rest.remove_prefix(comma + 1);
      if (size_t end = rest.find(u','); end != std::u16string_view::npos) {
        code = rest.substr(0, end);
        // All six commas must be present before the rest is taken for a command line.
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
    // From "Error:AB-01-02-0034" come the class "Error", the program "AB" and the number 34, read
    // after the last dash. Without a colon before the first dash all three stay unknown.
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
  if (filter.classes != 0) {
    verdict.Take(known(className, [&](std::u16string_view v) {
      // A class that is present but matches no known name fails the test, and so excludes the line
      // instead of leaving it open.
      std::optional<runtimelog::RecordClass> recordClass = ParseRecordClass(v);
      return recordClass && (filter.classes & ClassBit(*recordClass)) != 0;
    }));
  }
  if (filter.text || filter.pattern) {
    // A command line cut short may have lost the text: only a hit tells.
    bool hit = commandLine && TextPasses(filter, *commandLine);
    verdict.Take(hit ? std::optional<bool>(true) : std::nullopt);
  }
  // The modules named decide only where the program is known.
  if (!filter.moduleCodes.empty() && program && !InList(filter.moduleCodes, *program)) verdict.excluded = true;
  // Exclusion is asked first, since a sure mismatch outweighs any field that is missing.
  if (verdict.excluded) return Attribution::NotSelected;
  return verdict.unknown ? Attribution::Unknown : Attribution::Selected;
}

// The month must be 1 to 12, because it indexes the table. 2000 and 2024 are leap years, 1900 is
// not.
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
  // The month is tested before DaysInMonth is reached; the order keeps a month of 0 or 13 out of
  // its table.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  parts.year = *year;
  parts.month = *month;
  parts.day = *day;
  int32_t millis = 0;
  size_t fractionDigits = 0;
  if (!rest.empty()) {
    if (!TakeOne(rest, u" T,")) return std::nullopt;
    std::optional<int32_t> hour = TakeDigits(rest, 2);
    if (!hour || !TakeOne(rest, u":")) return std::nullopt;
    std::optional<int32_t> minute = TakeDigits(rest, 2);
    if (!minute) return std::nullopt;
    parts.hour = *hour;
    parts.minute = *minute;
    // Seconds may be left out, and a fraction is looked for only after them.
    if (TakeOne(rest, u":")) {
      std::optional<int32_t> second = TakeDigits(rest, 2);
      if (!second) return std::nullopt;
      parts.second = *second;
      if (TakeOne(rest, u".")) {
        // Up to nine digits (RFC 3339 allows any number); exactly three
        // without an offset, as the record timestamps have them.
        size_t digits = 0;
        while (digits < rest.size() && digits < 9 && IsDigit(rest[digits])) ++digits;
        std::optional<int32_t> fraction = TakeDigits(rest, digits);
        if (!fraction) return std::nullopt;
        millis = *fraction;
        // Brings the fraction to milliseconds: "5" becomes 500, and "123456" is cut, not rounded,
        // to 123.
        for (size_t i = digits; i < 3; ++i) millis *= 10;
        for (size_t i = 3; i < digits; ++i) millis /= 10;
        fractionDigits = digits;
      }
    }
    // An offset: "Z", or "+hh:mm" / "-hh:mm", also after a blank (the tool's text output).
    std::u16string_view zone = rest;
    if (zone.size() > 1 && zone[0] == u' ') zone.remove_prefix(1);
    if (zone == u"Z" || zone == u"z") {
      time.offsetMinutes = 0;
      rest = {};
    } else if (zone.size() == 6 && (zone[0] == u'+' || zone[0] == u'-') && zone[3] == u':') {
      std::u16string_view digits = zone.substr(1);
      std::optional<int32_t> hours = TakeDigits(digits, 2);
      digits.remove_prefix(1);
      std::optional<int32_t> minutes = TakeDigits(digits, 2);
      if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
      // The sign applies to the whole sum: "-05:30" is -330 minutes.
      time.offsetMinutes = (zone[0] == u'-' ? -1 : 1) * (*hours * 60 + *minutes);
      rest = {};
    }
    if (fractionDigits != 0 && fractionDigits != 3 && !time.offsetMinutes) return std::nullopt;
    if (!rest.empty() || parts.hour > 23 || parts.minute > 59 || parts.second > 59) return std::nullopt;
  }
  time.timestamp = TimestampOf(parts, millis);
  return time;
}

// Gives the fixed layout whose positions TimestampMillis reads, so the two must change together.
// Milliseconds must lie between 0 and 999.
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

int64_t ResolveOperatorTime(const OperatorTime& time, platform::Now now) {
  Zone local = SystemZone();
  switch (time.kind) {
    case OperatorTime::Absolute:
      // A local time ahead of UTC is moved back: 12:00 at +02:00 less 120 * 60000 ms is 10:00 UTC.
      if (time.offsetMinutes) return TimestampMillis(time.timestamp) - int64_t{*time.offsetMinutes} * 60000;
      return LocalMillisToUtc(local, TimestampMillis(time.timestamp));
    case OperatorTime::Ago:
      // A plain distance from now, so no time zone enters into it.
      return (now.seconds - time.agoSeconds) * 1000 + now.millis;
    case OperatorTime::Today:
    case OperatorTime::Yesterday:
      break;
  }
  platform::CalendarTime today = platform::LocalCalendar(now.seconds);
  // Yesterday is one calendar day back, not 24 hours, so it starts at local midnight even when the
  // clocks changed in between.
  int64_t days = DaysFromCivil(today.year, today.month, today.day) - (time.kind == OperatorTime::Yesterday ? 1 : 0);
  return LocalMillisToUtc(local, days * 86400000);
}

std::u16string UtcTimestampOf(int64_t millis) {
  // Division rounds toward zero, so negative times need one less. For -1 ms, seconds and days both
  // become -1, which leaves 86399 seconds and 999 ms: the last millisecond of the day before day
  // 0.
  int64_t seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
  int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  int64_t within = seconds - days * 86400;
  platform::CalendarTime parts;
  CivilFromDays(days, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int32_t>(within / 3600);
  parts.minute = static_cast<int32_t>(within / 60 % 60);
  parts.second = static_cast<int32_t>(within % 60);
  return TimestampOf(parts, static_cast<int32_t>(millis - seconds * 1000));
}

// Compares with the names RecordClassText gives, ignoring case, so the spelling is kept in one
// place.
std::optional<runtimelog::RecordClass> ParseRecordClass(std::u16string_view text) {
  using runtimelog::RecordClass;
  for (RecordClass recordClass :
       {RecordClass::Information, RecordClass::Warning, RecordClass::Error, RecordClass::OtherError}) {
    if (EqualIgnoringCase(text, runtimelog::RecordClassText(recordClass))) return recordClass;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseCode(std::u16string_view text) {
  // The sign is dropped, not applied: "-34", "+34" and "34" all give 34. Twelve digits at most
  // keep the value well within range.
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// Reads by fixed position and applies no zone: the result is UTC only if the text was. The text
// must have the full form, since nothing is checked here.
int64_t TimestampMillis(std::u16string_view t) {
  // "YYYY/MM/DD,hh:mm:ss.mmm"
  int64_t days = DaysFromCivil(DigitsAt(t, 0, 4), DigitsAt(t, 5, 2), DigitsAt(t, 8, 2));
  int64_t seconds = DigitsAt(t, 11, 2) * 3600 + DigitsAt(t, 14, 2) * 60 + DigitsAt(t, 17, 2);
  return (days * 86400 + seconds) * 1000 + DigitsAt(t, 20, 3);
}

}  // namespace logtool
