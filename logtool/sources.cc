/*
 * Gathers the files a log command may read, each as a LogSource with its path, label and kind. For
 * an installation, ModuleLogSettings loads a module's settings, RotationSources and
 * FallbackSources turn them into files, and ModuleSources joins these over the modules. A plain
 * folder goes through AddFolderSources, which needs no settings and tells a log by its first two
 * bytes. FindOriginSources drives both ways and stamps each source with its origin's zone and
 * name. Installations are told apart by an environment variable of the whole process, so it must
 * be set before any settings are loaded for one.
 */
#include "logtool/sources.h"

#include <algorithm>

#include "logtool/reader.h"
#include "logtool/system.h"
#include "platform/platform.h"
#include "resources/build_profile.h"
#include "runtimelog/records.h"
#include "settings/settings.h"

namespace logtool {
namespace {

using runtimelog::JoinPath;
using runtimelog::RuntimeLogSettings;

constexpr size_t kModuleWordCapacity = 10;
constexpr size_t kLongestJobId = 128;

// Folds ASCII letters only; any other letter passes unchanged, so É and é stay different.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Names of a folder's files, sorted, that contain part (letter case ignored).
std::vector<std::u16string> NamesIn(std::u16string_view folder, std::u16string_view part) {
  std::vector<std::u16string> names;
  for (platform::FoundFile& found : platform::FindFilesContaining(folder, part)) names.push_back(std::move(found.name));
  // Sorting makes the result independent of the order the file system lists in. It goes by code
  // unit, so "Z" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

// Paths are compared exactly, letter case included. The first entry for a path stays with its kind
// and label, so the order in which callers add sources matters.
void AddOnce(std::vector<LogSource>& sources, LogSource source) {
  for (const LogSource& known : sources) {
    if (known.path == source.path) return;
  }
  sources.push_back(std::move(source));
}

void AddFallbackFiles(std::vector<LogSource>& sources, std::u16string_view folder, bool labelWithFolder) {
  for (const std::u16string& name : NamesIn(folder, u"Error_")) {
    // The search for "Error_" is loose, as it ignores case and matches anywhere in the name; this
    // test decides.
    if (!runtimelog::FallbackFileJobId(name)) continue;
    std::u16string path = JoinPath(folder, name);
    // The label must be made before path is moved from below. With the folder in it, a file of the
    // private folder can be told from one of the same name in the output folder.
    std::u16string label = labelWithFolder ? platform::DisplayPath(path) : name;
    AddOnce(sources, {std::move(path), std::move(label), SourceKind::Fallback, {}, 0, {}});
  }
}

// Per-job files: a job identifier's name, the byte-order mark and a record
// timestamp (error-only mode parks a start record there; a killed run
// leaves it behind).
void AddPerJobFiles(std::vector<LogSource>& sources, std::u16string_view folder) {
  for (const std::u16string& name : NamesIn(folder, u"")) {
    if (!IsPerJobName(name)) continue;
    std::u16string path = JoinPath(folder, name);
    std::optional<std::string> start = platform::ReadFileBytes(path, 2 + 2 * 24);
    // 50 bytes are needed: 2 for the mark and 24 code units of 2 bytes each. Anything shorter or
    // without the mark is passed over without a note.
    if (!start || start->size() < 2 + 2 * 24 || start->compare(0, 2, "\xFF\xFE") != 0) continue;
    std::u16string text;
    for (size_t i = 2; i + 1 < start->size(); i += 2) {
      // Low byte first: 0x32 0x00 gives "2". Without the casts to unsigned char, a byte from 0x80
      // up could be sign-extended and spoil the high half.
      text += static_cast<char16_t>(static_cast<unsigned char>((*start)[i]) |
                                    static_cast<unsigned char>((*start)[i + 1]) << 8);
    }
    if (!StartsWithTimestamp(text)) continue;
    AddOnce(sources, {std::move(path), name, SourceKind::PerJob, {}, 0, {}});
  }
}

// The log, unless there is none yet (any other failure is for the reader to tell).
void AddLog(std::vector<LogSource>& sources, const RuntimeLogSettings& settings) {
  if (settings.logPath.empty()) return;
  platform::SharedRead log = platform::OpenForSharedRead(settings.logPath);
  if (log.failure == platform::ReadFailure::Missing) return;
  AddOnce(sources, {settings.logPath, runtimelog::PathFileName(settings.logPath), SourceKind::Log, {}, 0, {}});
}

}  // namespace

// Built on the first call and shared from then on. A module's position here is the index that
// FindModule returns and ModuleSources takes.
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
  // The sizes are compared first because std::equal takes b's length on trust and would read past
  // a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

std::optional<size_t> FindModule(std::u16string_view name) {
  // A module without a build keeps an empty program and code, so an empty name would match it.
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
  // The word must be set before the setup is loaded. It is cut to 9 characters, which leaves the
  // five-letter words of the table whole.
  settings.moduleWord = std::u16string(word.substr(0, kModuleWordCapacity - 1));
  runtimelog::LoadRuntimeLogSetup(settings);
  runtimelog::FinaliseRuntimeLogSettings(settings);
  return settings;
}

// Takes 1 to 128 ASCII letters and digits, so a dot rules a name out. A plain word such as
// "README" still passes, which is why AddPerJobFiles also looks at the content.
bool IsPerJobName(std::u16string_view name) {
  if (name.empty() || name.size() > kLongestJobId) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  });
}

