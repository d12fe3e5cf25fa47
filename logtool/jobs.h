// Runs of the launchers as jobs: a start record paired with the end or
// error record of the same job identifier and program, in time order.
// Memory is bounded: at most a fixed number of jobs wait for their closing
// record; beyond that the oldest tenth of them is given up as unfinished.
#ifndef LOGTOOL_JOBS_H
#define LOGTOOL_JOBS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logtool/zone.h"
#include "runtimelog/records.h"

namespace logtool {

/// One record of a job: when and where it was found.
struct JobRecord {
  std::array<char16_t, runtimelog::kTimestampLength> stamp{};  // record timestamp, held without allocating
  Stamp instant;      // its instant
  size_t source = 0;  // index of its file among the sources read
  int64_t number = 0;
  runtimelog::RecordClass recordClass = runtimelog::RecordClass::Information;
  std::u16string_view Time() const { return {stamp.data(), stamp.size()}; }
};

enum class JobOutcome {
  Ok,          // end record 102
  Failed,      // an error record: the run's result was minus its number
  Unfinished,  // no closing record: still running, or killed
};

struct Job {
  std::u16string jobId;
  std::u16string programCode;
  std::optional<JobRecord> start;    // 101, or 1284 standing in for a start record that missed the log
  std::optional<JobRecord> closing;  // 102 or an error record
  JobOutcome outcome = JobOutcome::Unfinished;
};

/// The job's exit code as the closing record tells it: 1 or more is not
/// recorded (ok), else minus the record's number.
int64_t JobCode(const Job& job);
/// Milliseconds from start to closing; nullopt without both.
std::optional<int64_t> JobDurationMillis(const Job& job);
/// The instant a job is ordered and filtered by: its start, else its closing.
int64_t JobTime(const Job& job);

/// A job waiting for its closing record, and when it started among them.
struct OpenJob {
  Job job;
  uint64_t sequence = 0;
};

struct JobTracker {
  size_t maxOpen = 100000;
  std::unordered_map<std::u16string, OpenJob> open;  // by program code and job identifier
  uint64_t nextSequence = 0;
  std::u16string key;  // the key of the record being fed (its buffer reused)
  uint64_t reread = 0;  // closing records whose repeated local time was read at its second occurrence
};

/// Takes the next record in time order and adds to done the jobs it
/// completes (a closing record, a start that replaces an unclosed one, or
/// the oldest jobs given up because too many are open). A start record the open job has
/// already (the same line in the per-job file and, copied, in the log) is
/// taken once.
/// A closing record whose local time occurs twice (the clocks went back) and
/// that would end before its start is taken at the second occurrence.
void FeedRecord(JobTracker& tracker, const runtimelog::ParsedRecord& record, const Stamp& stamp, size_t source,
                std::vector<Job>& done);
/// The jobs still open at the end, oldest first, as unfinished.
std::vector<Job> FinishJobs(JobTracker& tracker);

}  // namespace logtool

#endif  // LOGTOOL_JOBS_H
