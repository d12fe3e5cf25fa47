/*
 * Turns the command line into one run of a command. RunTool finds the command and each option in
 * two tables and passes the options to ApplyOption, which fills a single Options object. Checks
 * that involve several options wait until all arguments are read; then the command's Run function
 * takes over and its result becomes the exit status. Order matters for --zone and --name, because
 * an origin copies both as they stand when it is met. OriginsToRead and SelectModules turn the
 * finished Options into the places and modules to read.
 */
#include "logtool/tool.h"

#include <algorithm>
#include <array>

#include "logtool/cursor.h"
#include "logtool/output.h"
#include "logtool/sources.h"
#include "platform/text.h"
#include "resources/version.h"
#include "settings/settings.h"

namespace logtool {
namespace {

// One bit per command, so that an option's row can hold the set of commands that take it. --dir
// has kRecords | kJobs, 2 | 4 = 6; for follow, 8 & 6 is 0 and the option counts as unknown. A new
// command needs a free bit, 64 being the next.
enum Command : unsigned { kCheck = 1, kRecords = 2, kJobs = 4, kFollow = 8, kSelftest = 16, kShip = 32 };

// The name is compared whole and with letter case. The command's bit serves both the option masks
// and the final switch in RunTool.
struct CommandEntry {
  std::u16string_view name;
  Command command;
  std::u16string_view help;
};

// RunTool appends this to the help of the four commands that select records, so it starts with
// option lines and has no usage line. It is text only: kOptions decides what a command accepts, so
// a changed option has to be changed in both places.
constexpr std::u16string_view kFilterHelp =
    u"  --installation V  read the installation of this VELLODA_V12 value (its logs and its\n"
    u"                    private folder) instead of the one VELLODA_V12 names; repeatable\n"
    u"  --zone NAME       the time zone (IANA, such as America/New_York) that the launchers\n"
    u"                    of the --installation and --dir options after it run in\n"
    u"  --name NAME       a short name for the --installation or --dir right after it,\n"
    u"                    shown before each file and as \"name\" in csv and jsonl\n"
    u"  --utc             every time in UTC\n"
    u"  --job ID          records of this job identifier only\n"
    u"  --since TIME      records from this time on\n"
    u"  --until TIME      records before this time (not before --since)\n"
    u"  --code N          records with this code (its sign does not count: 2001 and -2001 alike)\n"
    u"  --class CLASS     Information, Warning, Error or OtherError; repeated: any of them\n"
    u"  -p CLASS          this class and every worse one (Warning: Warning, Error, OtherError)\n"
    u"  --program CODE    KV, DV, TR, UM or NB (or the program's name)\n"
    u"  --grep TEXT       records whose command line holds TEXT\n"
    u"  --regex PATTERN   records whose command line matches PATTERN (ECMAScript)\n"
    u"  -i                letter case does not count in --grep and --regex\n"
    u"  -n N              the last N records only\n"
    u"  --format FORMAT   text (aligned, the default), csv or jsonl\n"
    u"  --cursor-file F   only what comes after the cursor in F (everything when F is missing);\n"
    u"                    the cursor of what was read is stored in F afterwards\n"
    u"  --after-cursor C  only what comes after the cursor C\n"
    u"  --show-cursor     the cursor of what was read, after the data (\"-- cursor: ...\"; on\n"
    u"                    standard error beside csv and jsonl)\n"
    u"TIME is YYYY-MM-DD[ hh:mm[:ss[.mmm]]] in this computer's zone, the same with Z or\n"
    u"+hh:mm (RFC 3339, also as the tool shows times), today, yesterday, or -30m, -1h,\n"
    u"-2d (before now). Records carry the local time of the launcher that wrote\n"
    u"them, without a zone: each is read in the zone given with --zone for its\n"
    u"installation (this computer's zone without), selected and merged by its\n"
    u"instant and shown as written with its writer's UTC offset (RFC 3339 in csv\n"
    u"and jsonl). A local time that occurs twice (the clocks went back) is taken\n"
    u"in the order of its file and so that no job ends before it starts; standard\n"
    u"error says so. An error record shows beside its code the exit code that its\n"
    u"run's process ended with. Lines that are no record are shown unless a\n"
    u"selection by job, code, class, program or text cannot tell whether they\n"
    u"belong to it; how many were left out is said on standard error, and so is\n"
    u"how many records came from fallback files (LogWriteError, LogNameError,\n"
    u"per-job files). Whatever cannot be read or was removed before it was read\n"
    u"is said on standard error too.\n";

// Searched by name, so the order of the rows has no effect. The size is part of the type: a
// seventh row does not compile until the count is raised, and a count too high would leave a row
// with an empty name, which an empty first argument would match.
constexpr std::array<CommandEntry, 6> kCommands = {{
    {u"check", kCheck,
     u"Usage: vlogtool check [--as USER] [BUILD]\n"
     u"The installation as a launcher of BUILD (VNimboKV, VDovra, VTarsi, VUlmet, VNimbo;\n"
     u"all five without it) sees it: the variable VELLODA_V12 and its fields, every path\n"
     u"and whether it exists, each setting read or defaulted, every line of the setup\n"
     u"file with its fate, the runtime-log settings of each module, and warnings for\n"
     u"what loses records or surprises operators. It only reads: whether a folder may\n"
     u"be written is told by its access rights, without creating anything there.\n"
     u"Exit status: 0 no warnings, 1 warnings, 2 usage error.\n"
     u"  --as USER         judge write rights for USER (a login name or number)\n"
     u"                    instead of the user running vlogtool: by the mode bits\n"
     u"                    and owners of each folder and those above it (not on\n"
     u"                    Windows: run check as that user there)\n"},
    {u"records", kRecords,
     u"Usage: vlogtool records [OPTIONS] [MODULE...]\n"
     u"Every record of the modules' logs (all modules without MODULE; a module word,\n"
     u"program or program code such as dovra, VDovra or DV): each log, its rotated\n"
     u"files, the LogWriteError and LogNameError files in the output and private\n"
     u"folders and the per-job files of error-only mode, merged in time order, each\n"
     u"record with the file it came from. Garbled and torn lines are shown as such.\n"
     u"Exit status: 0 ok, 1 garbled or torn lines or records from fallback files among\n"
     u"those shown, 2 usage error, an installation or folder that is not there or\n"
     u"cannot be read, or a file that cannot be read. A closed output (vlogtool\n"
     u"records | head) ends it quietly.\n"
     u"  --dir FOLDER      every log file of FOLDER instead of the installation's;\n"
     u"                    repeatable, also with --installation\n"},
    {u"jobs", kJobs,
     u"Usage: vlogtool jobs [OPTIONS] [MODULE...]\n"
     u"Start records paired with the end or error record of the same job: start, end,\n"
     u"duration, outcome (ok, error code, or no closing record: still running or\n"
     u"killed) and the files of both records, then a summary line. Read from the same\n"
     u"files as records, so that a killed job of error-only mode (its start record\n"
     u"only in its per-job file) shows as unfinished; --since and --until select jobs\n"
     u"by their start, --code and --class by their closing record, -n the last N jobs.\n"
     u"Exit status: 0 ok, 1 failed or unfinished jobs, garbled lines or records from\n"
     u"fallback files among those shown, 2 usage error or what cannot be read.\n"
     u"With a cursor, a job whose start came before it shows without its start.\n"
     u"  --dir FOLDER      every log file of FOLDER instead of the installation's;\n"
     u"                    repeatable, also with --installation\n"
     u"  --failed          failed and unfinished jobs only\n"
     u"  --unfinished      unfinished jobs only (no closing record)\n"},
    {u"follow", kFollow,
     u"Usage: vlogtool follow [OPTIONS] [MODULE...]\n"
     u"Prints records as they are written to the modules' logs, across rotations\n"
     u"(the log moved aside and a new one started), each once, until interrupted.\n"
     u"It never makes a launcher fail or wait: the files are opened for a moment\n"
     u"at each look, without any lock. The LogWriteError and LogNameError files\n"
     u"and the per-job files of error-only mode are followed too. On standard error\n"
     u"it says what it could not read: a file removed (pruned) before it was read\n"
     u"to its end, a log cut back, an output folder that vanished. SIGTERM and\n"
     u"SIGINT (Ctrl+C) end it with status 0 after its look. With --cursor-file it\n"
     u"goes on after the stored cursor and stores it again once the records before\n"
     u"it are written out: after a kill it prints at most those of one look again,\n"
     u"after a stop nothing twice.\n"
     u"  --from-start      first what the log and its rotated files hold already\n"
     u"  -n N              first the last N records that they hold already\n"
     u"  --for SECONDS     stop after this many seconds\n"
     u"  --interval MS     how often to look, in milliseconds (default 200)\n"},
    {u"ship", kShip,
     u"Usage: vlogtool ship --relp HOST:PORT --cursor-file FILE [OPTIONS] [MODULE...]\n"
     u"Sends the records of the modules' logs (and of their fallback files), as follow\n"
     u"finds them, to a syslog collector over RELP (rsyslog's imrelp, for one): each an\n"
     u"RFC 5424 message with the record's fields as structured data [vlogtool@32473\n"
     u"job=... class=... program=... number=... exit=... file=... line=... origin=...\n"
     u"name=...] and the installation's --name (else the program) as the app name.\n"
     u"It starts after the cursor in FILE (at the start of everything the first\n"
     u"time) and stores the cursor only once the collector has acknowledged every\n"
     u"message before it: a collector away or restarted, or the shipper killed,\n"
     u"loses nothing; a message in flight then may arrive twice. Runs until\n"
     u"SIGTERM or SIGINT (exit 0). Not in the Windows build: there,\n"
     u"'follow --format jsonl --cursor-file FILE' feeds any agent.\n"
     u"  --relp HOST:PORT  the collector\n"
     u"  --cursor-file F   where the shipper stands (written whole, durably)\n"
     u"  --for SECONDS     stop after this many seconds\n"
     u"  --interval MS     how often to look, in milliseconds (default 200)\n"},
    {u"selftest", kSelftest,
     u"Usage: vlogtool selftest\n"
     u"Checks the launchers beside the tool on this machine: lays out a temporary\n"
     u"installation with the sample module of the package (a module with a DLL it\n"
     u"needs beside it) and runs the real launchers against it. One line per check,\n"
     u"PASS or FAIL with the figures: the module and its DLL load wherever the\n"
     u"launcher is; a run whose folders have a path of 300 characters writes its\n"
     u"records; 200 failed attempts of the record writer take the time meant\n"
     u"(measured); the clock's step; concurrent launchers on one log lose nothing;\n"
     u"whether message boxes would be seen. The installation is removed again.\n"
     u"Exit status: 0 all passed, 1 a check failed, 2 the launchers or the sample\n"
     u"module are missing.\n"},
}};

// commands is a mask of Command bits. With takesValue the parser takes the text after '=' or else
// the next argument; without it ApplyOption gets an empty value.
struct OptionEntry {
  std::u16string_view name;
  unsigned commands;
  bool takesValue;
};

// Aliases such as -p and --priority have a row each, and ApplyOption tests for both spellings. A
// row added here needs a branch there too: ApplyOption passes over a name it does not know without
// an error, so the option would be accepted and do nothing.
constexpr std::array<OptionEntry, 31> kOptions = {{
    {u"--dir", kRecords | kJobs, true},
    {u"--installation", kRecords | kJobs | kFollow | kShip, true},
    {u"--zone", kRecords | kJobs | kFollow | kShip, true},
    {u"--name", kRecords | kJobs | kFollow | kShip, true},
    {u"--utc", kRecords | kJobs | kFollow | kShip, false},
    {u"--job", kRecords | kJobs | kFollow | kShip, true},
    {u"--since", kRecords | kJobs | kFollow | kShip, true},
    {u"--until", kRecords | kJobs | kFollow | kShip, true},
    {u"--code", kRecords | kJobs | kFollow | kShip, true},
    {u"--class", kRecords | kJobs | kFollow | kShip, true},
    {u"-p", kRecords | kJobs | kFollow | kShip, true},
    {u"--priority", kRecords | kJobs | kFollow | kShip, true},
    {u"--program", kRecords | kJobs | kFollow | kShip, true},
    {u"--format", kRecords | kJobs | kFollow, true},
    {u"--grep", kRecords | kJobs | kFollow | kShip, true},
    {u"--regex", kRecords | kJobs | kFollow | kShip, true},
    {u"-i", kRecords | kJobs | kFollow | kShip, false},
    {u"--ignore-case", kRecords | kJobs | kFollow | kShip, false},
    {u"-n", kRecords | kJobs | kFollow, true},
    {u"--lines", kRecords | kJobs | kFollow, true},
    {u"--failed", kJobs, false},
    {u"--unfinished", kJobs, false},
    {u"--interval", kFollow | kShip, true},
    {u"--for", kFollow | kShip, true},
    {u"--from-start", kFollow, false},
    {u"--cursor-file", kRecords | kJobs | kFollow | kShip, true},
    {u"--relp", kShip, true},
    {u"--after-cursor", kRecords | kJobs | kFollow, true},
    {u"--show-cursor", kRecords | kJobs | kFollow, false},
    {u"--as", kCheck, true},
    {u"--help", kCheck | kRecords | kJobs | kFollow | kSelftest | kShip, false},
}};

constexpr std::u16string_view kUsage =
    u"Usage: vlogtool COMMAND [OPTIONS]\n"
    u"The Velloda V12 launchers' installation and runtime logs, for operators.\n"
    u"\n"
    u"Commands:\n"
    u"  check [BUILD]         the installation as the launchers see it, with warnings\n"
    u"  records [MODULE...]   every record of the logs, merged in time order\n"
    u"  jobs [MODULE...]      start and closing records paired into jobs\n"
    u"  follow [MODULE...]    records as they are written, across rotations\n"
    u"  ship [MODULE...]      records as they are written, to a syslog collector over RELP\n"
    u"  selftest              the launchers on this machine, checked with a sample module\n"
    u"\n"
    u"'vlogtool COMMAND --help' lists a command's options; 'vlogtool --version'.\n"
    u"Exit status: 0 ok; 1 findings (warnings, garbled or torn lines, failed or\n"
    u"unfinished jobs) among what was selected; 2 usage or I/O error. Errors, and\n"
    u"what could not be read, go to standard error.\n";

// Gives back status when the text got out. A reader that closed the pipe early, as head does,
// counts as success too. Other write failures replace status with kExitUsage, so --help does not
// report 0 for a text that was lost.
int Print(std::u16string_view text, int status, platform::StandardStream stream = platform::StandardStream::Output) {
  OutputBuffer out;
  out.stream = stream;
  Write(out, text);
  return Flush(out) || ReaderGone(out) ? status : kExitUsage;
}

// Returns the status so that a caller can report and leave in one statement. With the command
// records the hint reads (see 'vlogtool records --help'), with an empty command (see 'vlogtool
// --help').
int UsageError(std::u16string_view message, std::u16string_view command) {
  std::u16string text(message);
  text += u" (see 'vlogtool ";
  if (!command.empty()) {
    text += command;
    text += u' ';
  }
  text += u"--help')";
  Complain(text);
  return kExitUsage;
}

// Applies one option's value; an error message when the value is not valid.
std::u16string ApplyOption(Options& options, std::u16string_view name, std::u16string_view value) {
  if (name == u"--dir" || name == u"--installation") {
    if (value.empty()) {
      return name == u"--dir" ? u"'--dir' needs a folder" : u"'--installation' needs a value of VELLODA_V12";
    }
    // The origin copies the zone and the name in force at this point. The name is then cleared and
    // so serves one origin, while the zone stays: --zone Z --name A --dir x --dir y gives both
    // folders the zone Z, but only x the name A.
    options.origins.push_back({name == u"--dir" ? Origin::Folder : Origin::Installation, std::u16string(value),
                               options.zone, options.name});
    options.name.clear();
  } else if (name == u"--zone") {
    std::u16string error;
    std::optional<Zone> zone = LoadZone(value, error);
    if (!zone) return error;
    // Zones are only appended, because origins hold indexes into this list: removing or reordering
    // entries would give earlier origins another zone.
    options.zones.push_back(std::move(*zone));
    options.zone = options.zones.size() - 1;
  } else if (name == u"--name") {
    // The length counts UTF-16 units, so a character outside the basic plane counts as two: 64
    // units pass, 65 do not. A line feed or tab in the name would break up the output lines that
    // show it.
    if (value.empty() || value.size() > 64 ||
        std::any_of(value.begin(), value.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; })) {
      return u"not a name: '" + std::u16string(value) + u"' (1 to 64 characters, no control characters)";
    }
    options.name = std::u16string(value);
  } else if (name == u"--utc") {
    options.utc = true;
  } else if (name == u"--job") {
    // A second --job replaces the first, unlike --class and --program, which collect their values.
    options.filter.jobId = std::u16string(value);
  } else if (name == u"--since" || name == u"--until") {
    // A relative time is resolved here, once: --since -30m given at 10:00 sets the bound to 09:30,
    // and it stays there however long a follow runs. Both bounds become instants in milliseconds,
    // which lets RunTool compare them however they were typed.
    std::optional<OperatorTime> time = ParseOperatorTime(value);
    if (!time) {
      return u"not a time: '" + std::u16string(value) +
             u"' (YYYY-MM-DD[ hh:mm[:ss[.mmm]]] of a real date, with Z or +hh:mm if you like; today, yesterday, "
             u"-30m, -1h, -2d)";
    }
    (name == u"--since" ? options.filter.since : options.filter.until) =
        ResolveOperatorTime(*time, platform::CurrentTime());
  } else if (name == u"--grep") {
    if (value.empty()) return u"'--grep' needs a text";
    options.filter.text = std::u16string(value);
  } else if (name == u"--regex") {
    if (value.empty()) return u"'--regex' needs a pattern";
    options.filter.pattern = std::u16string(value);
  } else if (name == u"-i" || name == u"--ignore-case") {
    options.filter.ignoreCase = true;
  } else if (name == u"-n" || name == u"--lines") {
    std::optional<int64_t> count = ParseCode(value);
    // ParseCode also serves --code, where a sign may stand, so a count refuses one here: 20
    // passes, +20 and -20 do not. Without this test a negative number would become a huge unsigned
    // one in the cast below.
    if (!count || value[0] == u'-' || value[0] == u'+') return u"not a count: '" + std::u16string(value) + u"'";
    options.last = static_cast<uint64_t>(*count);
  } else if (name == u"--unfinished") {
    options.unfinishedOnly = true;
  } else if (name == u"--code") {
    // The field is set before it is checked. A bad value leaves it empty, and the error returned
    // ends the run before the filter is used.
    options.filter.number = ParseCode(value);
    if (!options.filter.number) return u"not a code: '" + std::u16string(value) + u"'";
  } else if (name == u"--class" || name == u"-p" || name == u"--priority") {
    // Repeated, any of them; -p: the class and every worse one.
    std::optional<runtimelog::RecordClass> recordClass = ParseRecordClass(value);
    if (!recordClass) {
      return u"not a class: '" + std::u16string(value) + u"' (Information, Warning, Error, OtherError)";
    }
    // Bits are added and none are taken away, so the two options can be mixed: --class Information
    // -p Error selects Information, Error and OtherError, but not Warning.
    options.filter.classes |= name == u"--class" ? ClassBit(*recordClass) : ClassAndWorse(*recordClass);
  } else if (name == u"--program") {
    std::optional<size_t> module = FindModule(value);
    // FindModule also finds Gemlo, which has no program code and so nothing to filter by; it is
    // refused like an unknown name. Dovra, VDovra and DV all lead to the same stored code, DV.
    if (!module || Modules()[*module].code.empty()) return u"not a program: '" + std::u16string(value) + u"'";
    options.filter.programCodes.push_back(std::u16string(Modules()[*module].code));
  } else if (name == u"--format") {
    // Compared with letter case, unlike module names: csv is taken, CSV is refused.
    if (value == u"text") {
      options.format = OutputFormat::Text;
    } else if (value == u"csv") {
      options.format = OutputFormat::Csv;
    } else if (value == u"jsonl") {
      options.format = OutputFormat::JsonLines;
    } else {
      return u"not a format: '" + std::u16string(value) + u"' (text, csv, jsonl)";
    }
  } else if (name == u"--failed") {
    options.failedOnly = true;
  } else if (name == u"--interval") {
    std::optional<int64_t> millis = ParseCode(value);
    // Both limits are themselves allowed. The upper one keeps the cast below from losing anything,
    // and the lower one means that an interval of 0 cannot come from the command line.
    if (!millis || value[0] == u'-' || *millis < 10 || *millis > 60000) {
      return u"not an interval: '" + std::u16string(value) + u"' (10 to 60000 milliseconds)";
    }
    options.intervalMillis = static_cast<uint32_t>(*millis);
  } else if (name == u"--for") {
    std::optional<int64_t> seconds = ParseCode(value);
    // The limit is 365 days of 86400 seconds, which fits into 32 bits, so the cast keeps the
    // value. 0 is accepted.
    if (!seconds || value[0] == u'-' || *seconds > 31536000) {
      return u"not a number of seconds: '" + std::u16string(value) + u"' (0 to 31536000)";
    }
    options.followSeconds = static_cast<uint32_t>(*seconds);
  } else if (name == u"--from-start") {
    options.fromStart = true;
  } else if (name == u"--as") {
    if (value.empty()) return u"'--as' needs a user";
    options.asUser = std::u16string(value);
  } else if (name == u"--relp") {
    if (value.empty()) return u"'--relp' needs HOST:PORT";
    // Kept as typed: apart from the test for an empty value, the HOST:PORT form is not examined
    // during parsing.
    options.relp = std::u16string(value);
  } else if (name == u"--cursor-file") {
    if (value.empty()) return u"'--cursor-file' needs a file";
    options.cursorFile = std::u16string(value);
  } else if (name == u"--after-cursor") {
    std::string cursor = platform::Utf16ToUtf8(value);
    // Parsed only to refuse a bad cursor before any log is read. The parsed form is dropped and
    // the UTF-8 text is what is kept.
    if (!ParseCursor(cursor)) return u"not a cursor: '" + std::u16string(value) + u"'";
    options.afterCursor = cursor;
  } else if (name == u"--show-cursor") {
    options.showCursor = true;
  }
  // Empty means accepted. RunTool treats a non-empty text as an error and prints it, so a branch
  // must not return a mere notice.
  return {};
}

}  // namespace

