// Which files hold a module's records: its log, the log's rotated files
// (found by the rotation's own naming rule), the per-job fallback files in
// the output and private folders, and the per-job files that error-only
// mode parks start records in; or every log file of a folder. Records are
// looked for in one or more origins: installations (values of VELLODA_V12,
// read through the launchers' own code) and folders.
#ifndef LOGTOOL_SOURCES_H
#define LOGTOOL_SOURCES_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtimelog/runtimelog.h"

namespace logtool {

/// A module word with its build, when it has one.
struct ModuleInfo {
  std::u16string_view word;     // "Dovra"
  std::u16string_view program;  // "VDovra"; empty for Gemlo
  std::u16string_view code;     // "DV"; empty for Gemlo
};
/// The six module words in the setup record's block order.
const std::array<ModuleInfo, runtimelog::kModuleBlockCount>& Modules();
/// The module named by its word, program or program code, letter case ignored.
std::optional<size_t> FindModule(std::u16string_view name);
/// The runtime-log settings of a module as the rotation builds them: the
/// setup file as the launchers read it, without any "-Lfn".
runtimelog::RuntimeLogSettings ModuleLogSettings(std::u16string_view word);

enum class SourceKind { Log, Rotated, Fallback, PerJob, Other };

/// One file to read.
struct LogSource {
  std::u16string path;    // as the core writes paths
  std::u16string label;   // short name for aligned text
  SourceKind kind = SourceKind::Other;
  std::u16string origin;  // the installation or folder it was found through
  size_t zone = 0;        // the zone its times are written in (an index the origin gives)
  std::u16string name;    // --name of its origin; empty without
};

/// Where records are looked for.
struct Origin {
  enum Kind { Installation, Folder } kind = Installation;
  std::u16string value;  // a VELLODA_V12 value, or a folder
  size_t zone = 0;       // --zone before it: an index into the tool's zones (0: the reader's own)
  std::u16string name;   // --name before it: a short name for its lines
};

/// What looking for files found, and what it could not look at.
struct SourceSearch {
  std::vector<LogSource> sources;
  std::vector<std::u16string> notes;  // files skipped, with the reason
  std::vector<std::u16string> looked; // where the logs were looked for, for "none found"
  bool unreadable = false;            // a file that should be read cannot be
};

/// The files of the modules (indexes into Modules()) in the origins, each
/// path once. An installation is read by making it this process's
/// VELLODA_V12 for the length of its search.
SourceSearch FindOriginSources(const std::vector<Origin>& origins, const std::vector<size_t>& modules);
/// The files of the modules of the installation that VELLODA_V12 names now.
std::vector<LogSource> ModuleSources(const std::vector<size_t>& modules);
/// The files of one module's log only: the log and its rotated files.
std::vector<LogSource> RotationSources(const runtimelog::RuntimeLogSettings& settings);
/// A module's fallback files: the LogWriteError and LogNameError files of
/// its output folder and of the private folder, and the per-job files of
/// its output folder that hold a record.
std::vector<LogSource> FallbackSources(const runtimelog::RuntimeLogSettings& settings, std::u16string_view privateDir);
/// Every file in a folder that starts with the UTF-16LE byte-order mark;
/// the others are noted as skipped.
void AddFolderSources(SourceSearch& search, std::u16string_view folder);
/// True for a name that a per-job file can have: a job identifier (1 to 128
/// ASCII letters and digits, no extension).
bool IsPerJobName(std::u16string_view name);
/// ASCII letters compared without regard to case.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace logtool

#endif  // LOGTOOL_SOURCES_H
