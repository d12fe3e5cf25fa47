// POSIX entry of vlogtool: the arguments are UTF-8.
#include <string>
#include <vector>

#include "logtool/tool.h"
#include "platform/platform.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  platform::PrepareConsoleProgram();
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::Utf8ToUtf16(argv[i]));
  return logtool::RunTool(arguments);
}
