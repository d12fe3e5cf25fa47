/*
 * Answers the same calls from file attributes and the platform layer, without judging owners or
 * groups, so the user passed to WriteAccessFor has no effect.
 */
#include <windows.h>

#include <string>

#include "logtool/rights.h"
#include "platform/win32_internal.h"

namespace logtool {

UserRights ToolUser() {
  UserRights user;
  // UNLEN (256) characters and the terminator hold any logon name.
  std::wstring name(257, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  // On success size counts the terminator too: "anna" gives 5 and four characters are kept. On
  // failure the name stays empty.
  if (GetUserNameW(name.data(), &size) && size > 0) user.name.assign(name.begin(), name.begin() + (size - 1));
  return user;
}

std::optional<UserRights> LookUpUser(std::u16string_view, std::u16string& error) {
  error = u"--as is not available on Windows: run check as that user (runas /user:NAME)";
  return std::nullopt;
}

platform::WriteAccess WriteAccessFor(std::u16string_view path, const UserRights&) {
  return platform::WriteAccessOf(path);
}

PathKind KindOfPath(std::u16string_view path) {
  DWORD attributes = GetFileAttributesW(platform::win32::FilePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    // Only these two errors show that nothing is there; others, such as access denied, give
    // Unknown.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Unknown;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

FolderSafety SafetyOfFolder(std::u16string_view) { return {}; }

}  // namespace logtool
