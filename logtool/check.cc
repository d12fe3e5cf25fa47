/*
 * Examines an installation of the launchers and words what is wrong with it. GatherFacts reads the
 * install variable, the settings, the setup file and, for each chosen build, its folders and log
 * into one CheckFacts; Warnings then turns those facts into sentences, so it must be given a
 * completed CheckFacts. Lists filled per build run parallel to the builds list and are read by the
 * same index. While the warnings are built, one list of things already told passes from module to
 * module, so that a folder or a foreign log shared by several modules is reported once.
 */
#include "logtool/check.h"

#include <algorithm>

#include "logtool/filter.h"
#include "logtool/output.h"
#include "logtool/sources.h"
#include "logtool/zone.h"
#include "resources/build_profile.h"
#include "runtimelog/records.h"

namespace logtool {
namespace {

using runtimelog::RuntimeLogSettings;
using runtimelog::SetupLineFate;

// Two defaults no settings file holds: a read that returns either one is a
// read that found nothing.
constexpr std::u16string_view kAbsentText[2] = {u"\x01vlogtool-absent-1", u"\x01vlogtool-absent-2"};
// The smallest int32_t is written as a subtraction because 2147483648 does not fit an int.
constexpr int32_t kAbsentNumber[2] = {-2147483647 - 1, -2147483647};

// Assumed costs in milliseconds, used for estimates only: one retry of a waiting writer, the fixed
// part of a rotation, and each MiB that has to be copied to another folder.
constexpr int64_t kLockWaitMillis = 10;
constexpr int64_t kRotationBaseMillis = 50;
constexpr int64_t kCopyMillisPerMiB = 10;

// One read that returns its default proves nothing, since the file might hold that very text. The
// second read uses another default: only when both reads give back their own defaults is the
// setting absent, and the fallback is then shown as its value.
SettingFacts TextSetting(std::u16string_view section, std::u16string_view key, std::u16string_view fallback) {
  SettingFacts facts{std::u16string(section), std::u16string(key), {}, false};
  std::u16string first = settings::ReadSettingString(section, key, kAbsentText[0]);
  facts.read = first != kAbsentText[0] || settings::ReadSettingString(section, key, kAbsentText[1]) != kAbsentText[1];
  facts.value = facts.read ? first : std::u16string(fallback);
  return facts;
}

// Works as TextSetting does. If the file holds -2147483648, the first read equals its default, but
// the second returns -2147483648 instead of -2147483647, so the setting still counts as read and
// the first value is right.
SettingFacts NumberSetting(std::u16string_view section, std::u16string_view key, int32_t fallback) {
  SettingFacts facts{std::u16string(section), std::u16string(key), {}, false};
  int32_t first = settings::ReadSettingInt(section, key, kAbsentNumber[0]);
  facts.read = first != kAbsentNumber[0] || settings::ReadSettingInt(section, key, kAbsentNumber[1]) != kAbsentNumber[1];
  std::u16string value;
  AppendNumber(value, facts.read ? first : fallback);
  facts.value = value;
  return facts;
}

// Judges a folder that may not exist yet. An existing folder is judged itself; for a missing one
// whose parent exists, access and safety are those of the parent, where the folder would be
// created. safetyPath names the folder really examined, and stays empty when there is none, in
// which case safety keeps its defaults.
FolderFacts FolderOf(std::u16string_view path, const UserRights& user) {
  FolderFacts facts;
  facts.path = std::u16string(path);
  facts.exists = platform::DirectoryExists(path);
  if (!facts.exists) {
    // A path that is taken by something else than a folder is told apart from one that is merely
    // missing, since no launcher can create a folder there.
    PathKind kind = KindOfPath(path);
    facts.notFolder = kind == PathKind::File || kind == PathKind::Other;
  }
  std::u16string parent = runtimelog::PathDirPart(path);
  if (!parent.empty()) parent.pop_back();
  facts.parentExists = parent.empty() || platform::DirectoryExists(parent);
  if (facts.exists) {
    facts.access = WriteAccessFor(path, user);
    facts.kind = platform::FileSystemKindOf(path);
    facts.safetyPath = facts.path;
  } else if (facts.parentExists && !facts.notFolder) {
    // A bare name has no parent part, so the current folder stands for it.
    facts.safetyPath = parent.empty() ? std::u16string(u".") : parent;
    facts.access = WriteAccessFor(facts.safetyPath, user);
  }
  if (!facts.safetyPath.empty()) facts.safety = SafetyOfFolder(facts.safetyPath);
  return facts;
}

// The UTC instant of a record's local timestamp, read in the tool's zone.
int64_t RecordInstant(std::u16string_view timestamp) {
  return LocalMillisToUtc(SystemZone(), TimestampMillis(timestamp));
}

// Bytes enough for a record's fields up to its command line.
constexpr size_t kProbeBytes = 4096;

// Nothing is returned for a file that cannot be read, is shorter than two bytes or lacks the mark
// FF FE. The probe may cut a long command line, which does no harm: the result keeps only the
// timestamp and the JobId.
std::optional<FirstRecord> FirstRecordOfFile(std::u16string_view path) {
  std::optional<std::string> bytes = platform::ReadFileBytes(path, kProbeBytes);
  if (!bytes || bytes->size() < 2 || (*bytes)[0] != '\xFF' || (*bytes)[1] != '\xFE') return std::nullopt;
  return FirstRecordOf(std::string_view(*bytes).substr(2));
}

// Whether a file of a folder is one this installation's setup gives a name:
// a log, a name the rotation of one gives, the lock, a fallback file, or a
// per-job file (a JobId's name whose content is that JobId's).
bool OwnFile(const runtimelog::InstallationFiles& files, std::u16string_view folder, std::u16string_view name) {
  using runtimelog::Verdict;
  // A name that could be a JobId is not accepted at once: another log's rule may still claim it
  // outright, and otherwise the content has to decide. That read comes last, so files whose names
  // settle the matter are not opened for it.
  bool jobIdName = false;
  for (size_t i = 0; i < files.rotatingLogs; ++i) {
    Verdict verdict = runtimelog::JudgeRotatedNameByName(files, files.logs[i], name);
    if (verdict == Verdict::PerJobFile) jobIdName = true;
    if (verdict != Verdict::NotThisLogsName && verdict != Verdict::PerJobFile) return true;
  }
  std::u16string path = runtimelog::JoinPath(folder, name);
  for (const std::u16string& log : files.logs) {
    if (platform::SameFile(path, log)) return true;  // a log by another spelling or a link
  }
  if (!jobIdName) return false;
  std::optional<std::string> start = platform::ReadFileBytes(path, runtimelog::kPerJobProbeBytes);
  return start && runtimelog::IsPerJobContent(*start, name);
}

// Files of the folder that start with a record of these launchers under a
// name that is none of this installation's.
void AddForeignLogs(std::vector<std::u16string>& found, const runtimelog::InstallationFiles& files,
                    std::u16string_view folder) {
  // The empty text is part of any name, so this lists the whole folder. Names are judged before
  // contents, and the search in found keeps a file from being entered twice when output and rotate
  // folder are the same.
  for (const platform::FoundFile& file : platform::FindFilesContaining(folder, u"")) {
    if (OwnFile(files, folder, file.name)) continue;
    std::u16string path = runtimelog::JoinPath(folder, file.name);
    if (!FirstRecordOfFile(path)) continue;
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
  }
}

// When the file cannot be read, the facts that depend on its bytes keep their defaults;
// SetupWarnings therefore tests readable first.
SetupFacts SetupOf() {
  SetupFacts facts;
  facts.path = runtimelog::LocateLogSetupFile();
  facts.fromLogsetup = !settings::ReadSettingString(u"Common", u"Logsetup", u"").empty();
  std::optional<std::string> bytes = platform::ReadFileBytes(facts.path);
  facts.readable = bytes.has_value();
  if (!bytes) return facts;
  facts.byteOrderMark = bytes->size() >= 2 && (*bytes)[0] == '\xFF' && (*bytes)[1] == '\xFE';
  // In UTF-16LE an ASCII character, a line break included, has a zero byte as its upper half. A
  // non-empty file without one zero byte is therefore taken for UTF-8 or ANSI text.
  facts.looksNarrow = !bytes->empty() && bytes->find('\0') == std::string::npos;
  facts.lines = runtimelog::ReportSetupText(runtimelog::SetupTextFromBytes(*bytes));
  return facts;
}

// The settings come first because the folders, the log path and the names that count as this
// installation's are derived from them. Folders are searched for foreign logs only if they exist,
// and the rotate folder only while rotation is on.
ModuleFacts ModuleOf(size_t module, const UserRights& user) {
  ModuleFacts facts;
  facts.module = module;
  facts.log = ModuleLogSettings(Modules()[module].word);
  facts.output = FolderOf(facts.log.outputDir, user);
  facts.rotate = FolderOf(facts.log.rotateDir, user);
  facts.logBytes = platform::FileSizeBytes(facts.log.logPath);
  facts.logExists = facts.logBytes >= 0;
  // A negative size has already been recorded as a missing log; zero keeps the later size
  // arithmetic meaningful.
  if (facts.logBytes < 0) facts.logBytes = 0;
  if (facts.logExists) {
    facts.logAccess = WriteAccessFor(facts.log.logPath, user);
    // Ticks are divided by the ticks in one millisecond, so that the last write has the unit of
    // firstRecordMillis, with which OverdueWarnings compares it.
    facts.logWriteMillis = platform::FileModificationTicks(facts.log.logPath) / (platform::kTicksPerSecond / 1000);
    if (std::optional<FirstRecord> first = FirstRecordOfFile(facts.log.logPath)) {
      facts.firstRecordMillis = RecordInstant(first->timestamp);
    }
  }
  runtimelog::InstallationFiles files = runtimelog::FilesOfInstallation(facts.log);
  if (facts.output.exists) AddForeignLogs(facts.foreignLogs, files, facts.log.outputDir);
  if (facts.log.rotateActive == 1 && facts.rotate.exists) AddForeignLogs(facts.foreignLogs, files, facts.log.rotateDir);
  // Both lists are sorted so that the warnings do not depend on the order in which the folder was
  // listed.
  std::sort(facts.foreignLogs.begin(), facts.foreignLogs.end());
  // What pruning would take (its own listing) that this log's rotation,
  // as set up now, does not name so.
  for (runtimelog::RotatedFileEntry& entry : runtimelog::ListRotatedFiles(facts.log)) {
    if (runtimelog::IsNameUnderCurrentRule(entry.name, facts.log)) continue;
    facts.pruneStrangers.push_back(std::move(entry.name));
  }
  std::sort(facts.pruneStrangers.begin(), facts.pruneStrangers.end());
  return facts;
}

std::u16string Shown(std::u16string_view path) { return platform::DisplayPath(path); }

std::u16string ModuleName(size_t module) {
  std::u16string name(Modules()[module].word);
  if (!Modules()[module].program.empty()) name += u" (" + std::u16string(Modules()[module].program) + u")";
  return name;
}

// Reports what keeps records or rotations from their folders. The tests on the output folder and
// on the log are separate, because a log can refuse writing inside a folder that allows it.
// Trouble with the output folder counts only while the module records; the network warning does
// not depend on that.
void FolderWarnings(std::vector<std::u16string>& warnings, const ModuleFacts& module, bool recordsOn) {
  const FolderFacts& output = module.output;
  std::u16string who = ModuleName(module.module);
  if (recordsOn && !output.exists && !output.parentExists) {
    warnings.push_back(u"output folder " + Shown(output.path) + u" of " + who +
                       u" is missing and cannot be created (its parent is missing): records go to LogWriteError files");
  }
  if (recordsOn && !output.exists && output.parentExists && output.access == platform::WriteAccess::Denied) {
    warnings.push_back(u"output folder " + Shown(output.path) + u" of " + who +
                       u" is missing and cannot be created (its parent may not be written): records go to "
                       u"LogWriteError files");
  }
  if (recordsOn && output.notFolder) {
    warnings.push_back(u"output folder " + Shown(output.path) + u" of " + who +
                       u" is a file, not a folder: records go to LogWriteError files (exit code -1283)");
  }
  if (recordsOn && output.exists && output.access == platform::WriteAccess::Denied) {
    warnings.push_back(u"output folder " + Shown(output.path) + u" of " + who +
                       u" is not writable: records go to LogWriteError files (exit code -1283)");
  }
  if (recordsOn && module.logExists && module.logAccess == platform::WriteAccess::Denied) {
    warnings.push_back(u"log " + Shown(module.log.logPath) + u" of " + who +
                       u" is not writable: records go to LogWriteError files (exit code -1283)");
  }
  const FolderFacts& rotate = module.rotate;
  // With records on, a rotate folder equal to the output folder has been reported above already.
  // With records off those tests were silent, so the same folder still has to be judged here,
  // because rotation runs without records too.
  if (module.log.rotateActive == 1 && !(recordsOn && rotate.path == output.path)) {
    std::u16string text = u"rotate folder " + Shown(rotate.path) + u" of " + who;
    if (rotate.notFolder) {
      text += u" is a file, not a folder";
    } else if (!rotate.exists && !rotate.parentExists) {
      text += u" is missing and cannot be created (its parent is missing)";
    } else if (!rotate.exists && rotate.access == platform::WriteAccess::Denied) {
      text += u" is missing and cannot be created (its parent may not be written)";
    } else if (rotate.exists && rotate.access == platform::WriteAccess::Denied) {
      text += u" is not writable";
    } else {
      // Nothing is wrong with the folder: the empty text suppresses the warning below.
      text.clear();
    }
    if (!text.empty()) {
      warnings.push_back(text + u": a log that falls due is never moved there, and grows without bound");
    }
  }
  if (output.exists && output.kind == platform::FileSystemKind::Network) {
    warnings.push_back(u"output folder " + Shown(output.path) + u" of " + who +
                       u" is on a network file system: its locks may not reach launchers on other machines, "
                       u"whose records and rotations can then interleave");
  }
}

void RotationWarnings(std::vector<std::u16string>& warnings, const ModuleFacts& module) {
  const RuntimeLogSettings& log = module.log;
  std::u16string who = ModuleName(module.module);
  if (log.rotateActive == 0) return;
  if (log.sizeRule == 1 && log.sizeThresholdMiB == 0) {
    warnings.push_back(who + u": the size rule is on with a threshold of 0 MiB: the log is rotated on every run");
  }
  // A keep count of zero or less prunes nothing, so the strangers matter only above it.
  if (runtimelog::TextToInt(log.keepCountText) > 0 && !module.pruneStrangers.empty()) {
    std::u16string names;
    for (const std::u16string& name : module.pruneStrangers) names += (names.empty() ? u"" : u", ") + name;
    warnings.push_back(who + u": pruning in " + Shown(log.rotateDir) + u" also deletes " + names +
                       u", which the rotation as set up now would not name so");
  }
  // Example: a retry count of 5 gives a wait of 50 ms. A 3 MiB log that moves to another folder,
  // with the size rule off, is reckoned at 50 + 3 * 10 = 80 ms, so the warning appears. Within one
  // folder the estimate is 50 ms, and an equal wait is enough.
  int64_t wait = WriterWaitMillis(log);
  int64_t rotation = RotationEstimateMillis(module);
  if (wait < rotation) {
    std::u16string text = who + u": a record writer waits at most ";
    AppendNumber(text, wait);
    text += u" ms for a rotation (retry count ";
    AppendNumber(text, log.retryCount);
    text += u"), less than a rotation of this log may take (about ";
    AppendNumber(text, rotation);
    text += u" ms): records can go to LogWriteError files";
    warnings.push_back(text);
  }
}

// Another module's log in the rotate folder under a name that a rotation of
// this log could give (under any description): these launchers leave it
// alone, but older launchers in the same folder prune it.
void SharedFolderWarnings(std::vector<std::u16string>& warnings, const CheckFacts& facts, const ModuleFacts& module) {
  const RuntimeLogSettings& log = module.log;
  if (log.rotateActive == 0 || runtimelog::TextToInt(log.keepCountText) <= 0) return;
  for (const ModuleFacts& other : facts.modules) {
    // Modules that share one log path have no second file that could be mistaken for a rotated
    // one.
    if (other.module == module.module || other.log.logPath == log.logPath) continue;
    // Joining a dummy name and taking the folder part again brings rotateDir into the form
    // PathDirPart gives for the other log, closing separator included. Comparing rotateDir
    // directly could miss a match over that separator.
    if (runtimelog::PathDirPart(other.log.logPath) != runtimelog::PathDirPart(runtimelog::JoinPath(log.rotateDir, u"x"))) {
      continue;
    }
    std::u16string otherName = runtimelog::PathFileName(other.log.logPath);
    if (!runtimelog::IsRotatedNameOf(otherName, log.logPath)) continue;
    if (std::find(module.pruneStrangers.begin(), module.pruneStrangers.end(), otherName) != module.pruneStrangers.end()) {
      continue;  // already named among the files present
    }
    warnings.push_back(ModuleName(module.module) + u": the log of " + ModuleName(other.module) + u" (" + otherName +
                       u") in " + Shown(log.rotateDir) + u" has a name that a rotation of " +
                       runtimelog::PathFileName(log.logPath) +
                       u" could give: these launchers never prune it, and rotate to a numbered name instead of that very name; "
                       u"older launchers sharing the folder delete it when they prune");
  }
}

// Writes four octal digits, the leading one for the sticky bit and its neighbours: 01777 becomes
// "1777" and 0755 becomes "0755".
std::u16string Octal(uint32_t mode) {
  std::u16string text;
  for (int shift = 9; shift >= 0; shift -= 3) text += static_cast<char16_t>(u'0' + ((mode >> shift) & 7));
  return text;
}

// A folder that users other than its owner may write in without the sticky
// bit, and links on the way to it that belong to another user than root
// and the user judged: what logrotate refuses to work in. Each folder once.
void SafetyWarnings(std::vector<std::u16string>& warnings, std::vector<std::u16string>& told, std::u16string_view label,
                    const FolderFacts& folder, const UserRights& user) {
  const FolderSafety& safety = folder.safety;
  if (!safety.known || std::find(told.begin(), told.end(), folder.safetyPath) != told.end()) return;
  // Entered before the judgement, so a folder without faults is not examined again either. The key
  // is the folder examined, not the one configured: two missing folders under one parent lead to a
  // single warning.
  told.push_back(folder.safetyPath);
  bool everyone = (safety.mode & 0002) != 0;
  // Group 0 is left out, being root's own group. Mode 0775 with another group gives a warning, as
  // does 0777; 01777 gives none, because the sticky bit lets only a file's owner, the folder's
  // owner or root remove or rename it.
  bool group = (safety.mode & 0020) != 0 && safety.group != 0;
  if ((everyone || group) && (safety.mode & 01000) == 0) {
    std::u16string text(label);
    if (folder.safetyPath != folder.path) text += u" is missing, and its parent " + Shown(folder.safetyPath) + u", where a launcher creates it,";
    text += u" is writable by " + (everyone ? std::u16string(u"every user") : u"the members of group " + safety.groupName) +
            u" (mode " + Octal(safety.mode) + u", owner " + safety.ownerName +
            u") without the sticky bit: any of them can remove, rename or replace the launchers' files there";
    warnings.push_back(text);
  }
  for (const LinkOnPath& link : safety.links) {
    if (link.owner == 0 || link.owner == user.uid) continue;
    warnings.push_back(std::u16string(label) + u" is reached through the link " + Shown(link.path) +
                       u", which belongs to another user (" + link.ownerName +
                       u"): the launchers work wherever that link leads");
  }
}

// Whole years, months or days from one UTC instant's date to another's.
int64_t UnitsBetween(int64_t fromMillis, int64_t toMillis, int32_t dateType) {
  // Rounds down for instants before 1970 as well. -1 ms becomes (1 + 999) / 1000 = 1, negated to
  // -1 second and so the day before; plain division would give 0 and the wrong date.
  auto floorSeconds = [](int64_t millis) { return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000); };
  platform::CalendarTime from = platform::UtcCalendar(floorSeconds(fromMillis));
  platform::CalendarTime to = platform::UtcCalendar(floorSeconds(toMillis));
  // Counts calendar boundaries crossed, not time elapsed. From 2023/12/31 to 2024/01/01 the result
  // is 1 for years, for days and for months, the last as (2024 * 12 + 1) - (2023 * 12 + 12).
  if (dateType == 0) return int64_t{to.year} - from.year;
  if (dateType == 1) return (int64_t{to.year} * 12 + to.month) - (int64_t{from.year} * 12 + from.month);
  return DaysFromCivil(to.year, to.month, to.day) - DaysFromCivil(from.year, from.month, from.day);
}

// Gives a date such as 2024/03/05, with the same rounding down before 1970 as in UnitsBetween.
std::u16string UtcDate(int64_t millis) {
  platform::CalendarTime date = platform::UtcCalendar(millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000));
  std::u16string text;
  AppendNumber(text, date.year);
  text += date.month < 10 ? u"/0" : u"/";
  AppendNumber(text, date.month);
  text += date.day < 10 ? u"/0" : u"/";
  AppendNumber(text, date.day);
  return text;
}

