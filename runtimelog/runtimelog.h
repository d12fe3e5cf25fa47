// The runtime log: path and file operations, the setup record read from
// "logsetup_w.properties", rotation under "rotation.lock", and the record
// writer shared by many concurrent launchers.
#ifndef RUNTIMELOG_RUNTIMELOG_H
#define RUNTIMELOG_RUNTIMELOG_H

#include <cstdint>
#include <climits>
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

// ------------------------------------------------------------ guard of destructive operations
// Every deletion, move and cut-back of a file the run did not just create for
// itself asks here first. Files that may hold records: every module's log
// (also of modules whose records are off), the run's own log, what their
// rotations are named, "rotation.lock", the LogWriteError and LogNameError
// files and per-job files. Files are compared as the platform resolves
// them: by identity where they exist, else by their names as the file
// system compares names (platform::SameFile, platform::ComparableFileName).

/// What one run knows of the files of its installation.
struct InstallationFiles {
  std::u16string outputDir;        // the setup file's: its logs and "rotation.lock"
  std::u16string rotateDir;        // where every module's rotations go
  std::u16string nameDescription;  // how they are named, the same for every module
  int32_t namePosition = 1;
  /// Every log, without repeats: first those the setup file names (each
  /// module's, which rotate), then the run's own when "-Lfn" put it elsewhere.
  std::vector<std::u16string> logs;
  size_t rotatingLogs = 0;  // how many of logs, from the first, rotate
};
/// The files of the setup record: its own log and every module's log in its
/// output folder. Taken before "-Lfn" changes the record.
InstallationFiles FilesOfInstallation(const RuntimeLogSettings& settings);
/// Adds the run's own log (its path after "-Lfn") unless it is known already.
void AddRunLog(InstallationFiles& files, std::u16string_view logPath);

/// Why a file may not be deleted or moved; Allowed when it may.
enum class Verdict {
  Allowed,
  LiveLog,          // a module's log or the run's own
  LockFile,         // "rotation.lock"
  FallbackFile,     // "LogWriteError_<job>.log", "LogNameError_<job>.log"
  PerJobFile,       // a JobId's name: letters and digits only
  NotThisLogsName,  // no name a rotation of this log gives
  AnotherLogsName,  // a name another log's rotation may have given as well
};
/// By names alone (ASCII letter case ignored, names resolved as the platform
/// resolves them): may the rotation of ownLog delete (prune) or move (an
/// older namesake, or the target of a move) the file `name` of the rotate
/// folder? Only a name of this log's rotations that no other log of the
/// setup file may own: one that this log's rotation gives under the present
/// description is this log's unless another log's does too; one that only an
/// earlier description can have given is this log's when no other log's
/// rotation can have given it under any description.
Verdict JudgeRotatedNameByName(const InstallationFiles& files, std::u16string_view ownLog, std::u16string_view name);
/// JudgeRotatedNameByName, and the file is none of the logs as the platform
/// resolves files (a link, another letter case, another spelling of a folder).
Verdict JudgeRotatedFile(const InstallationFiles& files, std::u16string_view ownLog, std::u16string_view name);
/// By names alone: may the run park its start record in, and at its end
/// delete, the per-job file at path? Not when it is one of the logs.
Verdict JudgePerJobFileByName(const InstallationFiles& files, std::u16string_view path);
/// JudgePerJobFileByName, and the file is none of the logs as the platform resolves files.
Verdict JudgePerJobFile(const InstallationFiles& files, std::u16string_view path);
/// Whether a file's content (read up to kPerJobProbeBytes) shows it to be
/// the per-job file of jobId: empty, or the byte-order mark and whole lines
/// that are each a parked start record of that JobId
/// ("YYYY/MM/DD,hh:mm:ss.mmm,<JobId>,Information:XX-00-01-0101,...", ASCII
/// letter case ignored). A log of another installation holds other records;
/// a longer file is never taken for one.
bool IsPerJobContent(std::string_view start, std::u16string_view jobId);
inline constexpr size_t kPerJobProbeBytes = size_t{64} << 10;
/// Whether a run of jobId may park its start record at path: nothing is
/// there, or its per-job file (IsPerJobContent); never into a file the run
/// did not make, a link or a FIFO.
bool MayParkIn(std::u16string_view path, std::u16string_view jobId);
/// Deletes the per-job file at path when it is one: a regular file reached
/// without following a link in its name whose content IsPerJobContent
/// shows to be jobId's. Never a README, another installation's log or a
/// link. True when deleted.
bool DeletePerJobFile(std::u16string_view path, std::u16string_view jobId);
/// Deletes "rotation.lock" of the folder when it is idle: nobody holds it and
/// it is empty (as the lock protocol keeps it); a lock file that holds bytes
/// holds someone's records. True when deleted.
bool RemoveIdleLock(std::u16string_view folder);

// ------------------------------------------------------------ rotation
/// Rotates the module's log under "rotation.lock" when due, then prunes.
/// runLog: the run's own log after "-Lfn", which the rotation never
/// touches (empty: none besides the setup file's).
void RotateRuntimeLog(std::u16string_view moduleWord, std::u16string_view runLog = {});

/// The lock file in the output folder, held open for the length of a rotation.
inline constexpr std::u16string_view kLockFileName = u"rotation.lock";

