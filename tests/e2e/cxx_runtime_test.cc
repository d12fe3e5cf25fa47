// The programs carry their own C++ runtime (linked in, natively as in the
// Windows build), while a module library may use its own: only C types cross
// the entry. A module that exercises the C++ runtime runs, several times in a
// row, with records on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

class CxxRuntime : public ::testing::TestWithParam<Backend> {};

TEST_P(CxxRuntime, ModuleWithItsOwnRuntimeRuns) {
  Installation inst(GetParam());
  inst.InstallModuleFrom("cxx", "VDovra");
  inst.WriteSetup(u"runtime.dovra.active=1\r\n");
  for (int run = 0; run < 3; ++run) {
    fs::remove(inst.ReportFile());
    RunResult result = inst.Run("VDovra", "-LidCXX1 in.dat");
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << result.errorOutput;
    auto report = inst.ModuleReport();
    for (const char* check : {"exception", "length_error", "streams", "thread", "containers", "dynamic_types",
                              "static_object"}) {
      EXPECT_EQ(report[check], "ok") << check;
    }
    // Natively the module's runtime is the shared library, not the program's
    // copy; under wine it is linked into the module library itself.
    const std::string runtime = report["runtime"];
    if (GetParam() == Backend::Native) {
      EXPECT_NE(runtime.find("libstdc++.so"), std::string::npos) << runtime;
    } else {
      EXPECT_NE(runtime.find("VDovra.dll"), std::string::npos) << runtime;
    }
  }
  std::vector<LogRecord> records = ReadLogRecords(inst.OutputDir() / "dovra.log");
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].code, i % 2 == 0 ? "Information:DV-00-01-0101" : "Information:DV-00-01-0102");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CxxRuntime, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

// The lines of a command's output that contain mark; none when the command fails.
std::optional<std::string> LinesContaining(const std::string& command, std::string_view mark) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::string_view(line).find(mark) != std::string_view::npos) lines += line;
  }
  if (pclose(pipe) != 0) return std::nullopt;
  return lines;
}

// The native program files name no C++ runtime among the libraries they need.
TEST(CxxRuntimeNative, ProgramsNeedNoSharedCxxRuntime) {
  for (const Build& build : kBuilds) {
    const std::optional<std::string> needed =
        LinesContaining("readelf -d '" + NativeProgram(build.program).string() + "'", "(NEEDED)");
    ASSERT_TRUE(needed) << build.program;
    EXPECT_NE(needed->find("libc.so"), std::string::npos) << *needed;
    for (const char* runtime : {"libstdc++", "libgcc_s"}) {
      EXPECT_EQ(needed->find(runtime), std::string::npos) << build.program << " needs " << runtime << ":\n" << *needed;
    }
  }
}

// The Windows programs import kernel32 and the C library only: user32 is
// bound when a box is shown, so a run that shows none does not pay for
// loading it, nor for advapi32 and what it brings (the operator's tool's
// access checks); tests/e2e/system_test.cc follows a run with wine's loader
// trace.
TEST(WindowsPrograms, ImportKernelAndCLibraryOnly) {
  const std::vector<Backend> backends = AvailableBackends();
  if (std::find(backends.begin(), backends.end(), Backend::Wine) == backends.end()) return;  // no Windows build configured
  for (const Build& build : kBuilds) {
    const fs::path program = WindowsBuildDir() / "bin" / (build.program + ".exe");
    const std::optional<std::string> imports =
        LinesContaining("x86_64-w64-mingw32-objdump -p '" + program.string() + "'", "DLL Name:");
    ASSERT_TRUE(imports) << build.program;
    EXPECT_NE(imports->find("KERNEL32.dll"), std::string::npos) << *imports;
    std::istringstream lines(*imports);
    for (std::string line; std::getline(lines, line);) {
      const std::string library = line.substr(line.find("DLL Name:") + 10);
      EXPECT_TRUE(library == "KERNEL32.dll" || library == "msvcrt.dll") << build.program << " imports " << library;
    }
  }
}

}  // namespace
}  // namespace e2e
