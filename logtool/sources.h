// Which files hold a module's records: its log, the log's rotated files
// (found by the rotation's own naming rule) and the per-job fallback files
// in the output and private folders; or every log file of a folder.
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

enum class SourceKind { Log, Rotated, Fallback, Other };

/// One file to read.
struct LogSource {
  std::u16string path;   // as the core writes paths
  std::u16string label;  // short name for aligned text
  SourceKind kind = SourceKind::Other;
};

/// The files of the modules (indexes into Modules()), each path once.
std::vector<LogSource> ModuleSources(const std::vector<size_t>& modules);
/// The files of one module's log only: the log and its rotated files.
std::vector<LogSource> RotationSources(const runtimelog::RuntimeLogSettings& settings);
/// Every file in a folder that starts with the UTF-16LE byte-order mark.
std::vector<LogSource> FolderSources(std::u16string_view folder);
/// ASCII letters compared without regard to case.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace logtool

#endif  // LOGTOOL_SOURCES_H
