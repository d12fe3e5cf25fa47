#include "logtool/follow.h"

#include <algorithm>

#include "logtool/reader.h"
#include "logtool/sources.h"
#include "logtool/system.h"
#include "logtool/tool.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace logtool {
namespace {

using runtimelog::RuntimeLogSettings;

// Enough of a file's start to hold its first record's timestamp and job:
// a file that took the index of a deleted one starts otherwise.
constexpr size_t kHeadBytes = 128;
// The mark, a first record's timestamp to the millisecond and its job: what
// makes two files' starts the same file's.
constexpr size_t kSameStartBytes = 64;
constexpr int64_t kStartRecordNumber = 101;
// A file missing from this many listings in a row is gone (pruned or
// deleted). A listing can miss a file that is being renamed just then, and
// a rotated file is renamed at most once more (to an older namesake).
constexpr uint32_t kGoneAfterLooks = 2;

// A file opened in this look.
struct Visit {
  std::u16string path;  // as the system writes it
  std::u16string name;
  bool isLog = false;
  SourceKind kind = SourceKind::Log;  // Log, Rotated, Fallback or PerJob
  const FollowedLog* log = nullptr;
  platform::File file;
  uint64_t key = 0;
  int64_t size = 0;
  std::string head;
};

std::string ReadHead(const platform::File& file, int64_t size) {
  std::string head(static_cast<size_t>(std::min<int64_t>(size, kHeadBytes)), '\0');
  size_t got = 0;
  if (!platform::SeekFile(file, 0)) return {};
  while (got < head.size()) {
    int64_t n = platform::ReadFromFile(file, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head;
}

void Open(Follower& follower, std::vector<Visit>& visits, const FollowedLog& log, const std::u16string& path,
          std::u16string name, bool isLog, SourceKind kind) {
  platform::SharedRead opened = platform::OpenForSharedRead(path);
  std::u16string shown = platform::DisplayPath(path);
  if (!opened.file.IsOpen()) {
    // Not there (yet), or moved away just now: nothing to tell.
    if (opened.failure != platform::ReadFailure::Missing && follower.unreadable.insert(shown).second) {
      follower.notices.push_back(u"cannot read " + shown + u": " + ReadFailureText(opened.failure));
    }
    return;
  }
  follower.unreadable.erase(shown);
  std::optional<platform::OpenFileFacts> facts = platform::FactsOfOpenFile(opened.file);
  if (!facts) return;
  uint64_t key = FollowKey(*facts);
  // Two names of one file (a link, or a move between two opens): read once.
  for (const Visit& visit : visits) {
    if (visit.key == key) return;
  }
  std::string head = ReadHead(opened.file, facts->size);
  visits.push_back({std::move(shown), std::move(name), isLog, kind, &log, std::move(opened.file), key, facts->size,
                    std::move(head)});
}

// Tells of an output folder that vanished or came back.
void CheckFolder(Follower& follower, FollowedLog& log) {
  bool exists = platform::DirectoryExists(log.settings.outputDir);
  std::optional<bool> before = log.outputFolderSeen;
  log.outputFolderSeen = exists;
  if (before == exists || (!before && exists)) return;
  std::u16string shown = u"the output folder " + platform::DisplayPath(log.settings.outputDir);
  if (!before) {
    follower.notices.push_back(shown + u" does not exist: waiting for it");
  } else {
    follower.notices.push_back(exists ? shown + u" is there again" : shown + u" has gone: waiting for it to come back");
  }
}

// The files of the logs as they are now, each once; files moved aside before
// the logs they were moved from, older first (a file starts with the
// timestamp of its first record).
std::vector<Visit> ListFiles(Follower& follower) {
  std::vector<Visit> visits;
  for (FollowedLog& log : follower.logs) {
    const RuntimeLogSettings& settings = log.settings;
    CheckFolder(follower, log);
    Open(follower, visits, log, settings.logPath, runtimelog::PathFileName(settings.logPath), true, SourceKind::Log);
    for (platform::FoundFile& found :
         platform::FindFilesContaining(settings.rotateDir, runtimelog::PathBaseName(settings.logPath))) {
      if (!runtimelog::IsRotatedNameOf(found.name, settings.logPath)) continue;
      Open(follower, visits, log, runtimelog::JoinPath(settings.rotateDir, found.name), found.name, false,
           SourceKind::Rotated);
    }
    // Records that missed the log: LogWriteError and LogNameError files, and
    // the start records that error-only mode parks in per-job files.
    for (LogSource& source : FallbackSources(settings, log.privateDir)) {
      Open(follower, visits, log, source.path, runtimelog::PathFileName(source.path), false, source.kind);
    }
  }
  std::stable_sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) {
    if (a.isLog != b.isLog) return b.isLog;
    return a.head < b.head;  // UTF-16LE digits and separators compare as their bytes
  });
  return visits;
}

void TellGone(Follower& follower, const KnownFile& file) {
  // The log may have grown after the look that saw it last.
  std::u16string text = file.wasLog ? file.name + u" of the look before (the log then)" : file.name;
  text += u" was removed before it was read";
  int64_t unread = file.size - file.offset;
  if (unread > 0) {
    text += file.wasLog ? u": at least " : u": ";
    AppendNumber(text, unread);
    text += u" bytes unread";
  } else if (file.wasLog) {
    text += u" again: what was written to it after that look is not known";
  } else {
    return;  // read to its end
  }
  if (file.wasLog) text += u"; files rotated and removed between two looks leave no trace (--interval looks more often)";
  follower.notices.push_back(text);
}

// Where to go on in a file seen now: its known state, afresh for a file
// never seen, or one that took the index of a file that is gone.
KnownFile& Recognise(Follower& follower, const Visit& visit) {
  auto found = follower.known.find(visit.key);
  if (found != follower.known.end()) {
    KnownFile& known = found->second;
    size_t common = std::min(known.head.size(), visit.head.size());
    if (visit.head.compare(0, common, known.head, 0, common) == 0) {
      if (visit.size < known.offset) {
        std::u16string text = visit.name + u" was cut back from ";
        AppendNumber(text, known.size);
        text += u" to ";
        AppendNumber(text, visit.size);
        text += u" bytes: reading on from there";
        follower.notices.push_back(text);
        known.offset = visit.size;
      }
      return known;
    }
    TellGone(follower, known);
    follower.known.erase(found);
  }
  KnownFile& fresh = follower.known.emplace(visit.key, KnownFile{}).first->second;
  // A file of the cursor: read on from where it says, if it still holds
  // the record there that the cursor names.
  if (follower.cursor) {
    if (const CursorEntry* entry = FindEntry(*follower.cursor, visit.key, visit.head); entry != nullptr) {
      follower.cursorUsed[static_cast<size_t>(entry - follower.cursor->entries.data())] = true;
      if (CheckHolds(visit.file, *entry)) {
        fresh.offset = entry->offset;
        fresh.lines = entry->lines;
        fresh.recordStart = entry->recordStart;
        fresh.checkTime = entry->time;
        fresh.checkJob = entry->job;
      } else {
        follower.notices.push_back(visit.path + u" no longer holds the record the cursor names (cut back or "
                                                u"replaced): read from its start");
      }
    }
  }
  return fresh;
}

// Whether a line is shown: a record the filter passes, or a broken line
// that belongs to the selection.
bool Selected(Follower& follower, const LogFileReader& reader, const Stamp& stamp, const Visit& visit) {
  const LogLine& line = reader.line;
  if (line.kind == LineKind::Record) return Passes(follower.filter, line.record, stamp.millis);
  if (!InTimeWindow(follower.filter, stamp.millis)) return false;
  Attribution attribution = AttributeLine(follower.filter, line.text);
  if (attribution == Attribution::NotSelected) return false;
  if (attribution == Attribution::Unknown && SelectsRecords(follower.filter)) {
    std::u16string text = u"a garbled or torn line is not shown (" + visit.path + u" line ";
    AppendNumber(text, static_cast<int64_t>(line.lineNumber));
    follower.notices.push_back(text + u"): too little of it is left to tell whether it belongs to the selection");
    return false;
  }
  return true;
}

enum class Mode { Print, Skip, Keep };

// Reads a file on from where the follower left it; a moved log gets no more
// lines, so its unfinished last line is final.
void ReadOn(Follower& follower, OutputBuffer& out, LineRing& ring, Visit& visit, KnownFile& known, Mode mode) {
  if (visit.size <= known.offset) return;
  if (mode == Mode::Skip && !visit.isLog) {
    known.offset = visit.size;  // moved aside before the follower started: history
    return;
  }
  LogFileReader reader;
  if (!StartReader(reader, std::move(visit.file), known.offset)) return;
  reader.line.lineNumber = known.lines;
  const std::u16string& name = visit.log->name;
  std::u16string label = !name.empty() ? name + u":" + visit.name : follower.fullPaths ? visit.path : visit.name;
  SourceNames names = NamesOf(label, visit.path, visit.log->origin, name);
  TimeResolver resolver;
  resolver.zone = &follower.zones[visit.log->zone < follower.zones.size() ? visit.log->zone : 0];
  resolver.previous = known.previous;
  // Writers still append to the log and to fallback files: a last line
  // without its line end waits for the rest. A file moved aside gets no more.
  bool live = visit.isLog || visit.kind == SourceKind::Fallback || visit.kind == SourceKind::PerJob;
  int64_t lineStart = ConsumedBytes(reader);
  int64_t recordStart = -1;
  std::u16string lastLine;  // the last record's line, held while the reader goes on
  for (; NextLine(reader, true) || (!live && NextLine(reader, false)); lineStart = ConsumedBytes(reader)) {
    Stamp stamp;
    if (reader.line.kind == LineKind::Record) {
      stamp = ResolveRecordTime(resolver, reader.line.record.timestamp);
      recordStart = lineStart;
      lastLine.assign(reader.line.text.substr(0, reader.line.record.jobId.data() - reader.line.text.data() +
                                                     reader.line.record.jobId.size()));
    } else {
      stamp.millis = stamp.laterMillis = resolver.previous;
    }
    if (mode == Mode::Skip || !Selected(follower, reader, stamp, visit)) continue;
    bool broken = reader.line.kind != LineKind::Record;
    if (!broken && reader.line.record.number == kStartRecordNumber) {
      std::u16string text(reader.line.text);
      if (visit.kind == SourceKind::PerJob) {
        if (!follower.parkedStarts.insert(text).second) continue;
      } else if (follower.parkedStarts.erase(text) != 0) {
        continue;  // the copy of a parked start record, shown already
      }
    }
    if (mode == Mode::Keep) {
      if (ring.capacity > 0) FormatLogLine(TakeSlot(ring, broken), follower.style, reader.line, stamp, names);
      continue;
    }
    follower.garbled = follower.garbled || broken;
    FormatLogLine(out.pending, follower.style, reader.line, stamp, names);
    FlushIfLarge(out);
  }
  known.offset = ConsumedBytes(reader);
  known.lines = reader.line.lineNumber;
  known.previous = resolver.previous;
  if (recordStart >= 0 && recordStart < known.offset) {
    known.recordStart = recordStart;
    known.checkTime.clear();
    for (size_t i = 0; i < runtimelog::kTimestampLength && i < lastLine.size(); ++i) {
      if (lastLine[i] >= u'0' && lastLine[i] <= u'9') known.checkTime += static_cast<char>(lastLine[i]);
    }
    known.checkJob.clear();
    for (size_t i = runtimelog::kTimestampLength + 1; i < lastLine.size(); ++i) {
      known.checkJob += static_cast<char>(lastLine[i]);
    }
  }

}

// True when two heads agree as far as both go, and that is at least least bytes.
bool SameStart(const std::string& a, const std::string& b, size_t least) {
  size_t common = std::min(a.size(), b.size());
  return common >= least && a.compare(0, common, b, 0, common) == 0;
}

// A log moved across file systems is copied: a file not known by its index
// that starts with the bytes of a known file that no file of this look
// continues (moved away, or its index taken by another file) takes over its
// place.
void AdoptCopies(Follower& follower, const std::vector<Visit>& visits) {
  std::set<uint64_t> continued;
  for (const Visit& visit : visits) {
    auto known = follower.known.find(visit.key);
    if (known != follower.known.end() && SameStart(visit.head, known->second.head, 0)) continued.insert(visit.key);
  }
  for (const Visit& visit : visits) {
    if (continued.count(visit.key) != 0) continue;
    for (auto entry = follower.known.begin(); entry != follower.known.end(); ++entry) {
      if (continued.count(entry->first) != 0 || entry->first == visit.key ||
          !SameStart(visit.head, entry->second.head, kSameStartBytes) || visit.size < entry->second.offset) {
        continue;
      }
      KnownFile moved = entry->second;
      follower.known.erase(entry);
      if (auto taken = follower.known.find(visit.key); taken != follower.known.end()) {
        TellGone(follower, taken->second);  // a file gone whose index the copy took
        follower.known.erase(taken);
      }
      follower.known.emplace(visit.key, std::move(moved));
      continued.insert(visit.key);
      break;
    }
  }
}

void LookWith(Follower& follower, OutputBuffer& out, LineRing& ring, Mode mode) {
  std::vector<Visit> visits = ListFiles(follower);
  AdoptCopies(follower, visits);
  for (auto& [key, known] : follower.known) ++known.missedLooks;
  for (Visit& visit : visits) {
    KnownFile& known = Recognise(follower, visit);
    known.missedLooks = 0;
    known.head = visit.head;
    known.size = visit.size;
    known.name = visit.name;
    known.wasLog = visit.isLog;
    ReadOn(follower, out, ring, visit, known, mode);
  }
  for (auto entry = follower.known.begin(); entry != follower.known.end();) {
    if (entry->second.missedLooks < kGoneAfterLooks) {
      ++entry;
      continue;
    }
    TellGone(follower, entry->second);
    entry = follower.known.erase(entry);
  }
}

}  // namespace

