// End-to-end harness: a temporary installation and the real programs, run
// natively or, for the Windows build, under wine through the runner that
// reports the full 32-bit exit code. Every scenario is written once and runs
// against every available backend.
#ifndef TESTS_E2E_HARNESS_H
#define TESTS_E2E_HARNESS_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/records.h"
#include "tests/testing.h"

namespace e2e {

enum class Backend { Native, Wine };

/// The five programs with their program code and module word (lower case).
struct Build {
  std::string program;
  std::string code;  // program code in records
  std::string word;  // module word in setup keys and the default log name
};
inline const std::vector<Build> kBuilds = {{"VNimboKV", "KV", "kelvo"},
                                           {"VDovra", "DV", "dovra"},
                                           {"VTarsi", "TR", "tarsi"},
                                           {"VUlmet", "UM", "ulmet"},
                                           {"VNimbo", "NB", "nimbo"}};
std::string BackendName(Backend backend);
/// Native always; wine too when the build was configured with a Windows
/// build folder (LAUNCHER_WINDOWS_BUILD_DIR): its runs then fail, never skip,
/// when that build or wine is missing.
std::vector<Backend> AvailableBackends();

struct RunResult {
  int32_t exitCode = 0;    // full 32-bit under wine; the low 8 bits natively
  bool timedOut = false;
  std::string errorOutput;  // what the program wrote to standard error
};

/// A started program; Wait() collects it.
struct Process {
  testing_support::Process process;
  std::filesystem::path outputFile;
  std::filesystem::path errorFile;
};

/// The exit code a launcher result reads as on this backend.
int32_t ExpectedExit(Backend backend, int32_t result);

/// inst/ (module libraries), data/private (setup file), data/system
/// (settings file) and logs/ under a temporary folder.
/// The wrapper that runs a program under a file-size limit. Natively the
/// launcher itself must set SIGXFSZ aside; wine is started with it ignored,
/// so that the limit reaches the Windows program as a failed write.
std::vector<std::string> FileSizeLimit(Backend backend, uintmax_t bytes);

class Installation {
 public:
  explicit Installation(Backend backend);
  Backend backend() const { return backend_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path InstallDir() const { return root() / "inst"; }
  std::filesystem::path DataDir() const { return root() / "data"; }
  std::filesystem::path PrivateDir() const { return DataDir() / "private"; }
  std::filesystem::path SystemDir() const { return DataDir() / "system"; }
  std::filesystem::path LogBaseDir() const { return root() / "logs"; }
  /// The default output folder: the log base folder's "log".
  std::filesystem::path OutputDir() const { return LogBaseDir() / "log"; }

  /// A path as the program sees it ("Z:\..." under wine).
  std::string ProgramPath(const std::filesystem::path& path) const;
  /// "<inst>;<data>;<logs>" in program form.
  std::string VariableValue() const;

  void WriteSettings(std::string_view ini) const;
  /// The setup file as UTF-16LE with a byte-order mark.
  void WriteSetup(std::u16string_view text) const;
  /// The sample module under the program's library name.
  void InstallModule(const std::string& program) const;
  void InstallModuleWithoutEntry(const std::string& program) const;
  /// The module library bin/modules/<folder>/<program>.dll of the build.
  void InstallModuleFrom(const std::string& folder, const std::string& program) const;
  void InstallUnloadableModule(const std::string& program) const;
  /// The bin/ folder of the backend's build (programs, modules/, selftest/).
  std::filesystem::path BuildBin() const;

  /// Environment of a run: the variable, the module's report file, plus extras.
  std::map<std::string, std::string> Environment() const;
  /// wrapper: a command that runs the program as its arguments (for example
  /// {"prlimit", "--fsize=100", "--"}), placed before the program natively
  /// and before the wine wrapper under wine.
  Process Start(const std::string& program, const std::string& commandLine,
                std::map<std::string, std::string> environment, const std::vector<std::string>& wrapper = {}) const;
  RunResult Wait(Process& process, int timeoutSeconds = 120) const;
  /// Start and wait, with the installation's environment and the extras.
  RunResult Run(const std::string& program, const std::string& commandLine = "",
                const std::map<std::string, std::string>& extra = {},
                const std::vector<std::string>& wrapper = {}) const;

  /// Starts the operator's tool (vlogtool, or vlogtool.exe under wine) with
  /// these arguments, standard output and error going to files; wrapper as
  /// for Start.
  Process StartTool(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment,
                    const std::vector<std::string>& wrapper = {}) const;
  /// Waits for the tool; its output as well as its exit status.
  struct ToolRun {
    int32_t exitCode = 0;
    bool timedOut = false;
    std::string output;       // standard output
    std::string errorOutput;  // standard error
  };
  ToolRun WaitTool(Process& process, int timeoutSeconds = 120) const;
  /// Start and wait, with the installation's environment and the extras.
  ToolRun RunTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {}) const;
  /// What a started tool has written to standard output so far.
  std::string ToolOutputSoFar(const Process& process) const;
  /// Ends a started program at once (the whole process group).
  void Kill(Process& process) const;

  /// What the sample module recorded ("name" -> "value"); empty when it did not run.
  std::map<std::string, std::string> ModuleReport() const;
  std::filesystem::path ReportFile() const { return root() / "report.txt"; }

 private:
  Backend backend_;
  testing_support::TempDir dir_;
};

using testing_support::CodesOfJob;
using testing_support::CountMarks;
using testing_support::LogRecord;
using testing_support::ReadLogLines;
using testing_support::ReadLogRecords;
using testing_support::StartsWithMark;
using testing_support::Summaries;

/// A helper process that holds a file open for writing the way a log writer
/// does (hold_file natively, hold_file.exe under wine so that the Windows
/// programs see the hold).
struct FileHolder {
  testing_support::Process process;  // closing its input makes the holder let go
  std::string outcome;   // "held", "sharing", "denied", "other"; empty without an answer
  bool wrapped = false;  // started through the wine wrapper
};
/// Starts a holder on path and waits for its answer.
FileHolder HoldFile(const Installation& installation, const std::filesystem::path& path);
/// Starts a reader of path that shares writes and deletion (as vlogtool
/// follow, a virus scanner or a backup holds a file) and waits for its answer.
FileHolder HoldForReading(const Installation& installation, const std::filesystem::path& path);
/// Starts a writer of the fallback file at path that stops between a short
/// write (of torn, a part of a record) and its cut-back, holding the file's
/// append lock; ReleaseHolder lets it cut back and go.
FileHolder HoldAppendLock(const Installation& installation, const std::filesystem::path& path,
                          const std::string& torn);
/// Lets the file go (closes the holder's input) and collects the holder.
void ReleaseHolder(FileHolder& holder);
/// Ends the holder at once (SIGKILL) and collects it; the wine wrapper itself
/// is spared, so that it cleans up after the killed program.
void KillHolder(FileHolder& holder);
/// The native program file, for runs through a wrapper (another user, say).
std::filesystem::path NativeProgram(const std::string& program);

/// Native runs only: the environment that loads tests/e2e/observer.c into
/// the program, with its settings ("E2E_CLOCK", "E2E_EVENTS", ...).
std::map<std::string, std::string> Observed(std::map<std::string, std::string> settings);
/// The events the observer wrote, one "<what> <detail>" a line.
std::vector<std::string> ReadEvents(const std::filesystem::path& file);
/// The Windows build folder that the wine runs use (its bin/ holds the programs).
std::filesystem::path WindowsBuildDir();

}  // namespace e2e

#endif  // TESTS_E2E_HARNESS_H
