#include "logtool/output.h"

#include <algorithm>

namespace logtool {
namespace {

// Large enough that a write per piece costs nothing next to decoding.
constexpr size_t kFlushUnits = 1 << 16;

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

void AppendHex4(std::u16string& out, char16_t unit) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

std::u16string_view KindName(LineKind kind) { return kind == LineKind::Torn ? u"torn" : u"garbled"; }

void WriteText(std::u16string& out, const TextColumns& columns, const LogLine& line, const LineSource& source) {
  if (line.kind == LineKind::Record) {
    AppendShownTime(out, line.record.timestamp);
    out += u"  ";
    AppendPadded(out, line.record.jobId, columns.job);
    out += u"  ";
    AppendPadded(out, runtimelog::RecordClassText(line.record.recordClass), 11);
    out += u"  ";
    AppendPadded(out, line.record.code, 13);
  } else {
    AppendPadded(out, u"-", runtimelog::kTimestampLength);
    out += u"  ";
    AppendPadded(out, u"", columns.job);
    out += u"  ";
    AppendPadded(out, line.kind == LineKind::Torn ? u"TORN" : u"GARBLED", 11);
    out += u"  line ";
    size_t before = out.size();
    AppendNumber(out, static_cast<int64_t>(line.lineNumber));
    size_t used = 5 + out.size() - before;
    if (used < 13) out.append(13 - used, u' ');
  }
  out += u"  ";
  AppendPadded(out, source.label, columns.file);
  out += u"  ";
  AppendVisible(out, line.kind == LineKind::Record ? line.record.commandLine : line.text);
  out += u'\n';
}

void WriteCsv(std::u16string& out, const LogLine& line, const LineSource& source) {
  if (line.kind == LineKind::Record) {
    const runtimelog::ParsedRecord& r = line.record;
    AppendIsoTime(out, r.timestamp);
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
    out += u",,";
    out += KindName(line.kind);
    out += u",,,,,";
    AppendCsvField(out, line.text);
  }
  out += u',';
  AppendCsvField(out, source.path);
  out += u',';
  AppendNumber(out, static_cast<int64_t>(line.lineNumber));
  out += u"\r\n";
}

void WriteJson(std::u16string& out, const LogLine& line, const LineSource& source) {
  if (line.kind == LineKind::Record) {
    const runtimelog::ParsedRecord& r = line.record;
    out += u"{\"time\":\"";
    AppendIsoTime(out, r.timestamp);
    out += u"\",\"job\":";
    AppendJsonString(out, r.jobId);
    out += u",\"class\":\"";
    out += runtimelog::RecordClassText(r.recordClass);
    out += u"\",\"program\":";
    AppendJsonString(out, r.programCode);
    out += u",\"detail\":";
    AppendNumber(out, r.detail);
    out += u",\"category\":";
    AppendNumber(out, r.category);
    out += u",\"number\":";
    AppendNumber(out, r.number);
    out += u",\"command_line\":";
    AppendJsonString(out, r.commandLine);
  } else {
    out += u"{\"class\":\"";
    out += KindName(line.kind);
    out += u"\",\"text\":";
    AppendJsonString(out, line.text);
  }
  out += u",\"file\":";
  AppendJsonString(out, source.path);
  out += u",\"line\":";
  AppendNumber(out, static_cast<int64_t>(line.lineNumber));
  out += u"}\n";
}

}  // namespace

void Write(OutputBuffer& out, std::u16string_view text) {
  out.pending += text;
  if (out.pending.size() >= kFlushUnits) Flush(out);
}

bool Flush(OutputBuffer& out) {
  if (!out.pending.empty() && !out.failed) out.failed = !platform::WriteStandardStream(out.stream, out.pending);
  out.pending.clear();
  return !out.failed;
}

void Complain(std::u16string_view message) {
  std::u16string text = u"vlogtool: ";
  text += message;
  text += u'\n';
  platform::WriteStandardStream(platform::StandardStream::Error, text);
}

void WriteRecordHeader(OutputBuffer& out, OutputFormat format) {
  if (format == OutputFormat::Csv) Write(out, u"time,job,class,program,detail,category,number,command_line,file,line\r\n");
}

void WriteLogLine(OutputBuffer& out, OutputFormat format, const TextColumns& columns, const LogLine& line,
                  const LineSource& source) {
  switch (format) {
    case OutputFormat::Text:
      WriteText(out.pending, columns, line, source);
      break;
    case OutputFormat::Csv:
      WriteCsv(out.pending, line, source);
      break;
    case OutputFormat::JsonLines:
      WriteJson(out.pending, line, source);
      break;
  }
  if (out.pending.size() >= kFlushUnits) Flush(out);
}

void AppendShownTime(std::u16string& out, std::u16string_view timestamp) {
  size_t start = out.size();
  out += timestamp;
  if (timestamp.size() == runtimelog::kTimestampLength) out[start + 10] = u' ';
}

void AppendIsoTime(std::u16string& out, std::u16string_view timestamp) {
  size_t start = out.size();
  out += timestamp;
  if (timestamp.size() != runtimelog::kTimestampLength) return;
  out[start + 4] = u'-';
  out[start + 7] = u'-';
  out[start + 10] = u'T';
}

void AppendVisible(std::u16string& out, std::u16string_view text) {
  if (std::none_of(text.begin(), text.end(), IsControl)) {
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
  if (text.find_first_of(u",\"\r\n") == std::u16string_view::npos) {
    out += text;
    return;
  }
  out += u'"';
  for (char16_t c : text) {
    if (c == u'"') out += u'"';
    out += c;
  }
  out += u'"';
}

void AppendJsonString(std::u16string& out, std::u16string_view text) {
  out += u'"';
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
    } else if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (c < 0x20 || c == 0x7F || high || low) {
      // A lone surrogate has no UTF-8 form: the escape keeps it exact.
      out += u"\\u";
      AppendHex4(out, c);
    } else {
      out += c;
    }
  }
  out += u'"';
}

void AppendNumber(std::u16string& out, int64_t value) {
  char16_t digits[24];
  size_t count = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += u'-';
  while (count > 0) out += digits[--count];
}

void AppendPadded(std::u16string& out, std::u16string_view text, size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), u' ');
}

}  // namespace logtool
