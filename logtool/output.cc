/*
 * Formats one log line, with its source and its instant, as aligned text, CSV, JSON or syslog, and
 * buffers text on its way to a standard stream. FormatLogLine picks the formatter by the style's
 * format; the formatters append to the caller's string and share the escaping, number and time
 * helpers further down. The source's names come in already escaped by NamesOf, so that work isn't
 * repeated per line. Finished text goes through Write, or waits in a LineRing until WriteRing
 * sends it on. The buffer's state keeps the first write that did not go through, and from then on
 * collected text is dropped.
 */
#include "logtool/output.h"

#include <algorithm>

#include "logtool/filter.h"
#include "logtool/sources.h"
#include "platform/text.h"

namespace logtool {
namespace {

// Large enough that a write per piece costs nothing next to decoding.
constexpr size_t kFlushUnits = 1 << 16;
// RFC 3339's way to say that the offset from UTC is not known, as opposed to "+00:00".
constexpr std::u16string_view kUnknownOffset = u"-00:00";
// " exit 4294967295": the widest exit code column of aligned text.
constexpr size_t kExitWidth = 16;

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendHex4(std::u16string& out, char16_t unit) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

// The text's bytes as the system writes it, in hexadecimal.
void AppendHexBytes(std::u16string& out, std::u16string_view text) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  // The byte has to be unsigned: a negative char would give a negative index after the shift. "é"
  // comes out as "c3a9".
  for (unsigned char byte : platform::Utf16ToUtf8(text)) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
}

// Where the first unit that needs more than a copy is: a CSV field's
// comma, quote or line break.
size_t CsvSpecial(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // The comma has the highest code of the four, so the first comparison alone passes over
    // letters and digits.
    if (c <= u',' && (c == u',' || c == u'"' || c == u'\r' || c == u'\n')) return i;
  }
  return std::u16string_view::npos;
}

// Meant for lines that are no record: whatever is not Torn reads "garbled", a Record too.
std::u16string_view KindName(LineKind kind) { return kind == LineKind::Torn ? u"torn" : u"garbled"; }

void AppendLineNumber(std::u16string& out, const LogLine& line) {
  AppendNumber(out, static_cast<int64_t>(line.lineNumber));
}

// " exit 60" beside an error record's code, blanks beside any other.
void AppendExitColumn(std::u16string& out, const runtimelog::ParsedRecord& record) {
  size_t before = out.size();
  if (std::optional<int64_t> result = RunResultOfRecord(record)) {
    out += u" exit ";
    AppendNumber(out, ProcessExitCode(*result));
  }
  // Filled up to the full width even without an exit code, so the file column starts at the same
  // place in both cases.
  size_t used = out.size() - before;
  if (used < kExitWidth) out.append(kExitWidth - used, u' ');
}

void FormatText(std::u16string& out, const LineStyle& style, const LogLine& line, const Stamp& stamp,
                const SourceNames& source) {
  if (line.kind == LineKind::Record) {
    AppendShownTime(out, line.record.timestamp, stamp, style.utc);
    out += u"  ";
    AppendPadded(out, line.record.jobId, style.jobWidth);
    out += u"  ";
    AppendPadded(out, runtimelog::RecordClassText(line.record.recordClass), 11);
    out += u"  ";
    AppendPadded(out, line.record.code, 13);
    AppendExitColumn(out, line.record);
  } else {
    // As wide as a shown time: the timestamp, a blank and six characters of offset.
    AppendPadded(out, u"-", runtimelog::kTimestampLength + 7);
    out += u"  ";
    AppendPadded(out, u"", style.jobWidth);
    out += u"  ";
    AppendPadded(out, line.kind == LineKind::Torn ? u"TORN" : u"GARBLED", 11);
    out += u"  line ";
    size_t before = out.size();
    AppendLineNumber(out, line);
    size_t used = 5 + out.size() - before;
    if (used < 13 + kExitWidth) out.append(13 + kExitWidth - used, u' ');
  }
  out += u"  ";
  AppendPadded(out, source.label, style.fileWidth);
  out += u"  ";
  AppendVisible(out, line.kind == LineKind::Record ? line.record.commandLine : line.text);
  out += u'\n';
}