// A log well past the size or the date its rotation falls due at: a run
// rotates a due log before it writes, so such a log was written by runs
// whose rotation failed.
void OverdueWarnings(std::vector<std::u16string>& warnings, const ModuleFacts& module) {
  const RuntimeLogSettings& log = module.log;
  if (log.rotateActive != 1 || !module.logExists) return;
  std::u16string which = u"log " + Shown(log.logPath) + u" of " + ModuleName(module.module);
  constexpr int64_t kMiB = 1048576;
  // Passing the threshold is normal, since a log is only found due by the next run; twice the
  // threshold leaves room for that. With a threshold of 10 MiB a log of 25 MiB is reported as 15.0
  // MiB past its rotation size, one of 20 MiB not at all.
  if (log.sizeRule == 1 && log.sizeThresholdMiB > 0 && module.logBytes > 2 * kMiB * log.sizeThresholdMiB) {
    std::u16string text = which + u" is " + SizeText(module.logBytes) + u", " +
                          SizeText(module.logBytes - kMiB * log.sizeThresholdMiB) + u" past its rotation size of ";
    AppendNumber(text, log.sizeThresholdMiB);
    warnings.push_back(text + u" MiB: every run finds it due, and its rotation keeps failing");
  }
  constexpr std::u16string_view kUnits[3][2] = {{u"year", u"years"}, {u"month", u"months"}, {u"day", u"days"}};
  // dateType indexes kUnits below, so a value outside 0 to 2 must not get past this test. A log
  // whose first record was not recognised has no start date and is passed over.
  if (log.dateRule == 1 && log.dateType >= 0 && log.dateType <= 2 && module.firstRecordMillis) {
    int64_t units = UnitsBetween(*module.firstRecordMillis, module.logWriteMillis, log.dateType);
    // Leaves the whole function, so a further check placed after the date rule would be skipped
    // for logs that are not overdue.
    if (units < 2) return;  // one unit: a run that found the lock held by another rotation
    std::u16string text = which + u" holds records from " + UtcDate(*module.firstRecordMillis) + u" to " +
                          UtcDate(module.logWriteMillis) + u" (UTC dates of its first record and its last write): ";
    // The log fell due when the first unit was over, hence one less: a first record in January and
    // a last write in April are 3 months apart, which makes it 2 months past.
    AppendNumber(text, units - 1);
    text += u" ";
    text += kUnits[log.dateType][units - 1 == 1 ? 0 : 1];
    text += u" past the date its rotation by ";
    text += kUnits[log.dateType][0];
    warnings.push_back(text + u" fell due, and runs wrote to it without rotating it");
  }
}