std::vector<LogSource> RotationSources(const RuntimeLogSettings& settings) {
  std::vector<LogSource> sources;
  AddLog(sources, settings);
  // The rotation's own listing: what it rotated, and so may prune.
  std::vector<runtimelog::RotatedFileEntry> rotated = runtimelog::ListRotatedFiles(settings);
  std::sort(rotated.begin(), rotated.end(),
            [](const runtimelog::RotatedFileEntry& a, const runtimelog::RotatedFileEntry& b) { return a.name < b.name; });
  for (runtimelog::RotatedFileEntry& entry : rotated) {
    AddOnce(sources, {JoinPath(settings.rotateDir, entry.name), entry.name, SourceKind::Rotated, {}, 0, {}});
  }
  return sources;
}

std::vector<LogSource> ModuleSources(const std::vector<size_t>& modules) {
  std::vector<LogSource> sources;
  std::u16string privateDir = settings::GetPrivateDir();
  for (size_t index : modules) {
    RuntimeLogSettings settings = ModuleLogSettings(Modules()[index].word);
    // Modules may share folders; a file found for two of them is listed once, under the first.
    for (LogSource& source : RotationSources(settings)) AddOnce(sources, std::move(source));
    for (LogSource& source : FallbackSources(settings, privateDir)) AddOnce(sources, std::move(source));
  }
  return sources;
}

std::vector<LogSource> FallbackSources(const RuntimeLogSettings& settings, std::u16string_view privateDir) {
  std::vector<LogSource> sources;
  AddFallbackFiles(sources, settings.outputDir, false);
  AddFallbackFiles(sources, privateDir, true);
  AddPerJobFiles(sources, settings.outputDir);
  return sources;
}

void AddFolderSources(SourceSearch& search, std::u16string_view folder) {
  std::u16string shown = platform::DisplayPath(folder);
  if (!platform::DirectoryExists(folder)) {
    search.notes.push_back(u"cannot read the folder " + shown + u": no such folder");
    search.unreadable = true;
    return;
  }
  // Asked separately because NamesIn returns names alone, and a failed listing would look like an
  // empty folder.
  if (platform::ReadFailure failure = FolderListFailure(folder); failure != platform::ReadFailure::None) {
    search.notes.push_back(u"cannot read the folder " + shown + u": " + ReadFailureText(failure));
    search.unreadable = true;
    return;
  }
  search.looked.push_back(shown);
  for (const std::u16string& name : NamesIn(folder, u"")) {
    std::u16string path = JoinPath(folder, name);
    platform::SharedRead file = platform::OpenForSharedRead(path);
    char mark[2] = {};
    // A file that did not open counts as -1, so it shares the branch of a failed read. After a
    // failed read the open itself reports None, hence the change to Other below.
    int64_t got = file.file.IsOpen() ? platform::ReadFromFile(file.file, mark, 2) : -1;
    if (got < 0) {
      search.notes.push_back(u"cannot read " + platform::DisplayPath(path) + u": " +
                             ReadFailureText(file.failure == platform::ReadFailure::None ? platform::ReadFailure::Other
                                                                                         : file.failure));
      search.unreadable = true;
      continue;
    }
    if (got == 0) continue;  // an empty file (rotation.lock) holds nothing
    // A file that is no log gets a note but does not set unreadable, unlike one that could not be
    // read.
    if (got < 2 || mark[0] != '\xFF' || mark[1] != '\xFE') {
      search.notes.push_back(u"skipped " + platform::DisplayPath(path) +
                             u": not a runtime log (it does not start with the UTF-16LE byte-order mark)");
      continue;
    }
    search.sources.push_back({std::move(path), name, SourceKind::Other, std::u16string(folder), 0, {}});
  }
}

SourceSearch FindOriginSources(const std::vector<Origin>& origins, const std::vector<size_t>& modules) {
  SourceSearch search;
  for (const Origin& origin : origins) {
    if (origin.kind == Origin::Folder) {
      // Only the sources added by this folder are stamped: with 5 found earlier, the loop starts
      // at index 5. An index stays valid when the vector grows, an iterator might not.
      size_t first = search.sources.size();
      AddFolderSources(search, origin.value);
      for (size_t i = first; i < search.sources.size(); ++i) {
        search.sources[i].zone = origin.zone;
        search.sources[i].name = origin.name;
      }
      continue;
    }
    // Everything below for this origin depends on this value. It is not put back, so the last
    // installation's value remains after the return.
    platform::SetEnvironmentVariable(settings::kInstallVariable, origin.value);
    // An installation whose folder is not there is no installation: nothing
    // of it can be read (the launchers exit -2001 at once).
    std::u16string installDir = settings::GetInstallDir();
    if (installDir.empty() || !platform::DirectoryExists(installDir)) {
      search.notes.push_back(u"no installation at '" + origin.value + u"': " +
                             (installDir.empty() ? std::u16string(u"it names no installation folder")
                                                 : u"the installation folder " + platform::DisplayPath(installDir) +
                                                       u" does not exist"));
      search.unreadable = true;
      continue;
    }
    for (LogSource& source : ModuleSources(modules)) {
      // ModuleSources removes duplicates within one installation; this does so against earlier
      // origins, whose stamp stays on a shared file.
      bool known = std::any_of(search.sources.begin(), search.sources.end(),
                               [&](const LogSource& other) { return other.path == source.path; });
      if (known) continue;
      source.origin = origin.value;
      source.zone = origin.zone;
      source.name = origin.name;
      search.sources.push_back(std::move(source));
    }
    for (size_t module : modules) {
      RuntimeLogSettings settings = ModuleLogSettings(Modules()[module].word);
      // The log's path is listed even when no such file exists, so the caller can tell where it
      // looked.
      if (!settings.logPath.empty()) search.looked.push_back(platform::DisplayPath(settings.logPath));
    }
  }
  return search;
}

}  // namespace logtool
