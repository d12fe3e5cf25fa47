// Lines of many log files merged in the order of their instants, streaming: each file is
// read in order (records are appended as they are written), and the files
// are interleaved by record timestamp. A file is opened only once the merge
// reaches the time of its first line, so rotated files that cover earlier
// days are read one after another, not all at once. Memory stays bounded
// when many files overlap in time: the open readers share one budget of
// chunk bytes, and a reader lets its file go once it has read it to its end.
#ifndef LOGTOOL_MERGE_H
#define LOGTOOL_MERGE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "logtool/reader.h"
#include "logtool/sources.h"
#include "logtool/zone.h"

namespace logtool {

struct LineMerge {
  std::vector<LogSource> sources;
  const std::vector<Zone>* zones = nullptr;  // LogSource::zone indexes these
  std::vector<int64_t> firstTimes;         // per source: order instant of its first line
  std::vector<TimeResolver> resolvers;     // per source: its record times to instants
  std::vector<Stamp> stamps;               // per source: the instant of its current line
  std::vector<int64_t> startOffsets;       // per source: where its reading starts (after a cursor)
  std::vector<int64_t> doneOffsets;        // per source: after its last whole line handed out
  std::vector<uint64_t> startLines;        // per source: lines before its start offset
  std::vector<uint64_t> doneLines;         // per source: lines up to its done offset
  std::vector<int64_t> recordStarts;       // per source: where its last record handed out starts; -1: none
  std::vector<size_t> waiting;             // sources not yet opened, by first time
  size_t nextWaiting = 0;
  std::vector<std::unique_ptr<LogFileReader>> readers;  // per source, while open
  std::vector<size_t> heap;                             // open sources, earliest line on top
  size_t handedOut = SIZE_MAX;                          // source of the last line handed out
  std::vector<std::u16string> notes;                    // files that could not be read, and why
  bool unreadable = false;                              // a file could not be read
};

/// Chunk bytes that all open readers of a merge share.
inline constexpr size_t kMergeChunkBudget = size_t{8} << 20;

/// Prepares a merge of the sources (looks at each file's first line); their
/// times are read in zones[source.zone] (zones outlives the merge).
/// Each source is read from its startOffsets entry on (all from their start without).
void StartMerge(LineMerge& merge, std::vector<LogSource> sources, const std::vector<Zone>& zones,
                std::vector<int64_t> startOffsets = {}, std::vector<uint64_t> startLines = {});
/// The reader whose current line comes next, and its source index; nullptr
/// at the end. The line stays valid until the next call; its instant is
/// merge.stamps[sourceIndex] (for a line that is no record, that of the
/// record before it in its file: unknown before the first). Lines are
/// merged by instant.
const LogFileReader* NextMergedLine(LineMerge& merge, size_t& sourceIndex);

}  // namespace logtool

#endif  // LOGTOOL_MERGE_H
