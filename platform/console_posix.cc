// Console programs on POSIX: reading without locks, UTF-8 standard streams
// and the file-system type of a folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/text.h"

namespace platform {
namespace {

// statfs f_type values of file systems that live on another machine or
// behind a user-space daemon, where locks may not reach every client.
constexpr long kNetworkFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE (sshfs, ...)
    0x01021997,  // 9P
    0x5346414F,  // AFS
    0x00C36400,  // Ceph
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
    0x013111A8,  // IBRIX
    0x564C,      // NCP
};

// Repeats until everything is out, since write may take only part of the data, as on a pipe that
// is nearly full. A size of 0 gives Written without a system call.
StreamWrite WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // This result depends on PrepareConsoleProgram having ignored SIGPIPE; under the default
    // action the signal ends the process before write can return EPIPE.
    if (written < 0 && errno == EPIPE) return StreamWrite::ReaderGone;
    // A return of 0 counts as failure too, otherwise the loop could spin without progress.
    if (written <= 0) return StreamWrite::Failed;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return StreamWrite::Written;
}

}  // namespace

// Takes no lock, so other programs can go on writing to the file. On failure the result carries
// both the raw errno value and its coarse class.
SharedRead OpenForSharedRead(std::u16string_view path) {
  SharedRead result;
  int fd = -1;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. O_CLOEXEC keeps the
    // descriptor out of the programs that StartProgram launches.
    fd = ::open(posix::NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    result.systemError = static_cast<uint32_t>(error);
    // ENOTDIR means that a part of the path before the last is not a folder, so the file cannot
    // exist there either.
    result.failure = error == ENOENT || error == ENOTDIR ? ReadFailure::Missing
                     : error == EACCES || error == EPERM ? ReadFailure::Denied
                                                         : ReadFailure::Other;
    return result;
  }
  struct stat status {};
  // Opening a folder read-only succeeds on POSIX, so it has to be recognised here. If fstat itself
  // fails, status is still zeroed, S_ISDIR is false and the errno branch applies; errno is read
  // before close can change it.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    result.systemError = S_ISDIR(status.st_mode) ? EISDIR : static_cast<uint32_t>(errno);
    result.failure = S_ISDIR(status.st_mode) ? ReadFailure::Folder : ReadFailure::Other;
    ::close(fd);
    return result;
  }
  result.file = File(fd);
  return result;
}

