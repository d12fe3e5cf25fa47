// Path texts, file tests and calendar parts shared by the runtime-log code.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtimelog/runtimelog.h"

namespace runtimelog {
namespace {

constexpr int64_t kBytesPerMiB = 1048576;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The pieces of a path, split once: drive, folder (with its trailing
// separator), base name and extension (with its dot).
struct PathParts {
  std::u16string_view drive;
  std::u16string_view folder;
  std::u16string_view baseName;
  std::u16string_view extension;
};

PathParts SplitPath(std::u16string_view path) {
  PathParts parts;
  if (path.size() >= 2 && path[1] == u':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t finalStart = 0;
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) {
      finalStart = i;
      break;
    }
  }
  parts.folder = path.substr(0, finalStart);
  std::u16string_view finalPart = path.substr(finalStart);
  // Only a dot in the final part counts; one inside a folder name does not.
  size_t dot = finalPart.rfind(u'.');
  if (dot == std::u16string_view::npos) {
    parts.baseName = finalPart;
  } else {
    parts.baseName = finalPart.substr(0, dot);
    parts.extension = finalPart.substr(dot);
  }
  return parts;
}

}  // namespace

std::u16string PathDirPart(std::u16string_view path) {
  PathParts parts = SplitPath(path);
  std::u16string result(parts.drive);
  result += parts.folder;
  return result;
}

std::u16string PathBaseName(std::u16string_view path) { return std::u16string(SplitPath(path).baseName); }

std::u16string PathExtension(std::u16string_view path) { return std::u16string(SplitPath(path).extension); }

std::u16string PathFileName(std::u16string_view path) {
  PathParts parts = SplitPath(path);
  std::u16string result(parts.baseName);
  result += parts.extension;
  return result;
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern, std::u16string_view replacement) {
  if (text.empty() || pattern.empty()) return std::u16string(text);
  std::u16string result;
  result.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    if (text.compare(position, pattern.size(), pattern) == 0) {
      result += replacement;
      position += pattern.size();
    } else {
      result += text[position];
      ++position;
    }
  }
  return result;
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  path += u'\\';
  path += name;
  return path;
}

bool EnsureDirectory(std::u16string_view path) {
  // Launchers started together race to create the folder: losing that race
  // is not a failure.
  return platform::DirectoryExists(path) || platform::CreateDirectory(path) || platform::DirectoryExists(path);
}

int32_t FileSizeInMiB(std::u16string_view path) {
  // The size is measured in 64 bits so that logs of 2 GiB and more still
  // count (and can rotate by size); only an absurd size is capped.
  return WholeMiB(platform::FileSizeBytes(path));
}

int32_t WholeMiB(int64_t bytes) {
  if (bytes <= 0) return 0;
  int64_t mib = bytes / kBytesPerMiB;
  if (mib > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(mib);
}

// The time value 0 means "no time", so it has no calendar parts.
int32_t YearOf(int64_t time) { return time == 0 ? 0 : platform::UtcCalendar(time).year; }

int32_t MonthOf(int64_t time) { return time == 0 ? 0 : platform::UtcCalendar(time).month; }

int32_t DayOf(int64_t time) { return time == 0 ? 0 : platform::UtcCalendar(time).day; }

}  // namespace runtimelog
