#include "logtool/jobs.h"

#include <algorithm>

#include "logtool/filter.h"

namespace logtool {
namespace {

constexpr int64_t kStartRecord = 101;
constexpr int64_t kEndRecord = 102;
// The writer's stand-in number when a start or end record missed the log.
constexpr int64_t kNotWrittenNumber = 1284;

JobRecord RecordOf(const runtimelog::ParsedRecord& record, const Stamp& stamp, size_t source) {
  JobRecord entry;
  entry.instant = stamp;
  std::copy_n(record.timestamp.begin(), std::min(record.timestamp.size(), entry.stamp.size()), entry.stamp.begin());
  entry.source = source;
  entry.number = record.number;
  entry.recordClass = record.recordClass;
  return entry;
}

using OpenIterator = std::unordered_map<std::u16string, OpenJob>::iterator;

Job TakeOpen(JobTracker& tracker, OpenIterator found) {
  Job job = std::move(found->second.job);
  tracker.open.erase(found);
  return job;
}

// The count oldest open jobs, oldest first, taken out into done.
void TakeOldest(JobTracker& tracker, size_t count, std::vector<Job>& done) {
  std::vector<OpenIterator> open;
  open.reserve(tracker.open.size());
  for (auto it = tracker.open.begin(); it != tracker.open.end(); ++it) open.push_back(it);
  auto older = [](OpenIterator a, OpenIterator b) { return a->second.sequence < b->second.sequence; };
  count = std::min(count, open.size());
  std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(count), open.end(), older);
  for (size_t i = 0; i < count; ++i) done.push_back(TakeOpen(tracker, open[i]));
}

void Open(JobTracker& tracker, Job job, std::vector<Job>& done) {
  tracker.open.emplace(tracker.key, OpenJob{std::move(job), tracker.nextSequence++});
  // One pass over the open jobs gives up a tenth of them: it pays for many starts.
  if (tracker.open.size() > tracker.maxOpen) TakeOldest(tracker, std::max<size_t>(1, tracker.maxOpen / 10), done);
}

}  // namespace

int64_t JobCode(const Job& job) {
  if (!job.closing || job.outcome == JobOutcome::Ok) return 0;
  return -job.closing->number;
}

std::optional<int64_t> JobDurationMillis(const Job& job) {
  if (!job.start || !job.closing) return std::nullopt;
  return job.closing->instant.millis - job.start->instant.millis;
}

int64_t JobTime(const Job& job) { return job.start ? job.start->instant.millis : job.closing->instant.millis; }

void FeedRecord(JobTracker& tracker, const runtimelog::ParsedRecord& record, const Stamp& stamp, size_t source,
                std::vector<Job>& done) {
  tracker.key.assign(record.programCode);
  tracker.key += u'\x1F';
  tracker.key += record.jobId;
  auto found = tracker.open.find(tracker.key);
  bool isOpen = found != tracker.open.end();
  // A start record, or the stand-in of one that missed the log.
  if (record.number == kStartRecord || (record.number == kNotWrittenNumber && !isOpen)) {
    if (isOpen) {
      const std::optional<JobRecord>& start = found->second.job.start;
      // The parked start record and its copy in the log.
      if (start && start->number == record.number && start->Time() == record.timestamp) return;
      done.push_back(TakeOpen(tracker, found));  // started again without closing
    }
    Job job;
    job.jobId = std::u16string(record.jobId);
    job.programCode = std::u16string(record.programCode);
    job.start = RecordOf(record, stamp, source);
    Open(tracker, std::move(job), done);
    return;
  }
  Job job;
  if (isOpen) {
    job = TakeOpen(tracker, found);
  } else {
    job.jobId = std::u16string(record.jobId);
    job.programCode = std::u16string(record.programCode);
  }
  job.closing = RecordOf(record, stamp, source);
  // A job never ends before it starts: a repeated local time is its second occurrence then.
  Stamp& closing = job.closing->instant;
  if (job.start && closing.Ambiguous() && closing.millis < job.start->instant.millis &&
      closing.laterMillis >= job.start->instant.millis) {
    closing.millis = closing.laterMillis;
    closing.offset = closing.laterOffset;
    ++tracker.reread;
  }
  job.outcome = record.number == kEndRecord ? JobOutcome::Ok : JobOutcome::Failed;
  done.push_back(std::move(job));
}

std::vector<Job> FinishJobs(JobTracker& tracker) {
  std::vector<Job> rest;
  TakeOldest(tracker, tracker.open.size(), rest);
  return rest;
}

}  // namespace logtool