// Returns 0 at the end of the file and -1 on an error or a file that is not open. It may deliver
// fewer bytes than asked for, so a short count does not mean the end.
int64_t ReadFromFile(const File& file, char* buffer, size_t size) {
  if (!file.IsOpen()) return -1;
  for (;;) {
    ssize_t got = ::read(static_cast<int>(file.Handle()), buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// Moving beyond the end succeeds; a read from there then returns 0 until the file has grown.
bool SeekFile(const File& file, int64_t offset) {
  return file.IsOpen() && ::lseek(static_cast<int>(file.Handle()), static_cast<off_t>(offset), SEEK_SET) == offset;
}

// Device and inode number together identify the file itself, so they tell a file that was renamed
// from a new one at the old path. The size is the one at the moment of the call.
std::optional<OpenFileFacts> FactsOfOpenFile(const File& file) {
  struct stat status {};
  if (!file.IsOpen() || ::fstat(static_cast<int>(file.Handle()), &status) != 0) return std::nullopt;
  return OpenFileFacts{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                       static_cast<int64_t>(status.st_size)};
}

// The monotonic clock does not jump when the system time is set, so differences are reliable, but
// a single value is no time of day. 5 s and 250,000,000 ns give 5250.
uint64_t TickMillis() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

StreamWrite WriteStandardStream(StandardStream stream, std::u16string_view text) {
  int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  // ASCII, nearly everything a log holds, goes over unit by unit (four at a
  // time where it can); the rest through the lossless conversion. One
  // buffer serves every write: a unit takes at most three bytes.
  static std::vector<char> buffer;
  // The loop below writes without bounds checks and relies on this size. A surrogate pair stays
  // within it: two units reserve 6 bytes and need 4. The buffer is static and keeps its largest
  // size, so calls must not overlap between threads.
  if (buffer.size() < text.size() * 3) buffer.resize(text.size() * 3);
  char* out = buffer.data();
  const char16_t* units = text.data();
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    uint64_t four = 0;
    // The mask has 0xFF80 for each 16-bit unit, so the result is zero only when all four are below
    // 0x80; as the four parts are alike, byte order does not matter. memcpy allows the read at an
    // address not aligned for 64 bits.
    if (i + 4 <= size && (std::memcpy(&four, units + i, 8), (four & 0xFF80FF80FF80FF80ULL) == 0)) {
      out[0] = static_cast<char>(units[i]);
      out[1] = static_cast<char>(units[i + 1]);
      out[2] = static_cast<char>(units[i + 2]);
      out[3] = static_cast<char>(units[i + 3]);
      out += 4;
      i += 4;
      continue;
    }
    if (units[i] < 0x80) {
      *out++ = static_cast<char>(units[i++]);
      continue;
    }
    // The run extends to the next ASCII unit, so both halves of a surrogate pair, each far above
    // 0x80, reach the conversion together.
    size_t end = i + 1;
    while (end < size && units[end] >= 0x80) ++end;
    std::string run = Utf16ToUtf8(text.substr(i, end - i));
    out = std::copy(run.begin(), run.end(), out);
    i = end;
  }
  return WriteAll(fd, buffer.data(), static_cast<size_t>(out - buffer.data()));
}

// Belongs at program start, before any output. Programs started later inherit the ignored SIGPIPE,
// as exec keeps ignored signals ignored.
void PrepareConsoleProgram() {
  ::signal(SIGPIPE, SIG_IGN);
  // A merge of many files that overlap in time holds them all open at once.
  struct rlimit files {};
  // Raising the soft limit to the hard one needs no privilege. If it fails, the old limit stays
  // and the program goes on.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

FileSystemKind FileSystemKindOf(std::u16string_view folder) {
  struct statfs status {};
  if (::statfs(posix::NativePath(folder).c_str(), &status) != 0) return FileSystemKind::Unknown;
  // f_type is signed on some platforms, so a value with its top bit set, such as 0xFF534D42, could
  // arrive negative and match nothing in the table; masking to 32 bits restores it.
  long type = static_cast<long>(status.f_type) & 0xFFFFFFFFL;
  bool network = std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), type) !=
                 std::end(kNetworkFileSystems);
  // Any type not in the table counts as local; Unknown is kept for a folder that statfs cannot
  // query.
  return network ? FileSystemKind::Network : FileSystemKind::Local;
}

std::u16string DisplayPath(std::u16string_view path) {
  std::u16string shown(path);
  std::replace(shown.begin(), shown.end(), u'\\', u'/');
  return shown;
}

WriteAccess WriteAccessOf(std::u16string_view path) {
  const std::string native = posix::NativePath(path);
  struct stat status {};
  if (::stat(native.c_str(), &status) != 0) return WriteAccess::Unknown;
  // A folder takes a new file when it may be written and searched.
  int mode = S_ISDIR(status.st_mode) ? W_OK | X_OK : W_OK;
  // AT_EACCESS checks with the effective user and group, as a real open would, where plain access
  // uses the real ones.
  if (::faccessat(AT_FDCWD, native.c_str(), mode, AT_EACCESS) == 0) return WriteAccess::Allowed;
  // A read-only file system is a definite no; other errors leave the question open.
  return errno == EACCES || errno == EPERM || errno == EROFS ? WriteAccess::Denied : WriteAccess::Unknown;
}

std::u16string OwnProgramFolder() {
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
  // treated as cut and gives an empty result.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  // Drops the program's name and the slash before it: "/opt/a/prog" becomes "/opt/a".
  path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  return Utf8ToUtf16(path);
}

std::u16string ProgramFileName(std::u16string_view name) { return std::u16string(name); }

std::u16string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. Trailing slashes are then removed so that
  // callers can append their own, but "/" alone stays.
  std::string text = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Utf8ToUtf16(text);
}

bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value) {
  // The last argument replaces an existing value. Programs started afterwards receive the change,
  // since they are given environ.
  return ::setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1) == 0;
}

std::optional<int32_t> LocalUtcOffsetMinutes(const CalendarTime& local) {
  // struct tm counts years from 1900 and months from 0, so January 2024 is 124 and 0.
  struct tm parts {};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  parts.tm_isdst = -1;  // the zone's rules decide
  time_t instant = ::mktime(&parts);
  if (instant == static_cast<time_t>(-1) && (parts.tm_year != 69 || parts.tm_mon != 11 || parts.tm_mday != 31)) {
    return std::nullopt;
  }
  // mktime has filled tm_gmtoff with the seconds east of UTC that apply at this time, daylight
  // saving included: 32400 becomes 540 minutes.
  return static_cast<int32_t>(parts.tm_gmtoff / 60);
}

bool RemoveDirectory(std::u16string_view path) { return ::rmdir(posix::NativePath(path).c_str()) == 0; }

Program StartProgram(std::u16string_view program, std::u16string_view commandLine) {
  std::string file = posix::NativePath(program);
  std::string line = Utf16ToUtf8(commandLine);
  // The command line is passed as one argument and is not split at spaces; when it is empty, the
  // null ends the list right after the program's name. file and line own the bytes, so they must
  // live until the spawn call returns.
  char* arguments[] = {file.data(), commandLine.empty() ? nullptr : line.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, file.c_str(), nullptr, nullptr, arguments, environ) != 0) return Program();
  return Program(pid);
}

std::optional<int32_t> WaitProgram(Program& program) {
  if (!program.Started()) return std::nullopt;
  int status = 0;
  pid_t pid = static_cast<pid_t>(program.Id());
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  // Marked whatever waitpid returned: once the child is reaped, the system may give its number to
  // another process.
  program.MarkWaited();
  // A program ended by a signal has no exit code, so it gives no value.
  if (waited != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

Program StartProgramIn(std::u16string_view program, std::u16string_view commandLine,
                       std::u16string_view currentFolder) {
  if (currentFolder.empty()) return StartProgram(program, commandLine);
  std::string file = posix::NativePath(program);
  std::string folder = posix::NativePath(currentFolder);
  std::string line = Utf16ToUtf8(commandLine);
  char* arguments[] = {file.data(), commandLine.empty() ? nullptr : line.data(), nullptr};
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return Program();
  pid_t pid = 0;
  // The folder change takes place in the child, so this process keeps its own current folder. A
  // relative program path is therefore resolved from currentFolder. If the action cannot be added,
  // nothing is spawned.
  bool started = ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0 &&
                 ::posix_spawn(&pid, file.c_str(), &actions, nullptr, arguments, environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  return started ? Program(pid) : Program();
}

WaitMethod SleepMillisMethod() { return {u"nanosleep", true}; }

std::u16string CurrentTimeSource() { return u"clock_gettime(CLOCK_REALTIME)"; }

std::optional<std::u16string> SystemProfileString(std::u16string_view, std::u16string_view, std::u16string_view,
                                                  std::u16string_view) {
  return std::nullopt;
}

// Dividing nanoseconds by 100 gives units of 100 ns, so the seconds must be scaled to the same
// unit; 250 ns add 2 ticks. The count starts at the Unix epoch and can jump when the clock is set,
// so TickMillis is the one for measuring durations.
int64_t CurrentTimeTicks() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100;
}

}  // namespace platform
