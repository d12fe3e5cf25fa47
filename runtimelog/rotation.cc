// Rotation of the module's log: under "rotation.lock" in the output folder,
// a due log is moved into the rotate folder under a dated name, an older
// file of that name is moved aside under a numbered name, and rotated files
// beyond the keep count are deleted.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

constexpr int32_t kLastSuffixNumber = 9998;
constexpr size_t kModuleWordCapacity = 10;

// A rotated name split at its extension: base (folder included) and the
// extension with its dot, empty when the final part has none.
struct SplitName {
  std::u16string base;
  std::u16string extension;
};

SplitName SplitAtExtension(std::u16string_view name) {
  SplitName split;
  split.extension = PathExtension(name);
  split.base = std::u16string(name.substr(0, name.size() - split.extension.size()));
  return split;
}

std::u16string NumberedName(const SplitName& split, int32_t number) {
  std::u16string name = split.base + u'_' + platform::ZeroPadded(number, 1);
  name += split.extension;
  return name;
}

constexpr size_t kLongestDate = 11;
constexpr size_t kLongestSuffixNumber = 4;

// ASCII letter case is ignored, as the listing of candidates does.
char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool SameNameText(std::u16string_view one, std::u16string_view other) {
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(), [](char16_t a, char16_t b) { return FoldCase(a) == FoldCase(b); });
}

bool StartsWithName(std::u16string_view text, std::u16string_view start) {
  return text.size() >= start.size() && SameNameText(text.substr(0, start.size()), start);
}

bool EndsWithName(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && SameNameText(text.substr(text.size() - end.size()), end);
}

bool IsSuffixNumber(std::u16string_view digits) {
  return !digits.empty() && digits.size() <= kLongestSuffixNumber &&
         std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// "<date>" or "<date>_<n>": what follows the base name (or precedes it)
// once the extension is off.
bool IsDateWithOptionalNumber(std::u16string_view text) {
  if (text.size() <= kLongestDate) return true;
  size_t underscore = text.rfind(u'_');
  return underscore != std::u16string_view::npos && underscore <= kLongestDate &&
         IsSuffixNumber(text.substr(underscore + 1));
}

bool DueByDate(const RuntimeLogSettings& settings) {
  int64_t logTime = platform::FileModificationTime(settings.logPath);
  int64_t start = settings.startTime;
  bool laterYear = YearOf(start) > YearOf(logTime);
  bool laterMonth = MonthOf(start) > MonthOf(logTime);
  bool laterDay = DayOf(start) > DayOf(logTime);
  switch (settings.dateType) {
    case 0:
      return laterYear;
    case 1:
      return laterYear || laterMonth;
    case 2:
      return laterYear || laterMonth || laterDay;
    default:
      return false;
  }
}

}  // namespace

void RotateRuntimeLog(std::u16string_view moduleWord) {
  RuntimeLogSettings settings;
  settings.moduleWord = std::u16string(moduleWord.substr(0, kModuleWordCapacity - 1));
  LoadRuntimeLogSetup(settings);
  FinaliseRuntimeLogSettings(settings);
  RotateUnderLock(settings);
}

void RotateUnderLock(const RuntimeLogSettings& settings) {
  std::u16string lockPath = JoinPath(settings.outputDir, kLockFileName);
  {
    // The lock is the open handle: a second launcher's open fails while it is held.
    platform::OpenResult lock = platform::OpenForAppend(lockPath);
    if (lock.file.IsOpen() && IsRotationDue(settings)) {
      MoveLogToRotatedName(BuildRotatedName(settings), settings);
      PruneRotatedFiles(settings);
    }
  }
  // Fails, and leaves the lock in force, while another launcher holds it.
  platform::DeleteFile(lockPath);
}

bool IsRotationDue(const RuntimeLogSettings& settings) {
  if (settings.rotateActive == 0) return false;
  // One open of the log tells both whether it can be read and its size now,
  // under the lock: the log may have grown since the setup was read.
  int64_t bytes = platform::FileSizeBytes(settings.logPath);
  if (bytes < 0) return false;
  if (settings.sizeRule == 1 && WholeMiB(bytes) >= settings.sizeThresholdMiB) return true;
  return settings.dateRule == 1 && DueByDate(settings);
}

std::u16string ExpandNameDescription(std::u16string_view description, int64_t time) {
  std::u16string year = platform::ZeroPadded(YearOf(time), 4);
  std::u16string text = ReplaceAll(description, u"YYYY", year);
  text = ReplaceAll(text, u"YY", year.substr(2, 2));
  text = ReplaceAll(text, u"MM", platform::ZeroPadded(MonthOf(time), 2));
  return ReplaceAll(text, u"DD", platform::ZeroPadded(DayOf(time), 2));
}

