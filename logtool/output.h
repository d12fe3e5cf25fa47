// What the tool prints: a buffered standard stream, and one line of a log
// file (a record, or a garbled or torn line) as aligned text, CSV or JSON.
#ifndef LOGTOOL_OUTPUT_H
#define LOGTOOL_OUTPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtimelog/records.h"

namespace logtool {

/// Text collected for one standard stream and written in large pieces.
struct OutputBuffer {
  platform::StandardStream stream = platform::StandardStream::Output;
  std::u16string pending;
  bool failed = false;  // a write did not go through (the reader went away)
};
/// Appends text; writes out what is collected once it is large.
void Write(OutputBuffer& out, std::u16string_view text);
/// Writes out everything collected; false once any write has failed.
bool Flush(OutputBuffer& out);
/// A message of the tool's own on standard error ("vlogtool: ..." and a line end).
void Complain(std::u16string_view message);

enum class OutputFormat { Text, Csv, JsonLines };

/// What a line of a log file turned out to be.
enum class LineKind { Record, Garbled, Torn };

/// One line of a log file, as views into the reader's buffer.
struct LogLine {
  std::u16string_view text;  // without its CR LF
  LineKind kind = LineKind::Garbled;
  runtimelog::ParsedRecord record;  // Record only
  uint64_t lineNumber = 0;          // 1-based, in its file
};

/// Where a line came from, as printed.
struct LineSource {
  std::u16string_view label;  // short form for aligned text
  std::u16string_view path;   // the file as the system names it
};

/// Column widths of aligned text.
struct TextColumns {
  size_t job = 8;
  size_t file = 12;
};

/// The CSV header line; nothing for the other formats.
void WriteRecordHeader(OutputBuffer& out, OutputFormat format);
/// One line of a log file with its source, in the format.
void WriteLogLine(OutputBuffer& out, OutputFormat format, const TextColumns& columns, const LogLine& line,
                  const LineSource& source);

/// "YYYY/MM/DD hh:mm:ss.mmm" of a record timestamp (the comma made a blank).
void AppendShownTime(std::u16string& out, std::u16string_view timestamp);
/// Text for a terminal: control characters shown as "^X" (cat -v style).
void AppendVisible(std::u16string& out, std::u16string_view text);
/// "YYYY-MM-DDThh:mm:ss.mmm" of a record timestamp.
void AppendIsoTime(std::u16string& out, std::u16string_view timestamp);
/// A CSV field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::u16string& out, std::u16string_view text);
/// A JSON string with its quotes; lone surrogates as \u escapes.
void AppendJsonString(std::u16string& out, std::u16string_view text);
/// Decimal digits of a number.
void AppendNumber(std::u16string& out, int64_t value);
/// text followed by blanks up to width (nothing cut).
void AppendPadded(std::u16string& out, std::u16string_view text, size_t width);

}  // namespace logtool

#endif  // LOGTOOL_OUTPUT_H
