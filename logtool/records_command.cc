// records and jobs: the files of the origins merged in time order, printed
// line by line or paired into jobs. What cannot be read, or cannot be told
// to belong to the selection, is said on standard error after the listing.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "logtool/cursor.h"
#include "logtool/jobs.h"
#include "logtool/merge.h"
#include "logtool/sources.h"
#include "logtool/tool.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace logtool {
namespace {

// What a listing reads, and what it found it could not.
struct Reading {
  RecordFilter filter;
  const std::vector<Zone>* zones = nullptr;
  // Stays empty without either option, and also when ReadCursorFile gives no cursor but reports no
  // error; each file is then read from its start.
  std::optional<Cursor> cursor;         // where to go on from (--after-cursor, --cursor-file)
  std::vector<CursorEntry> identities;  // per source: its identity now (headLength 0 and index 0: unknown)
  // A source left false here gets no entry in the cursor CursorAfter builds, so a later run has no
  // place to go on from in it.
  std::vector<bool> identified;         // per source: its identity could be read
  std::vector<int64_t> startOffsets;    // per source: where the cursor puts it
  std::vector<uint64_t> startLines;     // per source: lines before that
  std::vector<std::u16string> cursorNotes;  // what the cursor could not place
  // Every per-source vector here, and the source number the merge hands back, uses the index into
  // this one. Its order must not change once Prepare has filled them.
  std::vector<LogSource> sources;
  std::vector<SourceNames> names;   // per source, as printed
  std::vector<std::u16string> paths;  // per source, as the system writes it
  // Its sources are moved out into the vector above. What stays of use is the notes, the places
  // looked in and the unreadable flag.
  SourceSearch search;
};

// Lines that are no record and that a selection cannot place; records
// shown that came from fallback files.
struct LeftOut {
  uint64_t count = 0;
  // Set when count goes from 0 to 1 and not touched after that, so it names the earliest such line
  // in merged order.
  std::u16string first;  // "<path> line <n>"
  uint64_t fallbackRecords = 0;
  std::set<size_t> fallbackSources;
  uint64_t reread = 0;  // closing records taken at the second occurrence of their time
};

// To be called once for each record shown, not for each record read. The source goes into a set,
// so three records from two fallback files count as 3 records and 2 files.
void CountFallback(LeftOut& left, const Reading& reading, size_t source) {
  if (!reading.names[source].fallback) return;
  ++left.fallbackRecords;
  left.fallbackSources.insert(source);
}

// What the merge had to decide about times that occur twice, per zone.
void TellRepeatedTimes(const Reading& reading, const LineMerge& merge, uint64_t reread) {
  // Keyed by zone name, so that files sharing a zone give one message: two files with 2 and 3 such
  // times are told as 5.
  std::map<std::u16string, uint64_t> byZone;
  for (const TimeResolver& resolver : merge.resolvers) {
    if (resolver.ambiguous == 0 || resolver.zone == nullptr) continue;
    byZone[resolver.zone->name.empty() ? u"the reader's zone" : resolver.zone->name] += resolver.ambiguous;
  }
  (void)reading;
  for (const auto& [zone, count] : byZone) {
    std::u16string text;
    AppendNumber(text, static_cast<int64_t>(count));
    text += count == 1 ? u" record time" : u" record times";
    text += u" of " + zone +
            u" fell in an hour that occurred twice (the clocks went back): each was taken at its first occurrence "
            u"unless an earlier record of its file came after that";
    if (reread > 0) {
      text += u"; ";
      AppendNumber(text, static_cast<int64_t>(reread));
      text += u" closing " + std::u16string(reread == 1 ? u"record" : u"records") +
              u" at the second, so that no job ends before it starts";
    }
    Complain(text);
  }
}

// The first kIdentityBytes bytes of a file, by which FindEntry knows it again. The result is
// shorter when the file is shorter or a read fails, and empty when the seek fails. The file
// position moves, so whoever reads on from this handle has to seek first.
std::string HeadOf(const platform::File& file) {
  std::string head(kIdentityBytes, '\0');
  size_t got = 0;
  if (!platform::SeekFile(file, 0)) return {};
  // One read may give fewer bytes than asked for, so it goes on until the head is full, the file
  // ends (0) or a read fails (negative).
  while (got < head.size()) {
    int64_t n = platform::ReadFromFile(file, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Without this the zero bytes the buffer was filled with would pass for content of a short file.
  head.resize(got);
  return head;
}

// Each file's identity now and, with a cursor, where reading goes on in it;
// what the cursor names and is gone is noted.
void PlaceCursor(Reading& reading) {
  size_t count = reading.sources.size();
  reading.identities.assign(count, {});
  reading.identified.assign(count, false);
  reading.startOffsets.assign(count, 0);
  reading.startLines.assign(count, 0);
  // Marks the cursor entries that match a file found now; those left unmarked are the ones to
  // report as gone. Without a cursor it is empty, and the last loop has nothing to do.
  std::vector<bool> used(reading.cursor ? reading.cursor->entries.size() : 0, false);
  for (size_t i = 0; i < count; ++i) {
    platform::SharedRead opened = platform::OpenForSharedRead(reading.sources[i].path);
    if (!opened.file.IsOpen()) continue;
    std::optional<platform::OpenFileFacts> facts = platform::FactsOfOpenFile(opened.file);
    if (!facts) continue;
    std::string head = HeadOf(opened.file);
    SetIdentity(reading.identities[i], facts->index, head);
    reading.identified[i] = true;
    if (!reading.cursor) continue;
    const CursorEntry* entry = FindEntry(*reading.cursor, facts->index, head);
    if (entry == nullptr) continue;  // new since the cursor: read from its start
    // The entry points into the cursor's own vector, so the distance from its first element is the
    // index. This holds only while that vector is not changed. The mark is set before the check
    // below, so that a file that was cut back gets the one note about that and is not also called
    // gone.
    used[static_cast<size_t>(entry - reading.cursor->entries.data())] = true;
    if (CheckHolds(opened.file, *entry)) {
      reading.startOffsets[i] = entry->offset;
      reading.startLines[i] = entry->lines;
    } else {
      reading.cursorNotes.push_back(reading.paths[i] +
                                    u" no longer holds the record the cursor names (cut back or replaced): read from its start");
    }
  }
  for (size_t e = 0; e < used.size(); ++e) {
    const CursorEntry& entry = reading.cursor->entries[e];
    // An ended entry is a rotated file that had been read to its last byte, so nothing is missed
    // when it goes away.
    if (used[e] || entry.ended) continue;
    std::u16string text = u"a file the cursor was in is gone (pruned or removed): anything written to it after ";
    // A negative recordStart means the entry names no record, so the place is told by its byte
    // offset instead.
    if (entry.recordStart >= 0) {
      text += u"the record of " + CheckTimeText(entry) + u" (job " + platform::Utf8ToUtf16(entry.job) + u")";
    } else {
      text += u"its first ";
      AppendNumber(text, entry.offset);
      text += u" bytes";
    }
    reading.cursorNotes.push_back(text + u" was not read");
  }
}

// The cursor after a listing: every file at the end of its last whole line.
Cursor CursorAfter(const Reading& reading, const LineMerge& merge) {
  Cursor cursor;
  for (size_t i = 0; i < reading.sources.size(); ++i) {
    if (!reading.identified[i]) continue;
    // The identity comes from PlaceCursor, before the listing was read; the offset, the line count
    // and the last record come from the merge, after it. The file is opened again only for the
    // check and the size.
    CursorEntry entry = reading.identities[i];
    entry.offset = merge.doneOffsets[i];
    entry.lines = merge.doneLines[i];
    entry.recordStart = merge.recordStarts[i];
    platform::SharedRead opened = platform::OpenForSharedRead(reading.sources[i].path);
    if (opened.file.IsOpen()) {
      // The merge gives no record start when it met no record, though the offset may be past 0
      // because reading began there. With a cursor at byte 5000 and nothing new, the old entry's
      // record start is taken over, so that the next run can still check the place. A file the old
      // cursor did not know stays without one.
      if (entry.recordStart < 0 && reading.cursor && entry.offset > 0) {
        // Nothing read past the cursor: its check stays.
        std::string head = HeadOf(opened.file);
        if (const CursorEntry* before = FindEntry(*reading.cursor, entry.index, head); before != nullptr) {
          entry.recordStart = before->recordStart;
        }
      }
      if (entry.recordStart >= 0 && !ReadCheck(opened.file, entry)) entry.recordStart = -1;
      std::optional<platform::OpenFileFacts> facts = platform::FactsOfOpenFile(opened.file);
      // Only a rotated file counts as finished, since a current log may still grow. A rotated file
      // of 8000 bytes is ended when the offset is 8000; at 7990 it is not, and PlaceCursor would
      // report it if it were gone next time.
      entry.ended = reading.sources[i].kind == SourceKind::Rotated && facts && facts->size == entry.offset;
    } else {
      entry.recordStart = -1;
    }
    // The record to check must lie before the place to go on from. With an offset of 4000, a
    // record start of 4000 or more is dropped.
    if (entry.recordStart >= entry.offset) entry.recordStart = -1;
    cursor.entries.push_back(std::move(entry));
  }
  return cursor;
}

// The files the options name; 0 when there is something to read, else the
// exit status (after a message).
int Prepare(const Options& options, Reading& reading) {
  Selection selection;
  if (!SelectModules(options, selection)) return kExitUsage;
  std::vector<Origin> origins = OriginsToRead(options);
  if (origins.empty()) return kExitUsage;
  reading.filter = options.filter;
  reading.zones = &options.zones;
  // A module's records are those of its program, also in shared files.
  reading.filter.moduleCodes = selection.programCodes;
  reading.search = FindOriginSources(origins, selection.modules);
  reading.sources = std::move(reading.search.sources);
  // The cursor given directly wins over the one in the file when both are set. The file is then
  // not read, but Conclude still writes the new cursor to it.
  if (options.afterCursor) {
    reading.cursor = ParseCursor(*options.afterCursor);
    if (!reading.cursor) {
      Complain(u"not a cursor: '" + platform::Utf8ToUtf16(*options.afterCursor) + u"' (see 'vlogtool " + options.command +
               u" --help')");
      return kExitUsage;
    }
  } else if (options.cursorFile) {
    std::u16string error;
    reading.cursor = ReadCursorFile(*options.cursorFile, error);
    // The error text tells a failure, not a missing cursor: no cursor and no error means reading
    // from the start.
    if (!error.empty()) {
      Complain(error);
      return kExitUsage;
    }
  }
  if (reading.sources.empty()) {
    for (const std::u16string& note : reading.search.notes) Complain(note);
    std::u16string looked;
    for (const std::u16string& place : reading.search.looked) {
      // A place already in the text is not added again, as several origins or modules may have
      // been looked for in the same one.
      if (looked.find(place) == std::u16string::npos) looked += (looked.empty() ? u"" : u", ") + place;
    }
    Complain(u"no log files found" + (looked.empty() ? std::u16string() : u" (looked for " + looked + u")"));
    // Nothing found is a finding only if every place could be read. Otherwise the answer is not
    // known, and the status for trouble is given, in the same order of weight as in Conclude.
    return reading.search.unreadable ? kExitUsage : kExitFindings;
  }
  // Several origins: each line names its file in full, so that it says
  // where it came from, or with its origin's short name (--name) before it.
  bool several = origins.size() > 1;
  for (const LogSource& source : reading.sources) {
    std::u16string path = platform::DisplayPath(source.path);
    std::u16string origin = platform::DisplayPath(source.origin);
    // A source's own name comes first even with a single origin: name "a" and label "x.log" give
    // "a:x.log". Without a name it is the full path for several origins, and the plain label for
    // one.
    std::u16string label = !source.name.empty() ? source.name + u":" + source.label : several ? path : source.label;
    reading.names.push_back(NamesOf(label, path, origin, source.name));
    // Per-job files count as fallback too, so that their records reach the note at the end of the
    // listing.
    reading.names.back().fallback = source.kind == SourceKind::Fallback || source.kind == SourceKind::PerJob;
    // The path is moved only here, after the label and the names have been made from it.
    reading.paths.push_back(std::move(path));
  }
  // Comes last because its notes take the printed paths, and its vectors are sized by the sources.
  PlaceCursor(reading);
  return kExitOk;
}

// The file column is as wide as the longest label of all sources, also of those that turn out to
// show nothing: lines are printed as they are merged, so the width has to be known before the
// first one.
LineStyle StyleFor(const Options& options, const Reading& reading) {
  LineStyle style;
  style.format = options.format;
  style.utc = options.utc;
  for (const SourceNames& names : reading.names) style.fileWidth = std::max(style.fileWidth, names.label.size());
  return style;
}

// Whether a line that is no record is shown: it lies in the time window and
// belongs to the selection, or the selection is by module and time only.
bool ShowBrokenLine(const RecordFilter& filter, const LogFileReader& reader, const Stamp& stamp, const Reading& reading,
                    size_t source, LeftOut& left) {
  // The time window is tested first, so that a line outside it is not counted as left out.
  if (!InTimeWindow(filter, stamp.millis)) return false;
  Attribution attribution = AttributeLine(filter, reader.line.text);
  if (attribution == Attribution::NotSelected) return false;
  // A line that cannot be attributed is held back only when the filter picks out certain records.
  // Otherwise it falls through and is shown, as it cannot be in the wrong selection.
  if (attribution == Attribution::Unknown && SelectsRecords(filter)) {
    if (left.count++ == 0) {
      left.first = reading.paths[source] + u" line ";
      AppendNumber(left.first, static_cast<int64_t>(reader.line.lineNumber));
    }
    return false;
  }
  return true;
}

// The end of a listing: a reader gone ends it quietly; files that could not
// be read and lines left out are told on standard error; the status says
// what was found.
int Conclude(const Options& options, OutputBuffer& out, const Reading& reading, const LineMerge& merge,
             const LeftOut& left, bool findings) {
  // The listing is flushed before a cursor is made: the cursor says that all before it was shown,
  // so it must not move on when the output failed.
  bool written = Flush(out);
  if (ReaderGone(out)) return kExitOk;  // not all was shown: the cursor stays
  for (const std::u16string& note : reading.cursorNotes) Complain(note);
  if (written && (options.cursorFile || options.showCursor)) {
    Cursor cursor = CursorAfter(reading, merge);
    if (options.cursorFile && !WriteCursorFile(*options.cursorFile, cursor)) {
      Complain(u"cannot write the cursor file " + platform::DisplayPath(*options.cursorFile));
      return kExitUsage;
    }
    if (options.showCursor) {
      std::u16string line = u"-- cursor: " + platform::Utf8ToUtf16(FormatCursor(cursor)) + u"\n";
      // After the data in text; on standard error beside csv and jsonl, which it would break.
      OutputBuffer shown;
      if (options.format != OutputFormat::Text) shown.stream = platform::StandardStream::Error;
      Write(shown, line);
      // A reader that has gone by now has had the whole listing, so this counts as written. Any
      // other failure clears the flag and leads to the message and status below.
      written = Flush(shown) || ReaderGone(shown);
    }
  }
  for (const std::u16string& note : reading.search.notes) Complain(note);
  for (const std::u16string& note : merge.notes) Complain(note);
  TellRepeatedTimes(reading, merge, left.reread);
  if (left.fallbackRecords > 0) {
    // Records that missed their log: the log could not be written or named.
    std::u16string text;
    AppendNumber(text, static_cast<int64_t>(left.fallbackRecords));
    text += left.fallbackRecords == 1 ? u" record" : u" records";
    text += u" shown came from ";
    AppendNumber(text, static_cast<int64_t>(left.fallbackSources.size()));
    text += left.fallbackSources.size() == 1 ? u" fallback file" : u" fallback files";
    text += u" (LogWriteError, LogNameError or per-job files), not from the logs: first ";
    // The set is ordered by source index, so this is the file that comes first among the sources,
    // not the one whose record was shown first.
    text += reading.paths[*left.fallbackSources.begin()];
    Complain(text);
    findings = true;
  }
  // Lines left out are told but do not set findings, since they may not belong to the selection at
  // all.
  if (left.count > 0) {
    std::u16string text;
    AppendNumber(text, static_cast<int64_t>(left.count));
    text += left.count == 1 ? u" garbled or torn line" : u" garbled or torn lines";
    text += u" not shown: too little of it is left to tell whether it belongs to the selection (first: " +
            left.first + u")";
    Complain(text);
  }
  // Tested after the notes, so that they are told even when the listing could not be written in
  // full.
  if (!written) {
    Complain(u"cannot write the output");
    return kExitUsage;
  }
  // An unreadable file outweighs findings: the listing may lack records, so neither "found" nor
  // "nothing found" can be relied on.
  if (reading.search.unreadable || merge.unreadable) return kExitUsage;
  return findings ? kExitFindings : kExitOk;
}

// Appends hh:mm:ss.mmm, with a minus sign in front when negative. 3723045 ms gives 1 hour, 62 % 60
// = 2 minutes, 3 seconds and a rest of 45: "01:02:03.045". Hours do not wrap at a day, so 90000000
// ms is "25:00:00.000".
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
  // The point brings the zeros that pad the rest to three digits: 7 becomes ".007", 45 becomes
  // ".045".
  out += rest < 10 ? u".00" : rest < 100 ? u".0" : u".";
  AppendNumber(out, rest);
}

std::u16string OutcomeText(const Job& job) {
  // This has to come first: an unfinished job may have no closing record, and everything after the
  // Ok case reads it.
  if (job.outcome == JobOutcome::Unfinished) return u"no closing record";
  if (job.outcome == JobOutcome::Ok) return job.start ? u"ok" : u"ok (no start record)";
  std::u16string text = u"error ";
  // Both numbers are given, as the process exit code is derived from the job's code by
  // ProcessExitCode and need not equal it.
  AppendNumber(text, JobCode(job));
  text += u" (exit ";
  AppendNumber(text, ProcessExitCode(JobCode(job)));
  text += u')';
  if (job.closing->number == 1283) text += u" (log not accessible)";
  if (job.closing->number == 1284) text += u" (record not written)";
  if (!job.start) text += u" (no start record)";
  return text;
}

// The fixed words for csv and JSON Lines. They carry no details, unlike OutcomeText, because code
// and exit have fields of their own there.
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

// Relies on a job having at least one of its two records. A job started in a.log and closed in
// b.log gives "a.log -> b.log"; when both records are in one file, or one is missing, a single
// label is given.
std::u16string FilesText(const Reading& reading, const Job& job) {
  if (!job.start) return reading.names[job.closing->source].label;
  const std::u16string& start = reading.names[job.start->source].label;
  if (!job.closing || job.closing->source == job.start->source) return start;
  return start + u" -> " + reading.names[job.closing->source].label;
}

// The columns must keep the order in which FormatJobCsv writes its fields, and the text widths
// must match FormatJobText. JSON Lines gets no header, as each line names its members.
void WriteJobHeader(OutputBuffer& out, OutputFormat format, const LineStyle& style) {
  if (format == OutputFormat::Csv) {
    Write(out, u"job,program,start,end,duration_ms,outcome,code,start_file,end_file,origin,name,exit\r\n");
  } else if (format == OutputFormat::Text) {
    std::u16string line;
    AppendPadded(line, u"JOB", style.jobWidth);
    line += u"  PROGRAM  ";
    AppendPadded(line, u"START", 30);
    line += u"  ";
    AppendPadded(line, u"END", 30);
    // DURATION and the six spaces after it take 14 units: the 12 the duration is padded to and the
    // two between columns.
    line += u"  DURATION      OUTCOME\n";
    Write(out, line);
  }
}

// Appends to the line without clearing it, as the callers pass the pending output itself. A
// missing time or duration is shown as "-", padded like a value so that the columns stay in place.
void FormatJobText(std::u16string& line, LineStyle& style, const Reading& reading, const Job& job) {
  AppendPadded(line, job.jobId, style.jobWidth);
  line += u"  ";
  AppendPadded(line, job.programCode, 7);
  line += u"  ";
  for (const std::optional<JobRecord>& record : {job.start, job.closing}) {
    if (record) {
      AppendShownTime(line, record->Time(), record->instant, style.utc);
    } else {
      AppendPadded(line, u"-", 30);
    }
    line += u"  ";
  }
  std::u16string durationText = u"-";
  if (std::optional<int64_t> duration = JobDurationMillis(job)) {
    durationText.clear();
    AppendDuration(durationText, *duration);
  }
  AppendPadded(line, durationText, 12);
  line += u"  ";
  AppendPadded(line, OutcomeText(job), 17);
  line += u"  ";
  line += FilesText(reading, job);
  line += u'\n';
}

// A missing value leaves its field empty, but the commas are still written, so each row has the
// columns of the header. Numbers, times and outcome words need no quoting; job and program go
// through AppendCsvField.
void FormatJobCsv(std::u16string& line, LineStyle& style, const Reading& reading, const Job& job) {
  AppendCsvField(line, job.jobId);
  line += u',';
  AppendCsvField(line, job.programCode);
  line += u',';
  if (job.start) AppendIsoTime(line, job.start->Time(), job.start->instant, style.utc);
  line += u',';
  if (job.closing) AppendIsoTime(line, job.closing->Time(), job.closing->instant, style.utc);
  line += u',';
  if (std::optional<int64_t> duration = JobDurationMillis(job)) AppendNumber(line, *duration);
  line += u',';
  line += OutcomeWord(job.outcome);
  line += u',';
  if (job.closing) AppendNumber(line, JobCode(job));
  line += u',';
  // The path is appended as it stands, so it must already be in the form of a csv field.
  if (job.start) line += reading.names[job.start->source].csvPath;
  line += u',';
  if (job.closing) line += reading.names[job.closing->source].csvPath;
  const SourceNames& names = reading.names[job.start ? job.start->source : job.closing->source];
  // No comma is written before the origin or the name, so these prepared texts have to bring their
  // own for the row to match the header.
  line += names.csvOrigin;
  line += names.csvName;
  line += u',';
  if (job.outcome == JobOutcome::Failed) AppendNumber(line, ProcessExitCode(JobCode(job)));
  line += u"\r\n";
}

// A record's time as a JSON member, or null when the job has no such record.
void AppendJsonTime(std::u16string& line, std::u16string_view name, const std::optional<JobRecord>& record, bool utc) {
  // Begins with a comma, so it can only follow another member. The name is written without
  // escaping and must be plain text, as the literals passed in are.
  line += u",\"";
  line += name;
  line += u"\":";
  if (!record) {
    line += u"null";
    return;
  }
  line += u'"';
  AppendIsoTime(line, record->Time(), record->instant, utc);
  line += u'"';
}

void AppendJsonFile(std::u16string& line, std::u16string_view name, const Reading& reading,
                    const std::optional<JobRecord>& record) {
  if (record) {
    const SourceNames& names = reading.names[record->source];
    // The path was turned into JSON once for its source, so a file with many jobs does not have it
    // escaped again for each.
    AppendPreparedMember(line, name, names.jsonPath, names.jsonPathBytes);
    return;
  }
  line += u",\"";
  line += name;
  line += u"\":null";
}

// One object on one line. The job is the first member and the only one without a leading comma, so
// it has to stay first.
void FormatJobJson(std::u16string& line, LineStyle& style, const Reading& reading, const Job& job) {
  line += u"{\"job\":";
  AppendJsonString(line, job.jobId);
  AppendJsonMember(line, u"program", job.programCode);
  AppendJsonTime(line, u"start", job.start, style.utc);
  AppendJsonTime(line, u"end", job.closing, style.utc);
  line += u",\"duration_ms\":";
  if (std::optional<int64_t> duration = JobDurationMillis(job)) {
    AppendNumber(line, *duration);
  } else {
    line += u"null";
  }
  line += u",\"outcome\":\"";
  line += OutcomeWord(job.outcome);
  line += u"\",\"code\":";
  if (job.closing) {
    AppendNumber(line, JobCode(job));
  } else {
    line += u"null";
  }
  AppendJsonFile(line, u"start_file", reading, job.start);
  AppendJsonFile(line, u"end_file", reading, job.closing);
  // Unlike code, which becomes null without a closing record, exit is left out altogether unless
  // the job failed.
  if (job.outcome == JobOutcome::Failed) {
    line += u",\"exit\":";
    AppendNumber(line, ProcessExitCode(JobCode(job)));
  }
  const SourceNames& names = reading.names[job.start ? job.start->source : job.closing->source];
  line += names.jsonOrigin;
  line += names.jsonName;
  line += u"}\n";
}

void FormatJob(std::u16string& line, LineStyle& style, const Reading& reading, const Job& job) {
  switch (style.format) {
    case OutputFormat::Text:
      FormatJobText(line, style, reading, job);
      break;
    case OutputFormat::Csv:
      FormatJobCsv(line, style, reading, job);
      break;
    case OutputFormat::JsonLines:
    case OutputFormat::Syslog:  // not a format of jobs
      FormatJobJson(line, style, reading, job);
      break;
  }
}

// What the jobs listing adds up as it goes.
struct JobSummary {
  uint64_t jobs = 0;
  uint64_t failed = 0;
  uint64_t unfinished = 0;
  // Raised by RunJobs as it meets such lines, not by Count, since they belong to no job.
  uint64_t garbled = 0;
  std::optional<int64_t> longest;
  std::u16string longestJob;
};

// Judges whole jobs. The number and class filters look at the closing record alone, so a job
// without one fails both of them.
bool Selected(const Options& options, const Job& job) {
  if (!InTimeWindow(options.filter, JobTime(job))) return false;
  // Only jobs that ended well are dropped, so unfinished ones stay in a listing of failures. With
  // both options set, only the unfinished are left.
  if (options.failedOnly && job.outcome == JobOutcome::Ok) return false;
  if (options.unfinishedOnly && job.outcome != JobOutcome::Unfinished) return false;
  if (options.filter.number && (!job.closing || job.closing->number != *options.filter.number)) return false;
  if (options.filter.classes != 0 && (!job.closing || (options.filter.classes & ClassBit(job.closing->recordClass)) == 0)) {
    return false;
  }
  return true;
}

// The jobs listing as it goes: each selected job printed at once, or with
// -n kept until the end among the last ones.
struct JobListing {
  // Both references must outlive the listing. RunJobs fills this struct by position, so a member
  // added or moved here needs a change there.
  const Options& options;
  const Reading& reading;
  LineStyle style;
  OutputBuffer out;
  JobSummary summary;
  std::deque<Job> kept;
  LeftOut left;
};

// A job shown: counted, its records from fallback files too.
void Count(JobListing& listing, const Job& job) {
  for (const std::optional<JobRecord>& record : {job.start, job.closing}) {
    // A job with both records in fallback files adds 2 to the records, and one or two to the
    // files.
    if (record) CountFallback(listing.left, listing.reading, record->source);
  }
  JobSummary& summary = listing.summary;
  ++summary.jobs;
  if (job.outcome == JobOutcome::Failed) ++summary.failed;
  if (job.outcome == JobOutcome::Unfinished) ++summary.unfinished;
  std::optional<int64_t> duration = JobDurationMillis(job);
  // Only a longer duration replaces the longest, so among equals the job counted first is named.
  if (duration && (!summary.longest || *duration > *summary.longest)) {
    summary.longest = duration;
    summary.longestJob = job.jobId;
  }
}

// Takes the jobs apart: with -n the selected ones are moved into the kept list, so the caller must
// not use the vector's contents afterwards. Jobs kept this way are not counted yet, because later
// ones may still push them out.
void Show(JobListing& listing, std::vector<Job>& jobs) {
  for (Job& job : jobs) {
    if (!Selected(listing.options, job)) continue;
    if (listing.options.last) {
      if (*listing.options.last == 0) continue;
      listing.kept.push_back(std::move(job));
      // With -n 2 the third job makes the size 3, and the oldest is dropped.
      if (listing.kept.size() > *listing.options.last) listing.kept.pop_front();
      continue;
    }
    Count(listing, job);
    FormatJob(listing.out.pending, listing.style, listing.reading, job);
    FlushIfLarge(listing.out);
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
  // Without a job that has a duration there is no longest, and "-" stands in its place.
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

}  // namespace

int RunRecords(const Options& options) {
  Reading reading;
  if (int status = Prepare(options, reading); status != kExitOk) return status;
  LineStyle style = StyleFor(options, reading);
  OutputBuffer out;
  WriteRecordHeader(out, options.format);
  LineMerge merge;
  StartMerge(merge, reading.sources, options.zones, reading.startOffsets, reading.startLines);
  const RecordFilter& filter = reading.filter;
  LineRing ring;
  // Without -n the ring is not used. With -n 0 the capacity is 0 as well, but the loop below still
  // takes that path.
  ring.capacity = options.last.value_or(0);
  std::vector<size_t> ringSources;  // -n: the source of each kept line, by slot
  LeftOut left;
  bool findings = false;
  size_t source = 0;
  // The line lives in its reader and is valid only until the next call, so each one is formatted
  // before the loop goes on, also when it is only kept in the ring.
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    const Stamp& stamp = merge.stamps[source];
    bool broken = line.kind != LineKind::Record;
    // A broken line has no record for Passes to test, so it goes through ShowBrokenLine, which
    // also counts what it could not place.
    if (broken ? !ShowBrokenLine(filter, *reader, stamp, reading, source, left) : !Passes(filter, line.record, stamp.millis)) {
      continue;
    }
    if (options.last) {
      // With -n 0 nothing is shown, yet all lines are still read. The cursor thus lands at the end
      // of the files, which lets a later run show only what is new.
      if (ring.capacity == 0) continue;
      // Worked out before TakeSlot, which may change the ring. With a capacity of 3 the first
      // lines go to slots 0, 1 and 2; after that ring.next names the slot to be used again.
      size_t slot = ring.lines.size() < ring.capacity ? ring.lines.size() : ring.next;
      FormatLogLine(TakeSlot(ring, broken), style, line, stamp, reading.names[source]);
      if (ringSources.size() <= slot) ringSources.resize(slot + 1);
      // Overwrites the source of the line that was in this slot. SIZE_MAX marks a broken line,
      // which is no record and must not be counted as one from a fallback file.
      ringSources[slot] = broken ? SIZE_MAX : source;
      continue;
    }
    findings = findings || broken;
    if (!broken) CountFallback(left, reading, source);
    FormatLogLine(out.pending, style, line, stamp, reading.names[source]);
    // Stops merging once output fails or its reader is gone. Conclude finds out which and picks
    // the status.
    if (!FlushIfLarge(out)) break;
  }
  if (options.last) {
    // Findings and fallback records are taken from the lines that stayed in the ring, so those
    // pushed out by later ones affect neither the status nor the notes.
    findings = WriteRing(out, ring);
    for (size_t kept : ringSources) {
      if (kept != SIZE_MAX) CountFallback(left, reading, kept);
    }
  }
  return Conclude(options, out, reading, merge, left, findings);
}

int RunJobs(const Options& options) {
  Reading reading;
  if (int status = Prepare(options, reading); status != kExitOk) return status;
  JobListing listing{options, reading, {}, {}, {}, {}, {}};
  listing.style.format = options.format;
  listing.style.utc = options.utc;
  WriteJobHeader(listing.out, options.format, listing.style);
  LineMerge merge;
  StartMerge(merge, reading.sources, options.zones, reading.startOffsets, reading.startLines);
  JobTracker tracker;
  std::vector<Job> done;
  size_t source = 0;
  while (const LogFileReader* reader = NextMergedLine(merge, source)) {
    const LogLine& line = reader->line;
    if (line.kind != LineKind::Record) {
      if (ShowBrokenLine(reading.filter, *reader, merge.stamps[source], reading, source, listing.left)) {
        ++listing.summary.garbled;
      }
      continue;
    }
    // Only job and program are tested on single records. Time, number and class are left to
    // Selected: a filter on the closing number would drop the start record here, and the job would
    // look as if it had none.
    if (!PassesJobAndProgram(reading.filter, line.record)) continue;
    // The vector is used again for each record, and Show may have moved from its jobs.
    done.clear();
    FeedRecord(tracker, line.record, merge.stamps[source], source, done);
    Show(listing, done);
    // Show does not report a failed flush, so the state of the output is looked at here.
    if (listing.out.state != platform::StreamWrite::Written) break;
  }
  // The jobs still open when the records end come out here and pass through the same selection as
  // the others.
  std::vector<Job> rest = FinishJobs(tracker);
  Show(listing, rest);
  // Empty without -n. The jobs kept are counted only now, so the totals cover just those printed.
  for (const Job& job : listing.kept) {
    Count(listing, job);
    FormatJob(listing.out.pending, listing.style, reading, job);
    FlushIfLarge(listing.out);
  }
  // Made after the kept jobs are counted, else -n would give a summary of zeros.
  std::u16string summaryLine = SummaryLine(listing.summary);
  if (options.format == OutputFormat::Text) {
    Write(listing.out, summaryLine);
  } else if (!ReaderGone(listing.out)) {
    // Beside csv and JSON Lines the summary goes to standard error, as it would be no valid row or
    // object among the data.
    platform::WriteStandardStream(platform::StandardStream::Error, summaryLine);
  }
  const JobSummary& summary = listing.summary;
  // Conclude reads this from LeftOut, so it has to be copied before the call.
  listing.left.reread = tracker.reread;
  return Conclude(options, listing.out, reading, merge, listing.left,
                  summary.failed + summary.unfinished + summary.garbled > 0);
}

}  // namespace logtool
