// selftest: what only the machine itself can show about the launchers there
// (how the system finds a module's DLLs, paths beyond MAX_PATH, settings
// files in each encoding, the waits, the clock, boxes nobody sees). It lays
// out a temporary installation with the sample module shipped beside the
// tool, runs the real launchers of the tool's own folder against it from an
// empty current folder, and prints one line per check: PASS, FAIL (with what
// to do) or NOTE (a limit of this Windows that the launchers live with),
// what was checked and the figures, every exit code with its meaning. The
// installation is removed again.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "logtool/output.h"
#include "logtool/reader.h"
#include "logtool/tool.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"

namespace logtool {
namespace {

constexpr std::u16string_view kProgram = u"VDovra";
constexpr std::u16string_view kModule = u"VDovra.dll";
constexpr std::u16string_view kDependency = u"SelftestDependency.dll";
/// The DLL the sample module loads by name while it runs: a copy of its
/// dependency under another name.
constexpr std::u16string_view kLater = u"SelftestLater.dll";
/// What the sample module returns: its dependency's answer; with "later" in
/// its command line, whether it found the DLL it loads at run time.
constexpr int32_t kModuleResult = 7;
constexpr int32_t kLaterFound = 9;
constexpr int32_t kLaterNotFound = 4;
constexpr size_t kDeepFolderLength = 300;
constexpr int32_t kWriterAttempts = 200;
/// How late a precise wait may be on average on a busy machine; a wait of a
/// whole timer tick (15.6 ms) is later than that for every wait of the writer.
constexpr int64_t kWaitLatenessMillis = 6;
constexpr int64_t kTimerTickMicros = 15'625;
constexpr int kConcurrentLaunchers = 8;

enum class Verdict { Pass, Fail, Note };

struct CheckLine {
  Verdict verdict = Verdict::Fail;
  std::u16string what;
  std::u16string figures;
  std::u16string advice;  // what to do (FAIL) or what it means (NOTE)
};

/// The temporary installation and everything made in it, removed at the end
/// in reverse order.
struct Workspace {
  std::u16string root;
  std::u16string current;  // the launchers' current folder, empty
  std::vector<std::u16string> folders;
  std::vector<std::u16string> files;
};

std::u16string Number(int64_t value) {
  std::u16string text;
  AppendNumber(text, value);
  return text;
}

/// Milliseconds from 100 ns units, with four decimals.
std::u16string Millis(int64_t ticks) {
  std::u16string fraction = Number(ticks % 10'000);
  return Number(ticks / 10'000) + u"." + std::u16string(4 - fraction.size(), u'0') + fraction + u" ms";
}

bool MakeFolder(Workspace& space, const std::u16string& path) {
  if (!platform::CreateDirectory(path)) return false;
  space.folders.push_back(path);
  return true;
}

bool EnsureFolder(Workspace& space, const std::u16string& path) {
  return platform::DirectoryExists(path) || MakeFolder(space, path);
}

bool WriteFile(Workspace& space, const std::u16string& path, std::string_view bytes) {
  platform::DeleteFile(path);
  platform::File file = platform::OpenSharedAppend(path);
  if (!file.IsOpen()) return false;
  space.files.push_back(path);
  return platform::AppendWhole(file, bytes);
}

bool CopyFile(Workspace& space, const std::u16string& from, const std::u16string& to) {
  std::optional<std::string> bytes = platform::ReadFileBytes(from);
  return bytes && WriteFile(space, to, *bytes);
}

// Every file left in the folders made (logs, fallback files, leftovers of
// the launchers), then the folders, deepest first.
void RemoveWorkspace(const Workspace& space) {
  for (const std::u16string& file : space.files) platform::DeleteFile(file);
  for (auto folder = space.folders.rbegin(); folder != space.folders.rend(); ++folder) {
    for (const platform::FoundFile& found : platform::FindFilesContaining(*folder, u"")) {
      platform::DeleteFile(runtimelog::JoinPath(*folder, found.name));
    }
    platform::RemoveDirectory(*folder);
  }
}

/// An installation: the module library and its dependency in inst, the
/// settings and the setup file under data, the logs under logs.
struct Layout {
  std::u16string inst, data, logs;
  std::u16string Variable() const { return inst + u";" + data + u";" + logs; }
  std::u16string OutputDir() const { return runtimelog::JoinPath(logs, u"log"); }
};

/// The module and its dependency into inst (and the DLL it loads at run
/// time, with later), the settings and setup files under data.
bool LayOut(Workspace& space, const Layout& layout, const std::u16string& moduleFolder, std::string_view settings,
            bool later) {
  std::u16string system = runtimelog::JoinPath(layout.data, u"system");
  std::u16string privateDir = runtimelog::JoinPath(layout.data, u"private");
  if (!EnsureFolder(space, layout.inst) || !EnsureFolder(space, layout.data) || !EnsureFolder(space, system) ||
      !EnsureFolder(space, privateDir) || !EnsureFolder(space, layout.logs)) {
    return false;
  }
  // The launchers create the output folder; it is removed with the others.
  space.folders.push_back(layout.OutputDir());
  struct Copy {
    std::u16string_view from, to;
  };
  std::vector<Copy> copies = {{kModule, kModule}, {kDependency, kDependency}};
  if (later) copies.push_back({kDependency, kLater});
  for (const Copy& copy : copies) {
    std::u16string target = runtimelog::JoinPath(layout.inst, copy.to);
    if (platform::FileReadable(target)) continue;
    if (!CopyFile(space, runtimelog::JoinPath(moduleFolder, copy.from), target)) return false;
  }
  return WriteFile(space, runtimelog::JoinPath(system, u"VellodaV12.ini"), settings) &&
         WriteFile(space, runtimelog::JoinPath(privateDir, u"logsetup_w.properties"),
                   "\xFF\xFE" + runtimelog::Utf16LeBytes(u"runtime.dovra.active=1\r\n"));
}

/// Boxes off, so that no run waits for anyone; and the exit-code rule.
std::string Settings(bool exeRcode) {
  return std::string("[Common]\r\nExeRcode=") + (exeRcode ? "1" : "0") + "\r\n[Dovra]\r\nErrorDisp=2\r\n";
}

/// Starts the launcher with the installation's variable set, in the empty
/// current folder (or another one).
platform::Program StartLauncher(const std::u16string& launcher, const Layout& layout, std::u16string_view line,
                                const std::u16string& current) {
  platform::SetEnvironmentVariable(u"VELLODA_V12", layout.Variable());
  return platform::StartProgramIn(launcher, line, current);
}

std::optional<int32_t> RunLauncher(const std::u16string& launcher, const Layout& layout, std::u16string_view line,
                                   const std::u16string& current) {
  platform::Program program = StartLauncher(launcher, layout, line, current);
  return platform::WaitProgram(program);
}

/// The codes the runs of this check can end with, and what each means.
struct KnownCode {
  int32_t code;
  std::u16string_view meaning;
};
constexpr KnownCode kKnownCodes[] = {
    {kModuleResult, u"the sample module's result: the module and the DLL it imports were loaded"},
    {kLaterFound, u"the sample module found the DLL it loads at run time"},
    {kLaterNotFound, u"the sample module did not find the DLL it loads at run time"},
    {5, u"the sample module found a DLL of that name, but not the one beside it"},
    {0, u"the module's positive result made 0 by ExeRcode=1 of the settings file"},
    {-2001, u"the launcher could not load the module library or a DLL it imports (message 12001)"},
    {-2911, u"the launcher refused the job identifier (message 12911)"},
    {-1283, u"the launcher had no right to write the runtime log (message 11283)"},
    {-1284, u"another program held the runtime log (message 11284)"},
};

/// "exit code N (what it means)"; a negative code of the launcher that this
/// system reports in its low 8 bits (-2001 reads 47) is named as such.
std::u16string ExitText(std::optional<int32_t> code) {
  if (!code) return u"the launcher did not start or did not end normally";
  for (const KnownCode& known : kKnownCodes) {
    if (known.code == *code) return u"exit code " + Number(*code) + u" (" + std::u16string(known.meaning) + u")";
  }
  for (const KnownCode& known : kKnownCodes) {
    if (known.code < 0 && (static_cast<uint32_t>(known.code) & 0xFF) == static_cast<uint32_t>(*code)) {
      return u"exit code " + Number(*code) + u" (" + Number(known.code) +
             u" in the low 8 bits of an exit code that this system keeps: " + std::u16string(known.meaning) + u")";
    }
  }
  return u"exit code " + Number(*code) + u" (not a code of the launcher or the sample module)";
}

/// Record numbers per job identifier in one log file.
struct JobRecords {
  std::u16string jobId;
  int starts = 0, ends = 0, others = 0;
};

std::vector<JobRecords> ReadJobs(std::u16string_view path) {
  std::vector<JobRecords> jobs;
  LogFileReader reader;
  if (OpenReader(reader, path) != platform::ReadFailure::None) return jobs;
  while (NextLine(reader)) {
    if (reader.line.kind != LineKind::Record) continue;
    const runtimelog::ParsedRecord& record = reader.line.record;
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const JobRecords& j) { return j.jobId == record.jobId; });
    if (job == jobs.end()) job = jobs.insert(jobs.end(), JobRecords{std::u16string(record.jobId)});
    (record.number == 101 ? job->starts : record.number == 102 ? job->ends : job->others) += 1;
  }
  return jobs;
}

bool StartedAndEnded(const std::vector<JobRecords>& jobs, std::u16string_view jobId) {
  for (const JobRecords& job : jobs) {
    if (job.jobId == jobId) return job.starts == 1 && job.ends == 1 && job.others == 0;
  }
  return false;
}

Verdict PassIf(bool pass) { return pass ? Verdict::Pass : Verdict::Fail; }

CheckLine ModuleImportsItsDll(const std::u16string& launcher, const Layout& layout, const Workspace& space) {
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF1 selftest", space.current);
  return {PassIf(code == kModuleResult), u"a module finds the DLL it imports beside it", ExitText(code),
          u"the launcher loads " + std::u16string(kModule) + u" from the installation directory " +
              platform::DisplayPath(layout.inst) + u" and Windows its " + std::u16string(kDependency) +
              u" beside it: make sure that no security software or policy (AppLocker, software restriction) "
              u"keeps DLLs in that folder from loading, and run the check again"};
}

CheckLine ModuleLoadsADllLater(const std::u16string& launcher, const Layout& layout, const Workspace& space) {
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF2 later", space.current);
  return {PassIf(code == kLaterFound), u"a module finds a DLL it loads at run time beside it", ExitText(code),
          u"the module's folder was not in the DLL search while the module ran: modules that load plug-ins or "
          u"delayed imports fail on this machine; report it with the Windows version and this line"};
}

// The DLL the module loads at run time lies only in the launcher's current
// folder (a planted DLL): it must not be found.
CheckLine CurrentFolderNotSearched(Workspace& space, const std::u16string& launcher, const Layout& layout,
                                   const std::u16string& moduleFolder) {
  const std::u16string what = u"a DLL in the launcher's current folder is not loaded";
  Layout without{runtimelog::JoinPath(space.root, u"inst-alone"), layout.data, layout.logs};
  std::u16string planted = runtimelog::JoinPath(space.root, u"planted");
  if (!LayOut(space, without, moduleFolder, Settings(false), false) || !MakeFolder(space, planted) ||
      !CopyFile(space, runtimelog::JoinPath(moduleFolder, kDependency), runtimelog::JoinPath(planted, kLater))) {
    return {Verdict::Fail, what, u"cannot lay out the folders in " + platform::DisplayPath(space.root),
            u"make room in the temporary folder, or let this account write to it"};
  }
  std::optional<int32_t> code = RunLauncher(launcher, without, u"-LidSELF3 later", planted);
  return {PassIf(code == kLaterNotFound), what, ExitText(code) + u"; " + std::u16string(kLater) + u" only in " +
                                                    platform::DisplayPath(planted),
          u"a DLL was taken from the current folder: the launcher keeps that folder out of the DLL search, so a "
          u"relative entry of PATH (\".\", an empty one, a name without a drive) brought it back: remove such "
          u"entries from the PATH of the account that runs the jobs"};
}

/// A folder under root whose path has kDeepFolderLength characters.
std::optional<std::u16string> MakeDeepFolder(Workspace& space) {
  std::u16string deep = runtimelog::JoinPath(space.root, u"deep");
  if (!MakeFolder(space, deep)) return std::nullopt;
  while (deep.size() + 1 < kDeepFolderLength) {
    // A separator and a name; never just room for a separator at the end.
    size_t room = kDeepFolderLength - deep.size() - 1;
    size_t name = std::min<size_t>(room, 80);
    if (room - name == 1) --name;
    deep = runtimelog::JoinPath(deep, std::u16string(name, u'd'));
    if (!MakeFolder(space, deep)) return std::nullopt;
  }
  return deep;
}

CheckLine DeepFolderRun(Workspace& space, const std::u16string& launcher, const std::u16string& moduleFolder,
                        const Layout& shallow, const std::optional<std::u16string>& deep) {
  // A folder path of 300 characters holds the settings file, the setup file
  // and the output folder; the module library stays where LoadLibrary reaches.
  const std::u16string what = u"a run in a folder path of 300 characters writes its records";
  const std::u16string advice = u"make room in the temporary folder, or let this account write to it";
  if (!deep) return {Verdict::Fail, what, u"cannot create a folder path of 300 characters", advice};
  Layout layout{shallow.inst, *deep, *deep};
  if (!LayOut(space, layout, moduleFolder, Settings(true), false)) {
    return {Verdict::Fail, what, u"cannot lay out the installation in " + platform::DisplayPath(*deep), advice};
  }
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF4 selftest", space.current);
  // A log path over 255 characters gives way to the LogNameError file.
  std::u16string log = runtimelog::ComposeLogPath(layout.OutputDir(), u"dovra.log", u"SELF4");
  bool written = StartedAndEnded(ReadJobs(log), u"SELF4");
  std::u16string settingsFile = runtimelog::JoinPath(runtimelog::JoinPath(*deep, u"system"), u"VellodaV12.ini");
  return {PassIf(code == 0 && written), what,
          ExitText(code) + u"; settings file of " + Number(static_cast<int64_t>(settingsFile.size())) +
              u" characters; start and end record " + (written ? u"in " : u"missing from ") +
              Number(static_cast<int64_t>(log.size())) + u" characters " + platform::DisplayPath(log),
          u"the launchers lose settings or records in deep folders on this machine: report it with this line; "
          u"meanwhile keep the installation's folders shorter than 200 characters"};
}

// The same settings file in each encoding, at a short and a long path: the
// launchers' reads must agree. Where the system's profile API reaches the
// file (short paths without a mark or with FF FE) it gives the launchers'
// answer; the comparison with its answers for the other marks is shown.
CheckLine SettingsEncodings(Workspace& space, const std::optional<std::u16string>& deep) {
  const std::u16string what = u"a settings file reads alike at a short and a long path, in every encoding";
  if (!deep) return {Verdict::Fail, what, u"cannot create a folder path of 300 characters",
                     u"make room in the temporary folder, or let this account write to it"};
  const std::u16string shortPath = runtimelog::JoinPath(space.root, u"encoding.ini");
  const std::u16string longPath = runtimelog::JoinPath(*deep, u"encoding.ini");
  const std::u16string value = u"C:\\\u65e5\u672c";
  const std::u16string text = u"[Common]\r\nLogsetup=" + value + u"\r\nExeRcode=1\r\n";
  std::string bigEndian;
  for (char16_t c : text) {
    bigEndian += static_cast<char>(c >> 8);
    bigEndian += static_cast<char>(c & 0xFF);
  }
  struct Encoding {
    std::u16string_view mark;
    std::string bytes;
    std::u16string value;
    bool systemReads;  // the launchers ask the profile API at a short path
  } encodings[] = {
      // Without a mark the ANSI code page: ASCII reads alike in every one.
      {u"no mark", "[Common]\r\nLogsetup=C:\\ascii\r\nExeRcode=1\r\n", u"C:\\ascii", true},
      {u"FF FE", "\xFF\xFE" + runtimelog::Utf16LeBytes(text), value, true},
      {u"FE FF", "\xFE\xFF" + bigEndian, value, false},
      {u"EF BB BF", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text), value, false},
  };
  bool alike = true;
  std::u16string figures;
  std::u16string systemDiffers;
  for (const Encoding& encoding : encodings) {
    int32_t numbers[2] = {};
    bool texts = true;
    const std::u16string* paths[] = {&shortPath, &longPath};
    for (int i = 0; i < 2; ++i) {
      if (!WriteFile(space, *paths[i], encoding.bytes)) {
        return {Verdict::Fail, what, u"cannot write " + platform::DisplayPath(*paths[i]),
                u"make room in the temporary folder, or let this account write to it"};
      }
      numbers[i] = platform::GetPrivateProfileInt(u"Common", u"ExeRcode", 0, *paths[i]);
      texts &= platform::GetPrivateProfileString(u"Common", u"Logsetup", u"", 2600, *paths[i]) == encoding.value;
    }
    alike &= numbers[0] == 1 && numbers[1] == 1 && texts;
    std::optional<std::u16string> system = platform::SystemProfileString(u"Common", u"Logsetup", u"", shortPath);
    if (system && *system != encoding.value && !encoding.systemReads) {
      systemDiffers += (systemDiffers.empty() ? u"" : u", ") + std::u16string(encoding.mark);
    }
    figures += (figures.empty() ? u"" : u", ") + std::u16string(encoding.mark) + u" " + Number(numbers[0]) + u"/" +
               Number(numbers[1]) + (texts ? u"" : u" (a text read otherwise)");
  }
  figures = u"ExeRcode at " + Number(static_cast<int64_t>(shortPath.size())) + u"/" +
            Number(static_cast<int64_t>(longPath.size())) + u" characters (1 meant): " + figures;
  if (!systemDiffers.empty()) {
    figures += u"; the system's profile API reads " + systemDiffers +
               u" otherwise (the launchers read that mark themselves at every length)";
  }
  return {PassIf(alike), what, figures,
          u"the launchers would read VellodaV12.ini otherwise in a deep folder than in a short one: save it as "
          u"UTF-16LE with its byte-order mark (FF FE), and report this line"};
}

// The writer's own waits: the log held open here, one record written with
// 200 attempts. The job identifier is chosen for the shortest wait, where a
// coarse timer stretches the waits the most.
CheckLine WriterWaits(Workspace& space) {
  const std::u16string what = u"200 failed attempts of the writer take the time meant";
  const platform::WaitMethod method = platform::SleepMillisMethod();
  std::u16string folder = runtimelog::JoinPath(space.root, u"wait");
  if (!MakeFolder(space, folder)) {
    return {Verdict::Fail, what, u"cannot create " + platform::DisplayPath(folder),
            u"make room in the temporary folder, or let this account write to it"};
  }
  std::u16string jobId = u"WT0";
  for (char16_t c : std::u16string_view(u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    std::u16string candidate = u"WT" + std::u16string(1, c);
    if (runtimelog::OpenRetryWaitMillis(candidate) < runtimelog::OpenRetryWaitMillis(jobId)) jobId = candidate;
  }
  const std::u16string logPath = runtimelog::JoinPath(folder, u"held.log");
  platform::OpenResult held = platform::OpenForAppend(logPath);
  if (!held.file.IsOpen()) {
    return {Verdict::Fail, what, u"cannot hold a log in " + platform::DisplayPath(folder),
            u"let this account write to the temporary folder"};
  }
  // What the attempts cost without their waits: as many failed opens.
  uint64_t start = platform::TickMillis();
  for (int32_t i = 0; i < kWriterAttempts; ++i) (void)platform::OpenForAppend(logPath);
  int64_t opening = static_cast<int64_t>(platform::TickMillis() - start);
  runtimelog::RecordRequest request;
  request.active = true;
  request.outputDir = folder;
  request.retryCount = kWriterAttempts;
  request.code = 3000;  // goes to the fallback file without changing the result
  request.programCode = u"DV";
  request.jobId = jobId;
  request.logFile = u"held.log";
  request.commandLine = u"selftest";
  start = platform::TickMillis();
  runtimelog::WriteLogRecord(request);
  int64_t took = static_cast<int64_t>(platform::TickMillis() - start);
  int64_t wait = runtimelog::OpenRetryWaitMillis(jobId);
  int64_t meant = int64_t{kWriterAttempts} * wait;
  // Room for a busy machine: every wait may be some milliseconds late.
  int64_t limit = opening + int64_t{kWriterAttempts} * (wait + kWaitLatenessMillis);
  int64_t ticks = opening + int64_t{kWriterAttempts} * kTimerTickMicros / 1000;
  std::u16string figures = u"waits on " + method.name + u": " + Number(took) + u" ms for " +
                           Number(kWriterAttempts) + u" waits of " + Number(wait) + u" ms (" + Number(meant) +
                           u" ms meant, " + Number(opening) + u" ms more for the attempts themselves; at most " +
                           Number(limit) + u" ms passes; waits of a whole timer tick would take some " +
                           Number(ticks) + u" ms)";
  if (!method.precise) {
    return {Verdict::Note, what, figures,
            u"this Windows waits in whole timer ticks (15.6 ms, or less while some program asks for finer ones, "
            u"which is why the figure changes from run to run): launchers waiting for a busy log wait longer, "
            u"and nothing is lost; Windows 10 1803, Server 2019 and later wait precisely"};
  }
  return {PassIf(took <= limit), what, figures,
          u"the waits were late: the machine was busy (run the check again at a quieter time); if it stays so, "
          u"launchers waiting for a busy log wait longer, and nothing is lost"};
}

// The real step of the wall clock that records and JobIds come from.
CheckLine ClockStep() {
  const std::u16string what = u"the clock of timestamps and JobIds moves in small steps";
  int64_t smallest = 0;
  int steps = 0;
  int64_t last = platform::CurrentTimeTicks();
  uint64_t until = platform::TickMillis() + 1000;
  while (steps < 50 && platform::TickMillis() < until) {
    int64_t now = platform::CurrentTimeTicks();
    if (now > last) {
      smallest = steps == 0 ? now - last : std::min(smallest, now - last);
      ++steps;
    }
    last = now;
  }
  const std::u16string source = platform::CurrentTimeSource();
  if (steps == 0) {
    return {Verdict::Fail, what, source + u" did not move in a second",
            u"the system clock stands still: check the machine's time service"};
  }
  std::u16string figures = source + u", step " + Millis(smallest) + u" (at most 1 ms passes)";
  if (smallest > 10'000) {
    return {Verdict::Note, what, figures,
            u"this Windows has no precise clock (Windows 8, Server 2012 and later have one): records within one "
            u"step share a timestamp, and generated JobIds of runs that start within one step are more alike"};
  }
  return {Verdict::Pass, what, figures, u""};
}

CheckLine ConcurrentLaunchers(const std::u16string& launcher, const Layout& layout, const Workspace& space) {
  std::vector<platform::Program> programs;
  for (int i = 1; i <= kConcurrentLaunchers; ++i) {
    programs.push_back(StartLauncher(launcher, layout, u"-LidCC" + Number(i) + u" selftest", space.current));
  }
  int exited = 0;
  for (platform::Program& program : programs) exited += platform::WaitProgram(program) == kModuleResult ? 1 : 0;
  std::vector<JobRecords> jobs = ReadJobs(runtimelog::JoinPath(layout.OutputDir(), u"dovra.log"));
  int whole = 0;
  for (int i = 1; i <= kConcurrentLaunchers; ++i) whole += StartedAndEnded(jobs, u"CC" + Number(i)) ? 1 : 0;
  return {PassIf(exited == kConcurrentLaunchers && whole == kConcurrentLaunchers),
          u"concurrent launchers on one log lose nothing",
          Number(kConcurrentLaunchers) + u" launchers at once: " + Number(exited) + u" exited " +
              Number(kModuleResult) + u", " + Number(whole) + u" with their start and end record in the log",
          u"records were lost or runs failed with launchers running at once: report it with this line and the "
          u"log the check leaves in the temporary folder's place"};
}

// A file the launchers delete (a pruned rotated file, the idle lock) while a
// reader that shares deletion holds it (vlogtool follow, a virus scanner, a
// backup): whether its name is free at once for the next rotation.
CheckLine DeletedNameUnderAReader(Workspace& space) {
  const std::u16string what = u"a file deleted while a reader holds it frees its name at once";
  std::u16string folder = runtimelog::JoinPath(space.root, u"deleting");
  std::u16string path = runtimelog::JoinPath(folder, u"rotated.log");
  if (!MakeFolder(space, folder) || !WriteFile(space, path, "records")) {
    return {Verdict::Fail, what, u"cannot write in " + platform::DisplayPath(folder),
            u"make room in the temporary folder, or let this account write to it"};
  }
  platform::SharedRead reader = platform::OpenForSharedRead(path);
  const bool read = reader.file.IsOpen();
  const bool deleted = read && platform::DeleteFile(path);
  bool free = deleted && platform::KindOfName(path) == platform::NameKind::Absent;
  platform::OpenResult next = platform::OpenForAppend(path);
  free = free && next.file.IsOpen();
  next.file.Close();
  reader.file.Close();
  std::u16string figures = u"in " + platform::DisplayPath(folder) + u": " +
                           (!read       ? u"the file could not be opened for reading"
                            : free      ? u"the name was free at once"
                            : deleted   ? u"the name stayed while the reader held the file"
                                        : u"the deletion failed");
  if (!deleted) {
    return {Verdict::Fail, what, figures,
            u"the launchers could not delete a file that a reader shares for deletion: let this account delete "
            u"files in the temporary folder, and run the check again"};
  }
  if (!free) {
    return {Verdict::Note, what, figures,
            u"this volume keeps a deleted file's name until its last reader lets go (no POSIX deletion: "
            u"FAT, many shares, Windows before 10 1709): while a virus scanner or backup holds a pruned file or "
            u"rotation.lock, that name cannot be taken again and the rotation waits for a later run; nothing is "
            u"lost. The check judges the volume of the temporary folder: the log folders' volume may differ"};
  }
  return {Verdict::Pass, what, figures, u""};
}

/// "name=value" of a line of the sample module's facts; empty when absent.
std::u16string Fact(const std::u16string& facts, std::u16string_view name) {
  std::u16string key = u"\n" + std::u16string(name) + u"=";
  std::u16string text = u"\n" + facts;
  size_t at = text.find(key);
  if (at == std::u16string::npos) return {};
  at += key.size();
  size_t end = text.find_first_of(u"\r\n", at);
  return text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
}

// Boxes are judged in the launcher's own process: the sample module tells
// the session and window station it runs in.
CheckLine Boxes(Workspace& space, const std::u16string& launcher, const Layout& layout) {
  const std::u16string what = u"message boxes";
  const std::u16string factsFile = runtimelog::JoinPath(space.root, u"facts.txt");
  space.files.push_back(factsFile);
  platform::SetEnvironmentVariable(u"SELFTEST_FACTS", factsFile);
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF5 selftest", space.current);
  platform::SetEnvironmentVariable(u"SELFTEST_FACTS", u"");
  std::optional<std::string> bytes = platform::ReadFileBytes(factsFile);
  if (!bytes) {
    // The POSIX build has no window system: its boxes go to standard error.
    if (code == kModuleResult && platform::BoxesVisible() && platform::ProgramFileName(u"x") == u"x") {
      return {Verdict::Pass, what, u"written to the launcher's standard error (no window system here)", u""};
    }
    return {Verdict::Fail, what, ExitText(code) + u"; the sample module told nothing about its process",
            u"the launcher did not run the sample module: see the first lines"};
  }
  std::u16string facts(bytes->begin(), bytes->end());
  std::u16string session = Fact(facts, u"session");
  std::u16string station = Fact(facts, u"station");
  std::u16string visibleFact = Fact(facts, u"visible");
  bool sessionZero = session == u"0";
  bool stationVisible = visibleFact != u"0";  // a station that cannot be asked counts as visible
  bool shown = platform::BoxesSeen(sessionZero ? 0 : 1, stationVisible);
  std::u16string figures = std::u16string(shown ? u"shown" : u"not shown") + u": the launcher's process runs in session " +
                           (session.empty() ? u"(unknown)" : session) + u" on window station " +
                           (station.empty() ? u"(unknown)" : station) +
                           (visibleFact == u"1"   ? u" (visible)"
                            : visibleFact == u"0" ? u" (not visible)"
                                                  : u" (visibility unknown)");
  figures += shown ? u"; a launcher that reports a failure waits until its box is closed (ErrorDisp=2 keeps boxes off)"
                   : u"; no box is shown, and the launchers go on as after a box was closed";
  return {Verdict::Pass, what, figures, u""};
}

/// Prints the line of a check, and what to do after a FAIL or what a NOTE
/// means; whether it passed (a NOTE does not fail).
bool Report(OutputBuffer& out, const CheckLine& line) {
  const std::u16string_view verdict = line.verdict == Verdict::Pass   ? u"PASS  "
                                      : line.verdict == Verdict::Note ? u"NOTE  "
                                                                      : u"FAIL  ";
  Write(out, std::u16string(verdict) + line.what + u": " + line.figures + u"\n");
  if (line.verdict == Verdict::Fail) Write(out, u"      what to do: " + line.advice + u"\n");
  if (line.verdict == Verdict::Note) Write(out, u"      what it means: " + line.advice + u"\n");
  Flush(out);
  return line.verdict != Verdict::Fail;
}

/// Where the sample module lies: "selftest" beside the tool (the ZIP, the
/// build folders), or the package's library folder.
std::optional<std::u16string> FindModuleFolder(const std::u16string& programFolder) {
  constexpr std::u16string_view kPlaces[] = {u"selftest", u"..\\lib\\velloda-launcher\\selftest"};
  for (std::u16string_view relative : kPlaces) {
    std::u16string folder = runtimelog::JoinPath(programFolder, relative);
    if (platform::FileReadable(runtimelog::JoinPath(folder, kModule)) &&
        platform::FileReadable(runtimelog::JoinPath(folder, kDependency))) {
      return folder;
    }
  }
  return std::nullopt;
}

}  // namespace

int RunSelftest(const Options&) {
  std::u16string programFolder = platform::OwnProgramFolder();
  std::u16string launcher = runtimelog::JoinPath(programFolder, platform::ProgramFileName(kProgram));
  std::optional<std::u16string> moduleFolder = FindModuleFolder(programFolder);
  if (!platform::FileReadable(launcher)) {
    Complain(u"no launcher beside the tool: " + platform::DisplayPath(launcher));
    return kExitUsage;
  }
  if (!moduleFolder) {
    Complain(u"the sample module (" + std::u16string(kModule) + u" and " + std::u16string(kDependency) +
             u") is missing from " + platform::DisplayPath(runtimelog::JoinPath(programFolder, u"selftest")) +
             u": unpack the whole ZIP, or install the whole package");
    return kExitUsage;
  }
  platform::Now now = platform::CurrentTime();
  Workspace space;
  space.root = runtimelog::JoinPath(platform::TemporaryFolder(),
                                    u"vlogtool-selftest-" + Number(now.seconds) + u"-" + Number(now.millis));
  space.current = runtimelog::JoinPath(space.root, u"current");
  Layout layout{runtimelog::JoinPath(space.root, u"inst"), runtimelog::JoinPath(space.root, u"data"),
                runtimelog::JoinPath(space.root, u"logs")};
  if (!MakeFolder(space, space.root) || !MakeFolder(space, space.current) ||
      !LayOut(space, layout, *moduleFolder, Settings(false), true)) {
    Complain(u"cannot lay out a temporary installation in " + platform::DisplayPath(space.root) +
             u": make room in the temporary folder, or let this account write to it");
    RemoveWorkspace(space);
    return kExitUsage;
  }

  // Each line as soon as its check is done: some take seconds.
  OutputBuffer out;
  Write(out, u"selftest of " + platform::DisplayPath(launcher) + u" in " + platform::DisplayPath(space.root) + u"\n");
  Write(out, u"the launchers start in the empty folder " + platform::DisplayPath(space.current) + u"\n");
  Flush(out);
  bool allPass = Report(out, ModuleImportsItsDll(launcher, layout, space));
  allPass &= Report(out, ModuleLoadsADllLater(launcher, layout, space));
  allPass &= Report(out, CurrentFolderNotSearched(space, launcher, layout, *moduleFolder));
  std::optional<std::u16string> deep = MakeDeepFolder(space);
  allPass &= Report(out, DeepFolderRun(space, launcher, *moduleFolder, layout, deep));
  allPass &= Report(out, SettingsEncodings(space, deep));
  allPass &= Report(out, WriterWaits(space));
  allPass &= Report(out, ClockStep());
  allPass &= Report(out, ConcurrentLaunchers(launcher, layout, space));
  allPass &= Report(out, DeletedNameUnderAReader(space));
  allPass &= Report(out, Boxes(space, launcher, layout));
  RemoveWorkspace(space);
  // A reader gone from the pipe ends the tool quietly, as every command does.
  if (ReaderGone(out)) return kExitOk;
  if (out.state != platform::StreamWrite::Written) return kExitUsage;
  return allPass ? kExitOk : kExitFindings;
}

}  // namespace logtool
