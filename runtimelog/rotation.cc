// Rotation of the module's log: under "rotation.lock" in the output folder,
// a due log is moved into the rotate folder under a dated name, an older
// file of that name is moved aside under a numbered name, and rotated files
// beyond the keep count are deleted.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/records.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

constexpr int32_t kLastSuffixNumber = 9998;
// Namesake numbers another log may own that a rotation passes over: more
// than the modules a setup file names.
constexpr int32_t kPassedOverNumbers = 16;
constexpr size_t kModuleWordCapacity = 10;
// Tries, 1 ms apart, of the launcher that held the lock to remove it once idle.
constexpr int kIdleLockAttempts = 3;
// Tries of the move of the log, 1, 2, 4 and 8 ms apart (15 ms in all): a
// writer that opened the log just before the lock was taken holds it for one
// append, and every later writer waits while the lock is held.
constexpr int kLogMoveAttempts = 5;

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

// A rotated name split at the log's extension: base (folder included) and
// the extension with its dot, empty when the log has none.
struct SplitName {
  std::u16string base;
  std::u16string extension;
};

// The log's file name as the rotation takes it: as the platform resolves it.
std::u16string LogFileName(std::u16string_view logPath) { return platform::ResolvedFileName(PathFileName(logPath)); }

SplitName SplitAtLogExtension(std::u16string_view name, std::u16string_view logPath) {
  std::u16string extension = PathExtension(LogFileName(logPath));
  size_t cut = EndsWithName(name, extension) ? name.size() - extension.size() : name.size();
  return SplitName{std::u16string(name.substr(0, cut)), std::u16string(name.substr(cut))};
}

std::u16string NumberedName(const SplitName& split, int32_t number) {
  std::u16string name = split.base + u'_' + platform::ZeroPadded(number, 1);
  name += split.extension;
  return name;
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
  return DueByDateOf(platform::FileModificationTime(settings.logPath), settings.startTime, settings.dateType);
}

// A move across file systems that was killed leaves "<rotated name>.moving-<n>"
// beside its target; once no copier holds it, it is this log's to remove.
void RemoveStaleMovingFiles(const InstallationFiles& files, std::u16string_view logPath) {
  const std::u16string infix(platform::kMovingInfix, platform::kMovingInfix + sizeof platform::kMovingInfix - 1);
  for (const platform::FoundFile& found : platform::FindFilesContaining(files.rotateDir, infix)) {
    size_t at = found.name.rfind(infix);
    std::u16string_view digits = std::u16string_view(found.name).substr(at + infix.size());
    std::u16string_view target = std::u16string_view(found.name).substr(0, at);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) ||
        !IsRotatedNameOf(target, logPath) || JudgeRotatedNameByName(files, logPath, target) != Verdict::Allowed) {
      continue;
    }
    platform::HeldForDeletion held = platform::HoldForDeletion(JoinPath(files.rotateDir, found.name));
    if (held.Held()) held.Delete();
  }
}

// Whether nothing stands at a name: a link, a FIFO or a file that cannot be
// read all take the name as a regular file does.
bool NameFree(std::u16string_view path) { return platform::KindOfName(path) == platform::NameKind::Absent; }

}  // namespace

void RotateRuntimeLog(std::u16string_view moduleWord, std::u16string_view runLog) {
  RuntimeLogSettings settings;
  settings.moduleWord = std::u16string(moduleWord.substr(0, kModuleWordCapacity - 1));
  LoadRuntimeLogSetup(settings);
  FinaliseRuntimeLogSettings(settings);
  InstallationFiles files = FilesOfInstallation(settings);
  AddRunLog(files, runLog);
  RotateUnderLock(settings, files);
}