// Logs of these launchers that this installation's setup names no file:
// another installation's (or of an earlier setup, or of a run's -Lfn).
void ForeignLogWarnings(std::vector<std::u16string>& warnings, std::vector<std::u16string>& told,
                        const ModuleFacts& module) {
  // Names at most five files and counts the rest: seven new ones give five names "and 2 more". The
  // counted ones are marked as told too, so a later module sharing the folder does not bring them
  // up.
  std::u16string names;
  size_t shown = 0, more = 0;
  for (const std::u16string& path : module.foreignLogs) {
    std::u16string key = u"\x01" + path;  // apart from the folders of SafetyWarnings
    if (std::find(told.begin(), told.end(), key) != told.end()) continue;
    told.push_back(key);
    if (shown == 5) {
      ++more;
      continue;
    }
    names += (names.empty() ? u"" : u", ") + Shown(path);
    ++shown;
  }
  // Empty when there are no foreign logs or an earlier module has told them all.
  if (names.empty()) return;
  if (more > 0) {
    names += u" and ";
    AppendNumber(names, static_cast<int64_t>(more));
    names += u" more";
  }
  warnings.push_back(ModuleName(module.module) + u": records of these launchers in files that this installation's setup "
                     u"names no file: " + names +
                     u" (another installation's logs, or logs of an earlier setup or of a run's -Lfn): installations "
                     u"must not share an output or rotate folder, since each one rotates and prunes by the names of "
                     u"its own setup file alone");
}

