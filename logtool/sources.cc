#include "logtool/sources.h"

#include <algorithm>

#include "platform/platform.h"
#include "resources/build_profile.h"
#include "runtimelog/records.h"
#include "settings/settings.h"

namespace logtool {
namespace {

using runtimelog::JoinPath;
using runtimelog::RuntimeLogSettings;

constexpr size_t kModuleWordCapacity = 10;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Names of a folder's files, sorted, that contain part (letter case ignored).
std::vector<std::u16string> NamesIn(std::u16string_view folder, std::u16string_view part) {
  std::vector<std::u16string> names;
  for (platform::FoundFile& found : platform::FindFilesContaining(folder, part)) names.push_back(std::move(found.name));
  std::sort(names.begin(), names.end());
  return names;
}

void AddOnce(std::vector<LogSource>& sources, LogSource source) {
  for (const LogSource& known : sources) {
    if (known.path == source.path) return;
  }
  sources.push_back(std::move(source));
}

void AddFallbackFiles(std::vector<LogSource>& sources, std::u16string_view folder, bool labelWithFolder) {
  for (const std::u16string& name : NamesIn(folder, u"Error_")) {
    if (!runtimelog::FallbackFileJobId(name)) continue;
    std::u16string path = JoinPath(folder, name);
    std::u16string label = labelWithFolder ? platform::DisplayPath(path) : name;
    AddOnce(sources, {std::move(path), std::move(label), SourceKind::Fallback});
  }
}

}  // namespace

const std::array<ModuleInfo, runtimelog::kModuleBlockCount>& Modules() {
  // The setup record's block order; the builds' program names and codes
  // come from their profiles (Gemlo has keys but no build).
  static const std::array<ModuleInfo, runtimelog::kModuleBlockCount> modules = [] {
    std::array<ModuleInfo, runtimelog::kModuleBlockCount> table = {{
        {u"Dovra", u"", u""}, {u"Gemlo", u"", u""}, {u"Nimbo", u"", u""},
        {u"Kelvo", u"", u""}, {u"Tarsi", u"", u""}, {u"Ulmet", u"", u""},
    }};
    for (ModuleInfo& module : table) {
      for (int build = 0; build < resources::kBuildCount; ++build) {
        const resources::BuildProfile& profile = resources::BuildProfileOf(static_cast<resources::Build>(build));
        if (profile.moduleWord != module.word) continue;
        // The program is named as its module library: "\\VDovra.dll".
        module.program = profile.libraryFile.substr(1, profile.libraryFile.size() - 5);
        module.code = profile.programCode;
      }
    }
    return table;
  }();
  return modules;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

std::optional<size_t> FindModule(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  for (size_t i = 0; i < Modules().size(); ++i) {
    const ModuleInfo& module = Modules()[i];
    if (EqualIgnoringCase(name, module.word) || EqualIgnoringCase(name, module.program) ||
        EqualIgnoringCase(name, module.code)) {
      return i;
    }
  }
  return std::nullopt;
}

RuntimeLogSettings ModuleLogSettings(std::u16string_view word) {
  RuntimeLogSettings settings;
  settings.moduleWord = std::u16string(word.substr(0, kModuleWordCapacity - 1));
  runtimelog::LoadRuntimeLogSetup(settings);
  runtimelog::FinaliseRuntimeLogSettings(settings);
  return settings;
}

std::vector<LogSource> RotationSources(const RuntimeLogSettings& settings) {
  std::vector<LogSource> sources;
  if (platform::FileReadable(settings.logPath)) {
    AddOnce(sources, {settings.logPath, runtimelog::PathFileName(settings.logPath), SourceKind::Log});
  }
  // The rotation's own listing: what it rotated, and so may prune.
  std::vector<runtimelog::RotatedFileEntry> rotated = runtimelog::ListRotatedFiles(settings);
  std::sort(rotated.begin(), rotated.end(),
            [](const runtimelog::RotatedFileEntry& a, const runtimelog::RotatedFileEntry& b) { return a.name < b.name; });
  for (runtimelog::RotatedFileEntry& entry : rotated) {
    AddOnce(sources, {JoinPath(settings.rotateDir, entry.name), entry.name, SourceKind::Rotated});
  }
  return sources;
}

std::vector<LogSource> ModuleSources(const std::vector<size_t>& modules) {
  std::vector<LogSource> sources;
  std::u16string privateDir = settings::GetPrivateDir();
  for (size_t index : modules) {
    RuntimeLogSettings settings = ModuleLogSettings(Modules()[index].word);
    for (LogSource& source : RotationSources(settings)) AddOnce(sources, std::move(source));
    AddFallbackFiles(sources, settings.outputDir, false);
    AddFallbackFiles(sources, privateDir, true);
  }
  return sources;
}

std::vector<LogSource> FolderSources(std::u16string_view folder) {
  std::vector<LogSource> sources;
  for (const std::u16string& name : NamesIn(folder, u"")) {
    std::u16string path = JoinPath(folder, name);
    std::optional<std::string> mark = platform::ReadFileBytes(path, 2);
    if (!mark || *mark != "\xFF\xFE") continue;
    sources.push_back({std::move(path), name, SourceKind::Other});
  }
  return sources;
}

}  // namespace logtool
