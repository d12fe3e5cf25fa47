// The runtime log: path and file operations, the setup record read from
// "logsetup_w.properties", rotation under "rotation.lock", and the record
// writer shared by many concurrent launchers.
#ifndef RUNTIMELOG_RUNTIMELOG_H
#define RUNTIMELOG_RUNTIMELOG_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct OpenResult;
struct CalendarTime;
}  // namespace platform

namespace runtimelog {

// ------------------------------------------------------------ path and file operations
/// Drive (when the second character is ":") and folders up to and including
/// the last "\" or "/"; empty when there is none.
std::u16string PathDirPart(std::u16string_view path);
/// Final part without its extension.
std::u16string PathBaseName(std::u16string_view path);
/// Final part from its last "." (dot included); empty without a ".".
std::u16string PathExtension(std::u16string_view path);
/// Final part: base name and extension.
std::u16string PathFileName(std::u16string_view path);
/// The folder, a "\" and the name, joined as they are.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);
/// Every occurrence of pattern, left to right without overlap, replaced.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern, std::u16string_view replacement);
/// True when the folder exists afterwards: created one level deep when
/// missing, also when another process created it at the same moment.
bool EnsureDirectory(std::u16string_view path);
/// Size in whole MiB (64-bit measure, so files of 2 GiB and more count); 0 when it cannot be opened.
int32_t FileSizeInMiB(std::u16string_view path);
/// Whole MiB of a size in bytes (0 for none), capped at the largest 32-bit value.
int32_t WholeMiB(int64_t bytes);
/// UTC calendar parts of a time value; 0 for the time value 0.
int32_t YearOf(int64_t time);
int32_t MonthOf(int64_t time);
int32_t DayOf(int64_t time);

// ------------------------------------------------------------ setup record
/// One module's block of the setup record.
struct ModuleLogBlock {
  std::u16string active;     // capacity 2: "1" turns records on
  std::u16string outFile;    // file name of the module's log inside outputDir
  std::u16string errActive;  // capacity 2: stored, not acted upon
};

/// Blocks in their fixed order.
enum ModuleBlock { kDovra = 0, kGemlo, kNimbo, kKelvo, kTarsi, kUlmet, kModuleBlockCount };

/// The runtime-log setup of one user; a fresh value holds every initial
/// value. Inline texts keep their capacity (with terminator) as documented;
/// owned texts are empty while absent.
struct RuntimeLogSettings {
  std::u16string outputDir;
  std::u16string errCodeOnly;       // capacity 2
  std::u16string rotateActiveText;  // capacity 2
  std::u16string rotateDir;
  std::u16string dateRuleText;      // capacity 2
  std::u16string dateTypeText;      // capacity 2
  std::u16string sizeRuleText;      // capacity 2
  std::u16string sizeText;          // capacity 3
  std::u16string keepCountText;     // capacity 3
  std::u16string nameDescription;   // capacity 12
  std::u16string namePositionText;  // capacity 2
  ModuleLogBlock modules[kModuleBlockCount];
  std::u16string moduleWord;        // capacity 10
  int64_t startTime = 0;
  std::u16string logPath;
  int32_t logSizeMiB = 0;           // not used to decide: the rotation measures the log under its lock
  int32_t moduleActive = 0;
  int32_t rotateActive = 0;
  int32_t sizeRule = 0;
  int32_t sizeThresholdMiB = 10;
  int32_t dateRule = 0;
  int32_t dateType = 1;
  int32_t namePosition = 1;
  std::u16string retryCountText;    // capacity 6
  int32_t retryCount = 200;
};

/// Locates and reads the setup file into the record; 1 when read, 0 when not.
int LoadRuntimeLogSetup(RuntimeLogSettings& settings);
/// Defaults, start time, flags, numbers and logPath.
void FinaliseRuntimeLogSettings(RuntimeLogSettings& settings);
/// The "-Lfn" value: a bare name moves logPath, a path moves outputDir too.
void ApplyLogNameOverride(RuntimeLogSettings& settings, std::u16string_view value);
/// From here until ReleaseSetupFile, every LoadRuntimeLogSetup of this
/// process reads the text that the first of them read (or its absence).
void HoldSetupFile();
/// Loads after this read the file again.
void ReleaseSetupFile();

// Steps of the load, exposed for tests and fuzzing.
/// Full path of the setup file: "Logsetup" of "Common", else the private directory's file.
std::u16string LocateLogSetupFile();
/// The setup file's text (bytes 0 and 1 skipped); nullopt when it cannot be opened.
std::optional<std::u16string> ReadUtf16TextFile(std::u16string_view path);
/// UTF-16LE bytes to text as the file is read: bytes 0 and 1 skipped, an odd
/// last byte dropped, a zero unit dropping the rest of its 254-unit chunk.
std::u16string SetupTextFromBytes(std::string_view bytes);
/// Parses a whole text: lines end at CR or LF; text after the last one is not parsed.
void ParseSetupText(std::u16string_view text, RuntimeLogSettings& settings);
/// What the load does with one line of the setup file.
enum class SetupLineFate {
  Applied,       // the value went into its field
  ValueTooLong,  // the key is known, its field takes fewer characters
  UnknownKey,    // the text before "=" is no key of the table
  KeyTooLong,    // more than 49 characters before "="
  EmptyKey,      // the line starts with "="
  NoEquals,      // no "=" at all
  Empty,         // nothing between two line breaks
  Unterminated,  // after the last line break: never parsed
};
/// Parses one line (key of at most 49 characters, "=", value).
SetupLineFate ParseSetupLine(std::u16string_view line, RuntimeLogSettings& settings);
/// One line of a setup text as an editor counts them (CR LF, CR and LF each
/// end one line), with what the load does with it.
struct SetupLineReport {
  size_t lineNumber = 0;
  std::u16string text;
  SetupLineFate fate = SetupLineFate::Empty;
  size_t longestValue = 0;  // ValueTooLong: the most characters the key takes
  size_t replacedBy = 0;    // Applied: the later line that replaced the value; 0 when it stands
};
/// Every line of a setup text with its fate, through the load's own line parser.
std::vector<SetupLineReport> ReportSetupText(std::u16string_view text);
/// Integer value of a text: leading blanks, optional sign, decimal digits; 0 without digits.
int32_t TextToInt(std::u16string_view text);

// ------------------------------------------------------------ rotation
/// Rotates the module's log under "rotation.lock" when due, then prunes.
void RotateRuntimeLog(std::u16string_view moduleWord);

/// The lock file in the output folder, held open for the length of a rotation.
inline constexpr std::u16string_view kLockFileName = u"rotation.lock";

// Steps of the rotation, exposed for tests.
/// Takes outputDir\rotation.lock; when taken and the log is due, moves it
/// and prunes; closes the lock and deletes its file (which fails while
/// another launcher holds it).
void RotateUnderLock(const RuntimeLogSettings& settings);
/// True when the log is due by its present size or by date (each calendar
/// unit compared on its own).
bool IsRotationDue(const RuntimeLogSettings& settings);
/// rotateDir, "\" and the log's name with the expanded description before
/// the file name (namePosition 0) or after the base name (1).
std::u16string BuildRotatedName(const RuntimeLogSettings& settings);
/// The description with YYYY, YY, MM and DD of the UTC date of time replaced.
std::u16string ExpandNameDescription(std::u16string_view description, int64_t time);
/// Moves an older namesake aside, then the log to rotatedName; 1 when the
/// log now has that name. Creates a missing rotate folder (one level).
bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings);
/// First n in 1..9998 whose "<name without extension>_n<extension>" is free; 0 when all are taken.
int32_t FindFreeSuffixNumber(std::u16string_view rotatedName);

