// The platform layer on POSIX systems (Linux first): the Win32 results of
// platform.h from POSIX calls. The share modes of Windows are emulated with
// flock() on open file descriptions; see the table in platform.h.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/ini.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/string_table.h"
#include "platform/text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

namespace {

// How often a lock is taken again when the path turned out to name another
// file; each retry needs a delete or move by someone else in between.
constexpr int kIdentityAttempts = 8;

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Log files are regular files reached without following a link in their own
// name: a link (ELOOP under O_NOFOLLOW, so no file is made through a dangling
// one), a FIFO, a device or a folder is refused as access denied. O_NONBLOCK
// keeps a FIFO from blocking the open; on a regular file it changes nothing.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = OpenRetrying(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) errno = EACCES;  // ENXIO: a FIFO without a reader
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    return -1;
  }
  return fd;
}

int OpenWritable(const std::string& path) { return OpenRegular(path, O_WRONLY | O_CREAT, 0666); }

// Readers never block, not even on a FIFO (which is refused).
int OpenReadable(const std::string& path) { return OpenRegular(path, O_RDONLY); }

// Settings files and module libraries may be links an administrator made:
// they are read through them (never blocking on a FIFO).
int OpenFollowing(const std::string& path) { return OpenRetrying(path, O_RDONLY | O_NONBLOCK); }

// Linux closes the descriptor even when close() reports EINTR: never retry.
void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

bool LockExclusive(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// True when path still names the file open on fd (not deleted, moved or
// replaced, also not by a link to it).
bool StillAtPath(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool IsFolder(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

OpenError ClassifyOpenError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:  // CreateFileW of a folder for writing: ERROR_ACCESS_DENIED
    case EROFS:
      return OpenError::AccessDenied;
    default:
      return OpenError::Other;
  }
}

OpenResult Failure(OpenError error) {
  OpenResult result;
  result.error = error;
  return result;
}

// Takes the lock on fd, opened for reading on path (the descriptor is ours),
// as DeleteFile and MoveFile need before they touch the name; when path names
// another file by then, opens that afresh. The locked descriptor, or -1 when
// the path is missing or held by another.
int LockStillAtPath(int fd, const std::string& path) {
  for (int attempt = 0; fd >= 0 && attempt < kIdentityAttempts; ++attempt) {
    if (!LockExclusive(fd)) break;
    if (StillAtPath(fd, path)) return fd;
    CloseDescriptor(fd);
    fd = OpenReadable(path);
  }
  CloseDescriptor(fd);
  return -1;
}

// Writes until every byte is written or a write fails; the count written.
size_t WriteAll(int fd, std::string_view bytes) {
  size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + total, bytes.size() - total);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    total += static_cast<size_t>(written);
  }
  return total;
}

// rename() that fails when the target exists; errno tells why it failed.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return false;  // EINVAL: the file system lacks the flag
#endif
  // link() refuses an existing target; only then is the old name removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) == 0) return true;
  const int error = errno;
  ::unlink(to.c_str());
  errno = error;
  return false;
}