// The first two faults end the check, because line reports drawn from an unreadable or narrow file
// would only bury the real cause. A missing byte-order mark does not, as the lines after the
// skipped bytes can still apply.
void SetupWarnings(std::vector<std::u16string>& warnings, const SetupFacts& setup) {
  if (!setup.readable) {
    warnings.push_back(u"setup file " + Shown(setup.path) + u" cannot be read: records and rotation are off for every module");
    return;
  }
  if (setup.looksNarrow) {
    warnings.push_back(u"setup file " + Shown(setup.path) + u" is not UTF-16LE (saved as UTF-8 or ANSI?): no line matches a key");
    return;
  }
  if (!setup.byteOrderMark) {
    warnings.push_back(u"setup file " + Shown(setup.path) +
                       u" does not start with the byte-order mark FF FE: the first two bytes are skipped unread");
  }
  for (const runtimelog::SetupLineReport& line : setup.lines) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    bool looksLikeKey = line.text.rfind(u"runtime.", 0) == 0;
    // Lines that are too long, unterminated or overridden by a later one are reported whatever
    // they say. Other ignored lines are reported only if they begin like a key; the remaining
    // ones, such as blank lines or free text, pass in silence.
    bool warn = line.fate == SetupLineFate::ValueTooLong || line.fate == SetupLineFate::KeyTooLong ||
                line.fate == SetupLineFate::Unterminated || (looksLikeKey && line.fate != SetupLineFate::Applied) ||
                (line.fate == SetupLineFate::Applied && line.replacedBy != 0);
    if (!warn) continue;
    std::u16string text = u"setup file line ";
    AppendNumber(text, static_cast<int64_t>(line.lineNumber));
    // Long lines are cut to 60 characters to keep the warning readable.
    text += u" (" + line.text.substr(0, 60) + u"): " + FateText(line);
    warnings.push_back(text);
  }
}

}  // namespace