// Origins from the command line shut out the variable altogether; VELLODA_V12 is looked at only
// when there are none. An empty result means that there is nothing to read and that the reason has
// already been reported.
std::vector<Origin> OriginsToRead(const Options& options) {
  if (!options.origins.empty()) return options.origins;
  std::optional<std::u16string> variable = platform::GetEnvironmentVariable(settings::kInstallVariable);
  // Unset and empty are told apart for the message only; neither names an installation.
  if (!variable || variable->empty()) {
    Complain(std::u16string(u"VELLODA_V12 is ") + (variable ? u"empty" : u"not set") +
             u": there is no installation to read (name one with --installation VALUE, or a folder with --dir FOLDER)");
    return {};
  }
  // Zone index 0 is the reader's own zone.
  return {{Origin::Installation, *variable, 0, {}}};
}

// Turns the names into indexes into Modules() and collects their program codes. It appends, so
// whatever selection holds on entry stays. On false the error has been printed, and selection may
// already hold the modules named before the bad one.
bool SelectModules(const Options& options, Selection& selection) {
  for (const std::u16string& name : options.names) {
    std::optional<size_t> module = FindModule(name);
    if (!module) {
      UsageError(u"not a module: '" + name + u"'", options.command);
      return false;
    }
    selection.modules.push_back(*module);
    // A module without a program code adds its index only, so programCodes can be shorter than
    // modules and the two must not be matched by position.
    if (!Modules()[*module].code.empty()) selection.programCodes.push_back(std::u16string(Modules()[*module].code));
  }
  // No names stands for all modules. programCodes gains nothing in this case, so naming no module
  // and naming every one give different selections.
  if (selection.modules.empty()) {
    for (size_t i = 0; i < Modules().size(); ++i) selection.modules.push_back(i);
  }
  return true;
}

