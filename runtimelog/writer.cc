// The record writer: one record per call into the module's log, shared by
// many launcher processes. The log is held by one writer at a time (open for
// writing with read sharing); the others retry a bounded number of times.
// Records that cannot reach the log go to a per-job LogWriteError file.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"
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

std::u16string WithOneLineEnd(std::u16string_view line) {
  while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.remove_suffix(1);
  std::u16string whole(line);
  whole += u"\r\n";
  return whole;
}

// The bytes one file receives in one write: the byte-order mark when the
// file is empty (its size read under the caller's handle, so only the first
// writer of an empty file writes it), the start record and the record.
std::string RecordBytes(int64_t fileSize, std::u16string_view startRecord, std::u16string_view record) {
  std::string bytes;
  if (fileSize == 0) bytes = kByteOrderMark;
  if (!startRecord.empty()) bytes += Utf16LeBytes(WithOneLineEnd(startRecord));
  bytes += Utf16LeBytes(record);
  return bytes;
}

// All or nothing: a write that fails part way is cut back, so the file
// never keeps a torn line for the next record to be glued onto.
bool AppendRecord(const platform::File& file, std::u16string_view startRecord, std::u16string_view record) {
  return platform::AppendWhole(file, RecordBytes(platform::GetFileSize(file), startRecord, record));
}

std::u16string_view StartRecordOf(const RecordRequest& request) {
  return request.mode == RecordMode::ErrorOnly ? request.startRecord : std::u16string_view();
}

// A rotation holds the lock file open while it runs. The look creates
// nothing: without the file no rotation runs, and nothing is left for
// anyone to delete.
bool RotationRunning(std::u16string_view lockPath) {
  return platform::ProbeOpenExisting(lockPath) == platform::OpenError::SharingViolation;
}

// Attempts until the log is written or the retry count is used up. Waits
// 10 ms while a rotation holds the lock, the job's own wait after a failed
// open (the last failed attempt waits too).
bool WriteWithRetries(const RecordRequest& request, std::u16string_view logPath, std::u16string_view record) {
  std::u16string lockPath = JoinPath(request.outputDir, kLockFileName);
  uint32_t openWait = OpenRetryWaitMillis(request.jobId);
  for (int32_t attempt = 0; attempt < request.retryCount; ++attempt) {
    if (RotationRunning(lockPath)) {
      platform::SleepMillis(kLockHeldWaitMillis);
      continue;
    }
    platform::OpenResult log = platform::OpenForAppend(logPath);
    if (!log.file.IsOpen()) {
      platform::SleepMillis(openWait);
      continue;
    }
    return AppendRecord(log.file, StartRecordOf(request), record);
  }
  return false;
}

std::u16string JobFileName(std::u16string_view prefix, std::u16string_view jobId) {
  std::u16string name(prefix);
  name += jobId;
  name += u".log";
  return name;
}

// The append lock of a fallback file, waited for as the log's open is:
// the retry count's attempts, the job's own wait between them.
platform::AppendLock WaitForAppendLock(const platform::File& file, const RecordRequest& request) {
  uint32_t wait = OpenRetryWaitMillis(request.jobId);
  for (int32_t attempt = 0; attempt < request.retryCount; ++attempt) {
    platform::AppendLock lock = platform::TryLockAppends(file);
    if (lock.Held()) return lock;
    platform::SleepMillis(wait);
  }
  return platform::AppendLock();
}

// Runs of one JobId share a fallback file: each appends under its lock, so
// that a cut-back after a short write never cuts another run's record away
// and another run's record never lands behind torn bytes.
bool AppendToFallbackFile(std::u16string_view path, const RecordRequest& request, std::u16string_view record) {
  platform::File file = platform::OpenSharedAppend(path);
  if (!file.IsOpen()) return false;
  platform::AppendLock lock = WaitForAppendLock(file, request);
  return lock.Held() && AppendRecord(file, StartRecordOf(request), record);
}

// The LogWriteError file of the job in the output folder or, when that one
// cannot take the record whole (not created, not locked, not written, not
// cut back), in the private folder. False when neither took it.
bool WriteFallbackRecord(const RecordRequest& request, std::u16string_view record) {
  std::u16string name = JobFileName(u"LogWriteError_", request.jobId);
  return AppendToFallbackFile(JoinPath(request.outputDir, name), request, record) ||
         AppendToFallbackFile(JoinPath(settings::GetPrivateDir(), name), request, record);
}

}  // namespace