uint64_t FollowKey(const platform::OpenFileFacts& facts) { return facts.index; }

Cursor FollowCursor(const Follower& follower) {
  Cursor cursor;
  for (const auto& [key, known] : follower.known) {
    CursorEntry entry;
    SetIdentity(entry, key, known.head);
    entry.offset = known.offset;
    entry.lines = known.lines;
    if (known.recordStart >= 0 && known.checkTime.size() == 17 && !known.checkJob.empty()) {
      entry.recordStart = known.recordStart;
      entry.time = known.checkTime;
      entry.job = known.checkJob;
    }
    // No launcher writes a file again once it is no log (per-job files and
    // fallback files read to their end are as good as done).
    entry.ended = !known.wasLog && known.offset >= known.size;
    cursor.entries.push_back(std::move(entry));
  }
  return cursor;
}

bool StoreFollowCursor(const Follower& follower, std::u16string_view path, std::string& stored) {
  Cursor cursor = FollowCursor(follower);
  std::string text = FormatCursor(cursor);
  if (text == stored) return true;
  if (!WriteCursorFile(path, cursor)) {
    Complain(u"cannot write the cursor file " + platform::DisplayPath(path));
    return false;
  }
  stored = std::move(text);
  return true;
}

void TellCursorGaps(Follower& follower) {
  if (!follower.cursor) return;
  for (size_t e = 0; e < follower.cursor->entries.size(); ++e) {
    const CursorEntry& entry = follower.cursor->entries[e];
    if (follower.cursorUsed[e] || entry.ended) continue;
    std::u16string text = u"a file the cursor was in is gone (pruned or removed): anything written to it after ";
    if (entry.recordStart >= 0) {
      text += u"the record of " + CheckTimeText(entry) + u" (job " + std::u16string(entry.job.begin(), entry.job.end()) +
              u")";
    } else {
      text += u"its first ";
      AppendNumber(text, entry.offset);
      text += u" bytes";
    }
    follower.notices.push_back(text + u" was not read");
  }
  follower.cursor.reset();
}

