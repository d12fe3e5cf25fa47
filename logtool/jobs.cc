#include "logtool/jobs.h"

#include "logtool/filter.h"

namespace logtool {
namespace {

constexpr int64_t kStartRecord = 101;
constexpr int64_t kEndRecord = 102;
// The writer's stand-in number when a start or end record missed the log.
constexpr int64_t kNotWrittenNumber = 1284;

std::u16string KeyOf(std::u16string_view programCode, std::u16string_view jobId) {
  std::u16string key(programCode);
  key += u'\x1F';
  key += jobId;
  return key;
}

JobRecord RecordOf(const runtimelog::ParsedRecord& record, size_t source) {
  return JobRecord{std::u16string(record.timestamp), source, record.number, record.recordClass};
}

Job TakeOpen(JobTracker& tracker, const std::u16string& key) {
  auto found = tracker.open.find(key);
  Job job = std::move(found->second);
  tracker.open.erase(found);
  tracker.openByAge.erase(tracker.ageOf[key]);
  tracker.ageOf.erase(key);
  return job;
}

void Open(JobTracker& tracker, const std::u16string& key, Job job, std::vector<Job>& done) {
  uint64_t sequence = tracker.nextSequence++;
  tracker.open.emplace(key, std::move(job));
  tracker.openByAge.emplace(sequence, key);
  tracker.ageOf[key] = sequence;
  if (tracker.open.size() > tracker.maxOpen) {
    std::u16string oldest = tracker.openByAge.begin()->second;
    done.push_back(TakeOpen(tracker, oldest));
  }
}

}  // namespace

int64_t JobCode(const Job& job) {
  if (!job.closing || job.outcome == JobOutcome::Ok) return 0;
  return -job.closing->number;
}

std::optional<int64_t> JobDurationMillis(const Job& job) {
  if (!job.start || !job.closing) return std::nullopt;
  return TimestampMillis(job.closing->time) - TimestampMillis(job.start->time);
}

std::u16string_view JobTime(const Job& job) { return job.start ? job.start->time : job.closing->time; }

std::vector<Job> FeedRecord(JobTracker& tracker, const runtimelog::ParsedRecord& record, size_t source) {
  std::vector<Job> done;
  std::u16string key = KeyOf(record.programCode, record.jobId);
  auto found = tracker.open.find(key);
  bool isOpen = found != tracker.open.end();
  // A start record, or the stand-in of one that missed the log.
  if (record.number == kStartRecord || (record.number == kNotWrittenNumber && !isOpen)) {
    if (isOpen && found->second.start && found->second.start->number == record.number &&
        found->second.start->time == record.timestamp) {
      return done;  // the parked start record and its copy in the log
    }
    if (isOpen) done.push_back(TakeOpen(tracker, key));  // started again without closing
    Job job;
    job.jobId = std::u16string(record.jobId);
    job.programCode = std::u16string(record.programCode);
    job.start = RecordOf(record, source);
    Open(tracker, key, std::move(job), done);
    return done;
  }
  Job job;
  if (isOpen) {
    job = TakeOpen(tracker, key);
  } else {
    job.jobId = std::u16string(record.jobId);
    job.programCode = std::u16string(record.programCode);
  }
  job.closing = RecordOf(record, source);
  job.outcome = record.number == kEndRecord ? JobOutcome::Ok : JobOutcome::Failed;
  done.push_back(std::move(job));
  return done;
}

std::vector<Job> FinishJobs(JobTracker& tracker) {
  std::vector<Job> rest;
  while (!tracker.openByAge.empty()) {
    std::u16string oldest = tracker.openByAge.begin()->second;
    rest.push_back(TakeOpen(tracker, oldest));
  }
  return rest;
}

}  // namespace logtool
