// What every fuzz target shares: a check that stops the run, and fuzz bytes
// read as UTF-16 code units.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz_support {

/// Aborts (a finding for libFuzzer) when the condition does not hold.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

/// The bytes as code units: one per byte when narrow (reaches quotes,
/// hyphens and blanks easily), else little-endian pairs.
inline std::u16string Units(const uint8_t* data, size_t size, bool narrow) {
  std::u16string units;
  if (narrow) {
    for (size_t i = 0; i < size; ++i) units.push_back(data[i]);
  } else {
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  return units;
}

}  // namespace fuzz_support

#endif  // FUZZ_FUZZ_SUPPORT_H