void FirstLook(Follower& follower, OutputBuffer& out, FollowStart start, uint64_t lastLines) {
  LineRing ring;
  ring.capacity = lastLines;
  Mode mode = start == FollowStart::AtEnd ? Mode::Skip : start == FollowStart::FromStart ? Mode::Print : Mode::Keep;
  LookWith(follower, out, ring, mode);
  if (mode == Mode::Keep) follower.garbled = WriteRing(out, ring) || follower.garbled;
}

void Look(Follower& follower, OutputBuffer& out) {
  LineRing ring;
  LookWith(follower, out, ring, Mode::Print);
}

int PrepareFollower(const Options& options, Follower& follower) {
  Selection selection;
  if (!SelectModules(options, selection)) return kExitUsage;
  std::vector<Origin> origins = OriginsToRead(options);
  if (origins.empty()) return kExitUsage;
  follower = Follower{};
  follower.filter = options.filter;
  follower.filter.moduleCodes = selection.programCodes;
  follower.style.format = options.format;
  follower.style.utc = options.utc;
  follower.style.fileWidth = 20;
  follower.zones = options.zones;
  follower.fullPaths = origins.size() > 1;
  for (const Origin& origin : origins) {
    platform::SetEnvironmentVariable(settings::kInstallVariable, origin.value);
    std::u16string privateDir = settings::GetPrivateDir();
    for (size_t module : selection.modules) {
      RuntimeLogSettings settings = ModuleLogSettings(Modules()[module].word);
      bool listed = std::any_of(follower.logs.begin(), follower.logs.end(), [&](const FollowedLog& other) {
        return other.settings.logPath == settings.logPath && other.settings.rotateDir == settings.rotateDir;
      });
      if (!listed && !settings.logPath.empty()) {
        follower.logs.push_back({std::move(settings), origin.value, std::nullopt, privateDir, origin.zone, origin.name});
      }
    }
  }
  if (follower.logs.empty()) {
    Complain(u"no log to follow");
    return kExitUsage;
  }
  if (options.afterCursor) {
    follower.cursor = ParseCursor(*options.afterCursor);
  } else if (options.cursorFile) {
    std::u16string error;
    follower.cursor = ReadCursorFile(*options.cursorFile, error);
    if (!error.empty()) {
      Complain(error);
      return kExitUsage;
    }
  }
  if (follower.cursor) follower.cursorUsed.assign(follower.cursor->entries.size(), false);
  return kExitOk;
}

