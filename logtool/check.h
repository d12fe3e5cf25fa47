// check: what a launcher of each build would find, gathered from the
// launchers' own code, and the warnings an operator needs. Gathering only
// reads the file system (whether a folder may be written is told by its
// access rights: nothing is created, locked or deleted); the warnings are a
// pure function of what was gathered.
#ifndef LOGTOOL_CHECK_H
#define LOGTOOL_CHECK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logtool/rights.h"
#include "platform/platform.h"
#include "runtimelog/runtimelog.h"
#include "settings/settings.h"

namespace logtool {

/// A folder the launchers write to.
struct FolderFacts {
  std::u16string path;
  bool exists = false;
  bool parentExists = false;  // a missing folder is created one level deep
  /// Whether the user may create files in it; for a missing folder, whether
  /// it may be created in its parent.
  platform::WriteAccess access = platform::WriteAccess::Unknown;
  platform::FileSystemKind kind = platform::FileSystemKind::Unknown;
  bool notFolder = false;  // a file (or another thing that is no folder) stands at the path
  /// Whose the folder is and who else may write in it; while it is missing,
  /// of the parent it is created in (safetyPath names which).
  FolderSafety safety;
  std::u16string safetyPath;
};

/// A setting as a build reads it.
struct SettingFacts {
  std::u16string section;
  std::u16string key;
  std::u16string value;  // as read, or the default
  bool read = false;     // false: the default applies (file, section or key absent)
};

/// One module's runtime log as its launcher would set it up.
struct ModuleFacts {
  size_t module = 0;  // index into Modules()
  runtimelog::RuntimeLogSettings log;
  FolderFacts output;
  FolderFacts rotate;
  bool logExists = false;
  int64_t logBytes = 0;
  platform::WriteAccess logAccess = platform::WriteAccess::Unknown;  // of an existing log
  /// Files in the rotate folder that pruning would take (their names hold
  /// the log's base name) though they are no rotated files of this log.
  std::vector<std::u16string> pruneStrangers;
  /// Last write of the log, and the time of its first record (both UTC
  /// milliseconds since 1970; the record's local time read in the tool's
  /// zone); nullopt when the log holds no record at its start.
  int64_t logWriteMillis = 0;
  std::optional<int64_t> firstRecordMillis;
  /// Files in the output and rotate folders that hold records of these
  /// launchers under names this installation's setup gives no file (full
  /// paths, sorted): another installation's logs, or logs of an earlier setup.
  std::vector<std::u16string> foreignLogs;
};

struct SetupFacts {
  std::u16string path;
  bool fromLogsetup = false;  // named by "Logsetup"; else the default place
  bool readable = false;
  bool byteOrderMark = false;
  bool looksNarrow = false;   // no zero bytes: UTF-8 or ANSI, which match no key
  std::vector<runtimelog::SetupLineReport> lines;
};

struct CheckFacts {
  std::optional<std::u16string> variable;  // nullopt: not set
  settings::InstallPaths fields;
  std::u16string installDir, privateDir, systemDir, logBaseDir, settingsFile;
  bool installDirExists = false, privateDirExists = false, systemDirExists = false, logBaseDirExists = false;
  bool settingsFileExists = false;
  FolderFacts privateFolder;                  // the last fallback of every record
  std::vector<size_t> builds;                 // modules (indexes) whose builds are checked
  std::vector<bool> libraryExists;            // per build
  /// Longest module-library path the system loads a library by (Windows:
  /// MAX_PATH less the terminator); nullopt where there is no such limit.
  std::optional<size_t> libraryPathLimit;
  std::vector<SettingFacts> commonSettings;
  std::vector<std::vector<SettingFacts>> moduleSettings;  // per build
  SetupFacts setup;
  std::vector<ModuleFacts> modules;           // per build
  UserRights user;                            // whose write rights were judged
};

/// Everything a launcher of each of the builds would see, write rights
/// judged for user.
CheckFacts GatherFacts(const std::vector<size_t>& builds, const UserRights& user);
/// The warnings, one sentence each.
std::vector<std::u16string> Warnings(const CheckFacts& facts);
/// The reason a setup line does not take effect; empty when it does.
std::u16string FateText(const runtimelog::SetupLineReport& line);

/// The longest a record writer waits while a rotation holds the lock, and
/// what a rotation of this log may take (a fixed part for listing and
/// pruning, plus copying the log when the move crosses file systems).
int64_t WriterWaitMillis(const runtimelog::RuntimeLogSettings& log);
int64_t RotationEstimateMillis(const ModuleFacts& module);

/// A size for people: bytes below 1 MiB, else MiB with one decimal, rounded
/// down as the size rule rounds ("9.9 MiB" is not yet due at 10).
std::u16string SizeText(int64_t bytes);
/// Whether a text (a file's first bytes, after the byte-order mark) starts
/// with a record of one of the launchers' program codes; the record's
/// timestamp and JobId when it does.
struct FirstRecord {
  std::u16string timestamp;
  std::u16string jobId;
};
std::optional<FirstRecord> FirstRecordOf(std::string_view bytes);

}  // namespace logtool

#endif  // LOGTOOL_CHECK_H