// Steps of the rotation, exposed for tests. Those that delete or move take
// the installation's files for the guard; without them, the files of the
// settings (FilesOfInstallation).
/// When the log is due, takes outputDir\rotation.lock; when taken and the
/// log is still due, moves it and prunes; closes the lock and deletes its
/// file when idle (which fails while another launcher holds it). A log that
/// is not due takes no lock.
void RotateUnderLock(const RuntimeLogSettings& settings, const InstallationFiles& files);
void RotateUnderLock(const RuntimeLogSettings& settings);
/// True when the log is due by its present size or by date (DueByDateOf).
bool IsRotationDue(const RuntimeLogSettings& settings);
/// The date rule: a log last written at logTime is due at startTime when its
/// UTC date is of an earlier year (dateType 0), month (1) or day (2), whole
/// dates compared; a log dated after startTime is never due.
bool DueByDateOf(int64_t logTime, int64_t startTime, int32_t dateType);
/// rotateDir, "\" and the log's name with the expanded description before
/// the file name (namePosition 0) or after the base name (1). The log's name
/// is taken as the platform resolves it (on Windows "dovra.log." is
/// dovra.log, and so rotates as dovra.log does).
std::u16string BuildRotatedName(const RuntimeLogSettings& settings);
/// The description with YYYY, YY, MM and DD of the UTC date of time replaced.
std::u16string ExpandNameDescription(std::u16string_view description, int64_t time);
/// Moves an older namesake aside, then the log to rotatedName; 1 when the
/// log now has that name. Creates a missing rotate folder (one level). Moves
/// nothing that the guard does not allow: when the rotated name is another
/// log's (its live log, or a name its rotation gives), the log takes its own
/// next namesake number instead; when no name is this log's to use, it stays.
bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings,
                          const InstallationFiles& files);
/// MoveLogToRotatedName: the name the log now has (rotatedName or one of its
/// namesake numbers), nullopt when it stays. A name taken by anything that is
/// no regular file (a link, a FIFO) is passed over as another log's is.
std::optional<std::u16string> MoveLogAside(std::u16string_view rotatedName, const RuntimeLogSettings& settings,
                                           const InstallationFiles& files);
bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings);
/// The namesake number for "<name without the log's extension>_n<extension>":
/// one more than the highest number taken (1 when none is), so that higher
/// numbers are always later rotations, also after pruning has freed lower
/// ones; past 9998 the first free number; 0 when all are taken. Names that
/// another log of files owns count for no number. The number goes before
/// the log's own extension, so that a log without one keeps it at the end
/// of the name even when the description holds dots.
int32_t FindFreeSuffixNumber(std::u16string_view rotatedName, const InstallationFiles& files,
                             std::u16string_view logPath);

/// A rotated file candidate: its name in the rotate folder, its last-write
/// time and its place in the order of rotations.
struct RotatedFileEntry {
  /// Newer than any namesake number.
  static constexpr int32_t kPlainName = INT32_MAX;
  std::u16string name;
  int64_t ticks = 0;  // last write, 100 ns since 1970 (FileModificationTicks); 0 when unknown
  /// The rotated name that this one was moved aside from (empty: the name
  /// itself) and its namesake number; with equal times, a plain name is
  /// newer than its namesakes, and a higher number newer than a lower one.
  std::u16string plainName;
  int32_t namesakeNumber = kPlainName;
};
/// The entry of a rotated file with its place in the rotation order: by the
/// present description's names, else by any rotated name of the log.
RotatedFileEntry RotatedFileEntryOf(std::u16string name, int64_t ticks, const InstallationFiles& files,
                                    std::u16string_view logPath);
/// True when name is one a rotation of the log at logPath can give in its
/// rotate folder: "<base>_<date><ext>" or "<date>_<base><ext>", either with a
/// namesake number "_<n>" before the extension, <date> being at most 11
/// characters (the longest description, expanded or not) and <n> decimal.
/// Never the log's own name, "rotation.lock", a LogWriteError or
/// LogNameError file, or a per-job file (a JobId holds no "_"). ASCII letter
/// case is ignored, as in the listing; the log's name is resolved as the
/// platform resolves it.
bool IsRotatedNameOf(std::u16string_view name, std::u16string_view logPath);
/// Files in rotateDir that are this log's rotated files as the guard judges
/// them (JudgeRotatedFile): other modules' files are not among them.
std::vector<RotatedFileEntry> ListRotatedFiles(const InstallationFiles& files, std::u16string_view logPath);
std::vector<RotatedFileEntry> ListRotatedFiles(const RuntimeLogSettings& settings);
/// Newest first; equal times in rotation order (a plain name before its
/// namesakes, higher numbers first), else the greater UTF-16 name first.
void SortFileEntries(std::vector<RotatedFileEntry>& entries);
/// Names of a sorted list to delete when keepCount files are kept: positions
/// from keepCount on with a known time; "rotation.lock" stays and keeps one
/// more; a keep count of 0 keeps everything.
std::vector<std::u16string> SelectFilesToPrune(const std::vector<RotatedFileEntry>& sorted, int32_t keepCount);
/// Lists, sorts and deletes the rotated files beyond keepCountText; justMade,
/// the name (in the rotate folder) this rotation just gave the log, counts
/// as the newest whatever its time, so it is never pruned.
void PruneRotatedFiles(const RuntimeLogSettings& settings, const InstallationFiles& files,
                       std::u16string_view justMade = {});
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
  std::u16string_view composedLogPath;  // ComposeLogPath of logFile when the run has it already; empty: composed here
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
