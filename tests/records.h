// The runtime log as the tests read it: a UTF-16LE file of record lines.
#ifndef TESTS_RECORDS_H
#define TESTS_RECORDS_H

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

/// A UTF-16LE file decoded to UTF-8 lines without their CR LF (a byte-order
/// mark stays, as U+FEFF at the start of the first line); empty when the file
/// is missing.
std::vector<std::string> ReadLogLines(const std::filesystem::path& path);

/// How often U+FEFF occurs anywhere in the UTF-16LE file.
int CountMarks(const std::filesystem::path& path);

/// True when the file starts with the UTF-16LE byte-order mark.
bool StartsWithMark(const std::filesystem::path& path);

/// One runtime-log record: timestamp (two fields), JobId, coded field, five
/// empty fields, the command line (which may itself hold commas).
struct LogRecord {
  std::string text;  // the whole line
  std::string timestamp;  // "YYYY/MM/DD,HH:MM:SS.mmm"
  std::string jobId;
  std::string code;  // "Information:DV-00-01-0101"
  std::string commandLine;
  bool wellFormed = false;  // timestamp and coded field of their shapes, five empty fields
};
LogRecord ParseLogRecord(const std::string& line);

/// The records of a log file, byte-order mark dropped; empty when missing.
std::vector<LogRecord> ReadLogRecords(const std::filesystem::path& path);

/// "<JobId> <coded field> <command line>" of a well-formed record, else
/// "malformed: " and the line's start: tests compare records as these.
std::string Summary(const LogRecord& record);
std::vector<std::string> Summaries(const std::vector<LogRecord>& records);

/// The coded fields of the job's records in a file, in file order; a line
/// that is no well-formed record shows up as "malformed: ..." among them.
std::vector<std::string> CodesOfJob(const std::filesystem::path& path, const std::string& jobId);

}  // namespace testing_support

#endif  // TESTS_RECORDS_H