// The order of the fields has to match the header in WriteRecordHeader. The prepared csvFile,
// csvOrigin and csvName bring their own leading comma, so none is added before them.
void FormatCsv(std::u16string& out, const LineStyle& style, const LogLine& line, const Stamp& stamp,
               const SourceNames& source) {
  if (line.kind == LineKind::Record) {
    const runtimelog::ParsedRecord& r = line.record;
    // Needs no quotes: the comma between date and time in a full-length timestamp has become a "T"
    // here.
    AppendIsoTime(out, r.timestamp, stamp, style.utc);
    out += u',';
    AppendCsvField(out, r.jobId);
    out += u',';
    out += runtimelog::RecordClassText(r.recordClass);
    out += u',';
    AppendCsvField(out, r.programCode);
    out += u',';
    AppendNumber(out, r.detail);
    out += u',';
    AppendNumber(out, r.category);
    out += u',';
    AppendNumber(out, r.number);
    out += u',';
    AppendCsvField(out, r.commandLine);
  } else {
    // Leaves time and job empty, then program, detail, category and number, so that the raw text
    // lands in the command_line column.
    out += u",,";
    out += KindName(line.kind);
    out += u",,,,,";
    AppendCsvField(out, line.text);
  }
  out += source.csvFile;
  out += u',';
  AppendLineNumber(out, line);
  out += source.csvOrigin;
  out += source.csvName;
  out += u',';
  // The comma before it is written in any case; a line without a run result leaves the last field
  // empty, and rows keep the same number of fields.
  if (line.kind == LineKind::Record) {
    if (std::optional<int64_t> result = RunResultOfRecord(line.record)) AppendNumber(out, ProcessExitCode(*result));
  }
  out += u"\r\n";
}

// The first member is written by hand because AppendJsonMember and the prepared source members
// start with a comma. Numbers stay unquoted, and a member that does not apply, such as exit or
// name, is left out.
void FormatJson(std::u16string& out, const LineStyle& style, const LogLine& line, const Stamp& stamp,
                const SourceNames& source) {
  if (line.kind == LineKind::Record) {
    const runtimelog::ParsedRecord& r = line.record;
    out += u"{\"time\":\"";
    AppendIsoTime(out, r.timestamp, stamp, style.utc);
    out += u"\"";
    AppendJsonMember(out, u"job", r.jobId);
    out += u",\"class\":\"";
    out += runtimelog::RecordClassText(r.recordClass);
    out += u"\"";
    AppendJsonMember(out, u"program", r.programCode);
    out += u",\"detail\":";
    AppendNumber(out, r.detail);
    out += u",\"category\":";
    AppendNumber(out, r.category);
    out += u",\"number\":";
    AppendNumber(out, r.number);
    AppendJsonMember(out, u"command_line", r.commandLine);
    if (std::optional<int64_t> result = RunResultOfRecord(r)) {
      out += u",\"exit\":";
      AppendNumber(out, ProcessExitCode(*result));
    }
  } else {
    out += u"{\"class\":\"";
    out += KindName(line.kind);
    out += u"\"";
    AppendJsonMember(out, u"text", line.text);
  }
  out += source.jsonFile;
  out += u",\"line\":";
  AppendLineNumber(out, line);
  out += source.jsonOrigin;
  out += source.jsonName;
  out += u"}\n";
}

// A structured-data parameter value: '"', '\\' and ']' escaped, control
// characters as "^X" (a message is one line).
void AppendSdValue(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\' || c == u']') out += u'\\';
    if (IsControl(c)) {
      out += u'^';
      // Adding 64 gives the caret letter: a tab (9) becomes "^I", a line feed (10) "^J". DEL would
      // land outside the letters and is written "^?".
      out += c == 0x7F ? u'?' : static_cast<char16_t>(c + 64);
    } else {
      out += c;
    }
  }
}

