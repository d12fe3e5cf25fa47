// records and jobs: the modules' files merged in time order, printed line
// by line or paired into jobs.
#include <algorithm>

#include "logtool/jobs.h"
#include "logtool/merge.h"
#include "logtool/sources.h"
#include "logtool/tool.h"
#include "platform/platform.h"

namespace logtool {
namespace {

// The files the options name; false after a message when a name is wrong.
bool FindSources(const Options& options, std::vector<LogSource>& sources, RecordFilter& filter) {
  filter = options.filter;
  if (options.folder) {
    if (!options.names.empty()) {
      Complain(u"either --dir or modules, not both");
      return false;
    }
    sources = FolderSources(*options.folder);
    return true;
  }
  Selection selection;
  if (!SelectModules(options, selection)) return false;
  // A module's records are those of its program, also in shared files.
  if (filter.programCodes.empty()) filter.programCodes = selection.programCodes;
  sources = ModuleSources(selection.modules);
  return true;
}

TextColumns ColumnsFor(const std::vector<LogSource>& sources) {
  TextColumns columns;
  for (const LogSource& source : sources) columns.file = std::max(columns.file, source.label.size());
  return columns;
}

// The end of a listing: unreadable files and an empty selection are told on
// standard error; the status says what was found.
int Conclude(OutputBuffer& out, const LineMerge& merge, bool findings) {
  bool written = Flush(out);
  for (const std::u16string& path : merge.unreadable) Complain(u"cannot read " + platform::DisplayPath(path));
  if (!written) {
    Complain(u"cannot write the output");
    return kExitUsage;
  }
  if (!merge.unreadable.empty()) return kExitUsage;
  return findings ? kExitFindings : kExitOk;
}

void AppendDuration(std::u16string& out, int64_t millis) {
  if (millis < 0) {
    out += u'-';
    millis = -millis;
  }
  int64_t hours = millis / 3600000;
  if (hours < 10) out += u'0';
  AppendNumber(out, hours);
  for (int64_t part : {millis / 60000 % 60, millis / 1000 % 60}) {
    out += part < 10 ? u":0" : u":";
    AppendNumber(out, part);
  }
  int64_t rest = millis % 1000;
  out += rest < 10 ? u".00" : rest < 100 ? u".0" : u".";
  AppendNumber(out, rest);
}

std::u16string OutcomeText(const Job& job) {
  if (job.outcome == JobOutcome::Unfinished) return u"no closing record";
  if (job.outcome == JobOutcome::Ok) return job.start ? u"ok" : u"ok (no start record)";
  std::u16string text = u"error ";
  AppendNumber(text, JobCode(job));
  if (job.closing->number == 1283) text += u" (log not accessible)";
  if (job.closing->number == 1284) text += u" (record not written)";
  if (!job.start) text += u" (no start record)";
  return text;
}

// A record's time as a JSON string, or null when the job has no such record.
void AppendJsonTime(std::u16string& line, const std::optional<JobRecord>& record) {
  if (!record) {
    line += u"null";
    return;
  }
  line += u'"';
  AppendIsoTime(line, record->time);
  line += u'"';
}

std::u16string_view OutcomeWord(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Ok:
      return u"ok";
    case JobOutcome::Failed:
      return u"error";
    case JobOutcome::Unfinished:
      break;
  }
  return u"unfinished";
}

std::u16string FilesText(const Job& job) {
  if (!job.start) return job.closing->file;
  if (!job.closing || job.closing->file == job.start->file) return job.start->file;
  return job.start->file + u" -> " + job.closing->file;
}

void WriteJobHeader(OutputBuffer& out, OutputFormat format, const TextColumns& columns) {
  if (format == OutputFormat::Csv) {
    Write(out, u"job,program,start,end,duration_ms,outcome,code,start_file,end_file\r\n");
  } else if (format == OutputFormat::Text) {
    std::u16string line;
    AppendPadded(line, u"JOB", columns.job);
    line += u"  PROGRAM  START                    END                      DURATION      OUTCOME\n";
    Write(out, line);
  }
}

void WriteJob(OutputBuffer& out, OutputFormat format, const TextColumns& columns, const Job& job) {
  std::u16string line;
  std::optional<int64_t> duration = JobDurationMillis(job);
  if (format == OutputFormat::Text) {
    AppendPadded(line, job.jobId, columns.job);
    line += u"  ";
    AppendPadded(line, job.programCode, 7);
    line += u"  ";
    if (job.start) AppendShownTime(line, job.start->time); else AppendPadded(line, u"-", 23);
    line += u"  ";
    if (job.closing) AppendShownTime(line, job.closing->time); else AppendPadded(line, u"-", 23);
    line += u"  ";
    std::u16string durationText = u"-";
    if (duration) {
      durationText.clear();
      AppendDuration(durationText, *duration);
    }
    AppendPadded(line, durationText, 12);
    line += u"  ";
    AppendPadded(line, OutcomeText(job), 17);
    line += u"  ";
    line += FilesText(job);
    line += u'\n';
  } else if (format == OutputFormat::Csv) {
    AppendCsvField(line, job.jobId);
    line += u',';
    AppendCsvField(line, job.programCode);
    line += u',';
    if (job.start) AppendIsoTime(line, job.start->time);
    line += u',';
    if (job.closing) AppendIsoTime(line, job.closing->time);
    line += u',';
    if (duration) AppendNumber(line, *duration);
    line += u',';
    line += OutcomeWord(job.outcome);
    line += u',';
    if (job.closing) AppendNumber(line, JobCode(job));
    line += u',';
    if (job.start) AppendCsvField(line, job.start->file);
    line += u',';
    if (job.closing) AppendCsvField(line, job.closing->file);
    line += u"\r\n";
  } else {
    line += u"{\"job\":";
    AppendJsonString(line, job.jobId);
    line += u",\"program\":";
    AppendJsonString(line, job.programCode);
    line += u",\"start\":";
    AppendJsonTime(line, job.start);
    line += u",\"end\":";
    AppendJsonTime(line, job.closing);
    line += u",\"duration_ms\":";
    if (duration) AppendNumber(line, *duration); else line += u"null";
    line += u",\"outcome\":\"";
    line += OutcomeWord(job.outcome);
    line += u"\",\"code\":";
    if (job.closing) AppendNumber(line, JobCode(job)); else line += u"null";
    line += u",\"start_file\":";
    if (job.start) AppendJsonString(line, job.start->file); else line += u"null";
    line += u",\"end_file\":";
    if (job.closing) AppendJsonString(line, job.closing->file); else line += u"null";
    line += u"}\n";
  }
  Write(out, line);
}

// What the jobs listing adds up as it goes.
struct JobSummary {
  uint64_t jobs = 0;
  uint64_t failed = 0;
  uint64_t unfinished = 0;
  uint64_t garbled = 0;
  std::optional<int64_t> longest;
  std::u16string longestJob;
};

bool Selected(const Options& options, const Job& job) {
  if (!InTimeWindow(options.filter, JobTime(job))) return false;
  if (options.failedOnly && job.outcome == JobOutcome::Ok) return false;
  if (options.filter.number && (!job.closing || job.closing->number != *options.filter.number)) return false;
  if (options.filter.recordClass && (!job.closing || job.closing->recordClass != *options.filter.recordClass)) {
    return false;
  }
  return true;
}

void ShowJobs(OutputBuffer& out, const Options& options, const TextColumns& columns, std::vector<Job> jobs,
              JobSummary& summary) {
  for (const Job& job : jobs) {
    if (!Selected(options, job)) continue;
    ++summary.jobs;
    if (job.outcome == JobOutcome::Failed) ++summary.failed;
    if (job.outcome == JobOutcome::Unfinished) ++summary.unfinished;
    std::optional<int64_t> duration = JobDurationMillis(job);
    if (duration && (!summary.longest || *duration > *summary.longest)) {
      summary.longest = duration;
      summary.longestJob = job.jobId;
    }
    WriteJob(out, options.format, columns, job);
  }
}

std::u16string SummaryLine(const JobSummary& summary) {
  std::u16string line = u"jobs: ";
  AppendNumber(line, static_cast<int64_t>(summary.jobs));
  line += u", failed: ";
  AppendNumber(line, static_cast<int64_t>(summary.failed));
  line += u", unfinished: ";
  AppendNumber(line, static_cast<int64_t>(summary.unfinished));
  line += u", longest: ";
  if (summary.longest) {
    AppendDuration(line, *summary.longest);
    line += u" (" + summary.longestJob + u")";
  } else {
    line += u"-";
  }
  if (summary.garbled > 0) {
    line += u", garbled or torn lines: ";
    AppendNumber(line, static_cast<int64_t>(summary.garbled));
  }
  line += u'\n';
  return line;
}

// FindSources, and an empty selection is a finding: 0 when there is
// something to read, else the exit status.
int FindSomeSources(const Options& options, std::vector<LogSource>& sources, RecordFilter& filter) {
  if (!FindSources(options, sources, filter)) return kExitUsage;
  if (!sources.empty()) return 0;
  Complain(u"no log files found");
  return kExitFindings;
}

}  // namespace