// The count is widened before the multiplication, so a large retry count cannot overflow 32 bits.
int64_t WriterWaitMillis(const RuntimeLogSettings& log) { return int64_t{log.retryCount} * kLockWaitMillis; }

// A rotation within one folder is reckoned at the fixed cost alone; another folder adds a copy of
// the log. With the size rule on, at least the threshold is copied, since the log will have grown
// to that by then: a 3 MiB log with a threshold of 10 MiB gives 50 + 10 * 10 = 150 ms.
int64_t RotationEstimateMillis(const ModuleFacts& module) {
  int64_t estimate = kRotationBaseMillis;
  if (module.log.rotateDir != module.log.outputDir) {
    int64_t mib = module.logBytes / 1048576;
    if (module.log.sizeRule == 1) mib = std::max<int64_t>(mib, module.log.sizeThresholdMiB);
    estimate += mib * kCopyMillisPerMiB;
  }
  return estimate;
}

std::u16string SizeText(int64_t bytes) {
  std::u16string text;
  if (bytes < 1048576) {
    AppendNumber(text, bytes);
    return text + (bytes == 1 ? u" byte" : u" bytes");
  }
  // Whole MiB and remainder are scaled apart, so a huge size is not multiplied by ten in bytes.
  // 1572864 bytes give 1 * 10 + 524288 * 10 / 1048576 = 15 tenths, shown as "1.5 MiB".
  int64_t tenths = bytes / 1048576 * 10 + bytes % 1048576 * 10 / 1048576;  // rounded down
  AppendNumber(text, tenths / 10);
  text += u'.';
  AppendNumber(text, tenths % 10);
  return text + u" MiB";
}