void AppendSdParam(std::u16string& out, std::u16string_view name, std::u16string_view value) {
  out += u' ';
  out += name;
  out += u"=\"";
  AppendSdValue(out, value);
  out += u'"';
}

// An app name: printable ASCII without blanks, at most 48 characters.
void AppendAppName(std::u16string& out, std::u16string_view name) {
  size_t before = out.size();
  for (char16_t c : name) {
    if (out.size() - before == 48) break;
    out += c > 0x20 && c < 0x7F ? c : u'_';
  }
  if (out.size() == before) out += u'-';
}

// RFC 5424: <PRI>1 TIME HOST APP - MSGID [vlogtool@32473 ...] BOM command line.
// Facility user (1); Information 6, Warning 4, Error 3, OtherError 2.
void FormatSyslog(std::u16string& out, const LineStyle& style, const LogLine& line, const Stamp& stamp,
                  const SourceNames& source) {
  bool record = line.kind == LineKind::Record;
  // Stays at Error for a garbled or torn line.
  int severity = 3;
  if (record) {
    // Indexed by the numeric value of the record class: a class added or moved in that enum needs
    // the same change here.
    constexpr int kSeverities[] = {6, 4, 3, 2};
    severity = kSeverities[static_cast<int>(line.record.recordClass)];
  }
  out += u'<';
  // The priority is facility times 8 plus severity, so an error record gives 1 * 8 + 3 = 11.
  AppendNumber(out, 8 + severity);
  out += u">1 ";
  if (record) {
    AppendIsoTime(out, line.record.timestamp, stamp, style.utc);
  } else {
    out += u'-';
  }
  out += u' ';
  AppendAppName(out, style.host);
  out += u' ';
  std::u16string app = source.name;
  // Without a short name for the source, the program that the record's code belongs to stands in;
  // if no module matches, AppendAppName writes "-".
  if (app.empty() && record) {
    if (std::optional<size_t> module = FindModule(line.record.programCode)) app = Modules()[*module].program;
  }
  AppendAppName(out, app);
  out += u" - ";
  if (record) {
    // Joins the program code and what follows the last "-" of the record's code: program "P" with
    // code "A-B-7" gives "P-7". A code without "-" is taken whole, because npos + 1 wraps to 0.
    AppendAppName(out, std::u16string(line.record.programCode) + u"-" + std::u16string(line.record.code.substr(line.record.code.rfind(u'-') + 1)));
  } else {
    out += KindName(line.kind);
  }
  out += u" [vlogtool@32473";
  if (record) {
    const runtimelog::ParsedRecord& r = line.record;
    AppendSdParam(out, u"job", r.jobId);
    AppendSdParam(out, u"class", runtimelog::RecordClassText(r.recordClass));
    AppendSdParam(out, u"program", r.programCode);
    std::u16string number;
    AppendNumber(number, r.detail);
    AppendSdParam(out, u"detail", number);
    number.clear();
    AppendNumber(number, r.category);
    AppendSdParam(out, u"category", number);
    number.clear();
    AppendNumber(number, r.number);
    AppendSdParam(out, u"number", number);
    if (std::optional<int64_t> result = RunResultOfRecord(r)) {
      number.clear();
      AppendNumber(number, ProcessExitCode(*result));
      AppendSdParam(out, u"exit", number);
    }
  } else {
    AppendSdParam(out, u"class", KindName(line.kind));
  }
  AppendSdParam(out, u"file", source.path);
  std::u16string lineNumber;
  AppendNumber(lineNumber, static_cast<int64_t>(line.lineNumber));
  AppendSdParam(out, u"line", lineNumber);
  AppendSdParam(out, u"origin", source.origin);
  if (!source.name.empty()) AppendSdParam(out, u"name", source.name);
  // The byte-order mark tells a syslog receiver that the message text is UTF-8.
  out += u"] \xFEFF";
  AppendVisible(out, record ? line.record.commandLine : line.text);
  out += u'\n';
}

}  // namespace

