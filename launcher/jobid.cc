#include "launcher/jobid.h"

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace launcher {
namespace {

constexpr size_t kMaxJobIdLength = 128;
constexpr double kLargestFifteenDigits = 999999999999999.0;

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Code unit `back` places from the end of the line, or the fallback when the
// line is not longer than that.
double UnitFromEnd(std::u16string_view line, size_t back, double fallback) {
  return line.size() > back ? static_cast<double>(line[line.size() - back]) : fallback;
}

// The seed is the last nine of the 16 digits "%016.0f" writes for N.
uint32_t SeedFromDigits(double n) {
  char digits[400];  // room for any double written without an exponent
  std::snprintf(digits, sizeof digits, "%016.0f", n);
  uint32_t seed = 0;
  for (size_t i = 7; i < 16 && digits[i] != '\0'; ++i) {
    if (digits[i] >= '0' && digits[i] <= '9') seed = seed * 10 + static_cast<uint32_t>(digits[i] - '0');
  }
  return seed;
}

}  // namespace

JobIdCheck ValidateJobId(std::u16string_view candidate) {
  bool valid = candidate.size() <= kMaxJobIdLength;
  for (size_t i = 0; valid && i < candidate.size(); ++i) valid = IsAsciiLetterOrDigit(candidate[i]);
  if (!valid) return JobIdCheck{std::u16string(kInvalidJobId), true};
  return JobIdCheck{std::u16string(candidate), false};
}

int32_t GenerateJobNumber(std::u16string_view commandLine, int64_t seconds, int32_t millis) {
  double c1 = UnitFromEnd(commandLine, 5, 100.0);   // "d" for short lines
  double c2 = UnitFromEnd(commandLine, 10, 101.0);  // "e" for short lines
  double n = (static_cast<double>(seconds) * 1000.0 + millis) * 10.0 + c1 + 10.0 * c2;
  while (n > kLargestFifteenDigits) n /= 10.0;
  return platform::SeededRandom(SeedFromDigits(n));
}

std::u16string FormatJobId(int32_t jobNumber) { return platform::ZeroPadded(jobNumber, 5); }

}  // namespace launcher