// Expects the bytes after the byte-order mark. Units are joined up to the first line break, or to
// the end if there is none, and an odd last byte is ignored. The line must parse as a record and
// carry the program code of a known module; otherwise nothing is returned.
std::optional<FirstRecord> FirstRecordOf(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the casts to unsigned char a byte from 0x80 up could be sign-extended, and the low
    // byte would then overwrite the upper half of the unit.
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == u'\r' || unit == u'\n') break;
    units += unit;
  }
  std::optional<runtimelog::ParsedRecord> record = runtimelog::ParseRecordLine(units);
  if (!record) return std::nullopt;
  bool ours = std::any_of(Modules().begin(), Modules().end(), [&record](const ModuleInfo& module) {
    // A module without a code must not match, or a record with an empty program code would pass as
    // one of these launchers'.
    return !module.code.empty() && module.code == record->programCode;
  });
  if (!ours) return std::nullopt;
  return FirstRecord{std::u16string(record->timestamp), std::u16string(record->jobId)};
}

// Words the fate of one setup line for SetupWarnings. The switch has no default, so a fate added
// later falls through to the empty text at the end until it gets a case here.
std::u16string FateText(const runtimelog::SetupLineReport& line) {
  std::u16string text;
  switch (line.fate) {
    case SetupLineFate::Applied:
      // Zero means that no later line replaced this one, which works because reported line numbers
      // are put in only when they differ from it.
      if (line.replacedBy == 0) return u"applied";
      text = u"replaced by line ";
      AppendNumber(text, static_cast<int64_t>(line.replacedBy));
      return text;
    case SetupLineFate::ValueTooLong:
      text = u"ignored: value longer than ";
      AppendNumber(text, static_cast<int64_t>(line.longestValue));
      text += line.longestValue == 1 ? u" character" : u" characters";
      return text;
    case SetupLineFate::UnknownKey: {
      std::u16string_view key = std::u16string_view(line.text).substr(0, line.text.find(u'='));
      // Blanks are part of the key, so "key =value" does not match "key"; the message points that
      // out because the difference is hard to see. The test for an empty key must come first, as
      // front and back need at least one character.
      if (!key.empty() && (key.back() == u' ' || key.back() == u'\t' || key.front() == u' ' || key.front() == u'\t')) {
        return u"ignored: unknown key (blanks around the key count)";
      }
      return u"ignored: unknown key";
    }
    case SetupLineFate::KeyTooLong:
      return u"ignored: key longer than 49 characters";
    case SetupLineFate::EmptyKey:
      return u"ignored: no key before \"=\"";
    case SetupLineFate::NoEquals:
      return u"ignored: no \"=\"";
    case SetupLineFate::Empty:
      return u"empty";
    case SetupLineFate::Unterminated:
      return u"ignored: the last line has no line break";
  }
  return text;
}