// Returns no result: a write that fails here shows in the state, and in the next Flush or
// FlushIfLarge unless the buffer is on hold.
void Write(OutputBuffer& out, std::u16string_view text) {
  out.pending += text;
  if (out.pending.size() >= kFlushUnits && !out.hold) Flush(out);
}

bool Flush(OutputBuffer& out) {
  if (out.hold) return true;
  // Nothing is written again after a failure, so the state keeps the first cause and ReaderGone
  // can still tell a closed pipe later on.
  if (!out.pending.empty() && out.state == platform::StreamWrite::Written) {
    out.state = platform::WriteStandardStream(out.stream, out.pending);
  }
  // Cleared after a failed write too, so a caller that goes on writing does not pile up text.
  out.pending.clear();
  return out.state == platform::StreamWrite::Written;
}

bool FlushIfLarge(OutputBuffer& out) {
  if (out.hold) return true;
  if (out.pending.size() >= kFlushUnits) return Flush(out);
  return out.state == platform::StreamWrite::Written;
}

// Needs a capacity of at least 1. The returned reference holds only until the next call, which may
// grow the vector and move the strings.
std::u16string& TakeSlot(LineRing& ring, bool finding) {
  if (ring.lines.size() < ring.capacity) {
    ring.lines.emplace_back();
    ring.findings.push_back(finding);
    return ring.lines.back();
  }
  size_t slot = ring.next;
  ring.next = (ring.next + 1) % ring.lines.size();
  ring.lines[slot].clear();
  ring.findings[slot] = finding;
  return ring.lines[slot];
}

bool WriteRing(OutputBuffer& out, const LineRing& ring) {
  bool finding = false;
  for (size_t i = 0; i < ring.lines.size(); ++i) {
    // Starts at the oldest line: in a full ring of 3 with next at 2, the slots go 2, 0, 1.
    size_t slot = (ring.next + i) % ring.lines.size();
    Write(out, ring.lines[slot]);
    finding = finding || ring.findings[slot];
  }
  return finding;
}

bool ReaderGone(const OutputBuffer& out) { return out.state == platform::StreamWrite::ReaderGone; }

// Goes past any OutputBuffer, so the message appears at once, even ahead of output still pending.
// It is put together first and written in one call.
void Complain(std::u16string_view message) {
  std::u16string text = u"vlogtool: ";
  text += message;
  text += u'\n';
  platform::WriteStandardStream(platform::StandardStream::Error, text);
}

SourceNames NamesOf(std::u16string_view label, std::u16string_view path, std::u16string_view origin,
                    std::u16string_view name) {
  SourceNames names;
  names.name = std::u16string(name);
  names.path = std::u16string(path);
  names.origin = std::u16string(origin);
  names.csvName.push_back(u',');
  AppendCsvField(names.csvName, name);
  if (!name.empty()) AppendJsonMember(names.jsonName, u"name", name);
  names.label = std::u16string(label);
  names.csvFile.push_back(u',');
  AppendCsvField(names.csvFile, path);
  names.csvOrigin.push_back(u',');
  AppendCsvField(names.csvOrigin, origin);
  AppendJsonMember(names.jsonFile, u"file", path);
  AppendJsonMember(names.jsonOrigin, u"origin", origin);
  AppendCsvField(names.csvPath, path);
  // The bytes are kept only when the string had to replace something; an empty jsonPathBytes makes
  // AppendPreparedMember leave out the "_bytes" member.
  if (!AppendJsonString(names.jsonPath, path)) AppendHexBytes(names.jsonPathBytes, path);
  return names;
}

