// Holds a file open for writing the way a log writer does, for tests across
// processes. Usage: hold_file PATH [BYTES]
// Opens PATH with OpenForAppend, writes BYTES when given, and prints "held";
// then keeps the file until its standard input closes or 60 seconds pass.
// When the open fails it prints "sharing", "denied" or "other" and exits 1.
//
// hold_file --append-lock PATH BYTES stands for a writer of a fallback file
// stopped between a short write and its cut-back: it opens PATH with
// OpenSharedAppend, takes its append lock, appends BYTES (the torn part of a
// record) and prints "held"; when its standard input closes it cuts the file
// back to its size before, lets the lock go and exits.
//
// hold_file --read PATH holds PATH open the way a reader does (vlogtool
// follow, a virus scanner, a backup): sharing reads, writes and deletion.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/text.h"

namespace {

const char* Outcome(platform::OpenError error) {
  switch (error) {
    case platform::OpenError::None:
      return "held";
    case platform::OpenError::SharingViolation:
      return "sharing";
    case platform::OpenError::AccessDenied:
      return "denied";
    default:
      return "other";
  }
}

// Waits until standard input reaches its end, at most the given time. The
// state is static: the reader thread may outlive this call.
void WaitForInputEnd(std::chrono::seconds bound) {
  static std::mutex mutex;
  static std::condition_variable ended;
  static bool done = false;
  std::thread([] {
    while (std::fgetc(stdin) != EOF) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait_for(lock, bound, [] { return done; });
}

int HoldAppendLock(const char* path, const char* bytes) {
  platform::File file = platform::OpenSharedAppend(platform::Utf8ToUtf16(path));
  platform::AppendLock lock;
  for (int tries = 0; file.IsOpen() && !lock.Held() && tries < 1000; ++tries) {
    lock = platform::TryLockAppends(file);
    if (!lock.Held()) platform::SleepMillis(10);
  }
  int64_t before = platform::GetFileSize(file);
  if (!lock.Held() || before < 0 || !platform::AppendWhole(file, bytes)) {
    std::puts("other");
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  WaitForInputEnd(std::chrono::seconds(60));
  std::error_code ignored;
  std::filesystem::resize_file(std::filesystem::path(platform::Utf8ToUtf16(path)), static_cast<uintmax_t>(before),
                               ignored);
  lock.Release();
  file.Close();
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--append-lock") return HoldAppendLock(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--read") {
    platform::SharedRead opened = platform::OpenForSharedRead(platform::Utf8ToUtf16(argv[2]));
    std::puts(opened.file.IsOpen() ? "held" : "other");
    std::fflush(stdout);
    if (!opened.file.IsOpen()) return 1;
    WaitForInputEnd(std::chrono::seconds(60));
    opened.file.Close();
    std::_Exit(0);
  }
  if (argc < 2) {
    std::fputs("usage: hold_file PATH [BYTES]\n", stderr);
    return 2;
  }
  platform::OpenResult opened = platform::OpenForAppend(platform::Utf8ToUtf16(argv[1]));
  if (opened.error == platform::OpenError::None && argc > 2 && !platform::AppendWhole(opened.file, argv[2])) {
    std::puts("other");
    return 1;
  }
  std::puts(Outcome(opened.error));
  std::fflush(stdout);
  if (opened.error != platform::OpenError::None) return 1;
  WaitForInputEnd(std::chrono::seconds(60));
  opened.file.Close();
  // The reader thread may still block in fgetc: leave without unwinding it.
  std::_Exit(0);
}
