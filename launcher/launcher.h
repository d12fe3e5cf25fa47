// One run of a launcher program, and the binding to its module library.
#ifndef LAUNCHER_LAUNCHER_H
#define LAUNCHER_LAUNCHER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "messages/messages.h"
#include "platform/platform.h"
#include "resources/build_profile.h"

namespace launcher {

/// Launcher codes of its own (module results pass through unchanged).
inline constexpr int32_t kNotInstalled = -2001;
inline constexpr int32_t kJobIdRefused = -2911;

/// The module entry: null, display-mode word, empty text, command line and,
/// in the builds with five arguments, the (empty) error-log path. Texts are
/// NUL-terminated UTF-16 (wchar_t on Windows, char16_t elsewhere).
using ModuleEntry4 = int32_t (*)(void*, uint32_t, const char16_t*, const char16_t*);
using ModuleEntry5 = int32_t (*)(void*, uint32_t, const char16_t*, const char16_t*, const char16_t*);

/// The whole run of the program of profile (its string table in instance)
/// with the command line that follows the program name; the result is the
/// process exit code.
int32_t RunLauncher(const resources::BuildProfile& profile, platform::Instance instance,
                    std::u16string commandLine);

/// The display-mode word handed to the module; sets the context's errorDisplay.
uint32_t SelectDisplayMode(messages::MessageContext& context, std::u16string_view moduleWord);
/// Loads the build's module library, calls its entry and releases it; the
/// entry's result, or -2001 (message 12001) when library or entry is missing.
int32_t CallModule(const resources::BuildProfile& profile, std::u16string_view installDir,
                   const messages::MessageContext& context, uint32_t displayMode,
                   const std::u16string& commandLine);
/// True when a blank-separated token starts with "-c" and has more after it.
bool HasCompressToken(std::u16string_view commandLine);

}  // namespace launcher

#endif  // LAUNCHER_LAUNCHER_H