void AppendPreparedMember(std::u16string& out, std::u16string_view name, std::u16string_view value,
                          std::u16string_view bytes) {
  out += u",\"";
  out += name;
  out += u"\":";
  out += value;
  if (bytes.empty()) return;
  out += u",\"";
  out += name;
  out += u"_bytes\":\"";
  out += bytes;
  out += u'"';
}

std::u16string OffsetText(int32_t minutes) {
  std::u16string text(1, minutes < 0 ? u'-' : u'+');
  // The sign is taken off first, as division and remainder of a negative number would give
  // negative digits. -90 gives the parts 1 and 30, so "-01:30".
  int32_t magnitude = minutes < 0 ? -minutes : minutes;
  for (int32_t part : {magnitude / 60, magnitude % 60}) {
    text += static_cast<char16_t>(u'0' + part / 10 % 10);
    text += static_cast<char16_t>(u'0' + part % 10);
    text += u':';
  }
  // Takes off the colon that the loop puts after the minutes.
  text.pop_back();
  return text;
}

void WriteRecordHeader(OutputBuffer& out, OutputFormat format) {
  if (format == OutputFormat::Csv) {
    Write(out, u"time,job,class,program,detail,category,number,command_line,file,line,origin,name,exit\r\n");
  }
}

// Appends without clearing, so the caller passes an emptied string, such as a slot from TakeSlot,
// or one that collects several lines.
void FormatLogLine(std::u16string& text, const LineStyle& style, const LogLine& line, const Stamp& stamp,
                   const SourceNames& source) {
  switch (style.format) {
    case OutputFormat::Text:
      FormatText(text, style, line, stamp, source);
      break;
    case OutputFormat::Csv:
      FormatCsv(text, style, line, stamp, source);
      break;
    case OutputFormat::JsonLines:
      FormatJson(text, style, line, stamp, source);
      break;
    case OutputFormat::Syslog:
      FormatSyslog(text, style, line, stamp, source);
      break;
  }
}

namespace {

// The time shown for a record: as written with the writer's offset, or its instant in UTC.
void AppendTime(std::u16string& out, std::u16string_view timestamp, const Stamp& stamp, bool utc, bool iso) {
  // out may already hold earlier text, so the separators below are replaced relative to this
  // position.
  size_t start = out.size();
  // A record whose instant is unknown cannot be converted: it keeps its written time even with
  // utc, and gets the unknown offset below.
  if (utc && stamp.Known()) {
    out += UtcTimestampOf(stamp.millis);
  } else {
    out += timestamp;
  }
  // The replacements below rely on the fixed positions of a full timestamp; text of another length
  // gets neither them nor an offset.
  if (timestamp.size() != runtimelog::kTimestampLength) return;
  if (iso) {
    // "2024/05/06,07:08:09.123" becomes "2024-05-06T07:08:09.123"; the other branch keeps the
    // slashes and puts a blank for the comma.
    out[start + 4] = u'-';
    out[start + 7] = u'-';
    out[start + 10] = u'T';
  } else {
    out[start + 10] = u' ';
    out += u' ';
  }
  if (!stamp.Known()) {
    out += kUnknownOffset;
  } else if (utc) {
    out += iso ? u"Z" : u"+00:00";
  } else {
    // The stamp's offset is in seconds, OffsetText takes minutes: 7200 gives 120, so "+02:00".
    out += OffsetText(stamp.offset / 60);
  }
}

}  // namespace

void AppendShownTime(std::u16string& out, std::u16string_view timestamp, const Stamp& stamp, bool utc) {
  AppendTime(out, timestamp, stamp, utc, false);
}

void AppendIsoTime(std::u16string& out, std::u16string_view timestamp, const Stamp& stamp, bool utc) {
  AppendTime(out, timestamp, stamp, utc, true);
}