void RotateUnderLock(const RuntimeLogSettings& settings, const InstallationFiles& files) {
  // Most runs find nothing due: they decide without the lock and take none.
  // A log that looks due is decided again under the lock, where another
  // launcher may have rotated it meanwhile.
  if (!IsRotationDue(settings)) return;
  std::u16string lockPath = JoinPath(settings.outputDir, kLockFileName);
  bool held = false;
  {
    // The lock is the open handle: a second launcher's open fails while it is held.
    platform::OpenResult lock = platform::OpenForAppend(lockPath);
    held = lock.file.IsOpen();
    if (held && IsRotationDue(settings)) {
      RemoveStaleMovingFiles(files, settings.logPath);
      std::optional<std::u16string> made = MoveLogAside(BuildRotatedName(settings), settings, files);
      PruneRotatedFiles(settings, files, made ? PathFileName(*made) : std::u16string());
    }
  }
  // Only the launcher that held the lock removes it, so that one launcher at
  // a time deletes it. The removal fails, and leaves the lock in force, while
  // another launcher holds it; a writer's look at whether a rotation runs
  // holds it for a moment too, so it is tried again briefly.
  if (!held) return;
  for (int attempt = 0; !RemoveIdleLock(settings.outputDir) && attempt < kIdleLockAttempts &&
                        platform::KindOfName(lockPath) == platform::NameKind::RegularFile;
       ++attempt) {
    platform::SleepMillis(1);
  }
}

void RotateUnderLock(const RuntimeLogSettings& settings) { RotateUnderLock(settings, FilesOfInstallation(settings)); }

bool IsRotationDue(const RuntimeLogSettings& settings) {
  if (settings.rotateActive == 0) return false;
  // One open of the log tells both whether it can be read and its size now
  // (the log may have grown since the setup was read).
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
  std::u16string logName = LogFileName(settings.logPath);
  std::u16string name;
  if (settings.namePosition == 0) {
    name = description + u'_' + logName;
  } else {
    name = PathBaseName(logName) + u'_' + description + PathExtension(logName);
  }
  return JoinPath(settings.rotateDir, name);
}

bool DueByDateOf(int64_t logTime, int64_t startTime, int32_t dateType) {
  // Whole dates of the rule's unit: a log dated after the run (a clock that
  // was ahead when it was written) is not due.
  int64_t year = YearOf(startTime) - YearOf(logTime);
  int64_t month = year * 12 + MonthOf(startTime) - MonthOf(logTime);
  switch (dateType) {
    case 0:
      return year > 0;
    case 1:
      return month > 0;
    case 2:
      return month > 0 || (month == 0 && DayOf(startTime) > DayOf(logTime));
    default:
      return false;
  }
}

bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings,
                          const InstallationFiles& files) {
  return MoveLogAside(rotatedName, settings, files).has_value();
}

std::optional<std::u16string> MoveLogAside(std::u16string_view rotatedName, const RuntimeLogSettings& settings,
                                           const InstallationFiles& files) {
  if (!EnsureDirectory(settings.rotateDir)) return std::nullopt;
  auto moveLogTo = [&](std::u16string target) -> std::optional<std::u16string> {
    for (int attempt = 0; attempt < kLogMoveAttempts; ++attempt) {
      if (attempt > 0) platform::SleepMillis(1u << (attempt - 1));
      if (platform::MoveFile(settings.logPath, target)) return target;
      // Only a log still there, and a name still free, are worth another try.
      if (platform::KindOfName(settings.logPath) != platform::NameKind::RegularFile || !NameFree(target)) break;
    }
    return std::nullopt;
  };
  SplitName split = SplitAtLogExtension(rotatedName, settings.logPath);
  // The number after the highest one given so far ("_1" for the first), or
  // the first free one after it that is this log's to take: a number whose
  // name another module's log has, or another log's rotation gives, is
  // passed over (each other log takes at most a few). Where all those are
  // another log's (its dated names read as numbers), the first free one of
  // this log's from 1.
  auto nextNamesake = [&]() -> std::optional<std::u16string> {
    int32_t first = FindFreeSuffixNumber(rotatedName, files, settings.logPath);
    if (first == 0) return std::nullopt;
    for (int32_t from : {first, 1}) {
      int32_t end = from == first ? std::min(first + kPassedOverNumbers, kLastSuffixNumber + 1) : first;
      for (int32_t number = from; number < end; ++number) {
        std::u16string name = NumberedName(split, number);
        if (number != first && !NameFree(name)) continue;
        Verdict verdict = JudgeRotatedFile(files, settings.logPath, PathFileName(name));
        if (verdict == Verdict::Allowed) return name;
        if (verdict != Verdict::AnotherLogsName && verdict != Verdict::LiveLog) return std::nullopt;
      }
    }
    return std::nullopt;
  };
  // The plain name may be another module's log, or a name another log's
  // rotation gives too (every time, where one log's name extends another's),
  // or no regular file (a link, a FIFO, a folder): the log takes its own next
  // namesake number instead, so that it neither touches what is there nor
  // grows without bound.
  platform::NameKind plain = platform::KindOfName(rotatedName);
  if (plain == platform::NameKind::Other ||
      JudgeRotatedFile(files, settings.logPath, PathFileName(rotatedName)) != Verdict::Allowed) {
    std::optional<std::u16string> numbered = nextNamesake();
    return numbered ? moveLogTo(*numbered) : std::nullopt;
  }
  if (plain == platform::NameKind::Absent) return moveLogTo(std::u16string(rotatedName));

  // The plain name belongs to an older namesake: it moves aside first.
  std::optional<std::u16string> olderName = nextNamesake();
  if (!olderName || !platform::MoveFile(rotatedName, *olderName)) return std::nullopt;
  return moveLogTo(std::u16string(rotatedName));
}