// Expects the command as the first argument, without the program's own path before it. Parsing
// stops at the first error, so that is the one reported, and no command starts with half-filled
// options.
int RunTool(const std::vector<std::u16string>& arguments) {
  // Without arguments the usage is an error: it goes to standard error with the usage status.
  // Asked for with --help, the same text goes to standard output with status 0.
  if (arguments.empty()) return Print(kUsage, kExitUsage, platform::StandardStream::Error);
  if (arguments[0] == u"--help" || arguments[0] == u"-h") return Print(kUsage, kExitOk);
  if (arguments[0] == u"--version") {
    std::u16string version = u"vlogtool ";
    version.append(resources::kVersion.begin(), resources::kVersion.end());
    return Print(version + u"\n", kExitOk);
  }
  const CommandEntry* command = nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == arguments[0]) command = &entry;
  }
  // The match is exact, so Records is unknown. The hint then points to the general help, as there
  // is no command whose help could be named.
  if (command == nullptr) return UsageError(u"unknown command '" + arguments[0] + u"'", {});

  Options options;
  options.command = std::u16string(command->name);
  // Set by a bare --, after which each argument is a name, even one that starts with a dash.
  bool onlyNames = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::u16string_view argument = arguments[i];
    // The test for empty has to come before argument[0]. Names and options may be mixed in any
    // order. A lone dash is not a name: it goes on to the option lookup and is unknown there.
    if (onlyNames || argument.empty() || argument[0] != u'-') {
      options.names.push_back(std::u16string(argument));
      continue;
    }
    if (argument == u"--") {
      onlyNames = true;
      continue;
    }
    // The table knows --help only. Arguments are taken from left to right, so an unknown option
    // before -h is reported and the help is not reached.
    if (argument == u"-h") argument = u"--help";
    // "-n20" as tail takes it.
    std::u16string glued;
    // -n20 becomes -n=20 and then takes the same path as a long option: name -n, value 20. The
    // digit test leaves -n and -n=20 as they are. The new text must outlive this block, because
    // argument, name and value remain views into it for the rest of the round.
    if (argument.size() > 2 && argument.substr(0, 2) == u"-n" && argument[2] >= u'0' && argument[2] <= u'9') {
      glued = u"-n=" + std::u16string(argument.substr(2));
      argument = glued;
    }
    // Only the first '=' splits, so --grep=a=b searches for a=b. Without one, find returns npos
    // and the whole argument becomes the name.
    size_t equals = argument.find(u'=');
    std::u16string_view name = argument.substr(0, equals);
    const OptionEntry* option = nullptr;
    for (const OptionEntry& entry : kOptions) {
      if (entry.name == name && (entry.commands & command->command) != 0) option = &entry;
    }
    if (option == nullptr) return UsageError(u"unknown option '" + std::u16string(name) + u"'", command->name);
    // Answered before the remaining arguments are looked at, so later options and the module names
    // are not checked. Names are resolved only after parsing, which is why an unknown module does
    // not get in the way of the help.
    if (name == u"--help") {
      std::u16string help(command->help);
      // check and selftest take none of the options that the shared text describes.
      if (command->command & (kRecords | kJobs | kFollow | kShip)) help += kFilterHelp;
      return Print(help, kExitOk);
    }
    std::u16string_view value;
    if (option->takesValue && equals != std::u16string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (option->takesValue) {
      if (i + 1 >= arguments.size()) return UsageError(u"'" + std::u16string(name) + u"' needs a value", command->name);
      // The next argument is taken whatever it looks like, so --since -30m works although the
      // value starts with a dash. Advancing i here keeps the loop from reading the value a second
      // time as a name or an option.
      value = arguments[++i];
    } else if (equals != std::u16string_view::npos) {
      return UsageError(u"'" + std::u16string(name) + u"' takes no value", command->name);
    }
    std::u16string error = ApplyOption(options, name, value);
    if (!error.empty()) return UsageError(error, command->name);
  }
  // This check and those after it need the whole line, so they wait until the loop is done. The
  // parser accepts names for each command; a limit on their number has to be set here.
  if (command->command == kCheck && options.names.size() > 1) return UsageError(u"one build at most", command->name);
  // An origin clears the pending name, so one that is left has no origin after it: --dir x --name
  // A ends here. With --name A --name B --dir x the second name has replaced the first, and the
  // line is accepted.
  if (!options.name.empty()) {
    return UsageError(u"'--name " + options.name + u"' names the --installation or --dir that follows it: none does",
                      command->name);
  }
  // Equal bounds pass, and one bound alone leaves the other side open. --since today --until
  // yesterday is refused.
  if (options.filter.since && options.filter.until && *options.filter.since > *options.filter.until) {
    // The message shows both bounds as resolved, in UTC: the typed words, such as -1h and -2d,
    // would not show at once which one is later.
    auto rfc3339 = [](int64_t millis) {
      Stamp stamp;
      stamp.millis = stamp.laterMillis = millis;
      std::u16string text;
      AppendIsoTime(text, UtcTimestampOf(millis), stamp, true);
      return text;
    };
    return UsageError(u"--since " + rfc3339(*options.filter.since) + u" is after --until " +
                          rfc3339(*options.filter.until) + u": no record can be in between",
                      command->name);
  }
  if (options.cursorFile && options.afterCursor) {
    return UsageError(u"--cursor-file and --after-cursor both say where to begin: one of them", command->name);
  }
  // Compiled only now because -i may follow --regex on the line: done inside the loop, --regex abc
  // -i would miss it. The message reads the pattern without testing it, which relies on
  // CompilePattern failing only when one is set.
  if (!CompilePattern(options.filter)) {
    return UsageError(u"not a regular expression: '" + *options.filter.pattern + u"'", command->name);
  }
  if (command->command == kSelftest && !options.names.empty()) return UsageError(u"no arguments", command->name);
  // Options is complete here and has passed the checks above. The command's own status is handed
  // back unchanged.
  switch (command->command) {
    case kCheck:
      return RunCheck(options);
    case kRecords:
      return RunRecords(options);
    case kJobs:
      return RunJobs(options);
    case kFollow:
      return RunFollow(options);
    case kSelftest:
      return RunSelftest(options);
    case kShip:
      return RunShip(options);
  }
  // Each command returns from its case, so only a value outside the enum gets here. A new command
  // without a case would end with the usage status and no message.
  return kExitUsage;
}

}  // namespace logtool
