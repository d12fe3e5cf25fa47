#include "tests/e2e/harness.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace e2e {
namespace fs = std::filesystem;

namespace {

const fs::path kNativeBin = E2E_NATIVE_BIN;
const fs::path kWindowsBuild = E2E_WINDOWS_BUILD;
const fs::path kWineWrapper = E2E_WINE_WRAPPER;

fs::path WindowsBin() { return kWindowsBuild / "bin"; }

// This process's environment without the installation variable, plus extra.
testing_support::Environment MergedEnvironment(const std::map<std::string, std::string>& extra) {
  testing_support::Environment merged = testing_support::CurrentEnvironment();
  merged.erase("VELLODA_V12");
  for (const auto& [name, value] : extra) merged[name] = value;
  return merged;
}

// A Windows program of the build, started through the wine wrapper.
std::vector<std::string> UnderWine(const std::string& program, int timeoutSeconds) {
  return {kWineWrapper.string(), "--build-dir", kWindowsBuild.string(), "--timeout", std::to_string(timeoutSeconds),
          "--print-exit", "--", (WindowsBin() / program).string()};
}

}  // namespace

std::string BackendName(Backend backend) { return backend == Backend::Native ? "Native" : "Wine"; }

std::vector<Backend> AvailableBackends() {
  std::vector<Backend> backends{Backend::Native};
  if (!kWindowsBuild.empty()) backends.push_back(Backend::Wine);
  return backends;
}

int32_t ExpectedExit(Backend backend, int32_t result) {
  return backend == Backend::Wine ? result : static_cast<int32_t>(static_cast<uint32_t>(result) & 0xFF);
}

Installation::Installation(Backend backend) : backend_(backend) {
  fs::create_directories(InstallDir());
  fs::create_directories(PrivateDir());
  fs::create_directories(SystemDir());
  fs::create_directories(LogBaseDir());
}

