// The record writer: one record per call into the module's log, shared by
// many launcher processes. The log is held by one writer at a time (open for
// writing with read sharing); the others retry a bounded number of times.
// Records that cannot reach the log go to a per-job LogWriteError file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtimelog/runtimelog.h"
#include "settings/settings.h"

namespace runtimelog {
namespace {

constexpr std::string_view kByteOrderMark = "\xFF\xFE";
constexpr uint32_t kLockHeldWaitMillis = 10;
constexpr uint32_t kShortJobIdSeed = 17;
constexpr int64_t kStartRecord = 101;
constexpr int64_t kEndRecord = 102;
constexpr int64_t kNotAccessibleNumber = 1283;
constexpr int64_t kNotWrittenNumber = 1284;

// Everything one call writes, fixed before the first file is touched.
struct RecordRequest {
  std::u16string_view outputDir;
  std::u16string_view programCode;
  std::u16string_view jobId;
  std::u16string_view commandLine;
  std::u16string timestamp;
  int32_t detail = 0;
  int32_t mode = 0;
};

// "%0<width>d": the sign counts towards the width, zeros go after it.
std::u16string FormatDecimal(int64_t value, size_t width) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  size_t used = digits.size() + (negative ? 1 : 0);
  if (used < width) digits.insert(0, width - used, u'0');
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

std::u16string_view RecordClassName(int64_t number) {
  switch (number / 1000) {
    case 0:
      return u"Information";
    case 1:
      return u"Warning";
    case 2:
      return u"Error";
    default:
      return u"OtherError";
  }
}

bool WriteBytes(const platform::File& file, std::string_view bytes) { return platform::WriteFile(file, bytes); }

// The byte-order mark goes only into an empty file; the size is read under
// the caller's handle, so only the first writer of an empty log writes it.
bool WriteMarkIfEmpty(const platform::File& file) {
  if (platform::GetFileSize(file) != 0) return true;
  return WriteBytes(file, kByteOrderMark);
}

std::optional<std::u16string> ReadParkedLine(const RecordRequest& request) {
  std::optional<std::string> bytes = platform::ReadFileBytes(JoinPath(request.outputDir, request.jobId),
                                                             kByteOrderMark.size() + 2 * kMaxParkedLineLength);
  if (!bytes) return std::nullopt;
  return FirstParkedLine(*bytes);
}

// Copies the parked start record into the held log. A line cut at its
// length limit gets a line end, so that the record after it keeps its line.
bool CopyParkedStartRecord(const platform::File& log, const RecordRequest& request) {
  std::optional<std::u16string> line = ReadParkedLine(request);
  if (!line) return true;
  if (line->empty() || line->back() != u'\n') *line += u"\r\n";
  if (!WriteMarkIfEmpty(log)) return false;
  return WriteBytes(log, Utf16LeBytes(*line));
}

bool WriteRecordLine(const platform::File& file, std::u16string_view record) {
  if (!WriteMarkIfEmpty(file)) return false;
  return WriteBytes(file, Utf16LeBytes(record));
}

std::u16string ComposeRecord(const RecordRequest& request, int64_t number) {
  return FormatLogRecord(request.timestamp, request.jobId, request.programCode, request.detail, number,
                         request.commandLine);
}

// Attempts until the log is written or the retry count is used up. Waits
// 10 ms while a rotation holds the lock, the job's own wait after a failed
// open (the last failed attempt waits too).
bool WriteWithRetries(const RecordRequest& request, std::u16string_view logPath, int32_t retryCount,
                      std::u16string_view record) {
  std::u16string lockPath = JoinPath(request.outputDir, kLockFileName);
  uint32_t openWait = OpenRetryWaitMillis(request.jobId);
  for (int32_t attempt = 0; attempt < retryCount; ++attempt) {
    if (ProbeFile(lockPath) == kProbeBusy) {
      platform::SleepMillis(kLockHeldWaitMillis);
      continue;
    }
    platform::OpenResult log = OpenForAppend(logPath);
    if (!log.file.IsOpen()) {
      platform::SleepMillis(openWait);
      continue;
    }
    bool written = true;
    if (request.mode == 1) written = CopyParkedStartRecord(log.file, request);
    return WriteRecordLine(log.file, record) && written;
  }
  return false;
}

// The writer's probes create the lock file; it is removed again unless a
// rotation holds it. The deletion itself fails for a lock that is held or
// that may not be touched, so no probe is needed before it.
void RemoveIdleLockFile(std::u16string_view outputDir) {
  platform::DeleteFile(JoinPath(outputDir, kLockFileName));
}

std::u16string StripLineEnd(std::u16string line) {
  if (!line.empty() && line.back() == u'\n') line.pop_back();
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  return line;
}

// The LogWriteError file of the job: in the output folder, or in the private
// folder when the output folder cannot take it.
void WriteFallbackRecord(const RecordRequest& request, int64_t number) {
  std::u16string name = u"LogWriteError_";
  name += request.jobId;
  name += u".log";
  std::u16string path = JoinPath(request.outputDir, name);
  platform::OpenSharedAppend(path).Close();
  if (FileReadable(path) == 0) path = JoinPath(settings::GetPrivateDir(), name);

  platform::File file = platform::OpenSharedAppend(path);
  if (!file.IsOpen()) return;
  if (platform::GetFileSize(file) == 0) WriteBytes(file, kByteOrderMark);
  if (request.mode == 1) {
    std::optional<std::u16string> line = ReadParkedLine(request);
    if (line) WriteBytes(file, Utf16LeBytes(StripLineEnd(*line) + u"\r\n"));
  }
  WriteBytes(file, Utf16LeBytes(ComposeRecord(request, number)));
}

}  // namespace

platform::OpenResult OpenForAppend(std::u16string_view path) { return platform::OpenForAppend(path); }

int ProbeFile(std::u16string_view path) {
  std::u16string folder = PathDirPart(path);
  if (!folder.empty()) folder.pop_back();
  if (!folder.empty() && EnsureDirectory(folder) == 0) return kProbeDenied;
  platform::OpenError error = platform::ProbeOpenForAppend(path);
  if (error == platform::OpenError::AccessDenied) return kProbeDenied;
  if (error == platform::OpenError::SharingViolation) return kProbeBusy;
  return kProbeOpened;
}

std::u16string ComposeLogPath(std::u16string_view outputDir, std::u16string_view logFile,
                              std::u16string_view jobId) {
  std::u16string path = logFile.find(u'\\') != std::u16string_view::npos ? std::u16string(logFile)
                                                                           : JoinPath(outputDir, logFile);
  if (path.size() <= kMaxLogPathLength) return path;
  std::u16string name = u"LogNameError_";
  name += jobId;
  name += u".log";
  return JoinPath(outputDir, name);
}

std::u16string FormatTimestamp(const platform::CalendarTime& local, int32_t millis) {
  std::u16string text = FormatDecimal(local.year, 4);
  text += u'/' + FormatDecimal(local.month, 2) + u'/' + FormatDecimal(local.day, 2);
  text += u',' + FormatDecimal(local.hour, 2) + u':' + FormatDecimal(local.minute, 2);
  text += u':' + FormatDecimal(local.second, 2) + u'.' + FormatDecimal(millis, 3);
  return text;
}

int64_t RecordCategory(int64_t number) {
  int64_t recordClass = number / 1000;
  if (recordClass == 0) return number / 100;
  if (recordClass == 1) return (number - 1000) / 100;
  return (number - 2000) / 100;
}

std::u16string FormatLogRecord(std::u16string_view timestamp, std::u16string_view jobId,
                               std::u16string_view programCode, int32_t detail, int64_t number,
                               std::u16string_view commandLine) {
  std::u16string record(timestamp);
  record += u',';
  record += jobId;
  record += u',';
  record += RecordClassName(number);
  record += u':';
  record += programCode;
  record += u'-' + FormatDecimal(detail, 2) + u'-' + FormatDecimal(RecordCategory(number), 2);
  record += u'-' + FormatDecimal(number, 4);
  record += u",,,,,,";
  record += commandLine;
  record += u"\r\n";
  return record;
}

uint32_t OpenRetryWaitMillis(std::u16string_view jobId) {
  uint32_t seed = jobId.size() >= 3 ? jobId[2] : kShortJobIdSeed;
  return static_cast<uint32_t>(platform::SeededRandom(seed)) % 9 + 2;
}

std::optional<std::u16string> FirstParkedLine(std::string_view fileBytes) {
  if (fileBytes.size() <= kByteOrderMark.size()) return std::nullopt;
  fileBytes.remove_prefix(kByteOrderMark.size());
  std::u16string line;
  for (size_t i = 0; i < fileBytes.size() / 2 && line.size() < kMaxParkedLineLength; ++i) {
    char16_t unit = Utf16LeUnitAt(fileBytes, i);
    line += unit;
    if (unit == u'\n') break;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

char16_t Utf16LeUnitAt(std::string_view bytes, size_t unit) {
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * unit]) |
                               (static_cast<unsigned char>(bytes[2 * unit + 1]) << 8));
}