// Takes the builds as indexes into Modules(). The directories are read before the tests that use
// them, and an empty installation or log base directory counts as missing without being looked up.
CheckFacts GatherFacts(const std::vector<size_t>& builds, const UserRights& user) {
  CheckFacts facts;
  facts.user = user;
  facts.variable = platform::GetEnvironmentVariable(settings::kInstallVariable);
  facts.fields = settings::SplitInstallValue(settings::ReadInstallVariable());
  facts.installDir = settings::GetInstallDir();
  facts.privateDir = settings::GetPrivateDir();
  facts.systemDir = settings::GetSystemDir();
  facts.logBaseDir = settings::GetLogBaseDir();
  facts.settingsFile = settings::SettingsFilePath();
  facts.installDirExists = !facts.installDir.empty() && platform::DirectoryExists(facts.installDir);
  facts.privateDirExists = platform::DirectoryExists(facts.privateDir);
  facts.systemDirExists = platform::DirectoryExists(facts.systemDir);
  facts.logBaseDirExists = !facts.logBaseDir.empty() && platform::DirectoryExists(facts.logBaseDir);
  facts.settingsFileExists = platform::FileReadable(facts.settingsFile);
  facts.privateFolder = FolderOf(facts.privateDir, user);
  if (!facts.privateFolder.exists) facts.privateFolder.safety = {};  // never created by a launcher
  facts.builds = builds;
  facts.libraryPathLimit = platform::LibraryPathLimit();
  // The fallbacks repeat the defaults the launcher itself passes when it reads these settings, so
  // that the value shown for an absent setting is the one in force. A changed default has to be
  // changed in both places.
  facts.commonSettings = {TextSetting(u"Common", u"Logsetup", u""), NumberSetting(u"Common", u"ErrorLevel", 0),
                          NumberSetting(u"Common", u"FromExec", 0), NumberSetting(u"Common", u"ExeRcode", 0)};
  for (size_t build : builds) {
    const ModuleInfo& module = Modules()[build];
    // One entry per build goes into libraryExists, moduleSettings and modules, in the order of
    // builds. Warnings pairs libraryExists[i] with builds[i], so a build must not be skipped in
    // this loop.
    facts.libraryExists.push_back(!facts.installDir.empty() &&
                                  platform::FileReadable(facts.installDir + u"\\" + std::u16string(module.program) + u".dll"));
    facts.moduleSettings.push_back(
        {NumberSetting(module.word, u"ProcDisp", 2), NumberSetting(module.word, u"ErrorDisp", 2)});
    facts.modules.push_back(ModuleOf(build, user));
  }
  facts.setup = SetupOf();
  return facts;
}

