// The guard of destructive operations: whether a deletion or move may touch
// a file, from what the run knows of the installation's files. The judges by
// name are pure; the others add what only the file system can tell (a link,
// another letter case, another spelling of the same folder).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtimelog/records.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

constexpr size_t kLongestJobId = 128;

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

std::u16string LowerAscii(std::u16string_view text) {
  std::u16string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char16_t c) { return LowerAscii(c); });
  return lower;
}

// A final part as the file system tells names apart.
std::u16string FileKey(std::u16string_view name) { return platform::ComparableFileName(name); }

// The folder of a path as written, for comparing the folders of names: one
// kind of separator, none at the end. Other spellings of one folder (letter
// case, links) are left to SameFile.
std::u16string FolderKey(std::u16string_view path) {
  std::u16string folder = PathDirPart(path);
  std::replace(folder.begin(), folder.end(), u'/', u'\\');
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

bool SameFolderAndName(std::u16string_view one, std::u16string_view other) {
  return FileKey(PathFileName(one)) == FileKey(PathFileName(other)) && FolderKey(one) == FolderKey(other);
}

bool IsJobIdName(std::u16string_view name) {
  return !name.empty() && name.size() <= kLongestJobId && std::all_of(name.begin(), name.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
         });
}

// The writer names them "<prefix><job>.log"; ASCII letter case ignored, as
// the rotated names that must never be taken for them do.
bool IsFallbackName(std::u16string_view name) {
  std::u16string key = LowerAscii(name);
  for (std::u16string_view prefix : {kLogWriteErrorPrefix, kLogNameErrorPrefix}) {
    if (key.size() >= prefix.size() + 4 && key.starts_with(LowerAscii(prefix)) && key.ends_with(u".log")) return true;
  }
  return false;
}

// The description with its literal letters folded and its tokens (YYYY,
// YY, MM, DD, taken from the left as the expansion replaces them) kept, so
// that a folded name can be matched against it.
std::u16string FoldedDescription(std::u16string_view description) {
  std::u16string folded;
  for (size_t i = 0; i < description.size();) {
    std::u16string_view rest = description.substr(i);
    size_t token = rest.substr(0, 4) == u"YYYY" ? 4
                   : (rest.substr(0, 2) == u"YY" || rest.substr(0, 2) == u"MM" || rest.substr(0, 2) == u"DD") ? 2
                                                                                                            : 0;
    if (token == 0) {
      folded += LowerAscii(description[i]);
      ++i;
    } else {
      folded += rest.substr(0, token);
      i += token;
    }
  }
  return folded;
}

// Windows tells no names apart by letter case; POSIX file systems do, and
// there "kelvo.log" and "kelvo.LOG" are two logs whose rotations give two
// sets of names (taken for one, neither log could ever rotate).
bool FoldsLetterCase() { return platform::ComparableFileName(u"a") == platform::ComparableFileName(u"A"); }

// True when name is one the rotation of log gives under the present
// description and position, letter case compared as the file system does.
bool IsPresentRotatedName(const InstallationFiles& files, std::u16string_view log, std::u16string_view name) {
  const bool fold = FoldsLetterCase();
  RuntimeLogSettings rule;
  rule.logPath = fold ? LowerAscii(log) : std::u16string(log);
  rule.nameDescription = fold ? FoldedDescription(files.nameDescription) : files.nameDescription;
  rule.namePosition = files.namePosition;
  return IsNameUnderCurrentRule(fold ? LowerAscii(name) : std::u16string(name), rule);
}

Verdict JudgeByIdentity(const InstallationFiles& files, std::u16string_view path, Verdict byName) {
  if (byName != Verdict::Allowed) return byName;
  for (const std::u16string& log : files.logs) {
    if (platform::SameFile(path, log)) return Verdict::LiveLog;
  }
  return Verdict::Allowed;
}

}  // namespace

InstallationFiles FilesOfInstallation(const RuntimeLogSettings& settings) {
  InstallationFiles files;
  files.outputDir = settings.outputDir;
  files.rotateDir = settings.rotateDir;
  files.nameDescription = settings.nameDescription;
  files.namePosition = settings.namePosition;
  AddRunLog(files, settings.logPath);
  for (const ModuleLogBlock& block : settings.modules) {
    if (!block.outFile.empty()) AddRunLog(files, JoinPath(settings.outputDir, block.outFile));
  }
  files.rotatingLogs = files.logs.size();
  return files;
}

void AddRunLog(InstallationFiles& files, std::u16string_view logPath) {
  if (logPath.empty()) return;
  for (const std::u16string& log : files.logs) {
    if (SameFolderAndName(log, logPath)) return;
  }
  files.logs.emplace_back(logPath);
}

