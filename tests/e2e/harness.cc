#include "tests/e2e/harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <regex>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

const fs::path kNativeBin = E2E_NATIVE_BIN;
const fs::path kWindowsBuild = E2E_WINDOWS_BUILD;
const fs::path kWineWrapper = E2E_WINE_WRAPPER;

fs::path WindowsBin() { return kWindowsBuild / "bin"; }

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  merged.erase("VELLODA_V12");
  for (const auto& [name, value] : extra) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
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

void Installation::InstallUnloadableModule(const std::string& program) const {
  testing_support::WriteBytes(InstallDir() / (program + ".dll"), "this is not a library\n");
}

std::map<std::string, std::string> Installation::Environment() const {
  return {{"VELLODA_V12", VariableValue()}, {"SAMPLE_MODULE_REPORT", ProgramPath(ReportFile())}};
}

Process Installation::Start(const std::string& program, const std::string& commandLine,
                            std::map<std::string, std::string> environment,
                            const std::vector<std::string>& wrapper) const {
  Process process;
  static int counter = 0;
  process.errorFile = root() / ("stderr-" + std::to_string(++counter) + ".txt");
  std::vector<std::string> arguments = wrapper;
  if (backend_ == Backend::Native) {
    arguments.push_back((kNativeBin / program).string());
    if (!commandLine.empty()) arguments.push_back(commandLine);
  } else {
    // The wine wrapper prints "exit=<signed code>"; the runner hands the
    // exact command line over through WINRUN_COMMAND_LINE.
    environment["WINRUN_COMMAND_LINE"] = commandLine;
    arguments.insert(arguments.end(), {kWineWrapper.string(), "--build-dir", kWindowsBuild.string(), "--timeout",
                                       "120", "--print-exit", "--", (WindowsBin() / (program + ".exe")).string()});
  }
  std::vector<std::string> environmentTexts = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environmentTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  fs::path outFile = process.errorFile;
  outFile += ".out";
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, process.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawnp(&process.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) process.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return process;
}

RunResult Installation::Wait(Process& process, int timeoutSeconds) const {
  RunResult result;
  if (process.pid <= 0) {
    result.exitCode = -1;
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-process.pid, SIGKILL);
      waitpid(process.pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.errorOutput = testing_support::ReadBytes(process.errorFile);
  fs::path outFile = process.errorFile;
  outFile += ".out";
  if (backend_ == Backend::Native) {
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    // The runner prints "exit=<signed code>" as its last line.
    std::string out = testing_support::ReadBytes(outFile);
    size_t at = out.rfind("exit=");
    result.exitCode = at == std::string::npos ? INT32_MIN : static_cast<int32_t>(std::strtol(out.c_str() + at + 5, nullptr, 10));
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

std::vector<std::string> ReadLogLines(const fs::path& path) {
  std::string bytes = testing_support::ReadBytes(path);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::vector<std::string> lines;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find(u"\r\n", position);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(platform::Utf16ToUtf8(std::u16string_view(text).substr(position, end - position)));
    position = end + 2;
  }
  return lines;
}

namespace {

// Waits for the holder's first line, at most the given time (the first wine
// program in a fresh prefix takes some seconds).
std::string ReadAnswer(int fd, int timeoutSeconds) {
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (answer.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  answer = answer.substr(0, answer.find_first_of("\r\n"));
  return answer;
}

void Collect(FileHolder& holder, int timeoutSeconds) {
  if (holder.pid <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (waitpid(holder.pid, &status, WNOHANG) != holder.pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-holder.pid, SIGKILL);
      waitpid(holder.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  holder.pid = -1;
}

}  // namespace

FileHolder HoldFile(const Installation& installation, const fs::path& path) {
  FileHolder holder;
  // Close-on-exec, so that no other child keeps the holder's input open.
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return holder;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return holder;
  }
  std::vector<std::string> arguments;
  if (installation.backend() == Backend::Native) {
    arguments = {(kNativeBin / "hold_file").string(), path.string()};
  } else {
    arguments = {kWineWrapper.string(), "--build-dir", kWindowsBuild.string(), "--timeout", "120", "--",
                 (WindowsBin() / "hold_file.exe").string(), installation.ProgramPath(path)};
  }
  std::vector<std::string> environmentTexts = MergedEnvironment({});
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environmentTexts);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&holder.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) holder.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  holder.input = input[1];
  holder.wrapped = installation.backend() == Backend::Wine;
  if (holder.pid > 0) holder.outcome = ReadAnswer(output[0], 120);
  close(output[0]);
  return holder;
}

void ReleaseHolder(FileHolder& holder) {
  if (holder.input >= 0) close(holder.input);
  holder.input = -1;
  Collect(holder, 60);
}

void KillHolder(FileHolder& holder) {
  if (holder.pid > 0 && !holder.wrapped) kill(-holder.pid, SIGKILL);
  if (holder.pid > 0 && holder.wrapped) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      if (pid > 0 && pid != holder.pid && getpgid(pid) == holder.pid) kill(pid, SIGKILL);
    }
  }
  if (holder.input >= 0) close(holder.input);
  holder.input = -1;
  Collect(holder, 60);
}

fs::path NativeProgram(const std::string& program) { return kNativeBin / program; }

fs::path WindowsBuildDir() { return kWindowsBuild; }

LogRecord ParseLogRecord(const std::string& line) {
  LogRecord record;
  record.text = line;
  std::string rest = line;
  std::vector<std::string> fields;
  for (int i = 0; i < 9; ++i) {
    size_t comma = rest.find(',');
    if (comma == std::string::npos) return record;
    fields.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  static const std::regex timestamp(R"(\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2}\.\d{3})");
  record.jobId = fields[2];
  record.code = fields[3];
  record.commandLine = rest;
  record.wellFormed = std::regex_match(fields[0] + "," + fields[1], timestamp) && fields[4].empty() &&
                      fields[5].empty() && fields[6].empty() && fields[7].empty() && fields[8].empty();
  return record;
}

std::vector<LogRecord> ReadLogRecords(const fs::path& path) {
  std::vector<LogRecord> records;
  if (!fs::exists(path)) return records;
  std::vector<std::string> lines = ReadLogLines(path);
  const std::string bom = "\xEF\xBB\xBF";
  if (!lines.empty() && lines[0].rfind(bom, 0) == 0) lines[0].erase(0, bom.size());
  for (const std::string& line : lines) records.push_back(ParseLogRecord(line));
  return records;
}

}  // namespace e2e
