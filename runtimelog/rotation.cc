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
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

constexpr int32_t kLastSuffixNumber = 9998;
constexpr size_t kModuleWordCapacity = 10;

std::u16string ZeroFilled(int32_t value, size_t width) {
  std::u16string digits;
  for (char c : std::to_string(value)) digits += static_cast<char16_t>(c);
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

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
  std::u16string name = split.base + u'_' + ZeroFilled(number, 1);
  name += split.extension;
  return name;
}

bool DueByDate(const RuntimeLogSettings& settings) {
  int64_t logTime = FileModificationTime(settings.logPath);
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
  InitRuntimeLogSettings(settings);
  settings.moduleWord = std::u16string(moduleWord.substr(0, kModuleWordCapacity - 1));
  LoadRuntimeLogSetup(settings);
  FinaliseRuntimeLogSettings(settings);
  RotateUnderLock(settings);
  ReleaseRuntimeLogSettings(settings);
}

void RotateUnderLock(RuntimeLogSettings& settings) {
  std::u16string lockPath = JoinPath(settings.outputDir, kLockFileName);
  {
    // The lock is the open handle: a second launcher's open fails while it is held.
    platform::OpenResult lock = OpenForAppend(lockPath);
    if (lock.file.IsOpen() && IsRotationDue(settings)) {
      MoveLogToRotatedName(BuildRotatedName(settings), settings);
      PruneRotatedFiles(settings);
    }
  }
  // Fails, and leaves the lock in force, while another launcher holds it.
  platform::DeleteFile(lockPath);
}

int IsRotationDue(RuntimeLogSettings& settings) {
  if (settings.rotateActive == 0 || FileReadable(settings.logPath) == 0) return 0;
  if (settings.sizeRule == 1) {
    settings.logSizeMiB = FileSizeInMiB(settings.logPath);
    if (settings.logSizeMiB >= settings.sizeThresholdMiB) return 1;
  }
  if (settings.dateRule == 1 && DueByDate(settings)) return 1;
  return 0;
}

std::u16string ExpandNameDescription(std::u16string_view description, int64_t time) {
  std::u16string year = ZeroFilled(YearOf(time), 4);
  std::u16string text = ReplaceAll(description, u"YYYY", year);
  text = ReplaceAll(text, u"YY", year.substr(2, 2));
  text = ReplaceAll(text, u"MM", ZeroFilled(MonthOf(time), 2));
  return ReplaceAll(text, u"DD", ZeroFilled(DayOf(time), 2));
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

int MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings) {
  if (EnsureDirectory(settings.rotateDir) == 0) return 0;
  if (FileReadable(rotatedName) == 0) return platform::MoveFile(settings.logPath, rotatedName) ? 1 : 0;

  // The plain name belongs to an older namesake: it moves to "_1", or to the
  // first free number when "_1" is taken.
  SplitName split = SplitAtExtension(rotatedName);
  std::u16string olderName = NumberedName(split, 1);
  if (FileReadable(olderName) == 1) olderName = NumberedName(split, FindFreeSuffixNumber(rotatedName));
  if (!platform::MoveFile(rotatedName, olderName)) return 0;
  return platform::MoveFile(settings.logPath, rotatedName) ? 1 : 0;
}

int32_t FindFreeSuffixNumber(std::u16string_view rotatedName) {
  SplitName split = SplitAtExtension(rotatedName);
  for (int32_t number = 1; number <= kLastSuffixNumber; ++number) {
    if (FileReadable(NumberedName(split, number)) == 0) return number;
  }
  return 0;
}

std::vector<RotatedFileEntry> ListRotatedFiles(const RuntimeLogSettings& settings) {
  std::vector<RotatedFileEntry> entries;
  for (platform::FoundFile& found : platform::FindFilesContaining(settings.rotateDir, PathBaseName(settings.logPath))) {
    int64_t time = FileModificationTime(JoinPath(settings.rotateDir, found.name));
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
    if (static_cast<int64_t>(i) >= keep && keep != 0 && entry.time > 0) doomed.push_back(entry.name);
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
