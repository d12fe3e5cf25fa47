// The run's job identifier: validation of a given one, generation otherwise.
#ifndef LAUNCHER_JOBID_H
#define LAUNCHER_JOBID_H

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::u16string_view kInvalidJobId = u"vlJobIdError";

struct JobIdCheck {
  std::u16string jobId;  // the candidate, or "vlJobIdError"
  bool invalid = false;
};

/// Up to 128 ASCII letters and digits pass unchanged (empty too); anything
/// else becomes "vlJobIdError" with the invalid flag.
JobIdCheck ValidateJobId(std::u16string_view candidate);
/// Job number 0..32767 from a clock reading and the edited command line.
int32_t GenerateJobNumber(std::u16string_view commandLine, int64_t seconds, int32_t millis);
/// "%05d" of the job number.
std::u16string FormatJobId(int32_t jobNumber);

}  // namespace launcher

#endif  // LAUNCHER_JOBID_H