int RunRecords(const Options& options) {
  std::vector<LogSource> sources;
  RecordFilter filter;
  if (int failed = FindSomeSources(options, sources, filter); failed != 0) return failed;
  TextColumns columns = ColumnsFor(sources);
  OutputBuffer out;
  WriteRecordHeader(out, options.format);
  LineMerge merge;
  StartMerge(merge, std::move(sources));
  bool garbled = false;
  size_t source = 0;
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    if (line.kind == LineKind::Record) {
      if (!Passes(filter, line.record)) continue;
    } else {
      // Garbled lines cannot be asked for their job or code: they are shown
      // unless they lie outside the time window.
      if (!InTimeWindow(filter, OrderTime(*reader))) continue;
      garbled = true;
    }
    std::u16string path = platform::DisplayPath(merge.sources[source].path);
    WriteLogLine(out, options.format, columns, line, {merge.sources[source].label, path});
    if (out.failed) break;
  }
  return Conclude(out, merge, garbled);
}

int RunJobs(const Options& options) {
  std::vector<LogSource> sources;
  RecordFilter filter;
  if (int failed = FindSomeSources(options, sources, filter); failed != 0) return failed;
  TextColumns columns;
  OutputBuffer out;
  WriteJobHeader(out, options.format, columns);
  LineMerge merge;
  StartMerge(merge, std::move(sources));
  JobTracker tracker;
  JobSummary summary;
  size_t source = 0;
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    if (line.kind != LineKind::Record) {
      ++summary.garbled;
      continue;
    }
    if (!PassesJobAndProgram(filter, line.record)) continue;
    ShowJobs(out, options, columns, FeedRecord(tracker, line.record, merge.sources[source].label), summary);
    if (out.failed) break;
  }
  ShowJobs(out, options, columns, FinishJobs(tracker), summary);
  std::u16string summaryLine = SummaryLine(summary);
  if (options.format == OutputFormat::Text) {
    Write(out, summaryLine);
  } else {
    platform::WriteStandardStream(platform::StandardStream::Error, summaryLine);
  }
  return Conclude(out, merge, summary.failed + summary.unfinished + summary.garbled > 0);
}

}  // namespace logtool