bool MoveLogToRotatedName(std::u16string_view rotatedName, const RuntimeLogSettings& settings) {
  return MoveLogToRotatedName(rotatedName, settings, FilesOfInstallation(settings));
}

int32_t FindFreeSuffixNumber(std::u16string_view rotatedName, const InstallationFiles& files,
                             std::u16string_view logPath) {
  SplitName split = SplitAtLogExtension(rotatedName, logPath);
  // One more than the highest number given so far, so that numbers follow
  // the order of rotations also after pruning has freed lower ones. A name
  // another log owns (its live log, or its own rotated name that reads as a
  // number here) gives no number of this log's.
  std::u16string stem = PathFileName(split.base) + u'_';
  std::u16string folder = PathDirPart(split.base);
  if (!folder.empty()) folder.pop_back();
  int32_t highest = 0;
  for (const platform::FoundFile& found : platform::FindFilesContaining(folder, stem)) {
    if (!StartsWithName(found.name, stem) || !EndsWithName(found.name, split.extension)) continue;
    Verdict verdict = JudgeRotatedNameByName(files, logPath, found.name);
    if (verdict == Verdict::AnotherLogsName || verdict == Verdict::LiveLog) continue;
    std::u16string_view digits =
        std::u16string_view(found.name).substr(stem.size(), found.name.size() - stem.size() - split.extension.size());
    if (IsSuffixNumber(digits)) highest = std::max(highest, TextToInt(digits));
  }
  if (highest < kLastSuffixNumber && NameFree(NumberedName(split, highest + 1))) return highest + 1;
  for (int32_t number = 1; number <= kLastSuffixNumber; ++number) {
    if (NameFree(NumberedName(split, number))) return number;
  }
  return 0;
}