int64_t ProcessExitCode(int64_t runResult) {
#ifdef _WIN32
  // A run result of -5 is shown as 4294967291.
  return static_cast<uint32_t>(static_cast<int32_t>(runResult));  // the full 32-bit code, unsigned
#else
  // A run result of 300 is shown as 44, and -5 as 251.
  return static_cast<uint8_t>(runResult);  // the low 8 bits, as wait() reports them
#endif
}

std::optional<int64_t> RunResultOfRecord(const runtimelog::ParsedRecord& record) {
  if (record.number == 101 || record.number == 102 || record.number == 1284) return std::nullopt;
  // An error record carries its run result negated: number -60 stands for result 60.
  return -record.number;
}

void AppendVisible(std::u16string& out, std::u16string_view text) {
  // Most text holds no control character and is then appended in one go; this test has to agree
  // with IsControl.
  size_t plain = 0;
  while (plain < text.size() && text[plain] >= 0x20 && text[plain] != 0x7F) ++plain;
  if (plain == text.size()) {
    out += text;
    return;
  }
  for (char16_t c : text) {
    if (!IsControl(c)) {
      out += c;
      continue;
    }
    out += u'^';
    out += c == 0x7F ? u'?' : static_cast<char16_t>(c + 64);
  }
}

void AppendCsvField(std::u16string& out, std::u16string_view text) {
  if (CsvSpecial(text) == std::u16string_view::npos) {
    out += text;
    return;
  }
  out += u'"';
  for (char16_t c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b". Line breaks stay as they are
    // between the quotes.
    if (c == u'"') out += u'"';
    out += c;
  }
  out += u'"';
}

bool AppendJsonString(std::u16string& out, std::u16string_view text) {
  out += u'"';
  // Most texts need no escape at all: copy the run before the first that does.
  size_t plain = 0;
  while (plain < text.size()) {
    char16_t c = text[plain];
    // Stops at a high surrogate as well, so the plain run never ends in the middle of a pair and
    // the loop below sees both halves.
    if (c < 0x20 || c == u'"' || c == u'\\' || c == 0x7F || IsSurrogate(c)) break;
    ++plain;
  }
  out += text.substr(0, plain);
  bool replaced = false;
  for (size_t i = plain; i < text.size(); ++i) {
    char16_t c = text[i];
    // A high unit followed by a low one is a whole character and is copied as it is; a surrogate
    // that gets past this test stands alone.
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      out += c;
      out += text[++i];
    } else if (IsSurrogate(c)) {
      out += u'\xFFFD';  // no UTF-8 form: strict parsers reject its escape too
      replaced = true;
    } else if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (IsControl(c)) {
      out += u"\\u";
      AppendHex4(out, c);
    } else {
      out += c;
    }
  }
  out += u'"';
  return !replaced;
}

void AppendJsonMember(std::u16string& out, std::u16string_view name, std::u16string_view text) {
  out += u",\"";
  out += name;
  out += u"\":";
  // The string is already appended when this returns false, so the "_bytes" member follows it as a
  // sibling.
  if (AppendJsonString(out, text)) return;
  out += u",\"";
  out += name;
  out += u"_bytes\":\"";
  AppendHexBytes(out, text);
  out += u'"';
}

void AppendNumber(std::u16string& out, int64_t value) {
  char16_t digits[24];
  size_t count = 0;
  // Negated as unsigned because the lowest int64_t has no positive counterpart; this way it gives
  // 9223372036854775808.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Runs at least once so that 0 gives "0". Digits come lowest first and are appended in reverse;
  // 64 bits need at most 20 of the 24 places.
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += u'-';
  while (count > 0) out += digits[--count];
}

void AppendPadded(std::u16string& out, std::u16string_view text, size_t width) {
  out += text;
  // The width counts UTF-16 units. Longer text is kept whole and pushes the columns after it to
  // the right.
  if (text.size() < width) out.append(width - text.size(), u' ');
}

}  // namespace logtool
