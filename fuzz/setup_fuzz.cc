// Setup text parsing and the "-Lfn" override over arbitrary UTF-16 input:
// no crash, every accepted inline value shorter than its field's capacity,
// and the override's log path built from its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtimelog/runtimelog.h"

namespace {

using runtimelog::RuntimeLogSettings;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The bounds count a terminator, so a limit of 3 admits two units: a sizeText of "10" passes and
// "100" aborts. Folder and outFile texts have no such limit and are left out.
void CheckCapacities(const RuntimeLogSettings& s) {
  Check(s.errCodeOnly.size() < 2);
  Check(s.rotateActiveText.size() < 2);
  Check(s.dateRuleText.size() < 2);
  Check(s.dateTypeText.size() < 2);
  Check(s.sizeRuleText.size() < 2);
  Check(s.sizeText.size() < 3);
  Check(s.keepCountText.size() < 3);
  Check(s.nameDescription.size() < 12);
  Check(s.namePositionText.size() < 2);
  Check(s.retryCountText.size() < 6);
  for (const runtimelog::ModuleLogBlock& block : s.modules) {
    Check(block.active.size() < 2);
    Check(block.errActive.size() < 2);
  }
}

void CheckOverride(std::u16string_view value) {
  RuntimeLogSettings s;
  s.outputDir = u"D:\\out";
  s.logPath = u"D:\\out\\kelvo.log";
  runtimelog::ApplyLogNameOverride(s, value);
  if (value.empty()) {
    Check(s.outputDir == u"D:\\out" && s.logPath == u"D:\\out\\kelvo.log");
  } else if (value.find_first_of(u"\\/") == std::u16string_view::npos) {
    Check(s.outputDir == u"D:\\out" && s.logPath == u"D:\\out\\" + std::u16string(value));
  } else {
    // A value with a separator may change the folder, so only the relation is checked: the path
    // begins with the folder and adds at most one joining separator plus the value's length.
    Check(s.logPath.compare(0, s.outputDir.size(), s.outputDir) == 0);
    Check(s.logPath.size() <= s.outputDir.size() + 1 + value.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units;
  // Testing i + 1 drops an odd last byte, so 5 bytes give 2 units, and empty input gives none.
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  RuntimeLogSettings s;
  runtimelog::ParseSetupText(units, s);
  // Takes the whole input as one line, line breaks included, which reaches text that
  // ParseSetupText ignores for want of a closing break.
  runtimelog::ParseSetupLine(units, s);
  runtimelog::ParseSetupText(runtimelog::SetupTextFromBytes(bytes), s);
  CheckCapacities(s);
  runtimelog::TextToInt(units);

  CheckOverride(units);
  return 0;
}
