// POSIX entry: the arguments joined by single spaces form the command line.
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return launcher::RunLauncher(platform::OwnInstance(), platform::Utf8ToUtf16(line));
}
