// The split of the installation variable over arbitrary values: the fields
// are consecutive slices of the value, each a maximal run without ";" and
// separated by exactly one ";"; the first empty field ends the scan, so
// every field after an empty one is empty. The same value read through the
// environment gives the same path queries.
//
// Input: byte 0 bit 7 set: one byte per code unit (reaches ";" easily);
// clear: little-endian byte pairs. The rest is the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "tests/testing.h"

namespace {

using fuzz_support::Require;
using fuzz_support::Units;
void CheckFields(std::u16string_view value, const settings::InstallPaths& fields) {
  size_t position = 0;  // where the next field would start in value
  bool ended = false;
  for (size_t index = 0; index < fields.size(); ++index) {
    const std::u16string& field = fields[index];
    Require(field.find(u';') == std::u16string::npos);
    if (ended) {
      Require(field.empty());
      continue;
    }
    // A later field needs exactly one ";" before it.
    bool separated = index == 0 || (position < value.size() && value[position] == u';');
    size_t start = index == 0 ? 0 : position + 1;
    if (!separated || start >= value.size() || value[start] == u';') {
      Require(field.empty());
      ended = true;
      continue;
    }
    // A slice at its place, running to the next ";" or the end.
    Require(!field.empty());
    Require(value.substr(start, field.size()) == field);
    position = start + field.size();
    Require(position == value.size() || value[position] == u';');
  }
}

// The path queries read the same value back from the environment. Only values
// that survive the trip through UTF-8 and contain no zero unit are compared.
void CheckQueries(std::u16string_view value, const settings::InstallPaths& fields) {
  if (value.find(u'\0') != std::u16string_view::npos) return;
  std::string narrow = platform::Utf16ToUtf8(value);
  if (platform::Utf8ToUtf16(narrow) != value) return;
  testing_support::SetEnv("VELLODA_V12", narrow.c_str());
  Require(settings::ReadInstallVariable() == value);
  Require(settings::GetInstallDir() == fields[0]);
  Require(settings::GetPrivateDir() == fields[1] + u"\\private");
  Require(settings::GetSystemDir() == fields[1] + u"\\system");
  Require(settings::GetLogBaseDir() == fields[2]);
  Require(settings::SettingsFilePath() == fields[1] + u"\\system\\VellodaV12.ini");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::u16string value = Units(data + 1, size - 1, (data[0] & 0x80) != 0);
  const settings::InstallPaths fields = settings::SplitInstallValue(value);
  CheckFields(value, fields);
  CheckQueries(value, fields);
  return 0;
}