int32_t WriteLogRecord(int32_t active, std::u16string_view outputDir, int32_t retryCount, int32_t code,
                       std::u16string_view programCode, int32_t detail, std::u16string_view jobId,
                       std::u16string_view logFile, std::u16string_view commandLine, int32_t mode) {
  // Widened before the sign is dropped, so that the lowest code has a magnitude.
  int64_t number = code < 0 ? -int64_t{code} : int64_t{code};
  if (active == 0) return 0;
  if (mode == 1 && number < 1000) return 0;

  platform::Now now = platform::CurrentTime();
  RecordRequest request{outputDir, programCode, jobId, commandLine,
                        FormatTimestamp(platform::LocalCalendar(now.seconds), now.millis), detail, mode};
  std::u16string logPath = ComposeLogPath(outputDir, logFile, jobId);

  int32_t outcome = 0;
  if (ProbeFile(logPath) == kProbeDenied) {
    outcome = kNotAccessible;
    if (number != kStartRecord) number = kNotAccessibleNumber;
  } else {
    bool written = WriteWithRetries(request, logPath, retryCount, ComposeRecord(request, number));
    RemoveIdleLockFile(outputDir);
    if (written) return 0;
    if (number == kStartRecord || number == kEndRecord) {
      outcome = kNotWritten;
      number = kNotWrittenNumber;
    }
  }
  WriteFallbackRecord(request, number);
  return outcome;
}

}  // namespace runtimelog