Verdict JudgeRotatedNameByName(const InstallationFiles& files, std::u16string_view ownLog, std::u16string_view name) {
  if (FileKey(name) == FileKey(kLockFileName)) return Verdict::LockFile;
  if (IsFallbackName(name)) return Verdict::FallbackFile;
  if (IsJobIdName(name)) return Verdict::PerJobFile;
  std::u16string path = JoinPath(files.rotateDir, name);
  for (const std::u16string& log : files.logs) {
    if (SameFolderAndName(path, log)) return Verdict::LiveLog;
  }
  bool ownPresent = IsPresentRotatedName(files, ownLog, name);
  if (!ownPresent && !IsRotatedNameOf(name, ownLog)) return Verdict::NotThisLogsName;
  for (size_t i = 0; i < files.rotatingLogs && i < files.logs.size(); ++i) {
    const std::u16string& other = files.logs[i];
    if (SameFolderAndName(other, ownLog)) continue;
    // A name of the present rule is this log's unless another log's present
    // rule gives it too; an older name only while no other log can own it.
    if (IsPresentRotatedName(files, other, name)) return Verdict::AnotherLogsName;
    if (!ownPresent && IsRotatedNameOf(name, other)) return Verdict::AnotherLogsName;
  }
  return Verdict::Allowed;
}

Verdict JudgeRotatedFile(const InstallationFiles& files, std::u16string_view ownLog, std::u16string_view name) {
  return JudgeByIdentity(files, JoinPath(files.rotateDir, name), JudgeRotatedNameByName(files, ownLog, name));
}

Verdict JudgePerJobFileByName(const InstallationFiles& files, std::u16string_view path) {
  for (const std::u16string& log : files.logs) {
    if (SameFolderAndName(path, log)) return Verdict::LiveLog;
  }
  return Verdict::Allowed;
}

Verdict JudgePerJobFile(const InstallationFiles& files, std::u16string_view path) {
  return JudgeByIdentity(files, path, JudgePerJobFileByName(files, path));
}

bool RemoveIdleLock(std::u16string_view folder) {
  return platform::DeleteEmptyFile(JoinPath(folder, kLockFileName));
}

bool IsPerJobContent(std::string_view start, std::u16string_view jobId) {
  if (start.empty()) return true;
  if (start.size() % 2 != 0 || start.size() >= kPerJobProbeBytes || static_cast<unsigned char>(start[0]) != 0xFF ||
      static_cast<unsigned char>(start[1]) != 0xFE) {
    return false;
  }
  std::u16string text(start.size() / 2 - 1, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = Utf16LeUnitAt(start.substr(2), i);
  // Whole lines only, each a parked start record of this JobId.
  constexpr std::u16string_view kShape = u"0000/00/00,00:00:00.000,";
  constexpr std::u16string_view kStartCode = u"-01-0101,";
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  std::u16string_view rest(text);
  if (rest.empty() || rest.size() < 2 || rest.substr(rest.size() - 2) != u"\r\n") return false;
  while (!rest.empty()) {
    size_t end = rest.find(u"\r\n");
    std::u16string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    size_t at = kShape.size();
    if (line.size() < at + jobId.size() + 1 + 12 + 5 + kStartCode.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
      char16_t c = line[i];
      if (kShape[i] == u'0' ? !(c >= u'0' && c <= u'9') : c != kShape[i]) return false;
    }
    for (size_t i = 0; i < jobId.size(); ++i) {
      if (fold(line[at + i]) != fold(jobId[i])) return false;
    }
    at += jobId.size();
    // ",Information:" and the program's two letters, "-00", "-01-0101,"
    if (line.substr(at, 13) != u",Information:" || line.substr(at + 15, 3) != u"-00" ||
        line.substr(at + 18, kStartCode.size()) != kStartCode) {
      return false;
    }
  }
  return true;
}

bool MayParkIn(std::u16string_view path, std::u16string_view jobId) {
  switch (platform::KindOfName(path)) {
    case platform::NameKind::Absent:
      return true;
    case platform::NameKind::RegularFile: {
      std::optional<std::string> start = platform::ReadFileBytes(path, kPerJobProbeBytes);
      return start && IsPerJobContent(*start, jobId);
    }
    default:
      return false;
  }
}

bool DeletePerJobFile(std::u16string_view path, std::u16string_view jobId) {
  platform::HeldForDeletion held = platform::HoldForDeletion(path);
  if (!held.Held()) return false;
  std::optional<std::string> start = held.ReadStart(kPerJobProbeBytes);
  return start && IsPerJobContent(*start, jobId) && held.Delete();
}

}  // namespace runtimelog