bool IsRotatedNameOf(std::u16string_view name, std::u16string_view logPath) {
  std::u16string logName = LogFileName(logPath);
  std::u16string base = PathBaseName(logName);
  std::u16string extension = PathExtension(logName);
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

RotatedFileEntry RotatedFileEntryOf(std::u16string name, int64_t ticks, const InstallationFiles& files,
                                    std::u16string_view logPath) {
  RotatedFileEntry entry;
  RuntimeLogSettings rule;
  rule.logPath = std::u16string(logPath);
  rule.nameDescription = files.nameDescription;
  rule.namePosition = files.namePosition;
  SplitName split = SplitAtLogExtension(name, logPath);
  size_t underscore = split.base.rfind(u'_');
  std::optional<int32_t> number = NamesakeNumberUnderCurrentRule(name, rule);
  if (!number && underscore != std::u16string::npos &&
      IsSuffixNumber(std::u16string_view(split.base).substr(underscore + 1))) {
    // A name of an earlier description: "<plain>_<n><ext>" is the namesake n
    // of "<plain><ext>" when that is a rotated name of the log itself.
    std::u16string plain = split.base.substr(0, underscore) + split.extension;
    if (IsRotatedNameOf(plain, logPath)) number = TextToInt(std::u16string_view(split.base).substr(underscore + 1));
  }
  if (number && *number > 0) {
    entry.namesakeNumber = *number;
    // As the plain name is found in the folder: resolved as the platform does.
    entry.plainName = platform::ResolvedFileName(split.base.substr(0, underscore) + split.extension);
  }
  entry.name = std::move(name);
  entry.ticks = ticks;
  return entry;
}

std::vector<RotatedFileEntry> ListRotatedFiles(const InstallationFiles& files, std::u16string_view logPath) {
  std::vector<RotatedFileEntry> entries;
  for (platform::FoundFile& found : platform::FindFilesContaining(files.rotateDir, PathBaseName(LogFileName(logPath)))) {
    // Only this log's rotated files: never a live log (its own included,
    // under whatever name a link or letter case gives it), nor another
    // module's files, which do not count toward the keep count either.
    if (JudgeRotatedFile(files, logPath, found.name) != Verdict::Allowed) continue;
    int64_t ticks = platform::FileModificationTicks(JoinPath(files.rotateDir, found.name));
    entries.push_back(RotatedFileEntryOf(std::move(found.name), ticks, files, logPath));
  }
  return entries;
}

std::vector<RotatedFileEntry> ListRotatedFiles(const RuntimeLogSettings& settings) {
  return ListRotatedFiles(FilesOfInstallation(settings), settings.logPath);
}

void SortFileEntries(std::vector<RotatedFileEntry>& entries) {
  auto plainOf = [](const RotatedFileEntry& entry) -> const std::u16string& {
    return entry.plainName.empty() ? entry.name : entry.plainName;
  };
  std::sort(entries.begin(), entries.end(), [&](const RotatedFileEntry& a, const RotatedFileEntry& b) {
    if (a.ticks != b.ticks) return a.ticks > b.ticks;
    // The same time: the later rotation first, then the greater name
    // (char16_t compares as unsigned code units).
    if (plainOf(a) != plainOf(b)) return plainOf(a) > plainOf(b);
    return a.namesakeNumber > b.namesakeNumber;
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
    if (static_cast<int64_t>(i) >= keep && entry.ticks > 0) doomed.push_back(entry.name);
  }
  return doomed;
}

namespace {

void PutFirst(std::vector<RotatedFileEntry>& sorted, std::u16string_view name) {
  auto made = std::find_if(sorted.begin(), sorted.end(), [&](const RotatedFileEntry& e) { return e.name == name; });
  if (made != sorted.end()) std::rotate(sorted.begin(), made, made + 1);
}

}  // namespace

void PruneRotatedFiles(const RuntimeLogSettings& settings, const InstallationFiles& files,
                       std::u16string_view justMade) {
  int32_t keepCount = TextToInt(settings.keepCountText);
  if (keepCount <= 0) return;  // pruning is off: no listing to judge
  std::vector<RotatedFileEntry> entries = ListRotatedFiles(files, settings.logPath);
  SortFileEntries(entries);
  // The file this rotation made is the newest whatever the clocks say: a
  // file dated ahead (a clock that was wrong once) never outranks it.
  if (!justMade.empty()) PutFirst(entries, justMade);
  for (const std::u16string& name : SelectFilesToPrune(entries, keepCount)) {
    platform::DeleteFile(JoinPath(files.rotateDir, name));  // a failed deletion is ignored
  }
}

void PruneRotatedFiles(const RuntimeLogSettings& settings) { PruneRotatedFiles(settings, FilesOfInstallation(settings)); }

}  // namespace runtimelog
