// Windows entry: the start-up code hands over the text after the program name.
#include "launcher/launcher.h"

// Declared without <windows.h>: HINSTANCE is a pointer, and x64 has one
// calling convention.
extern "C" int wWinMain(void* instance, void* /*previous*/, wchar_t* commandLine, int /*show*/) {
  std::u16string line;
  if (commandLine) line = reinterpret_cast<const char16_t*>(commandLine);
  return launcher::RunLauncher(resources::CurrentBuildProfile(), instance, std::move(line));
}
