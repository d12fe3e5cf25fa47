// Test helper: waits for a start signal, then writes records into one log,
// optionally rotating before each, as a launcher run does.
//
//   write_records <go-file> <count> <output-dir> <log-file> <job-id> <retry-count> <tag> [<module-word>]
//
// Record i carries the command line "<tag>#<i>". With a module word,
// RotateRuntimeLog runs before each record. The exit status is the number of
// records the writer reported as not written (at most 100); 2 on bad arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"

namespace {

constexpr int kBadArguments = 2;
constexpr uint32_t kPollMillis = 1;
constexpr int kMaxPolls = 120000;

// All helpers of a test start writing at once when the go file appears.
bool WaitForFile(std::u16string_view path) {
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    if (platform::FileReadable(path)) return true;
    platform::SleepMillis(kPollMillis);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) return kBadArguments;
  std::u16string goFile = platform::Utf8ToUtf16(argv[1]);
  int count = std::atoi(argv[2]);
  std::u16string outputDir = platform::Utf8ToUtf16(argv[3]);
  std::u16string logFile = platform::Utf8ToUtf16(argv[4]);
  std::u16string jobId = platform::Utf8ToUtf16(argv[5]);
  int32_t retryCount = std::atoi(argv[6]);
  std::u16string tag = platform::Utf8ToUtf16(argv[7]);
  std::u16string moduleWord = argc == 9 ? platform::Utf8ToUtf16(argv[8]) : std::u16string();
  if (!WaitForFile(goFile)) return kBadArguments;

  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (!moduleWord.empty()) runtimelog::RotateRuntimeLog(moduleWord);
    std::u16string commandLine = tag + u"#" + platform::Utf8ToUtf16(std::to_string(i));
    runtimelog::RecordRequest request;
    request.active = true;
    request.outputDir = outputDir;
    request.retryCount = retryCount;
    request.code = 101;
    request.programCode = u"KV";
    request.jobId = jobId;
    request.logFile = logFile;
    request.commandLine = commandLine;
    int32_t result = runtimelog::WriteLogRecord(request);
    if (result != 0 && failures < 100) ++failures;
  }
  return failures;
}
