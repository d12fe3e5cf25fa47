// What the tool prints: a buffered standard stream, and one line of a log
// file (a record, or a garbled or torn line) as aligned text, CSV or JSON.
// Record times carry the writer's local time without a zone; they are shown
// as written with the writer's UTC offset at their instant, or in UTC.
#ifndef LOGTOOL_OUTPUT_H
#define LOGTOOL_OUTPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "logtool/zone.h"
#include "runtimelog/records.h"

namespace logtool {

/// Text collected for one standard stream and written in large pieces.
struct OutputBuffer {
  platform::StandardStream stream = platform::StandardStream::Output;
  std::u16string pending;
  platform::StreamWrite state = platform::StreamWrite::Written;  // the first write that did not go through
  bool hold = false;  // collect only (messages to send elsewhere): nothing is written
};
/// Appends text; writes out what is collected once it is large.
void Write(OutputBuffer& out, std::u16string_view text);
/// Writes out everything collected; false once any write has not gone through.
bool Flush(OutputBuffer& out);
/// Writes out what is collected once it is large; false once any write has
/// not gone through (the listing then stops).
bool FlushIfLarge(OutputBuffer& out);
/// True once the reader of standard output has gone (a closed pipe): the
/// tool then stops quietly, as cat and grep do.
bool ReaderGone(const OutputBuffer& out);
/// A message of the tool's own on standard error ("vlogtool: ..." and a line end).
void Complain(std::u16string_view message);

/// Syslog: one RFC 5424 message a line, for the shipper.
enum class OutputFormat { Text, Csv, JsonLines, Syslog };

/// The last lines of a listing, kept while it goes on (-n N).
struct LineRing {
  uint64_t capacity = 0;
  std::vector<std::u16string> lines;  // reused slots, up to capacity
  std::vector<bool> findings;         // per slot: a garbled or torn line
  size_t next = 0;                    // the slot the next line takes
};
/// An emptied slot for the next line (the oldest kept line makes room).
std::u16string& TakeSlot(LineRing& ring, bool finding);
/// Writes the kept lines, oldest first; true when one of them is a finding.
bool WriteRing(OutputBuffer& out, const LineRing& ring);

/// What a line of a log file turned out to be.
enum class LineKind { Record, Garbled, Torn };

/// One line of a log file, as views into the reader's buffer. A line that
/// holds a fragment and then a record comes as two pieces of one line number.
struct LogLine {
  std::u16string_view text;  // without its CR LF
  LineKind kind = LineKind::Garbled;
  runtimelog::ParsedRecord record;  // Record only
  uint64_t lineNumber = 0;          // 1-based, in its file
};

/// A source's names, escaped once for all the lines it gives.
struct SourceNames {
  std::u16string label;       // short form for aligned text
  std::u16string csvFile;     // ",<file>" as a CSV field
  std::u16string csvOrigin;   // ",<origin>" as a CSV field
  std::u16string jsonFile;    // ",\"file\":..." with its raw bytes when it needs them
  std::u16string jsonOrigin;  // ",\"origin\":..."
  std::u16string csvPath;     // the path as a CSV field
  std::u16string jsonPath;    // the path as a JSON string, quoted
  std::u16string jsonPathBytes;  // its bytes in hexadecimal when it holds a lone surrogate; else empty
  std::u16string name;        // --name: the short name of its installation or folder; else empty
  std::u16string path;        // the path as the system writes it
  std::u16string origin;      // the installation or folder
  std::u16string csvName;     // ",<name>" as a CSV field
  std::u16string jsonName;    // ",\"name\":..." when it has a name; else empty
  bool fallback = false;      // a LogWriteError, LogNameError or per-job file
};
/// ,"name":value and, when there are bytes, ,"name_bytes":"bytes" (a value
/// and its bytes prepared once by NamesOf).
void AppendPreparedMember(std::u16string& out, std::u16string_view name, std::u16string_view value,
                          std::u16string_view bytes);
/// The names of a file (path as the system writes it) found through origin
/// (an installation's VELLODA_V12 value, or a folder).
SourceNames NamesOf(std::u16string_view label, std::u16string_view path, std::u16string_view origin,
                    std::u16string_view name = {});

/// "+hh:mm" or "-hh:mm" of minutes east of UTC.
std::u16string OffsetText(int32_t minutes);

/// Column widths of aligned text, and how times are shown.
struct LineStyle {
  OutputFormat format = OutputFormat::Text;
  size_t jobWidth = 8;
  size_t fileWidth = 12;
  bool utc = false;  // --utc: every instant in UTC
  std::u16string host = u"-";  // Syslog: the machine's name
};

/// The CSV header line; nothing for the other formats.
void WriteRecordHeader(OutputBuffer& out, OutputFormat format);
/// One line of a log file with its source and the instant of its record,
/// in the style's format, appended to text.
void FormatLogLine(std::u16string& text, const LineStyle& style, const LogLine& line, const Stamp& stamp,
                   const SourceNames& source);

/// "YYYY/MM/DD hh:mm:ss.mmm +hh:mm" of a record timestamp: as written with
/// the writer's offset at its instant, or (utc) the instant in UTC.
void AppendShownTime(std::u16string& out, std::u16string_view timestamp, const Stamp& stamp, bool utc);
/// Text for a terminal: control characters shown as "^X" (cat -v style).
void AppendVisible(std::u16string& out, std::u16string_view text);
/// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" (RFC 3339) of a record timestamp, or
/// (utc) "YYYY-MM-DDThh:mm:ss.mmmZ".
void AppendIsoTime(std::u16string& out, std::u16string_view timestamp, const Stamp& stamp, bool utc);
/// The exit code that a launcher's process ends with for a run result (the
/// code of its error record), as this system reports it.
int64_t ProcessExitCode(int64_t runResult);
/// The run result an error record stands for, when the record is one: any
/// record but a start (101), end (102) or not-written (1284) record.
std::optional<int64_t> RunResultOfRecord(const runtimelog::ParsedRecord& record);
/// A CSV field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::u16string& out, std::u16string_view text);
/// A JSON member ,"name":"value" that every strict parser takes: a lone
/// surrogate (a byte that was no UTF-8, or a broken UTF-16 pair) becomes
/// U+FFFD, and the member "name_bytes" follows with the text's bytes as the
/// system writes them, in hexadecimal (on Linux the original bytes).
void AppendJsonMember(std::u16string& out, std::u16string_view name, std::u16string_view text);
/// A JSON string with its quotes; lone surrogates become U+FFFD. False when
/// one did.
bool AppendJsonString(std::u16string& out, std::u16string_view text);
/// Decimal digits of a number.
void AppendNumber(std::u16string& out, int64_t value);
/// text followed by blanks up to width (nothing cut).
void AppendPadded(std::u16string& out, std::u16string_view text, size_t width);

}  // namespace logtool

#endif  // LOGTOOL_OUTPUT_H
