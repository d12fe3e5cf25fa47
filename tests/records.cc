/*
 * Decodes a UTF-16LE log into UTF-8 lines, parses those into records and condenses the records to
 * strings. ReadLogLines feeds both CountMarks and ReadLogRecords; the latter strips a leading mark
 * before ParseLogRecord sees the line. A line that fails to parse is kept with wellFormed false,
 * so Summary and CodesOfJob can still show it.
 */
#include "tests/records.h"

#include <regex>

#include "platform/text.h"
#include "tests/testing.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

const std::string kMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

}  // namespace

std::vector<std::string> ReadLogLines(const fs::path& path) {
  const std::string bytes = ReadBytes(path);
  std::u16string text;
  // Pairs bytes low first; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::vector<std::string> lines;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find(u"\r\n", position);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(platform::Utf16ToUtf8(std::u16string_view(text).substr(position, end - position)));
    // Skips the CR LF, so a final one adds no empty line: "a\r\n" gives just "a". Without one,
    // position passes the end and the loop stops.
    position = end + 2;
  }
  return lines;
}

int CountMarks(const fs::path& path) {
  int marks = 0;
  for (const std::string& line : ReadLogLines(path)) {
    for (size_t at = line.find(kMark); at != std::string::npos; at = line.find(kMark, at + 1)) ++marks;
  }
  return marks;
}

bool StartsWithMark(const fs::path& path) { return ReadBytes(path).rfind("\xFF\xFE", 0) == 0; }

LogRecord ParseLogRecord(const std::string& line) {
  LogRecord record;
  record.text = line;
  std::vector<std::string> fields;
  size_t start = 0;
  // Nine commas must be found; with fewer, the record returns with only text set. After the ninth,
  // start is at the command line, so in "...,J1,Error:DV-00-01-0101,,,,,,run a,b" it stays "run
  // a,b".
  for (int i = 0; i < 9; ++i) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) return record;
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  // Only the fields go through the regular expressions, never the command
  // line: the matcher recurses once per character.
  static const std::regex timestamp(R"(\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2}\.\d{3})");
  static const std::regex code(R"((Information|Warning|Error|OtherError):[A-Z]{2}-\d{2,}-\d{2,}-\d{4,})");
  record.timestamp = fields[0] + "," + fields[1];
  record.jobId = fields[2];
  record.code = fields[3];
  record.commandLine = line.substr(start);
  record.wellFormed = std::regex_match(record.timestamp, timestamp) && std::regex_match(record.code, code) &&
                      fields[4].empty() && fields[5].empty() && fields[6].empty() && fields[7].empty() &&
                      fields[8].empty();
  return record;
}

std::vector<LogRecord> ReadLogRecords(const fs::path& path) {
  std::vector<LogRecord> records;
  std::vector<std::string> lines = ReadLogLines(path);
  // Left in place, the mark would become part of the first timestamp and make that record
  // malformed.
  if (!lines.empty() && lines[0].rfind(kMark, 0) == 0) lines[0].erase(0, kMark.size());
  if (lines.size() == 1 && lines[0].empty()) lines.clear();  // the mark alone
  for (const std::string& line : lines) records.push_back(ParseLogRecord(line));
  return records;
}

std::string Summary(const LogRecord& record) {
  // The cut at 200 counts bytes, so it can split a multi-byte character.
  if (!record.wellFormed) return "malformed: " + record.text.substr(0, 200);
  return record.jobId + " " + record.code + " " + record.commandLine;
}

std::vector<std::string> Summaries(const std::vector<LogRecord>& records) {
  std::vector<std::string> summaries;
  for (const LogRecord& record : records) summaries.push_back(Summary(record));
  return summaries;
}

std::vector<std::string> CodesOfJob(const fs::path& path, const std::string& jobId) {
  std::vector<std::string> codes;
  for (const LogRecord& record : ReadLogRecords(path)) {
    // Malformed lines are added whatever jobId was asked for, since their job field may not even
    // have been parsed.
    if (!record.wellFormed) codes.push_back(Summary(record));
    if (record.wellFormed && record.jobId == jobId) codes.push_back(record.code);
  }
  return codes;
}

}  // namespace testing_support