// Fallback of MoveFile across file systems: copies the locked source fd to a
// temporary name beside the target, flushed and with the source's last-write
// time, renames that into place and then removes the source. The temporary
// file is locked while it is written: a copy killed on the way leaves only
// it, and CleanUpMovingFiles removes it when nobody holds it any more.
bool CopyAcross(int sourceFd, const std::string& from, const std::string& to) {
  struct stat status {};
  if (::fstat(sourceFd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const std::string temporary = to + kMovingInfix + std::to_string(::getpid());
  const int target = OpenRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, status.st_mode & 07777);
  if (target < 0) return false;
  bool copied = LockExclusive(target) && ::lseek(sourceFd, 0, SEEK_SET) == 0;
  char buffer[65536];
  while (copied) {
    const ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = WriteAll(target, std::string_view(buffer, static_cast<size_t>(got))) == static_cast<size_t>(got);
  }
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  copied = copied && ::futimens(target, times) == 0 && ::fsync(target) == 0;
  copied = copied && RenameNoReplace(temporary, to);
  if (!copied) ::unlink(temporary.c_str());
  ::close(target);
  if (!copied) return false;
  if (::unlink(from.c_str()) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

bool ContainsIgnoringAsciiCase(std::u16string_view text, std::u16string_view part) {
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  auto same = [&](char16_t a, char16_t b) { return lower(a) == lower(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool IsRegularFileIn(int dirFd, const char* name) {
  struct stat status {};
  return ::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

CalendarTime ToCalendar(const struct tm* parts) {
  if (parts == nullptr) return {};
  return {parts->tm_year + 1900, parts->tm_mon + 1, parts->tm_mday, parts->tm_hour, parts->tm_min, parts->tm_sec};
}

}  // namespace

namespace posix {

std::string NativePath(std::u16string_view path) {
  // Paths are nearly always ASCII, which converts unit by unit; every path of
  // a run passes here, several times.
  std::string native(path.size(), '\0');
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] >= 0x80) {
      native = Utf16ToUtf8(path);
      break;
    }
    native[i] = static_cast<char>(path[i]);
  }
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

OpenResult ContinueOpenForAppend(int fd, std::u16string_view path) {
  const std::string native = NativePath(path);
  for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
    if (!LockExclusive(fd)) {
      const int error = errno;
      CloseDescriptor(fd);
      return Failure(error == EWOULDBLOCK ? OpenError::SharingViolation : OpenError::Other);
    }
    if (StillAtPath(fd, native)) {
      if (::lseek(fd, 0, SEEK_END) < 0) {
        CloseDescriptor(fd);
        return Failure(OpenError::Other);
      }
      OpenResult result;
      result.file = File(fd);
      return result;
    }
    // Deleted or moved between our open and our lock: take the path afresh.
    CloseDescriptor(fd);
    fd = OpenWritable(native);
    if (fd < 0) return Failure(ClassifyOpenError(errno));
  }
  CloseDescriptor(fd);
  return Failure(OpenError::SharingViolation);
}

bool ContinueDeleteFile(int fd, std::u16string_view path) {
  const std::string native = NativePath(path);
  const int locked = LockStillAtPath(fd, native);
  if (locked < 0) return false;
  const bool deleted = ::unlink(native.c_str()) == 0;  // a folder: EISDIR
  CloseDescriptor(locked);
  return deleted;
}

}  // namespace posix

using posix::NativePath;

// ---------------------------------------------------------------- environment

std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name) {
  const std::string native = Utf16ToUtf8(name);
  if (native.empty() || native.find('=') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(native.c_str());
  if (value == nullptr) return std::nullopt;
  // The installation variable is read many times a run; ASCII converts unit by unit.
  const std::string_view bytes(value);
  if (!std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return Utf8ToUtf16(bytes);
  }
  return std::u16string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- settings file

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       std::u16string_view path) {
  return GetPrivateProfileString(section, key, defaultValue, capacity, ReadProfileFile(path));
}

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path) {
  return GetPrivateProfileInt(section, key, defaultValue, ReadProfileFile(path));
}

ProfileFile ReadProfileFile(std::u16string_view path) {
  ProfileFile file{std::u16string(path), std::nullopt};
  if (const std::optional<std::string> bytes = ReadFileBytes(path)) file.text = ini::DecodeText(*bytes);
  return file;
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity, const ProfileFile& file) {
  return ini::ProfileString(file.text, section, key, defaultValue, capacity);
}

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             const ProfileFile& file) {
  return ini::ProfileInt(file.text, section, key, defaultValue);
}

// ---------------------------------------------------------------- dynamic loading

void Library::Free() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

std::optional<size_t> LibraryPathLimit() { return std::nullopt; }

Library LoadLibrary(std::u16string_view path) {
  if (path.empty()) return Library();  // dlopen("") would give the program itself
  return Library(::dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(const Library& library, const char* exportName) {
  if (!library.Loaded()) return nullptr;
  return ::dlsym(library.Handle(), exportName);
}

// ---------------------------------------------------------------- files

bool File::IsOpen() const { return handle_ >= 0; }

void File::Close() {
  CloseDescriptor(static_cast<int>(handle_));
  handle_ = -1;
}

OpenResult OpenForAppend(std::u16string_view path) {
  const int fd = OpenWritable(NativePath(path));
  if (fd < 0) return Failure(ClassifyOpenError(errno));
  return posix::ContinueOpenForAppend(fd, path);
}

namespace {

// A probe keeps nothing open, so which file it locked does not matter.
OpenError ProbeDescriptor(int fd) {
  if (fd < 0) return ClassifyOpenError(errno);
  const bool locked = LockExclusive(fd);
  const int error = errno;
  CloseDescriptor(fd);
  if (locked) return OpenError::None;
  return error == EWOULDBLOCK ? OpenError::SharingViolation : OpenError::Other;
}

}  // namespace

OpenError ProbeOpenForAppend(std::u16string_view path) { return ProbeDescriptor(OpenWritable(NativePath(path))); }

OpenError ProbeOpenExisting(std::u16string_view path) { return ProbeDescriptor(OpenRegular(NativePath(path), O_WRONLY)); }

int64_t GetFileSize(const File& file) {
  struct stat status {};
  if (!file.IsOpen() || ::fstat(static_cast<int>(file.Handle()), &status) != 0) return -1;
  return status.st_size;
}

bool AppendWhole(const File& file, std::string_view bytes) {
  if (!file.IsOpen()) return false;
  const int fd = static_cast<int>(file.Handle());
  // A descriptor of OpenForAppend is positioned at the end already; one of
  // OpenSharedAppend appends by itself (O_APPEND). Either way the bytes
  // written end at the descriptor's offset.
  const size_t written = WriteAll(fd, bytes);
  if (written == bytes.size()) return true;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat status {};
  if (end < 0 || ::fstat(fd, &status) != 0) return false;
  const AppendDecision decision =
      DecideAppend(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(written), end, status.st_size);
  if (decision.cutBackTo) {
    while (::ftruncate(fd, *decision.cutBackTo) != 0 && errno == EINTR) {
    }
    ::lseek(fd, *decision.cutBackTo, SEEK_SET);
  }
  return decision.whole;
}

void AppendLock::Release() {
  if (handle_ == -1) return;
  ::flock(static_cast<int>(handle_), LOCK_UN);
  handle_ = -1;
}

AppendLock TryLockAppends(const File& file) {
  if (!file.IsOpen() || !LockExclusive(static_cast<int>(file.Handle()))) return AppendLock();
  return AppendLock(file.Handle());
}

bool FileReadable(std::u16string_view path) {
  const int fd = OpenFollowing(NativePath(path));
  if (fd < 0) return false;
  const bool readable = !IsFolder(fd);
  CloseDescriptor(fd);
  return readable;
}

std::optional<std::string> ReadFileBytes(std::u16string_view path, size_t maxBytes) {
  const int fd = OpenFollowing(NativePath(path));
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  if (!IsFolder(fd)) content.emplace();
  char buffer[65536];
  while (content && content->size() < maxBytes) {
    const size_t want = std::min(sizeof buffer, maxBytes - content->size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) content.reset();
    if (got <= 0) break;
    content->append(buffer, static_cast<size_t>(got));
  }
  CloseDescriptor(fd);
  return content;
}

int64_t FileSizeBytes(std::u16string_view path) {
  const int fd = OpenReadable(NativePath(path));
  if (fd < 0) return -1;
  struct stat status {};
  const bool measured = ::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  CloseDescriptor(fd);
  return measured ? status.st_size : -1;
}

int64_t FileModificationTime(std::u16string_view path) {
  struct stat status {};
  if (::lstat(NativePath(path).c_str(), &status) != 0) return 0;
  return status.st_mtime;
}

int64_t FileModificationTicks(std::u16string_view path) {
  struct stat status {};
  if (::lstat(NativePath(path).c_str(), &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * kTicksPerSecond + status.st_mtim.tv_nsec / 100;
}

File OpenSharedAppend(std::u16string_view path) {
  return File(OpenRegular(NativePath(path), O_WRONLY | O_APPEND | O_CREAT, 0666));
}

bool SameFile(std::u16string_view first, std::u16string_view second) {
  const std::string one = NativePath(first);
  const std::string other = NativePath(second);
  struct stat oneStatus {}, otherStatus {};
  if (::stat(one.c_str(), &oneStatus) == 0 && ::stat(other.c_str(), &otherStatus) == 0) {
    return oneStatus.st_dev == otherStatus.st_dev && oneStatus.st_ino == otherStatus.st_ino;
  }
  // One of them is not there (yet): the same name in the same folder.
  auto split = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::pair<std::string, std::string>(".", path);
    return std::pair<std::string, std::string>(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
  };
  const auto [oneFolder, oneName] = split(one);
  const auto [otherFolder, otherName] = split(other);
  if (oneName != otherName || oneName.empty()) return false;
  if (::stat(oneFolder.c_str(), &oneStatus) != 0 || ::stat(otherFolder.c_str(), &otherStatus) != 0) {
    return oneFolder == otherFolder;
  }
  return oneStatus.st_dev == otherStatus.st_dev && oneStatus.st_ino == otherStatus.st_ino;
}

// POSIX file systems keep every name as it is given, letter case included.
std::u16string ResolvedFileName(std::u16string_view name) { return std::u16string(name); }

std::u16string ComparableFileName(std::u16string_view name) { return std::u16string(name); }

bool DirectoryExists(std::u16string_view path) {
  struct stat status {};
  return ::stat(NativePath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectory(std::u16string_view path) { return ::mkdir(NativePath(path).c_str(), 0777) == 0; }

bool DeleteFile(std::u16string_view path) {
  return posix::ContinueDeleteFile(OpenReadable(NativePath(path)), path);
}

bool DeleteEmptyFile(std::u16string_view path) {
  const std::string native = NativePath(path);
  const int locked = LockStillAtPath(OpenReadable(native), native);
  if (locked < 0) return false;
  // Writers hold the lock while they write: the size cannot change until the
  // unlink.
  struct stat status {};
  const bool empty = ::fstat(locked, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
  const bool deleted = empty && ::unlink(native.c_str()) == 0;
  CloseDescriptor(locked);
  return deleted;
}

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  const int fd = LockStillAtPath(OpenReadable(source), source);
  if (fd < 0) return false;
  bool moved = RenameNoReplace(source, target);
  if (!moved && errno == EXDEV) moved = CopyAcross(fd, source, target);
  CloseDescriptor(fd);
  return moved;
}

NameKind KindOfName(std::u16string_view path) {
  struct stat status {};
  if (::lstat(NativePath(path).c_str(), &status) != 0) return errno == ENOENT ? NameKind::Absent : NameKind::Other;
  return S_ISREG(status.st_mode) ? NameKind::RegularFile : NameKind::Other;
}

HeldForDeletion HoldForDeletion(std::u16string_view path) {
  const std::string native = NativePath(path);
  const int locked = LockStillAtPath(OpenReadable(native), native);
  if (locked < 0) return HeldForDeletion();
  return HeldForDeletion(locked, std::u16string(path));
}

std::optional<std::string> HeldForDeletion::ReadStart(size_t maxBytes) const {
  if (!Held()) return std::nullopt;
  std::string bytes(maxBytes, '\0');
  size_t total = 0;
  while (total < maxBytes) {
    const ssize_t got = ::pread(static_cast<int>(file_.Handle()), bytes.data() + total, maxBytes - total,
                                static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  bytes.resize(total);
  return bytes;
}

bool HeldForDeletion::Delete() {
  if (!Held()) return false;
  const std::string native = NativePath(path_);
  const bool deleted = StillAtPath(static_cast<int>(file_.Handle()), native) && ::unlink(native.c_str()) == 0;
  file_.Close();
  return deleted;
}

std::vector<FoundFile> FindFilesContaining(std::u16string_view dir, std::u16string_view part) {
  std::vector<FoundFile> found;
  DIR* listing = ::opendir(NativePath(dir).c_str());
  if (listing == nullptr) return found;
  while (const struct dirent* entry = ::readdir(listing)) {
    std::u16string name = Utf8ToUtf16(entry->d_name);
    if (!ContainsIgnoringAsciiCase(name, part)) continue;
    if (!IsRegularFileIn(::dirfd(listing), entry->d_name)) continue;
    found.push_back({std::move(name)});
  }
  ::closedir(listing);
  return found;
}

// ---------------------------------------------------------------- time

Now CurrentTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec / 1000000)};
}

CalendarTime LocalCalendar(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  return ToCalendar(::localtime_r(&time, &parts));
}

CalendarTime UtcCalendar(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  return ToCalendar(::gmtime_r(&time, &parts));
}

void SleepMillis(uint32_t millis) {
  struct timespec remaining {static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000L};
  struct timespec left {};
  while (::nanosleep(&remaining, &left) != 0 && errno == EINTR) remaining = left;
}

// ---------------------------------------------------------------- strings and boxes

std::string LoadStringA(Instance instance, uint32_t id, size_t bufferBytes) {
  if (instance == nullptr || bufferBytes == 0) return {};
  const auto* table = static_cast<const StringTable*>(instance);
  for (size_t i = 0; i < table->count; ++i) {
    if (table->entries[i].id == id) return std::string(CutAnsi(table->entries[i].ansi, bufferBytes - 1));
  }
  return {};
}

std::string FormatA(const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return {};
  return std::string(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

void MessageBoxA(std::string_view text, std::string_view caption, BoxIcon /*icon*/) {
  const std::string shown = AnsiToUtf8(caption) + "\n" + AnsiToUtf8(text) + "\n\n";
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

// The "box" goes to standard error, which is always there to write to.
bool BoxesVisible() { return true; }

std::string AnsiToUtf8(std::string_view ansi) {
  if (std::all_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(ansi);
  }
  const iconv_t converter = ::iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(ansi);
  std::string out;
  char* in = const_cast<char*>(ansi.data());
  size_t inLeft = ansi.size();
  while (inLeft > 0) {
    char chunk[256];
    char* next = chunk;
    size_t room = sizeof chunk;
    const size_t result = ::iconv(converter, &in, &inLeft, &next, &room);
    out.append(chunk, static_cast<size_t>(next - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(*in++);  // not CP932: keep the byte as it is
      --inLeft;
      ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(converter);
  return out;
}

}  // namespace platform
