// The steps of one launcher run, each timed on its own in this process, on
// the installation that launch_bench.py lays out (records on for Dovra,
// rotation on by size and by day but not due). Their sum against the added
// time of a whole run (BENCHMARKS.md) shows where that time goes. A run makes
// 6 settings reads (Logsetup twice, FromExec, ProcDisp, ErrorDisp, ExeRcode),
// 2 setup loads, 1 rotation, 2 records and 1 deletion of the per-job file.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/platform.h"
#include "runtimelog/runtimelog.h"
#include "settings/settings.h"
#include "tests/testing.h"

namespace {

using testing_support::TempDir;

constexpr char kSettings[] =
    "[Common]\r\nErrorLevel=0\r\nFromExec=0\r\nExeRcode=0\r\n[Dovra]\r\nProcDisp=2\r\nErrorDisp=2\r\n";
constexpr char16_t kSetup[] =
    u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
    u"runtime.rotate.rule.size=10\r\nruntime.rotate.rule.dateflg=1\r\nruntime.rotate.rule.datetype=2\r\n"
    u"runtime.rotate.times=5\r\nruntime.rotate.name.description=YYYYMMDD\r\n";

/// inst/, data/{private,system}, logs/log and the variable pointing at them.
struct Installation {
  TempDir dir;
  Installation() {
    for (const char* folder : {"inst", "data/private", "data/system", "logs/log"}) {
      std::filesystem::create_directories(dir.path() / folder);
    }
    testing_support::WriteBytes(dir.path() / "data/system/VellodaV12.ini", kSettings);
    testing_support::WriteBytes(dir.path() / "data/private/logsetup_w.properties",
                                testing_support::Utf16LeWithBom(kSetup));
    std::string value = (dir.path() / "inst").string() + ";" + (dir.path() / "data").string() + ";" +
                        (dir.path() / "logs").string();
    testing_support::SetEnv("VELLODA_V12", value.c_str());
  }
  std::u16string OutputDir() const { return dir.CorePath("logs/log"); }
};

Installation& Shared() {
  static Installation installation;
  return installation;
}

void BM_GetInstallDir(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(settings::GetInstallDir());
}

void BM_ReadSettingInt(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(settings::ReadSettingInt(u"Common", u"ExeRcode", 0));
}

void BM_ReadSettingString(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(settings::ReadSettingString(u"Common", u"Logsetup", u""));
}

// A fresh record, module word, load, finalise: done twice a run.
void BM_SetupRecord(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    runtimelog::RuntimeLogSettings record;
    record.moduleWord = u"Dovra";
    runtimelog::LoadRuntimeLogSetup(record);
    runtimelog::FinaliseRuntimeLogSettings(record);
    benchmark::DoNotOptimize(record.moduleActive);
  }
}

// The whole rotation call, not due, with its own setup record.
void BM_RotateRuntimeLog(benchmark::State& state) {
  Shared();
  for (auto _ : state) runtimelog::RotateRuntimeLog(u"Dovra");
}

// One record into the shared log; the log grows by one line per iteration.
void BM_WriteLogRecord(benchmark::State& state) {
  const std::u16string outputDir = Shared().OutputDir();
  const std::u16string logPath = outputDir + u"\\dovra.log";
  runtimelog::RecordRequest request;
  request.active = true;
  request.outputDir = outputDir;
  request.code = 101;
  request.programCode = u"DV";
  request.jobId = u"BENCH01";
  request.logFile = logPath;
  request.commandLine = u"-LidBENCH01 in.dat out.pdf";
  for (auto _ : state) benchmark::DoNotOptimize(runtimelog::WriteLogRecord(request));
}

// The last step of every run: the per-job file, normally missing.
void BM_DeleteMissingPerJobFile(benchmark::State& state) {
  const std::u16string path = Shared().OutputDir() + u"\\BENCH01";
  for (auto _ : state) benchmark::DoNotOptimize(platform::DeleteFile(path));
}

}  // namespace

BENCHMARK(BM_GetInstallDir)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSettingInt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSettingString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetupRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateRuntimeLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLogRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteMissingPerJobFile)->Unit(benchmark::kMicrosecond);