std::u16string BuildRotatedName(const RuntimeLogSettings& settings) {
  std::u16string description = ExpandNameDescription(settings.nameDescription, settings.startTime);
  std::u16string name;
  if (settings.namePosition == 0) {
    name = description + u'_' + PathFileName(settings.logPath);
  } else {
    name = PathBaseName(settings.logPath) + u'_' + description + PathExtension(settings.logPath);
  }
  return JoinPath(settings.rotateDir, name);
}

bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings) {
  if (!EnsureDirectory(settings.rotateDir)) return false;
  if (!platform::FileReadable(rotatedName)) return platform::MoveFile(settings.logPath, rotatedName);

  // The plain name belongs to an older namesake: it moves to "_1", or to the
  // first free number when "_1" is taken.
  SplitName split = SplitAtExtension(rotatedName);
  std::u16string olderName = NumberedName(split, 1);
  if (platform::FileReadable(olderName)) olderName = NumberedName(split, FindFreeSuffixNumber(rotatedName));
  return platform::MoveFile(rotatedName, olderName) && platform::MoveFile(settings.logPath, rotatedName);
}

int32_t FindFreeSuffixNumber(std::u16string_view rotatedName) {
  SplitName split = SplitAtExtension(rotatedName);
  for (int32_t number = 1; number <= kLastSuffixNumber; ++number) {
    if (!platform::FileReadable(NumberedName(split, number))) return number;
  }
  return 0;
}

bool IsRotatedNameOf(std::u16string_view name, std::u16string_view logPath) {
  std::u16string base = PathBaseName(logPath);
  std::u16string extension = PathExtension(logPath);
  if (SameNameText(name, kLockFileName) || StartsWithName(name, u"LogWriteError_") ||
      StartsWithName(name, u"LogNameError_") || !EndsWithName(name, extension)) {
    return false;
  }
  std::u16string_view stem = name.substr(0, name.size() - extension.size());
  // "<base>_<date>[_<n>]"
  std::u16string baseFirst = base + u'_';
  if (StartsWithName(stem, baseFirst) && IsDateWithOptionalNumber(stem.substr(baseFirst.size()))) return true;
  // "<date>_<base>[_<n>]"
  std::u16string baseLast = u'_' + base;
  size_t numberStart = stem.rfind(u'_');
  if (numberStart != std::u16string_view::npos && IsSuffixNumber(stem.substr(numberStart + 1)) &&
      EndsWithName(stem.substr(0, numberStart), baseLast) && numberStart - baseLast.size() <= kLongestDate) {
    return true;
  }
  return EndsWithName(stem, baseLast) && stem.size() - baseLast.size() <= kLongestDate;
}

std::vector<RotatedFileEntry> ListRotatedFiles(const RuntimeLogSettings& settings) {
  std::vector<RotatedFileEntry> entries;
  for (platform::FoundFile& found : platform::FindFilesContaining(settings.rotateDir, PathBaseName(settings.logPath))) {
    if (!IsRotatedNameOf(found.name, settings.logPath)) continue;
    std::u16string path = JoinPath(settings.rotateDir, found.name);
    // The log itself, under whatever name a link or letter case gives it.
    if (platform::SameFile(path, settings.logPath)) continue;
    int64_t time = platform::FileModificationTime(path);
    entries.push_back(RotatedFileEntry{std::move(found.name), time});
  }
  return entries;
}

void SortFileEntries(std::vector<RotatedFileEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const RotatedFileEntry& a, const RotatedFileEntry& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.name > b.name;  // char16_t compares as unsigned code units
  });
}

std::vector<std::u16string> SelectFilesToPrune(const std::vector<RotatedFileEntry>& sorted, int32_t keepCount) {
  std::vector<std::u16string> doomed;
  // A keep count of 0 turns pruning off, also when a matching lock file
  // raises the count on the way; so does a negative one, which would
  // otherwise delete every rotated file.
  if (keepCount <= 0) return doomed;
  int64_t keep = keepCount;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const RotatedFileEntry& entry = sorted[i];
    if (entry.name == kLockFileName) {
      ++keep;
      continue;
    }
    if (static_cast<int64_t>(i) >= keep && entry.time > 0) doomed.push_back(entry.name);
  }
  return doomed;
}

void PruneRotatedFiles(const RuntimeLogSettings& settings) {
  std::vector<RotatedFileEntry> entries = ListRotatedFiles(settings);
  SortFileEntries(entries);
  for (const std::u16string& name : SelectFilesToPrune(entries, TextToInt(settings.keepCountText))) {
    platform::DeleteFile(JoinPath(settings.rotateDir, name));  // a failed deletion is ignored
  }
}

}  // namespace runtimelog
