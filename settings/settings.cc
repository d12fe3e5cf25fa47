#include "settings/settings.h"

#include <optional>

#include "platform/platform.h"

namespace settings {
namespace {

constexpr std::u16string_view kSettingsFileName = u"VellodaV12.ini";

// Field number index of value as SplitInstallValue finds it: the run of
// non-";" characters at the start for field 0; every later field needs
// exactly one ";" before it. The first empty field ends the scan, so it and
// all fields after it are empty.
std::u16string_view FieldAt(std::u16string_view value, size_t index) {
  size_t position = 0;
  for (size_t current = 0;; ++current) {
    if (current > 0) {
      if (position >= value.size() || value[position] != u';') return {};
      ++position;
    }
    size_t end = value.find(u';', position);
    if (end == std::u16string_view::npos) end = value.size();
    if (end == position) return {};
    if (current == index) return value.substr(position, end - position);
    position = end;
  }
}

// Each path query reads the variable afresh but copies only its own field.
std::u16string Field(size_t index) { return std::u16string(FieldAt(ReadInstallVariable(), index)); }

// The settings file while HoldSettingsFile is in force; read at the first
// read. A process runs one launcher run on one thread.
struct SettingsHold {
  bool active = false;
  std::optional<platform::ProfileFile> file;
};
SettingsHold gHold;

const platform::ProfileFile& HeldFile() {
  if (!gHold.file) gHold.file = platform::ReadProfileFile(SettingsFilePath());
  return *gHold.file;
}

}  // namespace

std::u16string ReadInstallVariable() {
  return platform::GetEnvironmentVariable(kInstallVariable).value_or(std::u16string());
}

InstallPaths SplitInstallValue(std::u16string_view value) {
  InstallPaths fields;
  for (size_t index = 0; index < fields.size(); ++index) fields[index] = std::u16string(FieldAt(value, index));
  return fields;
}

std::u16string GetInstallDir() { return Field(0); }
std::u16string GetPrivateDir() { return Field(1) + u"\\private"; }
std::u16string GetSystemDir() { return Field(1) + u"\\system"; }
std::u16string GetLogBaseDir() { return Field(2); }

std::u16string SettingsFilePath() {
  std::u16string path = GetSystemDir();
  path += u'\\';
  path += kSettingsFileName;
  return path;
}

std::u16string ReadSettingString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue) {
  if (gHold.active) {
    return platform::GetPrivateProfileString(section, key, defaultValue, kSettingStringCapacity, HeldFile());
  }
  return platform::GetPrivateProfileString(section, key, defaultValue, kSettingStringCapacity, SettingsFilePath());
}

int32_t ReadSettingInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue) {
  if (gHold.active) return platform::GetPrivateProfileInt(section, key, defaultValue, HeldFile());
  return platform::GetPrivateProfileInt(section, key, defaultValue, SettingsFilePath());
}

void HoldSettingsFile() { gHold = SettingsHold{true, std::nullopt}; }

void ReleaseSettingsFile() { gHold = SettingsHold{}; }

}  // namespace settings