std::string Installation::ProgramPath(const fs::path& path) const {
  if (backend_ == Backend::Native) return path.string();
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string Installation::VariableValue() const {
  return ProgramPath(InstallDir()) + ";" + ProgramPath(DataDir()) + ";" + ProgramPath(LogBaseDir());
}

void Installation::WriteSettings(std::string_view ini) const {
  testing_support::WriteBytes(SystemDir() / "VellodaV12.ini", ini);
}

void Installation::WriteSetup(std::u16string_view text) const {
  testing_support::WriteBytes(PrivateDir() / "logsetup_w.properties", testing_support::Utf16LeWithBom(text));
}

void Installation::InstallModule(const std::string& program) const {
  fs::path bin = backend_ == Backend::Native ? kNativeBin : WindowsBin();
  fs::copy_file(bin / "modules" / (program + ".dll"), InstallDir() / (program + ".dll"),
                fs::copy_options::overwrite_existing);
}

void Installation::InstallModuleWithoutEntry(const std::string& program) const {
  fs::path bin = backend_ == Backend::Native ? kNativeBin : WindowsBin();
  fs::copy_file(bin / "modules" / "noentry" / "NoEntry.dll", InstallDir() / (program + ".dll"),
                fs::copy_options::overwrite_existing);
}

void Installation::InstallModuleFrom(const std::string& folder, const std::string& program) const {
  fs::path bin = backend_ == Backend::Native ? kNativeBin : WindowsBin();
  fs::copy_file(bin / "modules" / folder / (program + ".dll"), InstallDir() / (program + ".dll"),
                fs::copy_options::overwrite_existing);
}

std::filesystem::path Installation::BuildBin() const { return backend_ == Backend::Native ? kNativeBin : WindowsBin(); }

void Installation::InstallUnloadableModule(const std::string& program) const {
  testing_support::WriteBytes(InstallDir() / (program + ".dll"), "this is not a library\n");
}

std::map<std::string, std::string> Installation::Environment() const {
  return {{"VELLODA_V12", VariableValue()}, {"SAMPLE_MODULE_REPORT", ProgramPath(ReportFile())}};
}

Process Installation::Start(const std::string& program, const std::string& commandLine,
                            std::map<std::string, std::string> environment,
                            const std::vector<std::string>& wrapper) const {
  static int counter = 0;
  Process process;
  process.errorFile = root() / ("stderr-" + std::to_string(++counter) + ".txt");
  process.outputFile = process.errorFile;
  process.outputFile += ".out";
  std::vector<std::string> arguments = wrapper;
  if (backend_ == Backend::Native) {
    arguments.push_back((kNativeBin / program).string());
    if (!commandLine.empty()) arguments.push_back(commandLine);
  } else {
    // The wrapper prints "exit=<signed code>"; the runner hands the exact
    // command line over through WINRUN_COMMAND_LINE.
    environment["WINRUN_COMMAND_LINE"] = commandLine;
    const std::vector<std::string> underWine = UnderWine(program + ".exe", 120);
    arguments.insert(arguments.end(), underWine.begin(), underWine.end());
  }
  testing_support::ProcessOptions options;
  options.environment = MergedEnvironment(environment);
  options.outputFile = process.outputFile;
  options.errorFile = process.errorFile;
  options.ownGroup = true;  // a timeout ends wine's processes too
  process.process = testing_support::Process(arguments, options);
  return process;
}

RunResult Installation::Wait(Process& process, int timeoutSeconds) const {
  RunResult result;
  testing_support::ProcessExit exit = process.process.Wait(std::chrono::seconds(timeoutSeconds));
  result.timedOut = exit.timedOut;
  result.errorOutput = testing_support::ReadBytes(process.errorFile);
  if (backend_ == Backend::Native) {
    result.exitCode = exit.code;
  } else {
    // The wrapper prints "exit=<signed code>" as its last line; "exit=timeout"
    // when its runner ended the program, "exit=none" when no code came back.
    std::string out = testing_support::ReadBytes(process.outputFile);
    size_t at = out.rfind("exit=");
    const char* code = at == std::string::npos ? "" : out.c_str() + at + 5;
    char* end = nullptr;
    long value = std::strtol(code, &end, 10);
    result.exitCode = end != code ? static_cast<int32_t>(value) : INT32_MIN;
    if (std::strncmp(code, "timeout", 7) == 0) result.timedOut = true;
    // What the wrapper said goes with the program's own error output.
    if (end == code) result.errorOutput += out.substr(at == std::string::npos ? 0 : at);
  }
  return result;
}

RunResult Installation::Run(const std::string& program, const std::string& commandLine,
                            const std::map<std::string, std::string>& extra,
                            const std::vector<std::string>& wrapper) const {
  std::map<std::string, std::string> environment = Environment();
  for (const auto& [name, value] : extra) environment[name] = value;
  Process process = Start(program, commandLine, environment, wrapper);
  return Wait(process);
}

namespace {

// A command line as the Windows start-up code splits it back into arguments.
std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      line += argument;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

}  // namespace

Process Installation::StartTool(const std::vector<std::string>& arguments,
                                std::map<std::string, std::string> environment,
                                const std::vector<std::string>& wrapper) const {
  static int counter = 0;
  Process process;
  process.errorFile = root() / ("tool-stderr-" + std::to_string(++counter) + ".txt");
  process.outputFile = process.errorFile;
  process.outputFile += ".out";
  std::vector<std::string> command = wrapper;
  if (backend_ == Backend::Native) {
    command.push_back((kNativeBin / "vlogtool").string());
    command.insert(command.end(), arguments.begin(), arguments.end());
  } else {
    environment["WINRUN_COMMAND_LINE"] = WindowsCommandLine(arguments);
    const std::vector<std::string> underWine = UnderWine("vlogtool.exe", 600);
    command.insert(command.end(), underWine.begin(), underWine.end());
  }
  testing_support::ProcessOptions options;
  options.environment = MergedEnvironment(environment);
  options.outputFile = process.outputFile;
  options.errorFile = process.errorFile;
  options.ownGroup = true;
  process.process = testing_support::Process(command, options);
  return process;
}

std::string Installation::ToolOutputSoFar(const Process& process) const {
  return testing_support::ReadBytes(process.outputFile);
}

Installation::ToolRun Installation::WaitTool(Process& process, int timeoutSeconds) const {
  RunResult result = Wait(process, timeoutSeconds);
  ToolRun run{result.exitCode, result.timedOut, ToolOutputSoFar(process), result.errorOutput};
  // Under wine the runner's "exit=<code>" line follows the tool's output.
  if (backend_ == Backend::Wine) run.output.erase(std::min(run.output.size(), run.output.rfind("exit=")));
  return run;
}

Installation::ToolRun Installation::RunTool(const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> environment = Environment();
  for (const auto& [name, value] : extra) environment[name] = value;
  Process process = StartTool(arguments, environment);
  return WaitTool(process);
}

void Installation::Kill(Process& process) const { process.process.Kill(); }

std::map<std::string, std::string> Installation::ModuleReport() const {
  std::map<std::string, std::string> report;
  std::string text = testing_support::ReadBytes(ReportFile());
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(position, end - position);
    size_t equals = line.find('=');
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    position = end + 1;
  }
  return report;
}

