/*
 * Provides the stop flag, the whole-file replacement and the folder check on POSIX systems. A
 * signal only sets a flag; waits look at it between naps of at most 50 ms, so a stop ends them
 * soon. A replacement is written and synced beside its target and then renamed over it, so a
 * failed write leaves the old file as it was.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "logtool/system.h"
#include "platform/text.h"

namespace logtool {
namespace {

// A signal handler may set this type, and volatile makes each check read it afresh.
volatile sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

std::string NativePath(std::u16string_view path) { return platform::Utf16ToUtf8(platform::DisplayPath(path)); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A signal that came before any byte was written is no failure; a short write goes on with the
    // rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

void WatchStops() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

void SleepUnlessStopped(uint32_t millis) {
  uint64_t end = platform::TickMillis() + millis;
  while (!StopRequested()) {
    uint64_t now = platform::TickMillis();
    if (now >= end) return;
    platform::SleepMillis(static_cast<uint32_t>(end - now < 50 ? end - now : 50));
  }
}

bool ReplaceFileWhole(std::u16string_view path, std::string_view bytes) {
  std::string target = NativePath(path);
  std::string temporary = target + ".tmp";
  // In the target's own folder, so the rename stays within one file system; O_TRUNC drops a
  // leftover.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // close comes first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is made durable by syncing the folder that holds it.
  size_t slash = target.rfind('/');
  // "a" gives ".", "/a" gives "/", "/x/a" gives "/x".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

platform::ReadFailure FolderListFailure(std::u16string_view folder) {
  DIR* dir = ::opendir(NativePath(folder).c_str());
  if (dir != nullptr) {
    ::closedir(dir);
    return platform::ReadFailure::None;
  }
  switch (errno) {
    case EACCES:
    case EPERM:
      return platform::ReadFailure::Denied;
    case ENOENT:
    case ENOTDIR:
      return platform::ReadFailure::Missing;
    default:
      return platform::ReadFailure::Other;
  }
}

}  // namespace logtool
