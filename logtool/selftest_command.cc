// selftest: what only the machine itself can show about the launchers there
// (how the system finds a module's DLLs, paths beyond MAX_PATH, the waits,
// the clock, boxes nobody sees). It lays out a temporary installation with
// the sample module shipped beside the tool, runs the real launchers of the
// tool's own folder against it, and prints one line per check: PASS or
// FAIL, what was checked and the figures. The installation is removed again.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "logtool/output.h"
#include "logtool/reader.h"
#include "logtool/tool.h"
#include "platform/platform.h"
#include "runtimelog/runtimelog.h"

namespace logtool {
namespace {

constexpr std::u16string_view kProgram = u"VDovra";
constexpr std::u16string_view kModuleFiles[] = {u"VDovra.dll", u"SelftestDependency.dll"};
/// What the sample module returns: its dependency's answer.
constexpr int32_t kModuleResult = 7;
constexpr size_t kDeepFolderLength = 300;
constexpr int32_t kWriterAttempts = 200;
constexpr int kConcurrentLaunchers = 8;

struct CheckLine {
  bool pass = false;
  std::u16string what;
  std::u16string figures;
};

/// The temporary installation and everything made in it, removed at the end
/// in reverse order.
struct Workspace {
  std::u16string root;
  std::vector<std::u16string> folders;
  std::vector<std::u16string> files;
};

std::u16string Number(int64_t value) {
  std::u16string text;
  AppendNumber(text, value);
  return text;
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

bool LayOut(Workspace& space, const Layout& layout, const std::u16string& moduleFolder, std::string_view settings) {
  std::u16string system = runtimelog::JoinPath(layout.data, u"system");
  std::u16string privateDir = runtimelog::JoinPath(layout.data, u"private");
  if (!EnsureFolder(space, layout.inst) || !EnsureFolder(space, layout.data) || !MakeFolder(space, system) ||
      !MakeFolder(space, privateDir) || !EnsureFolder(space, layout.logs)) {
    return false;
  }
  // The launchers create the output folder; it is removed with the others.
  space.folders.push_back(layout.OutputDir());
  for (std::u16string_view name : kModuleFiles) {
    std::u16string target = runtimelog::JoinPath(layout.inst, name);
    if (platform::FileReadable(target)) continue;
    std::optional<std::string> bytes = platform::ReadFileBytes(runtimelog::JoinPath(moduleFolder, name));
    if (!bytes || !WriteFile(space, target, *bytes)) return false;
  }
  return WriteFile(space, runtimelog::JoinPath(system, u"VellodaV12.ini"), settings) &&
         WriteFile(space, runtimelog::JoinPath(privateDir, u"logsetup_w.properties"),
                   "\xFF\xFE" + runtimelog::Utf16LeBytes(u"runtime.dovra.active=1\r\n"));
}

/// Boxes off, so that no run waits for anyone; and the exit-code rule.
std::string Settings(bool exeRcode) {
  return std::string("[Common]\r\nExeRcode=") + (exeRcode ? "1" : "0") + "\r\n[Dovra]\r\nErrorDisp=2\r\n";
}

/// Starts the launcher with the installation's variable set.
platform::Program StartLauncher(const std::u16string& launcher, const Layout& layout, std::u16string_view line) {
  platform::SetEnvironmentVariable(u"VELLODA_V12", layout.Variable());
  return platform::StartProgram(launcher, line);
}

std::optional<int32_t> RunLauncher(const std::u16string& launcher, const Layout& layout, std::u16string_view line) {
  platform::Program program = StartLauncher(launcher, layout, line);
  return platform::WaitProgram(program);
}

std::u16string ExitText(std::optional<int32_t> code) {
  return code ? u"exit code " + Number(*code) : std::u16string(u"did not start or end normally");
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

CheckLine ModuleBesideItsDll(const std::u16string& launcher, const Layout& layout) {
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF1 selftest");
  return {code == kModuleResult, u"a module with a DLL it needs beside it loads",
          ExitText(code) + u" (" + Number(kModuleResult) + u" from the DLL; -2001: not found); module in " +
              platform::DisplayPath(layout.inst)};
}

CheckLine DeepFolderRun(Workspace& space, const std::u16string& launcher, const std::u16string& moduleFolder,
                        const Layout& shallow) {
  // A folder path of 300 characters holds the settings file, the setup file
  // and the output folder; the module library stays where LoadLibrary reaches.
  const std::u16string what = u"a run in a folder path of 300 characters writes its records";
  std::u16string deep = runtimelog::JoinPath(space.root, u"deep");
  if (!MakeFolder(space, deep)) return {false, what, u"cannot create " + platform::DisplayPath(deep)};
  while (deep.size() + 1 < kDeepFolderLength) {
    // A separator and a name; never just room for a separator at the end.
    size_t room = kDeepFolderLength - deep.size() - 1;
    size_t name = std::min<size_t>(room, 80);
    if (room - name == 1) --name;
    deep = runtimelog::JoinPath(deep, std::u16string(name, u'd'));
    if (!MakeFolder(space, deep)) {
      return {false, what, u"cannot create " + platform::DisplayPath(deep)};
    }
  }
  Layout layout{shallow.inst, deep, deep};
  if (!LayOut(space, layout, moduleFolder, Settings(true))) {
    return {false, what, u"cannot lay out the installation"};
  }
  std::optional<int32_t> code = RunLauncher(launcher, layout, u"-LidSELF2 selftest");
  // A log path over 255 characters gives way to the LogNameError file.
  std::u16string log = runtimelog::ComposeLogPath(layout.OutputDir(), u"dovra.log", u"SELF2");
  bool written = StartedAndEnded(ReadJobs(log), u"SELF2");
  std::u16string settingsFile = runtimelog::JoinPath(runtimelog::JoinPath(deep, u"system"), u"VellodaV12.ini");
  return {code == 0 && written, what,
          ExitText(code) + u" (0: settings read from " + Number(static_cast<int64_t>(settingsFile.size())) +
              u" characters); start and end record " + (written ? u"in " : u"missing from ") +
              Number(static_cast<int64_t>(log.size())) + u" characters " + platform::DisplayPath(log)};
}

// The writer's own waits: the log held open here, one record written with
// 200 attempts. The job identifier is chosen for the shortest wait, where a
// coarse timer stretches the waits the most.
CheckLine WriterWaits(Workspace& space) {
  const std::u16string what = u"200 failed attempts of the writer take the time meant";
  std::u16string folder = runtimelog::JoinPath(space.root, u"wait");
  if (!MakeFolder(space, folder)) return {false, what, u"cannot create " + folder};
  std::u16string jobId = u"WT0";
  for (char16_t c : std::u16string_view(u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    std::u16string candidate = u"WT" + std::u16string(1, c);
    if (runtimelog::OpenRetryWaitMillis(candidate) < runtimelog::OpenRetryWaitMillis(jobId)) jobId = candidate;
  }
  platform::OpenResult held = platform::OpenForAppend(runtimelog::JoinPath(folder, u"held.log"));
  if (!held.file.IsOpen()) return {false, what, u"cannot hold a log in " + platform::DisplayPath(folder)};
  runtimelog::RecordRequest request;
  request.active = true;
  request.outputDir = folder;
  request.retryCount = kWriterAttempts;
  request.code = 3000;  // goes to the fallback file without changing the result
  request.programCode = u"DV";
  request.jobId = jobId;
  request.logFile = u"held.log";
  request.commandLine = u"selftest";
  uint64_t start = platform::TickMillis();
  runtimelog::WriteLogRecord(request);
  int64_t took = static_cast<int64_t>(platform::TickMillis() - start);
  int64_t meant = int64_t{kWriterAttempts} * runtimelog::OpenRetryWaitMillis(jobId);
  // A wait stretched to a timer tick (15.6 ms by default) takes five times
  // as long or more; the opens between the waits add a little.
  int64_t limit = 3 * meant + 200;
  return {took <= limit, what,
          Number(took) + u" ms for " + Number(kWriterAttempts) + u" waits of " +
              Number(runtimelog::OpenRetryWaitMillis(jobId)) + u" ms (" + Number(meant) + u" ms meant; at most " +
              Number(limit) + u" ms passes)"};
}

// The smallest step the wall clock of the records and JobIds makes.
CheckLine ClockStep() {
  int64_t smallest = 0;
  int steps = 0;
  platform::Now last = platform::CurrentTime();
  uint64_t until = platform::TickMillis() + 1000;
  while (steps < 20 && platform::TickMillis() < until) {
    platform::Now now = platform::CurrentTime();
    int64_t step = (now.seconds - last.seconds) * 1000 + (now.millis - last.millis);
    if (step > 0) {
      smallest = steps == 0 ? step : std::min(smallest, step);
      ++steps;
    }
    last = now;
  }
  return {steps > 0 && smallest <= 2, u"the clock of timestamps and JobIds moves in small steps",
          steps > 0 ? u"step " + Number(smallest) + u" ms (at most 2 ms passes)" : u"the clock did not move"};
}

CheckLine ConcurrentLaunchers(const std::u16string& launcher, const Layout& layout) {
  std::vector<platform::Program> programs;
  for (int i = 1; i <= kConcurrentLaunchers; ++i) {
    programs.push_back(StartLauncher(launcher, layout, u"-LidCC" + Number(i) + u" selftest"));
  }
  int exited = 0;
  for (platform::Program& program : programs) exited += platform::WaitProgram(program) == kModuleResult ? 1 : 0;
  std::vector<JobRecords> jobs = ReadJobs(runtimelog::JoinPath(layout.OutputDir(), u"dovra.log"));
  int whole = 0;
  for (int i = 1; i <= kConcurrentLaunchers; ++i) whole += StartedAndEnded(jobs, u"CC" + Number(i)) ? 1 : 0;
  return {exited == kConcurrentLaunchers && whole == kConcurrentLaunchers,
          u"concurrent launchers on one log lose nothing",
          Number(kConcurrentLaunchers) + u" launchers at once: " + Number(exited) + u" exited " +
              Number(kModuleResult) + u", " + Number(whole) + u" with their start and end record in the log"};
}

CheckLine Boxes() {
  bool visible = platform::BoxesVisible();
  return {true, u"message boxes",
          visible ? u"shown: a box can be seen in this session"
                  : u"not shown: this session's window station is not visible (a service or a task run whether "
                    u"the user is logged on or not); the launchers carry on as after a box was closed"};
}

/// Prints the line of a check; whether it passed.
bool Report(OutputBuffer& out, const CheckLine& line) {
  Write(out, (line.pass ? u"PASS  " : u"FAIL  ") + line.what + u": " + line.figures + u"\n");
  Flush(out);
  return line.pass;
}

/// Where the sample module lies: "selftest" beside the tool (the ZIP, the
/// build folders), or the package's library folder.
std::optional<std::u16string> FindModuleFolder(const std::u16string& programFolder) {
  constexpr std::u16string_view kPlaces[] = {u"selftest", u"..\\lib\\velloda-launcher\\selftest"};
  for (std::u16string_view relative : kPlaces) {
    std::u16string folder = runtimelog::JoinPath(programFolder, relative);
    if (platform::FileReadable(runtimelog::JoinPath(folder, kModuleFiles[0]))) return folder;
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
    Complain(u"the sample module is missing: " + platform::DisplayPath(runtimelog::JoinPath(programFolder, u"selftest")));
    return kExitUsage;
  }
  platform::Now now = platform::CurrentTime();
  Workspace space;
  space.root = runtimelog::JoinPath(platform::TemporaryFolder(),
                                    u"vlogtool-selftest-" + Number(now.seconds) + u"-" + Number(now.millis));
  Layout layout{runtimelog::JoinPath(space.root, u"inst"), runtimelog::JoinPath(space.root, u"data"),
                runtimelog::JoinPath(space.root, u"logs")};
  if (!MakeFolder(space, space.root) || !LayOut(space, layout, *moduleFolder, Settings(false))) {
    Complain(u"cannot lay out a temporary installation in " + platform::DisplayPath(space.root));
    RemoveWorkspace(space);
    return kExitUsage;
  }

  // Each line as soon as its check is done: some take seconds.
  OutputBuffer out;
  Write(out, u"selftest of " + platform::DisplayPath(launcher) + u" in " + platform::DisplayPath(space.root) + u"\n");
  Flush(out);
  bool allPass = Report(out, ModuleBesideItsDll(launcher, layout));
  allPass &= Report(out, DeepFolderRun(space, launcher, *moduleFolder, layout));
  allPass &= Report(out, WriterWaits(space));
  allPass &= Report(out, ClockStep());
  allPass &= Report(out, ConcurrentLaunchers(launcher, layout));
  allPass &= Report(out, Boxes());
  RemoveWorkspace(space);
  // A reader gone from the pipe ends the tool quietly, as every command does.
  if (ReaderGone(out)) return kExitOk;
  if (out.state != platform::StreamWrite::Written) return kExitUsage;
  return allPass ? kExitOk : kExitFindings;
}

}  // namespace logtool
