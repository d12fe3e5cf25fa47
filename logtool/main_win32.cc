// Windows entry of vlogtool, a console program: the arguments as the
// start-up code splits the command line, in UTF-16.
#include <string>
#include <vector>

#include "logtool/tool.h"
#include "platform/platform.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  platform::PrepareConsoleProgram();
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(reinterpret_cast<const char16_t*>(argv[i]));
  return logtool::RunTool(arguments);
}
