// vlogtool: the operator's console tool next to the launchers. It reads the
// installation, the settings, the setup file, rotated names and records
// through the launchers' own code. Subcommands: check, records, jobs, follow,
// selftest.
#ifndef LOGTOOL_TOOL_H
#define LOGTOOL_TOOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logtool/filter.h"
#include "logtool/output.h"
#include "logtool/sources.h"
#include "logtool/zone.h"

namespace logtool {

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;  // warnings, garbled lines, failed or unfinished jobs
inline constexpr int kExitUsage = 2;     // usage or I/O error

/// A command line, parsed.
struct Options {
  std::u16string command;
  std::vector<std::u16string> names;  // modules (records, jobs, follow) or the build (check)
  std::vector<Origin> origins;        // --installation and --dir, in their order; none: VELLODA_V12
  RecordFilter filter;
  OutputFormat format = OutputFormat::Text;
  bool failedOnly = false;
  bool unfinishedOnly = false;
  std::optional<uint64_t> last;       // -n: the last this many records (jobs) only
  uint32_t intervalMillis = 200;
  std::optional<uint32_t> followSeconds;  // follow: stop after this long; else until interrupted
  bool fromStart = false;                  // follow: what the files hold already first
  std::vector<Zone> zones{SystemZone()};   // zones named by --zone; the first is the reader's own
  size_t zone = 0;                         // the zone that the next origins get
  std::u16string name;                     // --name for the next origin
  bool utc = false;                        // --utc
  std::optional<std::u16string> asUser;    // check: --as USER, whose write rights to judge
  std::optional<std::u16string> cursorFile;  // --cursor-file: read after its cursor, then store the new one
  std::optional<std::string> afterCursor;    // --after-cursor
  bool showCursor = false;                   // --show-cursor
  std::optional<std::u16string> relp;        // ship: --relp HOST:PORT
};

/// The whole program, from the arguments after its name to its exit status.
int RunTool(const std::vector<std::u16string>& arguments);

int RunCheck(const Options& options);
int RunRecords(const Options& options);
int RunJobs(const Options& options);
int RunFollow(const Options& options);
int RunSelftest(const Options& options);
int RunShip(const Options& options);

/// The modules the options name, and the program codes that they stand
/// for; false (after a message) for a name that is no module.
struct Selection {
  std::vector<size_t> modules;
  std::vector<std::u16string> programCodes;
};
bool SelectModules(const Options& options, Selection& selection);
/// The origins to read: those of the options, else the installation that
/// VELLODA_V12 names; an empty list (after a message) when it is not set or empty.
std::vector<Origin> OriginsToRead(const Options& options);

}  // namespace logtool

#endif  // LOGTOOL_TOOL_H