/// A rotated file candidate: its name in the rotate folder and last-write time (0 when unknown).
struct RotatedFileEntry {
  std::u16string name;
  int64_t time = 0;
};
/// True when name is one a rotation of the log at logPath can give in its
/// rotate folder: "<base>_<date><ext>" or "<date>_<base><ext>", either with a
/// namesake number "_<n>" before the extension, <date> being at most 11
/// characters (the longest description, expanded or not) and <n> decimal.
/// Never the log's own name, "rotation.lock", a LogWriteError or
/// LogNameError file, or a per-job file (a JobId holds no "_"). ASCII letter
/// case is ignored, as in the listing.
bool IsRotatedNameOf(std::u16string_view name, std::u16string_view logPath);
/// Files in rotateDir that a rotation of the log can have produced
/// (IsRotatedNameOf), other than the log itself.
std::vector<RotatedFileEntry> ListRotatedFiles(const RuntimeLogSettings& settings);
/// Newest first; equal times by name, the greater UTF-16 name first.
void SortFileEntries(std::vector<RotatedFileEntry>& entries);
/// Names of a sorted list to delete when keepCount files are kept: positions
/// from keepCount on with a known time; "rotation.lock" stays and keeps one
/// more; a keep count of 0 keeps everything.
std::vector<std::u16string> SelectFilesToPrune(const std::vector<RotatedFileEntry>& sorted, int32_t keepCount);
/// Lists, sorts and deletes the rotated files beyond keepCountText.
void PruneRotatedFiles(const RuntimeLogSettings& settings);

