// follow: the modules' logs as they are written, across rotations.
//
// Every poll lists each log and its rotated files by name and opens each for
// a moment only, without any lock (sharing reading, writing and deletion on
// Windows), so that no launcher ever fails or waits for the follower. A file
// is known by its index (inode) and its first bytes, and read
// on from where the follower left it, whatever name it has now: the log moved
// aside keeps its place, a new log is read from its start, and each line is
// printed once, however many rotations happen between two polls. A last line
// without its line end is left for a later poll while the file is the log,
// and shown as torn once the file has been moved aside (no launcher writes a
// moved log).
#include <algorithm>
#include <map>

#include "logtool/reader.h"
#include "logtool/sources.h"
#include "logtool/tool.h"
#include "platform/platform.h"

namespace logtool {
namespace {

using runtimelog::RuntimeLogSettings;

// Enough of a file's start to hold its first record's timestamp and job:
// a file that took the identity of a deleted one starts otherwise.
constexpr size_t kHeadBytes = 128;
// A file missing from this many listings in a row is forgotten (pruned or
// deleted); one listing can miss a file that is being renamed just then.
constexpr uint32_t kForgetAfterPolls = 50;

// The file index (inode) alone: wine reports the volume of a moved file as
// 0. Two volumes' files of one index are told apart by their first bytes.
using FileKey = uint64_t;

struct KnownFile {
  int64_t offset = 0;  // bytes handed out as lines: where the next one starts
  std::string head;    // the file's first bytes when last seen
  uint32_t missedPolls = 0;
};

// A file opened in this poll.
struct Visit {
  std::u16string path;  // as the system writes it
  std::u16string name;
  bool isLog = false;
  platform::File file;
  FileKey key;
  int64_t size = 0;
  std::string head;
};

struct Follower {
  std::vector<RuntimeLogSettings> logs;
  RecordFilter filter;
  OutputFormat format = OutputFormat::Text;
  TextColumns columns;
  std::map<FileKey, KnownFile> known;
  bool garbled = false;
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

void Open(std::vector<Visit>& visits, const std::u16string& path, std::u16string name, bool isLog) {
  platform::File file = platform::OpenForSharedRead(path);
  if (!file.IsOpen()) return;  // not there (yet), or moved away just now
  std::optional<platform::OpenFileFacts> facts = platform::FactsOfOpenFile(file);
  if (!facts) return;
  FileKey key = facts->index;
  // Two names of one file (a link, or a move between two opens): read once.
  for (const Visit& visit : visits) {
    if (visit.key == key) return;
  }
  std::string head = ReadHead(file, facts->size);
  visits.push_back({platform::DisplayPath(path), std::move(name), isLog, std::move(file), key, facts->size, std::move(head)});
}

// The files of the logs as they are now, each once; files moved aside before
// the logs they were moved from, older first (a file starts with the
// timestamp of its first record).
std::vector<Visit> ListFiles(const Follower& follower) {
  std::vector<Visit> visits;
  for (const RuntimeLogSettings& settings : follower.logs) {
    Open(visits, settings.logPath, runtimelog::PathFileName(settings.logPath), true);
    for (platform::FoundFile& found :
         platform::FindFilesContaining(settings.rotateDir, runtimelog::PathBaseName(settings.logPath))) {
      if (!runtimelog::IsRotatedNameOf(found.name, settings.logPath)) continue;
      Open(visits, runtimelog::JoinPath(settings.rotateDir, found.name), found.name, false);
    }
  }
  std::stable_sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) {
    if (a.isLog != b.isLog) return b.isLog;
    return a.head < b.head;  // UTF-16LE digits and separators compare as their bytes
  });
  return visits;
}

void Print(Follower& follower, OutputBuffer& out, const LogFileReader& reader, const Visit& visit) {
  const LogLine& line = reader.line;
  if (line.kind == LineKind::Record) {
    if (!Passes(follower.filter, line.record)) return;
  } else {
    if (!InTimeWindow(follower.filter, OrderTime(reader))) return;
    follower.garbled = true;
  }
  WriteLogLine(out, follower.format, follower.columns, line, {visit.name, visit.path});
}

// One look at every file: what was added since the last look is printed
// (with print false, only taken note of).
void Poll(Follower& follower, OutputBuffer& out, bool print) {
  std::vector<Visit> visits = ListFiles(follower);
  for (auto& [key, known] : follower.known) ++known.missedPolls;
  for (Visit& visit : visits) {
    auto found = follower.known.find(visit.key);
    bool same = found != follower.known.end() && visit.size >= found->second.offset &&
                visit.head.size() >= found->second.head.size() &&
                visit.head.compare(0, found->second.head.size(), found->second.head) == 0;
    if (!same) {
      if (found != follower.known.end()) follower.known.erase(found);
      found = follower.known.emplace(visit.key, KnownFile{}).first;
    }
    KnownFile& known = found->second;
    known.missedPolls = 0;
    known.head = visit.head;
    if (!print && !visit.isLog) {
      // Files moved aside before the follower started are history.
      known.offset = visit.size;
      continue;
    }
    if (visit.size <= known.offset) continue;
    LogFileReader reader;
    if (!StartReader(reader, std::move(visit.file), known.offset)) continue;
    while (NextLine(reader, true)) {
      if (print) Print(follower, out, reader, visit);
    }
    // A moved log gets no more lines: its unfinished last line is final.
    while (!visit.isLog && NextLine(reader, false)) {
      if (print) Print(follower, out, reader, visit);
    }
    known.offset = ConsumedBytes(reader);
  }
  std::erase_if(follower.known, [](const auto& entry) { return entry.second.missedPolls > kForgetAfterPolls; });
}

}  // namespace

int RunFollow(const Options& options) {
  Selection selection;
  if (!SelectModules(options, selection)) return kExitUsage;
  Follower follower;
  follower.filter = options.filter;
  if (follower.filter.programCodes.empty()) follower.filter.programCodes = selection.programCodes;
  follower.format = options.format;
  follower.columns.file = 20;
  for (size_t module : selection.modules) {
    RuntimeLogSettings settings = ModuleLogSettings(Modules()[module].word);
    bool listed = std::any_of(follower.logs.begin(), follower.logs.end(), [&](const RuntimeLogSettings& other) {
      return other.logPath == settings.logPath && other.rotateDir == settings.rotateDir;
    });
    if (!listed && !settings.logPath.empty()) follower.logs.push_back(std::move(settings));
  }
  if (follower.logs.empty()) {
    Complain(u"no log to follow");
    return kExitUsage;
  }
  uint64_t start = platform::TickMillis();
  OutputBuffer out;
  WriteRecordHeader(out, options.format);
  Poll(follower, out, options.fromStart);
  for (;;) {
    if (!Flush(out)) {
      Complain(u"cannot write the output");
      return kExitUsage;
    }
    uint64_t elapsed = platform::TickMillis() - start;
    uint64_t limit = static_cast<uint64_t>(options.followSeconds.value_or(0)) * 1000;
    if (options.followSeconds && elapsed >= limit) break;
    uint64_t wait = options.intervalMillis;
    if (options.followSeconds) wait = std::min(wait, limit - elapsed);
    platform::SleepMillis(static_cast<uint32_t>(wait));
    Poll(follower, out, true);
  }
  return follower.garbled ? kExitFindings : kExitOk;
}

}  // namespace logtool
