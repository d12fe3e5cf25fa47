// The rights that check judges folders by: whose they are, who else may
// write in them, and the links on the way to them. Read from the file
// system only; nothing is opened for writing.
//
// | call            | Windows                                   | POSIX                                       |
// |-----------------|-------------------------------------------|---------------------------------------------|
// | ToolUser        | GetUserNameW                              | geteuid, getpwuid, getegid, getgroups       |
// | LookUpUser      | not available (run check as that user)    | getpwnam (or a number: getpwuid), then      |
// |                 |                                           | getgrouplist                                |
// | WriteAccessFor  | -                                         | stat of the path and of every folder above  |
// |                 |                                           | it (search right), mode bits and owners;    |
// |                 |                                           | Unknown where a POSIX ACL decides; root:    |
// |                 |                                           | every right; statvfs ST_RDONLY: denied      |
// | KindOfPath      | GetFileAttributesW                        | stat (links followed)                       |
// | SafetyOfFolder  | not known (no warning)                    | stat of the folder; lstat of every part of  |
// |                 |                                           | its path, and of the targets of its links   |
#ifndef LOGTOOL_RIGHTS_H
#define LOGTOOL_RIGHTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace logtool {

/// A user whose rights decide what a launcher may write.
struct UserRights {
  std::u16string name;  // login name; the number where it has none
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // every group the user is in, gid among them
  bool named = false;            // named by --as: judged by mode bits and owners
};

/// The user the tool runs as (its effective user).
UserRights ToolUser();
/// The user of a login name (or a number) with the groups it is in; nullopt
/// (with the reason in error) when there is none, or on Windows.
std::optional<UserRights> LookUpUser(std::u16string_view name, std::u16string& error);
/// Whether user may create files in a folder (write and search), or write to
/// a file, as the table above judges it; the tool's own user goes through
/// platform::WriteAccessOf.
platform::WriteAccess WriteAccessFor(std::u16string_view path, const UserRights& user);

/// What stands at a path.
enum class PathKind { Missing, Folder, File, Other, Unknown };
PathKind KindOfPath(std::u16string_view path);

/// A symbolic link met on the way to a folder.
struct LinkOnPath {
  std::u16string path;
  uint32_t owner = 0;
  std::u16string ownerName;
};
/// Who owns a folder and who else may write in it.
struct FolderSafety {
  bool known = false;  // false on Windows, and when the folder cannot be read
  uint32_t mode = 0;   // permission bits, sticky bit among them
  uint32_t owner = 0;
  uint32_t group = 0;
  std::u16string ownerName, groupName;
  std::vector<LinkOnPath> links;  // in the order met
};
FolderSafety SafetyOfFolder(std::u16string_view folder);

}  // namespace logtool

#endif  // LOGTOOL_RIGHTS_H
