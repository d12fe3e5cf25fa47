// One launcher run, from the command line to the exit code.
#include "cmdline/cmdline.h"
#include "launcher/jobid.h"
#include "launcher/launcher.h"
#include "runtimelog/runtimelog.h"
#include "settings/settings.h"

namespace launcher {
namespace {

constexpr int32_t kStartCode = 101;
constexpr int32_t kEndCode = 102;
constexpr int32_t kJobIdMessage = 12911;
constexpr int32_t kNotAccessibleMessage = 11283;
constexpr int32_t kNotWrittenMessage = 11284;

/// What the run's closing steps need to know.
struct RunState {
  const resources::BuildProfile& profile;
  platform::Instance instance;
  std::u16string commandLine;
  std::u16string jobId{};
  runtimelog::RuntimeLogSettings log{};
  /// The log's path as records reach it (ComposeLogPath), composed once.
  std::u16string composedLogPath{};
  int32_t recordsOn = 0;
  bool errorOnly = false;
  /// Error-only mode: the start record as parked, copied into the log ahead
  /// of an error record. Kept here rather than read back from the per-job
  /// file, which a killed earlier run or a second run of the same JobId may
  /// have written too.
  std::u16string startRecord{};
};

/// Without a title: it is loaded when a box is shown. Most runs show none,
/// and on Windows loading it would bring up the window system at every start.
messages::MessageContext NewMessageContext(const RunState& run) {
  return messages::CreateMessageContext(run.profile, run.instance, {});
}

runtimelog::RecordRequest Record(const RunState& run, int32_t code, std::u16string_view logFile) {
  runtimelog::RecordRequest request;
  request.active = run.recordsOn != 0;
  request.outputDir = run.log.outputDir;
  request.retryCount = run.log.retryCount;
  request.code = code;
  request.programCode = run.profile.programCode;
  request.jobId = run.jobId;
  request.logFile = logFile;
  // The composed path follows from the name (the run's JobId is the same).
  if (logFile == run.log.logPath) request.composedLogPath = run.composedLogPath;
  request.commandLine = run.commandLine;
  return request;
}

/// The start record: into the log, or in error-only mode parked in the
/// per-job file when park says so (not when that file is a log, or its path
/// is over the limit). The parked
/// record is kept for the error record also when parking failed: it then
/// went to a fallback file, and the log still gets the pair.
int32_t WriteStartRecord(RunState& run, bool park) {
  std::u16string timestamp = runtimelog::CurrentTimestamp();
  runtimelog::RecordRequest request = Record(run, kStartCode, run.errorOnly ? run.jobId : run.log.logPath);
  request.timestamp = timestamp;
  if (!run.errorOnly) return runtimelog::WriteLogRecord(request);
  if (request.active) {
    run.startRecord = runtimelog::FormatLogRecord(timestamp, run.jobId, run.profile.programCode, 0, kStartCode,
                                                  run.commandLine);
  }
  return park ? runtimelog::WriteLogRecord(request) : 0;
}

// The reads up to the module call answer from one reading of the settings
// file and one of the setup file. The module may change either, so the
// reads after its call go to the files again.
void HoldConfigurationFiles() {
  settings::HoldSettingsFile();
  runtimelog::HoldSetupFile();
}

void ReleaseConfigurationFiles() {
  settings::ReleaseSettingsFile();
  runtimelog::ReleaseSetupFile();
}

int32_t RunModule(RunState& run, std::u16string_view installDir) {
  messages::MessageContext context = NewMessageContext(run);
  uint32_t displayMode = SelectDisplayMode(context, run.profile.moduleWord);
  ReleaseConfigurationFiles();
  return CallModule(run.profile, installDir, context, displayMode, run.commandLine);
}

/// The end record after success, the error record otherwise; a failed write
/// replaces the result.
int32_t WriteClosingRecord(const RunState& run, int32_t result, int32_t startResult) {
  if (result < 1) {
    runtimelog::RecordRequest request = Record(run, result, run.log.logPath);
    if (run.errorOnly) {
      request.mode = runtimelog::RecordMode::ErrorOnly;
      request.startRecord = run.startRecord;
    }
    int32_t written = runtimelog::WriteLogRecord(request);
    return written != 0 ? written : result;
  }
  int32_t written = run.errorOnly ? 0 : runtimelog::WriteLogRecord(Record(run, kEndCode, run.log.logPath));
  if (startResult != 0) result = startResult;
  if (written != 0) result = written;
  return result;
}

void ShowOwnMessage(RunState& run, int32_t result) {
  int32_t id = result == kJobIdRefused                ? kJobIdMessage
               : result == runtimelog::kNotWritten    ? kNotWrittenMessage
               : result == runtimelog::kNotAccessible ? kNotAccessibleMessage
                                                      : 0;
  if (id == 0) return;
  messages::MessageContext context = NewMessageContext(run);
  SelectDisplayMode(context, run.profile.moduleWord);
  messages::ReportMessage(context, id, 0);
}

}  // namespace

int32_t RunLauncher(const resources::BuildProfile& profile, platform::Instance instance,
                    std::u16string commandLine) {
  // "-API" is looked for, and removed, in the line as received, before it is
  // normalised.
  std::u16string installDir = settings::GetInstallDir();
  bool apiFlag = false;
  if (cmdline::HasOption(commandLine, u"-API")) {
    apiFlag = profile.apiMaps259;
    cmdline::RemoveAll(commandLine, u" -API");
  }
  commandLine = cmdline::NormaliseCommandLine(commandLine);

  // Without an installation nothing is read, touched or shown.
  if (installDir.empty()) return kNotInstalled;

  RunState run{profile, instance, std::move(commandLine)};

  // The launcher's options stay in the line the module receives.
  std::u16string jobIdCandidate = cmdline::FindOptionValue(run.commandLine, u"-Lid");
  std::u16string logNameOverride = cmdline::FindOptionValue(run.commandLine, u"-Lfn");
  bool noRecords = cmdline::HasOption(run.commandLine, u"-Lrf");
  JobIdCheck jobIdCheck = ValidateJobId(jobIdCandidate);

  // This run's log settings, with the "-Lfn" override. What may hold
  // records (every module's log, and this run's) is known to the guard of
  // what the run deletes.
  HoldConfigurationFiles();
  run.log.moduleWord = std::u16string(profile.moduleWord);
  runtimelog::LoadRuntimeLogSetup(run.log);
  runtimelog::FinaliseRuntimeLogSettings(run.log);
  runtimelog::InstallationFiles files = runtimelog::FilesOfInstallation(run.log);
  runtimelog::ApplyLogNameOverride(run.log, logNameOverride);
  runtimelog::AddRunLog(files, run.log.logPath);
  run.recordsOn = run.log.moduleActive != 0 && !noRecords ? 1 : 0;
  run.errorOnly = run.log.errCodeOnly == u"1";

  // Rotation works from the setup file alone, records on or not; it leaves
  // this run's own log alone.
  runtimelog::RotateRuntimeLog(profile.moduleWord, run.log.logPath);

  // A JobId from the clock and the line when none was given.
  run.jobId = jobIdCheck.jobId;
  if (jobIdCandidate.empty()) {
    platform::Now now = platform::CurrentTime();
    run.jobId = FormatJobId(GenerateJobNumber(run.commandLine, now.seconds, now.millis));
  }

  // The start record; error-only mode parks it in the per-job file. A JobId
  // that names a log (this module's or another's, as the platform resolves
  // names) must neither park into it nor delete it.
  std::u16string perJobPath = runtimelog::JoinPath(run.log.outputDir, run.jobId);
  run.composedLogPath = runtimelog::ComposeLogPath(run.log.outputDir, run.log.logPath, run.jobId);
  runtimelog::AddRunLog(files, run.composedLogPath);
  bool perJobFileIsALog = runtimelog::JudgePerJobFile(files, perJobPath) != runtimelog::Verdict::Allowed;
  // A per-job path over the log path's limit would be replaced by the
  // LogNameError file, where the parked record would stay beside the copy
  // the error record brings: such a run parks nothing.
  // Nor does it park into a file it did not make (a README, another
  // installation's log, a link): its start record then travels with its
  // error record.
  bool park = !perJobFileIsALog && perJobPath.size() <= runtimelog::kMaxLogPathLength &&
              (!run.errorOnly || runtimelog::MayParkIn(perJobPath, run.jobId));
  int32_t startResult = WriteStartRecord(run, park);

  // The module runs unless the start record (with ErrorLevel 1) or a refused
  // JobId stops it.
  int32_t result;
  if (startResult != 0 && settings::ReadSettingInt(u"Common", u"ErrorLevel", 0) == 1) {
    result = startResult;
  } else if (jobIdCheck.invalid) {
    result = kJobIdRefused;
  } else {
    result = RunModule(run, installDir);
  }
  ReleaseConfigurationFiles();

  // The closing record, the launcher's own message, then the exit-code rules.
  result = WriteClosingRecord(run, result, startResult);
  ShowOwnMessage(run, result);
  if (apiFlag && result == 259) result = -259;
  if (result >= 1 && settings::ReadSettingInt(u"Common", u"ExeRcode", 0) == 1) result = 0;

  // The per-job file goes at the end of every run that has an installation.
  if (!perJobFileIsALog) runtimelog::DeletePerJobFile(perJobPath, run.jobId);
  return result;
}

}  // namespace launcher