// ------------------------------------------------------------ record writer
inline constexpr int32_t kNotAccessible = -1283;
inline constexpr int32_t kNotWritten = -1284;

/// Error-only mode parks the start record and writes only failures of 1000 or more.
enum class RecordMode { Normal, ErrorOnly };

/// One record and where it goes.
struct RecordRequest {
  bool active = false;              // records on for this run; off: nothing is written
  std::u16string_view outputDir;    // lock file, per-job and first fallback file, folder of a bare log name
  int32_t retryCount = 200;         // attempts to open the log, at least 1
  int32_t code = 0;                 // 101 start, 102 end, or the run's failure code
  std::u16string_view programCode;  // two letters of the build
  int32_t detail = 0;
  std::u16string_view jobId;
  std::u16string_view logFile;      // a path (holds a backslash) or a name inside outputDir
  std::u16string_view commandLine;
  RecordMode mode = RecordMode::Normal;
  std::u16string_view timestamp;    // empty: the current local time
  /// Error-only mode: the run's own start record line, written into the log
  /// (and into a fallback file) just before the record; empty: none.
  std::u16string_view startRecord;
};

/// Writes one record, whole or not at all in each file it tries: the log,
/// else the LogWriteError file in outputDir, else the one in the private
/// folder. Returns 0, -1283 (log not accessible) or -1284 (a start or end
/// record not in the log, or any record in no file at all).
int32_t WriteLogRecord(const RecordRequest& request);

// Steps of the writer, exposed for tests.
/// Longest composed log path; a longer one is replaced by the LogNameError file.
inline constexpr size_t kMaxLogPathLength = 255;

/// What a probe of a file found: usable (or an unclassified failure),
/// access denied, or held by another writer.
enum class Probe { Usable, Denied, Busy };
/// Creates one missing folder level and the file, then tells what it found.
Probe ProbeFile(std::u16string_view path);

/// The log path: logFile itself when it holds a backslash, else
/// outputDir\logFile; dir\LogNameError_<jobId>.log when over 255 characters
/// or when it names the lock file dir\rotation.lock (which every launcher
/// deletes when idle).
std::u16string ComposeLogPath(std::u16string_view outputDir, std::u16string_view logFile,
                              std::u16string_view jobId);
/// "YYYY/MM/DD,hh:mm:ss.mmm" of a local calendar time and its milliseconds.
std::u16string FormatTimestamp(const platform::CalendarTime& local, int32_t millis);
/// FormatTimestamp of the current local time.
std::u16string CurrentTimestamp();
/// Record category of a (non-negative) number: its hundreds within its class.
int64_t RecordCategory(int64_t number);
/// One record line ending in CR LF; number is the code without its sign.
std::u16string FormatLogRecord(std::u16string_view timestamp, std::u16string_view jobId,
                               std::u16string_view programCode, int32_t detail, int64_t number,
                               std::u16string_view commandLine);
/// Milliseconds to wait after a failed open: r mod 9 + 2, r drawn from the
/// generator seeded with the job identifier's third unit (17 when shorter).
uint32_t OpenRetryWaitMillis(std::u16string_view jobId);
/// UTF-16LE bytes of a text.
std::string Utf16LeBytes(std::u16string_view text);
/// Code unit number unit of UTF-16LE bytes (the caller keeps 2 * unit + 1 in range).
char16_t Utf16LeUnitAt(std::string_view bytes, size_t unit);

}  // namespace runtimelog

#endif  // RUNTIMELOG_RUNTIMELOG_H
