#include "logtool/merge.h"

#include <algorithm>

namespace logtool {
namespace {

// Heap order: the later line sinks; equal times keep the sources' order.
struct Later {
  const LineMerge* merge;
  bool operator()(size_t a, size_t b) const {
    int64_t timeA = merge->stamps[a].millis;
    int64_t timeB = merge->stamps[b].millis;
    if (timeA != timeB) return timeA > timeB;
    return a > b;
  }
};

void Push(LineMerge& merge, size_t source) {
  merge.heap.push_back(source);
  std::push_heap(merge.heap.begin(), merge.heap.end(), Later{&merge});
}

void NoteFailure(LineMerge& merge, const LogSource& source, platform::ReadFailure failure) {
  std::u16string path = platform::DisplayPath(source.path);
  // A rotated or fallback file listed a moment ago may have been pruned or
  // deleted since; a log may have been moved aside.
  if (failure == platform::ReadFailure::Missing) {
    merge.notes.push_back(path + u" was removed before it was read");
    return;
  }
  merge.notes.push_back(u"cannot read " + path + u": " + ReadFailureText(failure));
  merge.unreadable = true;
}

// The chunk bytes a reader may read at once: the budget shared among the
// readers open now.
size_t ChunkShare(const LineMerge& merge) {
  return std::clamp(kMergeChunkBudget / (merge.heap.size() + 1), kSmallestChunkBytes, kLargestChunkBytes);
}

// The instant of a reader's current line: its record's, or for a line
// that is no record that of the record before it.
Stamp StampOf(TimeResolver& resolver, const LogFileReader& reader) {
  if (reader.line.kind == LineKind::Record) return ResolveRecordTime(resolver, reader.line.record.timestamp);
  Stamp stamp;
  stamp.millis = stamp.laterMillis = resolver.previous;
  return stamp;
}

// Moves the source's reader to its next line; closes it at its end.
void Advance(LineMerge& merge, size_t source) {
  LogFileReader& reader = *merge.readers[source];
  reader.maxChunkBytes = ChunkShare(merge);
  int64_t lineStart = ConsumedBytes(reader);  // where the next line (or piece of one) starts
  if (NextLine(reader)) {
    merge.stamps[source] = StampOf(merge.resolvers[source], reader);
    if (reader.line.kind == LineKind::Record) merge.recordStarts[source] = lineStart;
    // A torn last line may yet be finished, unless its file was rotated.
    if (!reader.cutting && (!reader.lineTorn || merge.sources[source].kind == SourceKind::Rotated)) {
      merge.doneOffsets[source] = ConsumedBytes(reader);
      merge.doneLines[source] = reader.line.lineNumber;
    }
    Push(merge, source);
    return;
  }
  if (reader.failed) {
    merge.notes.push_back(u"cannot read " + platform::DisplayPath(merge.sources[source].path) + u": a read failed");
    merge.unreadable = true;
  }
  merge.readers[source].reset();
}

void Open(LineMerge& merge, size_t source) {
  merge.readers[source] = std::make_unique<LogFileReader>();
  LogFileReader& reader = *merge.readers[source];
  reader.maxChunkBytes = ChunkShare(merge);
  reader.closeAtEnd = true;
  if (platform::ReadFailure failure = OpenReader(reader, merge.sources[source].path, merge.startOffsets[source]);
      failure != platform::ReadFailure::None) {
    NoteFailure(merge, merge.sources[source], failure);
    merge.readers[source].reset();
    return;
  }
  reader.line.lineNumber = merge.startLines[source];
  Advance(merge, source);
}

}  // namespace

void StartMerge(LineMerge& merge, std::vector<LogSource> sources, const std::vector<Zone>& zones,
                std::vector<int64_t> startOffsets, std::vector<uint64_t> startLines) {
  merge = LineMerge{};
  merge.sources = std::move(sources);
  merge.startOffsets = std::move(startOffsets);
  merge.startOffsets.resize(merge.sources.size(), 0);
  merge.doneOffsets = merge.startOffsets;
  merge.startLines = std::move(startLines);
  merge.startLines.resize(merge.sources.size(), 0);
  merge.doneLines = merge.startLines;
  merge.recordStarts.assign(merge.sources.size(), -1);
  merge.zones = &zones;
  merge.firstTimes.resize(merge.sources.size());
  merge.readers.resize(merge.sources.size());
  merge.resolvers.resize(merge.sources.size());
  merge.stamps.resize(merge.sources.size());
  for (size_t i = 0; i < merge.sources.size(); ++i) {
    size_t zone = merge.sources[i].zone < zones.size() ? merge.sources[i].zone : 0;
    merge.resolvers[i].zone = zones.empty() ? nullptr : &zones[zone];
    LogFileReader reader;
    if (platform::ReadFailure failure = OpenReader(reader, merge.sources[i].path, merge.startOffsets[i]);
        failure != platform::ReadFailure::None) {
      NoteFailure(merge, merge.sources[i], failure);
      continue;
    }
    if (!NextLine(reader)) continue;  // an empty file holds nothing to merge
    TimeResolver first = merge.resolvers[i];
    merge.firstTimes[i] = StampOf(first, reader).millis;
    merge.waiting.push_back(i);
  }
  std::stable_sort(merge.waiting.begin(), merge.waiting.end(),
                   [&merge](size_t a, size_t b) { return merge.firstTimes[a] < merge.firstTimes[b]; });
}

const LogFileReader* NextMergedLine(LineMerge& merge, size_t& sourceIndex) {
  if (merge.handedOut != SIZE_MAX) {
    Advance(merge, merge.handedOut);
    merge.handedOut = SIZE_MAX;
  }
  // Open every file whose first line is not later than the earliest line
  // of the open ones.
  while (merge.nextWaiting < merge.waiting.size()) {
    size_t candidate = merge.waiting[merge.nextWaiting];
    if (!merge.heap.empty() && merge.firstTimes[candidate] > merge.stamps[merge.heap.front()].millis) {
      break;
    }
    ++merge.nextWaiting;
    Open(merge, candidate);
  }
  if (merge.heap.empty()) return nullptr;
  std::pop_heap(merge.heap.begin(), merge.heap.end(), Later{&merge});
  sourceIndex = merge.heap.back();
  merge.heap.pop_back();
  merge.handedOut = sourceIndex;
  return merge.readers[sourceIndex].get();
}

}  // namespace logtool
