// The floor of a launcher run: a program that only loads the module library
// named by FLOOR_LIBRARY, calls its five-argument entry FLOOR_ENTRY (default
// "VDovra4EXE") with the command line, and exits with the entry's result. No
// settings, no setup file, no log. The benchmarks measure the launcher
// against it.
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/text.h"

namespace {

using Entry5 = int32_t (*)(void*, uint32_t, const char16_t*, const char16_t*, const char16_t*);

constexpr uint32_t kDisplayMode = 0x1201;
constexpr int kNotLoaded = 250;

int RunFloor(const std::u16string& commandLine) {
  const std::u16string libraryPath = platform::GetEnvironmentVariable(u"FLOOR_LIBRARY").value_or(u"");
  const std::string entryName =
      platform::Utf16ToUtf8(platform::GetEnvironmentVariable(u"FLOOR_ENTRY").value_or(u"VDovra4EXE"));
  platform::Library library = platform::LoadLibrary(libraryPath);
  if (!library.Loaded()) return kNotLoaded;
  auto entry = reinterpret_cast<Entry5>(platform::GetProcAddress(library, entryName.c_str()));
  if (entry == nullptr) return kNotLoaded;
  return entry(nullptr, kDisplayMode, u"", commandLine.c_str(), u"");
}

}  // namespace

#if defined(_WIN32)
// The same GUI entry as the launcher's, declared without <windows.h>.
extern "C" int wWinMain(void* /*instance*/, void* /*previous*/, wchar_t* commandLine, int /*show*/) {
  std::u16string line;
  if (commandLine) line = reinterpret_cast<const char16_t*>(commandLine);
  return RunFloor(line);
}
#else
int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return RunFloor(platform::Utf8ToUtf16(line));
}
#endif
