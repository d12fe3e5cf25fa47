// POSIX entry: the arguments joined by single spaces form the command line.
#include <csignal>

#include "launcher/launcher.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A standard error whose reader has gone and a file-size limit make writes
  // fail, as on Windows, instead of killing the run before its closing
  // record: a box that cannot be shown changes nothing, and a record that
  // cannot be written takes the fallback.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return launcher::RunLauncher(resources::CurrentBuildProfile(), platform::OwnInstance(),
                               platform::Utf8ToUtf16(line));
}