namespace {

FileHolder StartHolder(const Installation& installation, const std::vector<std::string>& arguments) {
  FileHolder holder;
  holder.wrapped = installation.backend() == Backend::Wine;
  std::vector<std::string> command = {(kNativeBin / "hold_file").string()};
  if (holder.wrapped) command = UnderWine("hold_file.exe", 120);
  command.insert(command.end(), arguments.begin(), arguments.end());
  testing_support::ProcessOptions options;
  options.environment = MergedEnvironment({});
  options.pipeInput = true;
  options.pipeOutput = true;
  options.ownGroup = true;
  holder.process = testing_support::Process(command, options);
  // The first wine program in a fresh prefix takes some seconds.
  holder.outcome = holder.process.ReadLine(std::chrono::seconds(120));
  return holder;
}

}  // namespace

FileHolder HoldFile(const Installation& installation, const fs::path& path) {
  return StartHolder(installation, {installation.ProgramPath(path)});
}

FileHolder HoldForReading(const Installation& installation, const fs::path& path) {
  return StartHolder(installation, {"--read", installation.ProgramPath(path)});
}

FileHolder HoldAppendLock(const Installation& installation, const fs::path& path, const std::string& torn) {
  return StartHolder(installation, {"--append-lock", installation.ProgramPath(path), torn});
}

void ReleaseHolder(FileHolder& holder) {
  holder.process.CloseInput();
  holder.process.Wait(std::chrono::seconds(60));
}

void KillHolder(FileHolder& holder) {
  if (holder.wrapped) {
    // Every process of the wrapper's group but the wrapper itself, which then
    // removes its temporary files.
    const pid_t group = static_cast<pid_t>(holder.process.Id());
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      if (group > 0 && pid > 0 && pid != group && getpgid(pid) == group) kill(pid, SIGKILL);
    }
    ReleaseHolder(holder);
  } else {
    holder.process.Kill();
  }
}

fs::path NativeProgram(const std::string& program) { return kNativeBin / program; }

fs::path WindowsBuildDir() { return kWindowsBuild; }

std::map<std::string, std::string> Observed(std::map<std::string, std::string> settings) {
  settings["LD_PRELOAD"] = (kNativeBin / "e2e_observer.so").string();
  // The sanitizer build's runtime would otherwise insist on coming first.
  settings["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return settings;
}

std::vector<std::string> ReadEvents(const fs::path& file) {
  std::vector<std::string> events;
  const std::string text = testing_support::ReadBytes(file);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    events.push_back(text.substr(start, end - start));
  }
  return events;
}

std::vector<std::string> FileSizeLimit(Backend backend, uintmax_t bytes) {
  std::string limit = "--fsize=" + std::to_string(bytes);
  if (backend == Backend::Native) return {"prlimit", limit, "--"};
  return {"sh", "-c", "trap '' XFSZ; exec prlimit " + limit + " -- \"$@\"", "sh"};
}

}  // namespace e2e
