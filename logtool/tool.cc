#include "logtool/tool.h"

#include <array>

#include "logtool/sources.h"
#include "resources/version.h"

namespace logtool {
namespace {

enum Command : unsigned { kCheck = 1, kRecords = 2, kJobs = 4, kFollow = 8, kSelftest = 16 };

struct CommandEntry {
  std::u16string_view name;
  Command command;
  std::u16string_view help;
};

constexpr std::u16string_view kFilterHelp =
    u"  --job ID          records of this job identifier only\n"
    u"  --since TIME      records from this local time on (YYYY-MM-DD[ hh:mm[:ss[.mmm]]])\n"
    u"  --until TIME      records before this local time\n"
    u"  --code N          records with this code (its sign does not count: 2001 and -2001 alike)\n"
    u"  --class CLASS     Information, Warning, Error or OtherError\n"
    u"  --program CODE    KV, DV, TR, UM or NB (or the program's name)\n"
    u"  --format FORMAT   text (aligned, the default), csv or jsonl\n";

constexpr std::array<CommandEntry, 5> kCommands = {{
    {u"check", kCheck,
     u"Usage: vlogtool check [BUILD]\n"
     u"The installation as a launcher of BUILD (VNimboKV, VDovra, VTarsi, VUlmet, VNimbo;\n"
     u"all five without it) sees it: the variable VELLODA_V12 and its fields, every path\n"
     u"and whether it exists, each setting read or defaulted, every line of the setup\n"
     u"file with its fate, the runtime-log settings of each module, and warnings for\n"
     u"what loses records or surprises operators.\n"
     u"Exit status: 0 no warnings, 1 warnings, 2 usage error.\n"},
    {u"records", kRecords,
     u"Usage: vlogtool records [OPTIONS] [MODULE...]\n"
     u"Every record of the modules' logs (all modules without MODULE; a module word,\n"
     u"program or program code such as dovra, VDovra or DV): each log, its rotated\n"
     u"files and the LogWriteError and LogNameError files in the output and private\n"
     u"folders, merged in time order, each record with the file it came from.\n"
     u"Garbled and torn lines are shown as such.\n"
     u"  --dir FOLDER      every log file of FOLDER instead of the modules' files\n"},
    {u"jobs", kJobs,
     u"Usage: vlogtool jobs [OPTIONS] [MODULE...]\n"
     u"Start records paired with the end or error record of the same job: start, end,\n"
     u"duration, outcome (ok, error code, or no closing record: still running or\n"
     u"killed) and the files of both records, then a summary line. Read from the same\n"
     u"files as records; --since and --until select jobs by their start, --code and\n"
     u"--class by their closing record.\n"
     u"  --dir FOLDER      every log file of FOLDER instead of the modules' files\n"
     u"  --failed          failed and unfinished jobs only\n"},
    {u"follow", kFollow,
     u"Usage: vlogtool follow [OPTIONS] [MODULE...]\n"
     u"Prints records as they are written to the modules' logs, across rotations\n"
     u"(the log moved aside and a new one started), each once, until interrupted.\n"
     u"It never makes a launcher fail or wait: the files are opened for a moment\n"
     u"at each look, without any lock. The LogWriteError and LogNameError files\n"
     u"are not followed (records lists them).\n"
     u"  --from-start      first what the log and its rotated files hold already\n"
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

struct OptionEntry {
  std::u16string_view name;
  unsigned commands;
  bool takesValue;
};

constexpr std::array<OptionEntry, 13> kOptions = {{
    {u"--dir", kRecords | kJobs, true},
    {u"--job", kRecords | kJobs | kFollow, true},
    {u"--since", kRecords | kJobs | kFollow, true},
    {u"--until", kRecords | kJobs | kFollow, true},
    {u"--code", kRecords | kJobs | kFollow, true},
    {u"--class", kRecords | kJobs | kFollow, true},
    {u"--program", kRecords | kJobs | kFollow, true},
    {u"--format", kRecords | kJobs | kFollow, true},
    {u"--failed", kJobs, false},
    {u"--interval", kFollow, true},
    {u"--for", kFollow, true},
    {u"--from-start", kFollow, false},
    {u"--help", kCheck | kRecords | kJobs | kFollow | kSelftest, false},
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
    u"  selftest              the launchers on this machine, checked with a sample module\n"
    u"\n"
    u"'vlogtool COMMAND --help' lists a command's options; 'vlogtool --version'.\n"
    u"Exit status: 0 ok; 1 findings (warnings, garbled or torn lines, failed or\n"
    u"unfinished jobs); 2 usage or I/O error. Errors go to standard error.\n";

int Print(std::u16string_view text, int status) {
  OutputBuffer out;
  Write(out, text);
  return Flush(out) ? status : kExitUsage;
}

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
  if (name == u"--dir") {
    options.folder = std::u16string(value);
  } else if (name == u"--job") {
    options.filter.jobId = std::u16string(value);
  } else if (name == u"--since" || name == u"--until") {
    std::optional<std::u16string> time = NormaliseTime(value);
    if (!time) return u"not a time: '" + std::u16string(value) + u"' (YYYY-MM-DD[ hh:mm[:ss[.mmm]]])";
    (name == u"--since" ? options.filter.since : options.filter.until) = *time;
  } else if (name == u"--code") {
    options.filter.number = ParseCode(value);
    if (!options.filter.number) return u"not a code: '" + std::u16string(value) + u"'";
  } else if (name == u"--class") {
    options.filter.recordClass = ParseRecordClass(value);
    if (!options.filter.recordClass) {
      return u"not a class: '" + std::u16string(value) + u"' (Information, Warning, Error, OtherError)";
    }
  } else if (name == u"--program") {
    std::optional<size_t> module = FindModule(value);
    if (!module || Modules()[*module].code.empty()) return u"not a program: '" + std::u16string(value) + u"'";
    options.filter.programCodes.push_back(std::u16string(Modules()[*module].code));
  } else if (name == u"--format") {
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
    if (!millis || value[0] == u'-' || *millis < 10 || *millis > 60000) {
      return u"not an interval: '" + std::u16string(value) + u"' (10 to 60000 milliseconds)";
    }
    options.intervalMillis = static_cast<uint32_t>(*millis);
  } else if (name == u"--for") {
    std::optional<int64_t> seconds = ParseCode(value);
    if (!seconds || value[0] == u'-' || *seconds > 31536000) {
      return u"not a number of seconds: '" + std::u16string(value) + u"' (0 to 31536000)";
    }
    options.followSeconds = static_cast<uint32_t>(*seconds);
  } else if (name == u"--from-start") {
    options.fromStart = true;
  }
  return {};
}

}  // namespace

bool SelectModules(const Options& options, Selection& selection) {
  for (const std::u16string& name : options.names) {
    std::optional<size_t> module = FindModule(name);
    if (!module) {
      UsageError(u"not a module: '" + name + u"'", options.command);
      return false;
    }
    selection.modules.push_back(*module);
    if (!Modules()[*module].code.empty()) selection.programCodes.push_back(std::u16string(Modules()[*module].code));
  }
  if (selection.modules.empty()) {
    for (size_t i = 0; i < Modules().size(); ++i) selection.modules.push_back(i);
  }
  return true;
}

int RunTool(const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return Print(kUsage, kExitUsage);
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
  if (command == nullptr) return UsageError(u"unknown command '" + arguments[0] + u"'", {});

  Options options;
  options.command = std::u16string(command->name);
  bool onlyNames = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::u16string_view argument = arguments[i];
    if (onlyNames || argument.empty() || argument[0] != u'-') {
      options.names.push_back(std::u16string(argument));
      continue;
    }
    if (argument == u"--") {
      onlyNames = true;
      continue;
    }
    if (argument == u"-h") argument = u"--help";
    size_t equals = argument.find(u'=');
    std::u16string_view name = argument.substr(0, equals);
    const OptionEntry* option = nullptr;
    for (const OptionEntry& entry : kOptions) {
      if (entry.name == name && (entry.commands & command->command) != 0) option = &entry;
    }
    if (option == nullptr) return UsageError(u"unknown option '" + std::u16string(name) + u"'", command->name);
    if (name == u"--help") {
      std::u16string help(command->help);
      if (command->command & (kRecords | kJobs | kFollow)) help += kFilterHelp;
      return Print(help, kExitOk);
    }
    std::u16string_view value;
    if (option->takesValue && equals != std::u16string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (option->takesValue) {
      if (i + 1 >= arguments.size()) return UsageError(u"'" + std::u16string(name) + u"' needs a value", command->name);
      value = arguments[++i];
    } else if (equals != std::u16string_view::npos) {
      return UsageError(u"'" + std::u16string(name) + u"' takes no value", command->name);
    }
    std::u16string error = ApplyOption(options, name, value);
    if (!error.empty()) return UsageError(error, command->name);
  }
  if (command->command == kCheck && options.names.size() > 1) return UsageError(u"one build at most", command->name);
  if (command->command == kSelftest && !options.names.empty()) return UsageError(u"no arguments", command->name);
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
  }
  return kExitUsage;
}

}  // namespace logtool
