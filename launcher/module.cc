// Module binding: the display-mode word and the call into the module library.
#include "launcher/launcher.h"
#include "settings/settings.h"

namespace launcher {
namespace {

constexpr int32_t kNotInstalledMessage = 12001;
constexpr int32_t kLibraryMissingDetail = 22;
constexpr int32_t kEntryMissingDetail = 23;
constexpr const char* kCompressExport = "VNCompress4EXE";

int32_t CallEntry(const resources::BuildProfile& profile, void* entry, uint32_t displayMode,
                  const std::u16string& commandLine, const messages::MessageContext& context) {
  static const char16_t kEmpty[] = u"";
  if (profile.entryArguments == 5) {
    return reinterpret_cast<ModuleEntry5>(entry)(nullptr, displayMode, kEmpty, commandLine.c_str(),
                                                 context.errorLogPath.c_str());
  }
  return reinterpret_cast<ModuleEntry4>(entry)(nullptr, displayMode, kEmpty, commandLine.c_str());
}

}  // namespace

uint32_t SelectDisplayMode(messages::MessageContext& context, std::u16string_view moduleWord) {
  if (settings::ReadSettingInt(u"Common", u"FromExec", 0) == 1) {
    context.errorDisplay = 1;
    return 0x1103;
  }
  int32_t procDisp = settings::ReadSettingInt(moduleWord, u"ProcDisp", 2);
  uint32_t p = procDisp == 2 ? 1 : procDisp == 3 ? 2 : 3;
  int32_t errorDisp = settings::ReadSettingInt(moduleWord, u"ErrorDisp", 2);
  uint32_t e = errorDisp == 2 ? 2 : 1;
  context.errorDisplay = errorDisp == 2 ? 2 : 1;
  return 0x1000 + 0x100 * e + p;
}

bool HasCompressToken(std::u16string_view commandLine) {
  size_t position = 0;
  while (position < commandLine.size()) {
    size_t end = commandLine.find(u' ', position);
    if (end == std::u16string_view::npos) end = commandLine.size();
    std::u16string_view token = commandLine.substr(position, end - position);
    if (token.size() > 2 && token.substr(0, 2) == u"-c") return true;
    position = end + 1;
  }
  return false;
}

int32_t CallModule(const resources::BuildProfile& profile, std::u16string_view installDir,
                   const messages::MessageContext& context, uint32_t displayMode,
                   const std::u16string& commandLine) {
  // The library file text carries its own leading "\": nothing is added or removed.
  std::u16string libraryPath(installDir);
  libraryPath += profile.libraryFile;
  // Held until the entry has returned: while it is, the DLLs the module
  // loads by name are looked for beside it, never in the current folder.
  platform::Library library = platform::LoadLibrary(libraryPath);
  if (!library.Loaded()) return messages::ReportMessage(context, kNotInstalledMessage, kLibraryMissingDetail);

  int32_t result;
  if (profile.looksForCompressToken && HasCompressToken(commandLine)) {
    // A compress run looks its entry up but has nothing to call it with.
    (void)platform::GetProcAddress(library, kCompressExport);
    result = messages::ReportMessage(context, kNotInstalledMessage, kEntryMissingDetail);
  } else if (void* entry = platform::GetProcAddress(library, profile.entryExport)) {
    result = CallEntry(profile, entry, displayMode, commandLine, context);
  } else {
    result = messages::ReportMessage(context, kNotInstalledMessage, kEntryMissingDetail);
  }
  return result;
}

}  // namespace launcher
