/*
 * Judges from stat results what a user may write and who controls a folder. ToolUser or LookUpUser
 * fills a UserRights, and its named flag steers WriteAccessFor: a looked-up user is weighed here
 * against owners, groups and mode bits, while the tool's own user is passed on to the platform
 * layer. KindOfPath and SafetyOfFolder need no user. No state is kept between calls, so an answer
 * holds only for the moment it was read.
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>

#include "logtool/rights.h"
#include "platform/posix_internal.h"
#include "platform/text.h"

namespace logtool {
namespace {

using platform::WriteAccess;

std::u16string Number(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

// A result of 0 with a null found means that no such user exists. That case, and an entry too
// large for the buffer, both give the number as text.
std::u16string UserName(uint32_t uid) {
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return Number(uid);
  return platform::Utf8ToUtf16(found->pw_name);
}

std::u16string GroupName(uint32_t gid) {
  std::string buffer(65536, '\0');
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return Number(gid);
  return platform::Utf8ToUtf16(found->gr_name);
}

// The path made absolute against the current folder, as the kernel starts
// from it.
std::string Absolute(const std::string& native) {
  if (!native.empty() && native[0] == '/') return native;
  std::string folder(4096, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return "/" + native;
  // Cuts the buffer at getcwd's terminator; the zero bytes left after it would otherwise end the
  // joined path before its last part.
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  return folder + "/" + native;
}

// Every folder above the path as written, and above it with its links
// resolved (realpath): the user must be allowed to search each of them.
std::vector<std::string> FoldersAbove(const std::string& absolute) {
  std::vector<std::string> folders{"/"};
  auto addAll = [&folders](const std::string& path) {
    // A part counts only when a slash follows it: "/a/b/c" gives "/a" and "/a/b", not the last
    // part. The test below skips the second slash of "/a//b", which would add "/a/".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (slash > 0 && path[slash - 1] != '/') folders.push_back(path.substr(0, slash));
    }
  };
  addAll(absolute);
  // realpath allocates the result, hence the free. When it fails, only the folders of the path as
  // written are returned.
  char* resolved = ::realpath(absolute.c_str(), nullptr);
  if (resolved != nullptr) {
    addAll(resolved);
    std::free(resolved);
  }
  // unique drops equal neighbours only, so the sort must come first.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

bool HasAccessAcl(const std::string& native) {
  // Size 0 asks for the attribute's length without reading it. An error, such as a missing
  // attribute or a file system without ACLs, counts as no ACL.
  return ::getxattr(native.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// The rights (r=4, w=2, x=1) that the mode bits give user on a file of this status.
unsigned RightsByMode(const struct stat& status, const UserRights& user) {
  // The first class that fits decides alone, as in the kernel: with mode 0570 the owner gets 5,
  // even when the owner is also in the group that gets 7.
  if (status.st_uid == user.uid) return (status.st_mode >> 6) & 7;
  if (std::find(user.groups.begin(), user.groups.end(), status.st_gid) != user.groups.end()) {
    return (status.st_mode >> 3) & 7;
  }
  return status.st_mode & 7;
}

}  // namespace

UserRights ToolUser() {
  UserRights user;
  user.uid = ::geteuid();
  user.gid = ::getegid();
  user.name = UserName(user.uid);
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0) groups.resize(static_cast<size_t>(std::max(0, ::getgroups(count, groups.data()))));
  user.groups.assign(groups.begin(), groups.end());
  // POSIX leaves open whether getgroups reports the effective group, so it is added when absent;
  // RightsByMode looks at groups only, not at gid.
  if (std::find(user.groups.begin(), user.groups.end(), user.gid) == user.groups.end()) user.groups.push_back(user.gid);
  return user;
}

std::optional<UserRights> LookUpUser(std::u16string_view name, std::u16string& error) {
  const std::string native = platform::Utf16ToUtf8(name);
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  int failure = ::getpwnam_r(native.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // Nine digits at most keep the number within 32 bits. The name is tried first, so a login name
  // made of digits wins over the uid.
  bool digits = !native.empty() && native.size() <= 9 &&
                std::all_of(native.begin(), native.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (found == nullptr && digits) {
    failure = ::getpwuid_r(static_cast<uid_t>(std::strtoul(native.c_str(), nullptr, 10)), &entry, buffer.data(), buffer.size(), &found);
  }
  if (found == nullptr) {
    error = failure != 0 ? u"the user database cannot be read for '" + std::u16string(name) + u"'"
                         : u"no such user: '" + std::u16string(name) + u"'";
    return std::nullopt;
  }
  UserRights user;
  // The strings of found lie in buffer, so they are copied into the result before buffer goes
  // away.
  user.name = platform::Utf8ToUtf16(found->pw_name);
  user.uid = found->pw_uid;
  user.gid = found->pw_gid;
  user.named = true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // A negative result means the list was too small, and count then normally holds the size needed:
  // 100 groups take a second call with room for 100. Where count was not raised, the room doubles
  // from 64 to 128 and so on.
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;  // not said how many
    if (count > 65536) break;
    groups.resize(static_cast<size_t>(count));
  }
  // After the break count can exceed the list; without the clamp, resize would append zeros, which
  // read as membership in group 0.
  groups.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(groups.size()))));
  user.groups.assign(groups.begin(), groups.end());
  if (std::find(user.groups.begin(), user.groups.end(), user.gid) == user.groups.end()) user.groups.push_back(user.gid);
  return user;
}

WriteAccess WriteAccessFor(std::u16string_view path, const UserRights& user) {
  if (!user.named) return platform::WriteAccessOf(path);
  const std::string native = Absolute(platform::posix::NativePath(path));
  struct stat status {};
  if (::stat(native.c_str(), &status) != 0) return WriteAccess::Unknown;
  struct statvfs volume {};
  // Stands before the root test because a read-only volume refuses root as well.
  if (::statvfs(native.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return WriteAccess::Denied;
  if (user.uid == 0) return WriteAccess::Allowed;
  bool unknown = false;
  // The loop goes on after a folder with an ACL, since a later one without search right and
  // without an ACL still settles the answer as Denied.
  for (const std::string& folder : FoldersAbove(native)) {
    struct stat above {};
    if (::stat(folder.c_str(), &above) != 0) return WriteAccess::Unknown;
    if ((RightsByMode(above, user) & 1) != 0) continue;
    if (!HasAccessAcl(folder)) return WriteAccess::Denied;
    unknown = true;  // an ACL may grant what the bits do not
  }
  // A folder needs both bits (3): rights of 2 alone give 2 & 3 = 2, so Denied. A file needs only
  // 2.
  unsigned needed = S_ISDIR(status.st_mode) ? 2 | 1 : 2;
  if (HasAccessAcl(native) || unknown) return WriteAccess::Unknown;
  return (RightsByMode(status, user) & needed) == needed ? WriteAccess::Allowed : WriteAccess::Denied;
}

PathKind KindOfPath(std::u16string_view path) {
  struct stat status {};
  if (::stat(platform::posix::NativePath(path).c_str(), &status) != 0) {
    // stat follows links, so a link whose target is gone is Missing too. Other errors, such as a
    // folder that may not be searched, leave the answer Unknown.
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
  }
  if (S_ISDIR(status.st_mode)) return PathKind::Folder;
  return S_ISREG(status.st_mode) ? PathKind::File : PathKind::Other;
}

FolderSafety SafetyOfFolder(std::u16string_view folder) {
  FolderSafety safety;
  const std::string native = Absolute(platform::posix::NativePath(folder));
  struct stat status {};
  if (::stat(native.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return safety;
  safety.known = true;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 041777 becomes
  // 01777.
  safety.mode = status.st_mode & 07777;
  safety.owner = status.st_uid;
  safety.group = status.st_gid;
  safety.ownerName = UserName(status.st_uid);
  safety.groupName = GroupName(status.st_gid);
  // The path walked as the kernel walks it: each part looked at without
  // following it, a link's target taking the place of the link.
  std::deque<std::string> parts;
  // Puts the parts of a path, in order, before those still waiting: with "c" left, a target "y/z"
  // makes the queue y, z, c. Empty parts are skipped.
  auto push = [&parts](const std::string& path) {
    std::deque<std::string> more;
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) more.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    parts.insert(parts.begin(), more.begin(), more.end());
  };
  push(native);
  std::string current = "/";
  // hops counts links only, so plain folders may nest to any depth while a circle of links still
  // ends.
  for (int hops = 0; !parts.empty() && hops <= 40;) {
    std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      size_t slash = current.rfind('/');
      // current never contains a link, so cutting its last part gives the true parent; the parent
      // of "/" stays "/".
      current = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
      continue;
    }
    std::string next = current == "/" ? "/" + part : current + "/" + part;
    struct stat entry {};
    if (::lstat(next.c_str(), &entry) != 0) break;
    if (!S_ISLNK(entry.st_mode)) {
      current = next;
      continue;
    }
    safety.links.push_back({platform::Utf8ToUtf16(next), entry.st_uid, UserName(entry.st_uid)});
    ++hops;
    std::string target(4096, '\0');
    ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    // readlink cuts a long target silently, so a full buffer may hold only part of one. The walk
    // then ends with the links found so far.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) break;
    target.resize(static_cast<size_t>(length));
    // A relative target goes on from current, which is still the folder holding the link.
    if (target[0] == '/') current = "/";
    push(target);
  }
  return safety;
}

}  // namespace logtool