Probe ProbeFile(std::u16string_view path) {
  platform::OpenError error = platform::ProbeOpenForAppend(path);
  // The folder is looked at only when the probe fails for another reason
  // than access or sharing (a missing folder, a name too long): the folder
  // is made when missing (one level) and the file probed again.
  if (error == platform::OpenError::Other) {
    std::u16string folder = PathDirPart(path);
    if (!folder.empty()) folder.pop_back();
    if (!folder.empty() && !EnsureDirectory(folder)) return Probe::Denied;
    error = platform::ProbeOpenForAppend(path);
  }
  switch (error) {
    case platform::OpenError::AccessDenied:
      return Probe::Denied;
    case platform::OpenError::SharingViolation:
      return Probe::Busy;
    default:
      return Probe::Usable;
  }
}

std::u16string ComposeLogPath(std::u16string_view outputDir, std::u16string_view logFile,
                              std::u16string_view jobId) {
  std::u16string path = logFile.find(u'\\') != std::u16string_view::npos ? std::u16string(logFile)
                                                                           : JoinPath(outputDir, logFile);
  // Every launcher deletes an idle lock file: records in it would be lost.
  if (path.size() <= kMaxLogPathLength && !platform::SameFile(path, JoinPath(outputDir, kLockFileName))) return path;
  return JoinPath(outputDir, JobFileName(u"LogNameError_", jobId));
}

std::u16string FormatTimestamp(const platform::CalendarTime& local, int32_t millis) {
  std::u16string text = platform::ZeroPadded(local.year, 4);
  text += u'/' + platform::ZeroPadded(local.month, 2) + u'/' + platform::ZeroPadded(local.day, 2);
  text += u',' + platform::ZeroPadded(local.hour, 2) + u':' + platform::ZeroPadded(local.minute, 2);
  text += u':' + platform::ZeroPadded(local.second, 2) + u'.' + platform::ZeroPadded(millis, 3);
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
  record += u'-' + platform::ZeroPadded(detail, 2) + u'-' + platform::ZeroPadded(RecordCategory(number), 2);
  record += u'-' + platform::ZeroPadded(number, 4);
  record += u",,,,,,";
  record += commandLine;
  record += u"\r\n";
  return record;
}

uint32_t OpenRetryWaitMillis(std::u16string_view jobId) {
  uint32_t seed = jobId.size() >= 3 ? jobId[2] : kShortJobIdSeed;
  return static_cast<uint32_t>(platform::SeededRandom(seed)) % 9 + 2;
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

std::u16string CurrentTimestamp() {
  platform::Now now = platform::CurrentTime();
  return FormatTimestamp(platform::LocalCalendar(now.seconds), now.millis);
}

int32_t WriteLogRecord(const RecordRequest& request) {
  // Widened before the sign is dropped, so that the lowest code has a magnitude.
  int64_t number = request.code < 0 ? -int64_t{request.code} : int64_t{request.code};
  if (!request.active) return 0;
  if (request.mode == RecordMode::ErrorOnly && number < 1000) return 0;

  std::u16string timestamp = request.timestamp.empty() ? CurrentTimestamp() : std::u16string(request.timestamp);
  auto compose = [&](int64_t shown) {
    return FormatLogRecord(timestamp, request.jobId, request.programCode, request.detail, shown, request.commandLine);
  };
  std::u16string logPath = request.composedLogPath.empty()
                               ? ComposeLogPath(request.outputDir, request.logFile, request.jobId)
                               : std::u16string(request.composedLogPath);

  int32_t outcome = 0;
  if (ProbeFile(logPath) == Probe::Denied) {
    outcome = kNotAccessible;
    if (number != kStartRecord) number = kNotAccessibleNumber;
  } else {
    if (WriteWithRetries(request, logPath, compose(number))) return 0;
    if (number == kStartRecord || number == kEndRecord) {
      outcome = kNotWritten;
      number = kNotWrittenNumber;
    }
  }
  // A record that reached no file at all is never reported as written.
  if (!WriteFallbackRecord(request, compose(number))) return outcome != 0 ? outcome : kNotWritten;
  return outcome;
}

}  // namespace runtimelog
