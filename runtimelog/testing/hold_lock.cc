// Test helper: holds a file open for writing, as a launcher holds its log
// or a rotation holds "rotation.lock", then creates the ready file.
//
//   hold_lock <path> <ready-file> [<seconds>]
//
// Without seconds it holds the file until its standard input closes; with
// seconds it holds it that long (a test may kill it first). Exit status 0
// after holding, 1 when the file could not be opened, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "runtimelog/runtimelog.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  platform::OpenResult held = runtimelog::OpenForAppend(platform::Utf8ToUtf16(argv[1]));
  if (!held.file.IsOpen()) return 1;
  platform::OpenSharedAppend(platform::Utf8ToUtf16(argv[2])).Close();
  if (argc == 4) {
    platform::SleepMillis(static_cast<uint32_t>(std::atoi(argv[3])) * 1000);
    return 0;
  }
  while (std::getchar() != EOF) {
  }
  return 0;
}