// Goes from the general to the particular: the install variable, the libraries, the settings and
// setup files, the private folder, then each module. Later tests are held back where an earlier
// warning explains the trouble, so an unset variable does not also bring a missing library for
// each build.
std::vector<std::u16string> Warnings(const CheckFacts& facts) {
  std::vector<std::u16string> warnings;
  if (!facts.variable) {
    warnings.push_back(u"VELLODA_V12 is not set: every launcher exits -2001 at once, without a record");
  } else if (facts.fields[0].empty()) {
    warnings.push_back(u"VELLODA_V12 has no installation directory (field 0): every launcher exits -2001 at once");
  }
  if (facts.variable && !facts.fields[0].empty() && facts.fields[1].empty()) {
    warnings.push_back(u"VELLODA_V12 has no data root (field 1): the settings and the setup file are looked for in "
                       u"\\system and \\private of the current drive");
  }
  for (size_t i = 0; i < facts.builds.size(); ++i) {
    if (!facts.fields[0].empty() && !facts.libraryExists[i]) {
      warnings.push_back(std::u16string(Modules()[facts.builds[i]].program) + u": the module library " +
                         Shown(facts.installDir + u"\\" + std::u16string(Modules()[facts.builds[i]].program) + u".dll") +
                         u" is missing: the launcher exits -2001");
    }
  }
  if (facts.variable && !facts.fields[0].empty() && !facts.fields[1].empty() && !facts.settingsFileExists) {
    warnings.push_back(u"settings file " + Shown(facts.settingsFile) +
                       u" is missing: every setting takes its default (no Logsetup, ErrorLevel 0, FromExec 0, "
                       u"ExeRcode 0, ProcDisp 2, ErrorDisp 2)");
  }
  // The limit is part of the loop condition, so a platform that reports none skips the loop, and
  // the dereferences inside always have a value.
  for (size_t i = 0; i < facts.builds.size() && facts.libraryPathLimit; ++i) {
    std::u16string program(Modules()[facts.builds[i]].program);
    std::u16string library = facts.installDir + u"\\" + program + u".dll";
    if (facts.fields[0].empty() || library.size() <= *facts.libraryPathLimit) continue;
    std::u16string text = program + u": the module library path has ";
    AppendNumber(text, static_cast<int64_t>(library.size()));
    text += u" characters, more than the ";
    AppendNumber(text, static_cast<int64_t>(*facts.libraryPathLimit));
    text += u" Windows loads a library by: the launcher exits -2001 (keep the installation directory at ";
    // What remains of the limit after the separator, the program name and ".dll". With a limit of
    // 200 and a program name of five letters that tail takes 10 characters, which leaves 190 for
    // the installation directory.
    AppendNumber(text, static_cast<int64_t>(*facts.libraryPathLimit - (library.size() - facts.installDir.size())));
    text += u" characters or fewer): " + Shown(library);
    warnings.push_back(text);
  }
  SetupWarnings(warnings, facts.setup);
  bool recordsOn = std::any_of(facts.modules.begin(), facts.modules.end(),
                               [](const ModuleFacts& module) { return module.log.moduleActive == 1; });
  const FolderFacts& fallback = facts.privateFolder;
  // The private folder takes the records that an output folder refuses, so its state matters as
  // soon as one of the modules records.
  if (recordsOn && facts.variable && (!fallback.exists || fallback.access == platform::WriteAccess::Denied)) {
    warnings.push_back(u"private folder " + Shown(fallback.path) +
                       (fallback.exists      ? u" is not writable"
                        : fallback.notFolder ? u" is a file, not a folder"
                                             : u" is missing") +
                       u": a record that the output folder cannot take is lost (exit code -1284)");
  }
  std::vector<std::u16string> judged;  // folders whose safety was told already
  // The private folder is judged first; a module whose output or rotate folder is the same one
  // then adds no second safety warning.
  if (facts.variable) SafetyWarnings(warnings, judged, u"private folder " + Shown(fallback.path), fallback, facts.user);
  for (const ModuleFacts& module : facts.modules) {
    FolderWarnings(warnings, module, module.log.moduleActive == 1);
    RotationWarnings(warnings, module);
    OverdueWarnings(warnings, module);
    SharedFolderWarnings(warnings, facts, module);
    std::u16string who = u" of " + ModuleName(module.module);
    SafetyWarnings(warnings, judged, u"output folder " + Shown(module.output.path) + who, module.output, facts.user);
    // While rotation is off nothing is moved into the rotate folder, so its safety is left out.
    if (module.log.rotateActive == 1) {
      SafetyWarnings(warnings, judged, u"rotate folder " + Shown(module.rotate.path) + who, module.rotate, facts.user);
    }
    ForeignLogWarnings(warnings, judged, module);
  }
  return warnings;
}

}  // namespace logtool
