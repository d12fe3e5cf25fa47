// Installation paths from the variable "VELLODA_V12" and reads of the
// settings file "VellodaV12.ini" in the system folder.
#ifndef SETTINGS_SETTINGS_H
#define SETTINGS_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::u16string_view kInstallVariable = u"VELLODA_V12";
/// Capacity handed to the settings-file string read, terminator included.
inline constexpr size_t kSettingStringCapacity = 2600;

/// The five ";"-separated fields of the variable.
using InstallPaths = std::array<std::u16string, 5>;

/// The variable's value, empty when absent.
std::u16string ReadInstallVariable();
/// Fields in order; the scan stops at the first empty field or missing ";".
/// Fields and values of any length are kept whole (nothing is cut).
InstallPaths SplitInstallValue(std::u16string_view value);

/// Field 0: the installation directory.
std::u16string GetInstallDir();
/// Field 1 followed by "\private".
std::u16string GetPrivateDir();
/// Field 1 followed by "\system".
std::u16string GetSystemDir();
/// Field 2.
std::u16string GetLogBaseDir();
/// The settings file: the system folder, "\" and "VellodaV12.ini".
std::u16string SettingsFilePath();

/// String value of the settings file; the default when absent.
std::u16string ReadSettingString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue);
/// Integer value of the settings file; the default when absent.
int32_t ReadSettingInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue);

/// From here until ReleaseSettingsFile, the settings reads of this process
/// answer from one reading of the file, made at the first of them (POSIX;
/// on Windows every read still asks the profile API).
void HoldSettingsFile();
/// The reads after this go to the file again.
void ReleaseSettingsFile();

}  // namespace settings

#endif  // SETTINGS_SETTINGS_H