int RunFollow(const Options& options) {
  Follower follower;
  if (int status = PrepareFollower(options, follower); status != kExitOk) return status;
  // A stop (SIGTERM, SIGINT, Ctrl+C) ends the follower after its look, with
  // its output written and its cursor stored: a restart goes on exactly there.
  WatchStops();
  uint64_t start = platform::TickMillis();
  OutputBuffer out;
  WriteRecordHeader(out, options.format);
  FollowStart first = follower.cursor || options.fromStart ? FollowStart::FromStart
                      : options.last                       ? FollowStart::LastLines
                                                           : FollowStart::AtEnd;
  FirstLook(follower, out, first, options.last.value_or(0));
  TellCursorGaps(follower);
  std::string stored;  // the cursor last written
  for (;;) {
    bool written = Flush(out);
    if (ReaderGone(out)) return kExitOk;
    for (const std::u16string& notice : follower.notices) Complain(notice);
    follower.notices.clear();
    if (!written) {
      Complain(u"cannot write the output");
      return kExitUsage;
    }
    // Stored only once what it covers has been written out: a follower
    // killed in between prints those records again, never loses them.
    if (options.cursorFile && !StoreFollowCursor(follower, *options.cursorFile, stored)) return kExitUsage;
    if (StopRequested()) break;
    uint64_t elapsed = platform::TickMillis() - start;
    uint64_t limit = static_cast<uint64_t>(options.followSeconds.value_or(0)) * 1000;
    if (options.followSeconds && elapsed >= limit) break;
    uint64_t wait = options.intervalMillis;
    if (options.followSeconds) wait = std::min(wait, limit - elapsed);
    SleepUnlessStopped(static_cast<uint32_t>(wait));
    if (StopRequested()) break;
    Look(follower, out);
  }
  if (options.showCursor) {
    std::u16string line = u"-- cursor: " + platform::Utf8ToUtf16(FormatCursor(FollowCursor(follower))) + u"\n";
    platform::WriteStandardStream(
        options.format == OutputFormat::Text ? platform::StandardStream::Output : platform::StandardStream::Error, line);
  }
  return follower.garbled ? kExitFindings : kExitOk;
}

}  // namespace logtool
