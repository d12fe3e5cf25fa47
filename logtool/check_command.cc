// check: prints what GatherFacts found, section by section, then the
// warnings. Statuses come before paths so that columns line up whatever the
// paths are.
#include <algorithm>

#include "logtool/check.h"
#include "logtool/reader.h"
#include "logtool/sources.h"
#include "logtool/tool.h"
#include "runtimelog/records.h"
#include "settings/settings.h"

namespace logtool {
namespace {

using runtimelog::RuntimeLogSettings;

// Parallel to facts.fields: PrintVariable uses one index for both, so that list may hold five
// fields at most and the order here must follow it.
constexpr std::u16string_view kFieldNames[5] = {u"installation directory", u"data root", u"log base directory",
                                                u"(not used)", u"(not used)"};

// An empty path gets a word of its own, since a blank last column would look like a lost value.
std::u16string Shown(std::u16string_view path) { return path.empty() ? u"(empty)" : platform::DisplayPath(path); }

// Writes one row: a two-blank indent, then each column but the last padded to its width and
// followed by two blanks. With widths {7, 22} and texts that fit, the third column starts after 2
// + 7 + 2 + 22 + 2 = 35 characters. The last column stays unpadded, so a row has no trailing
// blanks of its own.
void Line(std::u16string& out, std::initializer_list<std::u16string_view> columns,
          std::initializer_list<size_t> widths) {
  out += u"  ";
  auto width = widths.begin();
  size_t column = 0;
  for (std::u16string_view text : columns) {
    bool last = column + 1 == columns.size();
    // A column for which no width is left goes out with neither padding nor gap, so the next one
    // would stick to it: callers pass one width for each column but the last.
    if (last || width == widths.end()) {
      out += text;
    } else {
      AppendPadded(out, text, *width);
      out += u"  ";
      ++width;
    }
    ++column;
  }
  out += u'\n';
}

std::u16string_view Exists(bool exists) { return exists ? u"exists" : u"missing"; }

// The private folder is never created by a launcher; the output and rotate
// folders are, one level deep.
std::u16string FolderStatus(const FolderFacts& folder, bool createdOnUse = true) {
  using platform::WriteAccess;
  // Tested first because such a path is no folder, and the answers below about creating or writing
  // would make no sense for it.
  if (folder.notFolder) return u"a file, not a folder";
  // With createdOnUse false the answer ends here, so no words about later creation appear.
  if (!folder.exists && !createdOnUse) return u"missing";
  if (!folder.exists) {
    if (!folder.parentExists) return u"missing (cannot be created)";
    // For a folder that is missing, access is taken as the right to its parent, where the folder
    // would have to be made.
    if (folder.access == WriteAccess::Denied) return u"missing (its parent may not be written)";
    // Creation is promised only on a clear Allowed; when the right could not be told, the plain
    // "missing" claims nothing.
    return folder.access == WriteAccess::Allowed ? u"missing (created on first use)" : u"missing";
  }
  // Three outcomes, not two: an access that is neither Allowed nor Denied is left out of the text
  // instead of being guessed.
  std::u16string status = folder.access == WriteAccess::Allowed  ? u"exists, writable"
                          : folder.access == WriteAccess::Denied ? u"exists, not writable"
                                                                 : u"exists";
  if (folder.kind == platform::FileSystemKind::Network) status += u", network file system";
  return status;
}

void PrintVariable(std::u16string& out, const CheckFacts& facts) {
  out += u"VELLODA_V12";
  if (!facts.variable) {
    out += u" is not set\n";
    return;
  }
  out += u" = " + *facts.variable + u"\n";
  for (size_t i = 0; i < facts.fields.size(); ++i) {
    std::u16string field = u"field ";
    AppendNumber(field, static_cast<int64_t>(i));
    // The explicit view gives both branches one type without copying the field; the row is written
    // before the call returns, so the view cannot outlive it.
    Line(out, {field, kFieldNames[i], facts.fields[i].empty() ? u"(empty)" : std::u16string_view(facts.fields[i])},
         {7, 22});
  }
}

void PrintPaths(std::u16string& out, const CheckFacts& facts) {
  out += u"\npaths\n";
  Line(out, {Exists(facts.installDirExists), u"installation directory", Shown(facts.installDir)}, {7, 22});
  // libraryExists runs parallel to builds: flag i belongs to the module whose index in Modules()
  // is builds[i]. The two must be filled in the same order.
  for (size_t i = 0; i < facts.builds.size(); ++i) {
    const ModuleInfo& module = Modules()[facts.builds[i]];
    std::u16string label = std::u16string(module.program) + u" library";
    // The path is put together here for show only, while the status comes from the facts. A change
    // to how the library's path is formed has to be made where the flag is gathered too.
    Line(out, {Exists(facts.libraryExists[i]), label, Shown(facts.installDir + u"\\" + std::u16string(module.program) + u".dll")},
         {7, 22});
  }
  Line(out, {Exists(facts.privateDirExists), u"private directory", Shown(facts.privateDir)}, {7, 22});
  Line(out, {Exists(facts.systemDirExists), u"system directory", Shown(facts.systemDir)}, {7, 22});
  Line(out, {Exists(facts.settingsFileExists), u"settings file", Shown(facts.settingsFile)}, {7, 22});
  std::u16string setupPath = Shown(facts.setup.path);
  // Added after Shown, so that even an empty path still says where it came from.
  setupPath += facts.setup.fromLogsetup ? u" (named by Logsetup)" : u" (the default place)";
  Line(out, {Exists(facts.setup.readable), u"setup file", setupPath}, {7, 22});
  Line(out, {Exists(facts.logBaseDirExists), u"log base directory", Shown(facts.logBaseDir)}, {7, 22});
}

// Whose write rights the folders and logs were judged by.
void PrintUser(std::u16string& out, const UserRights& user) {
  out += u"\nwrite rights judged for user " + (user.name.empty() ? u"(unknown)" : user.name);
  // Only a user named on the command line has ids printed, for example " (uid 1001, groups 1001
  // 27), named by --as"; the user running the tool is shown by name alone.
  if (user.named) {
    std::u16string ids = u" (uid ";
    AppendNumber(ids, static_cast<int64_t>(user.uid));
    ids += u", groups";
    for (uint32_t group : user.groups) {
      ids += u' ';
      AppendNumber(ids, static_cast<int64_t>(group));
    }
    // Closes the bracket opened before the loop, so a user without groups still gets a well-formed
    // "(uid 1001, groups)".
    out += ids + u"), named by --as: from mode bits and owners\n";
  } else {
    out += u", who runs vlogtool\n";
  }
}

void PrintSetting(std::u16string& out, const SettingFacts& setting) {
  std::u16string name = u"[" + setting.section + u"] " + setting.key;
  std::u16string value = setting.value;
  // The quotes make an empty value, or blanks at either end of it, visible in the report.
  if (setting.key == u"Logsetup") value = u"\"" + value + u"\"";
  Line(out, {setting.read ? u"read" : u"default", name, value}, {7, 22});
}

void PrintSettings(std::u16string& out, const CheckFacts& facts) {
  out += u"\nsettings (" + Shown(facts.settingsFile) + u")\n";
  for (const SettingFacts& setting : facts.commonSettings) PrintSetting(out, setting);
  // One inner list for each module; the section name in front of every key tells the rows of
  // different modules apart.
  for (const std::vector<SettingFacts>& settings : facts.moduleSettings) {
    for (const SettingFacts& setting : settings) PrintSetting(out, setting);
  }
}

// The heading line is left open and each branch ends it. An unreadable file and one that looks
// narrow both stop here, since neither has lines worth listing.
void PrintSetup(std::u16string& out, const SetupFacts& setup) {
  out += u"\nsetup file (" + Shown(setup.path) + u")";
  if (!setup.readable) {
    out += u": cannot be read, every default applies\n";
    return;
  }
  if (setup.looksNarrow) {
    out += u": not UTF-16LE, no line can match a key\n";
    return;
  }
  out += setup.byteOrderMark ? u": UTF-16LE\n" : u": no byte-order mark\n";
  // The fate comes first: its width does not depend on the paths in the lines.
  size_t width = 0;
  // A first pass finds the widest fate, because Line needs the width before it writes the first
  // row. Without lines the width stays 0 and the second loop prints nothing.
  for (const runtimelog::SetupLineReport& line : setup.lines) width = std::max(width, FateText(line).size());
  for (const runtimelog::SetupLineReport& line : setup.lines) {
    std::u16string number = u"line ";
    AppendNumber(number, static_cast<int64_t>(line.lineNumber));
    std::u16string text;
    AppendVisible(text, line.text);
    Line(out, {number, FateText(line), text}, {8, width});
  }
}

// Only 1 is on; any other number, such as 2 or -1, reads as off.
std::u16string_view OnOff(int32_t flag) { return flag == 1 ? u"on" : u"off"; }

// Joins the rules into one line. Size rule 1 at 10 MiB, date rule 1 with type 2 and a keep count
// of 5 give "on; size rule from 10 MiB; date rule by day (UTC); keep 5".
std::u16string RotationText(const RuntimeLogSettings& log) {
  if (log.rotateActive == 0) return u"off";
  std::u16string text = u"on; size rule ";
  if (log.sizeRule == 1) {
    text += u"from ";
    AppendNumber(text, log.sizeThresholdMiB);
    text += u" MiB";
  } else {
    text += u"off";
  }
  text += u"; date rule ";
  constexpr std::u16string_view kUnits[3] = {u"by year", u"by month", u"by day"};
  // The range test guards the index into kUnits: a type of 3 or -1 would read outside the table
  // and is shown as off instead.
  if (log.dateRule == 1 && log.dateType >= 0 && log.dateType <= 2) {
    text += kUnits[log.dateType];
    text += u" (UTC)";
  } else {
    text += u"off";
  }
  text += u"; keep ";
  int32_t keep = runtimelog::TextToInt(log.keepCountText);
  // The count is kept as text in the settings; zero or a negative number is reported as keeping
  // all.
  if (keep > 0) {
    AppendNumber(text, keep);
  } else {
    text += u"all";
  }
  return text;
}

// For a log "run.log" and a description "X", position 0 gives "X_run.log, older ones
// X_run_<n>.log"; any other position gives "run_X.log, older ones run_X_<n>.log".
std::u16string RotatedPattern(const RuntimeLogSettings& log) {
  std::u16string base = runtimelog::PathBaseName(log.logPath);
  std::u16string name = log.namePosition == 0 ? log.nameDescription + u"_" + runtimelog::PathFileName(log.logPath)
                                              : base + u"_" + log.nameDescription + runtimelog::PathExtension(log.logPath);
  std::u16string extension = runtimelog::PathExtension(name);
  // The extension was taken from this same name and is its tail, so the subtraction cannot go
  // below zero.
  std::u16string older = name.substr(0, name.size() - extension.size()) + u"_<n>" + extension;
  return name + u", older ones " + older;
}

void PrintModule(std::u16string& out, const ModuleFacts& module, const FolderFacts& privateFolder) {
  const ModuleInfo& info = Modules()[module.module];
  const RuntimeLogSettings& log = module.log;
  out += u"\nruntime log of " + std::u16string(info.word) + u" (" + std::u16string(info.program) + u")\n";
  Line(out, {u"records", OnOff(log.moduleActive)}, {16});
  Line(out, {u"output folder", FolderStatus(module.output), Shown(log.outputDir)}, {16, 30});
  // Stands unless the log exists: size and access say something only about a file that is there.
  std::u16string logStatus = u"missing";
  if (module.logExists) {
    logStatus = u"exists, " + SizeText(module.logBytes);
    if (module.logAccess == platform::WriteAccess::Denied) logStatus += u", not writable";
  }
  Line(out, {u"log", logStatus, Shown(log.logPath)}, {16, 30});
  Line(out, {u"private folder", FolderStatus(privateFolder, false), Shown(privateFolder.path)}, {16, 30});
  // The setting is text, and only exactly "1" turns the mode on; it is mapped to 1 or 0 to share
  // OnOff.
  Line(out, {u"error-only mode", OnOff(log.errCodeOnly == u"1" ? 1 : 0)}, {16});
  std::u16string retry;
  AppendNumber(retry, log.retryCount);
  Line(out, {u"retry count", retry}, {16});
  Line(out, {u"rotation", RotationText(log)}, {16});
  if (log.rotateActive == 1) {
    Line(out, {u"rotate folder", FolderStatus(module.rotate), Shown(log.rotateDir)}, {16, 30});
    Line(out, {u"rotated names", RotatedPattern(log)}, {16});
  }
}

// Records that missed their logs: the fallback files of the modules' output
// folders and of the private folder that hold records, with their count.
void FallbackWarnings(std::vector<std::u16string>& warnings, const std::vector<size_t>& builds) {
  std::vector<LogSource> files;
  std::u16string privateDir = settings::GetPrivateDir();
  for (size_t module : builds) {
    for (LogSource& source : FallbackSources(ModuleLogSettings(Modules()[module].word), privateDir)) {
      // Modules may share an output folder and all of them share the private one, so the same path
      // can come up again. Without this test its records would be counted and warned of twice.
      bool known = std::any_of(files.begin(), files.end(), [&](const LogSource& other) { return other.path == source.path; });
      if (!known) files.push_back(std::move(source));
    }
  }
  for (const LogSource& file : files) {
    LogFileReader reader;
    // A file that cannot be opened, a missing one among them, is passed over and yields no
    // warning.
    if (OpenReader(reader, file.path) != platform::ReadFailure::None) continue;
    // Only whole records count; a file with nothing but other kinds of lines gives no warning.
    uint64_t records = 0;
    while (NextLine(reader)) records += reader.line.kind == LineKind::Record ? 1 : 0;
    if (records == 0) continue;
    std::u16string text = u"fallback file " + platform::DisplayPath(file.path) + u" holds ";
    AppendNumber(text, static_cast<int64_t>(records));
    text += records == 1 ? u" record" : u" records";
    text += file.kind == SourceKind::PerJob
                ? u" parked by error-only mode: its job still runs, or was killed ('vlogtool jobs --unfinished')"
                : u" that missed the log ('vlogtool records' shows them)";
    warnings.push_back(std::move(text));
  }
}

}  // namespace

// Settles the modules and the user first, so that a usage error ends the command before anything
// is gathered or printed. Then all facts and warnings are collected, the report is built as one
// text, and the exit status follows from whether there were warnings.
int RunCheck(const Options& options) {
  std::vector<size_t> builds;
  if (options.names.empty()) {
    for (size_t i = 0; i < Modules().size(); ++i) {
      // An entry without a program has no build to check; naming one is refused below for the same
      // reason.
      if (!Modules()[i].program.empty()) builds.push_back(i);
    }
  } else {
    std::optional<size_t> module = FindModule(options.names[0]);
    if (!module || Modules()[*module].program.empty()) {
      Complain(u"not a build: '" + options.names[0] + u"' (VNimboKV, VDovra, VTarsi, VUlmet, VNimbo)");
      return kExitUsage;
    }
    builds.push_back(*module);
  }
  UserRights user = ToolUser();
  if (options.asUser) {
    std::u16string error;
    std::optional<UserRights> named = LookUpUser(*options.asUser, error);
    if (!named) {
      Complain(error);
      return kExitUsage;
    }
    user = std::move(*named);
  }
  CheckFacts facts = GatherFacts(builds, user);
  std::vector<std::u16string> warnings = Warnings(facts);
  // Has to run before the report and the exit status, as both depend on the finished list of
  // warnings.
  FallbackWarnings(warnings, builds);

  std::u16string text;
  PrintVariable(text, facts);
  PrintPaths(text, facts);
  PrintUser(text, facts.user);
  PrintSettings(text, facts);
  PrintSetup(text, facts.setup);
  for (const ModuleFacts& module : facts.modules) PrintModule(text, module, facts.privateFolder);
  text += warnings.empty() ? u"\nno warnings\n" : u"\nwarnings\n";
  for (const std::u16string& warning : warnings) text += u"  " + warning + u"\n";

  OutputBuffer out;
  Write(out, text);
  // A reader that closes the pipe early, as head does, is no failure of this command; only other
  // write errors are reported.
  if (!Flush(out) && !ReaderGone(out)) {
    Complain(u"cannot write the output");
    return kExitUsage;
  }
  // With the reader gone the result is success even if there were warnings, since nobody saw the
  // report to its end.
  if (ReaderGone(out)) return kExitOk;
  return warnings.empty() ? kExitOk : kExitFindings;
}

}  // namespace logtool
