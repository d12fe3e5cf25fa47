// Hostile input from outside: a command line at the system's limit, an
// overlong installation variable, a 10 MB setup file, binary garbage in the
// settings and setup files, and very long folders and file names. Every run
// ends by itself with a known exit code and writes nowhere but the folders it
// was given (plus the private folder for LogWriteError files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>

#include "platform/text.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const std::u16string kSetup = u"runtime.dovra.active=1\r\nruntime.output.retrycount=5\r\n";
const std::string kStart = "Information:DV-00-01-0101";
const std::string kEnd = "Information:DV-00-01-0102";

std::set<fs::path> FilesUnder(const fs::path& root) {
  std::set<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files.insert(it->path());
  }
  return files;
}

// Deterministic binary garbage.
std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string Utf16Le(std::u16string_view text) { return testing_support::Utf16LeWithBom(text).substr(2); }

class BadInput : public ::testing::TestWithParam<Backend> {
 protected:
  // Every run starts in an empty folder of its own, so that a file written
  // relative to the current folder shows up.
  BadInput() : inst(GetParam()), saved(fs::current_path()) {
    inst.InstallModule("VDovra");
    fs::current_path(cwd.path());
  }
  ~BadInput() override { fs::current_path(saved); }

  bool Native() const { return GetParam() == Backend::Native; }
  fs::path Log() const { return inst.OutputDir() / "dovra.log"; }
  fs::path PrivateFallback() const { return inst.PrivateDir() / "LogWriteError_A17.log"; }

  RunResult Run(const std::string& line, const std::map<std::string, std::string>& environment) {
    before = FilesUnder(inst.root());
    Process process = inst.Start("VDovra", line, environment);
    RunResult result = inst.Wait(process);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "a file appeared in the current folder";
    return result;
  }
  RunResult Run(const std::string& line) { return Run(line, inst.Environment()); }

  // Files the run created, apart from the harness's own.
  std::set<fs::path> Created() const {
    std::set<fs::path> created;
    for (const fs::path& file : FilesUnder(inst.root())) {
      std::string name = file.filename().string();
      if (before.count(file) || name.rfind("stderr-", 0) == 0 || file == inst.ReportFile()) continue;
      created.insert(file);
    }
    return created;
  }

  // A path of exactly length characters as the program sees it, under the
  // installation's folder "deep": folders of at most 200 characters, each
  // with its own letter, so that every level stays within a file name's limit.
  fs::path LongPath(size_t length) const {
    fs::path path = inst.root() / "deep";
    char letter = 'a';
    while (inst.ProgramPath(path).size() < length) {
      const size_t room = length - inst.ProgramPath(path).size() - 1;  // one for the separator
      if (room == 0) {
        path = path.parent_path() / (path.filename().string() + "x");  // no room for another level
      } else {
        path /= std::string(std::min<size_t>(room, 200), letter);
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
      }
    }
    EXPECT_EQ(inst.ProgramPath(path).size(), length);
    return path;
  }

  Installation inst;
  testing_support::TempDir cwd;
  fs::path saved;
  std::set<fs::path> before;
};

// Windows takes at most 32,767 characters with the terminator for a whole
// command line, the quoted program name and a blank included. Natively the
// 32,767 characters are one argument. Under wine the arguments get what is
// left after a program path of up to 256 characters (the build folder's
// depth is not known here), so the line is 32,767 - 260 - 1 characters. The
// line passes unchanged (it is already normalised) to the module and into
// both records.
TEST_P(BadInput, CommandLineAtTheSystemLimit) {
  const size_t length = Native() ? 32767 : 32767 - 260 - 1;
  std::string line = "-LidA17";
  while (line.size() < length) line += std::string(" w") + std::to_string(line.size() % 10);
  line.resize(length);
  if (line.back() == ' ') line.back() = 'z';

  inst.WriteSetup(kSetup);
  RunResult result = Run(line);
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(inst.ModuleReport()["line"], "[" + line + "]");
  std::vector<std::string> lines = ReadLogLines(Log());
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& record : lines) {
    EXPECT_EQ(record.substr(record.size() - line.size()), line);
  }
  EXPECT_EQ(CodesOfJob(Log(), "A17"), (std::vector<std::string>{kStart, kEnd}));
  EXPECT_EQ(Created(), (std::set<fs::path>{Log()}));
}

// The installation variable of 10,000 characters. Fields 3 and 4 are split
// off and not used: the run is an ordinary one. A 10,000-character field 0
// names an installation directory that cannot hold the module library (it
// does not exist; natively it is also beyond PATH_MAX): the run ends with
// -2001 and both records in the log, since fields 1 and 2 are sound.
TEST_P(BadInput, InstallationVariableOf10000Characters) {
  inst.WriteSetup(kSetup);
  const std::string sound = inst.VariableValue();
  const std::string unused = ";" + std::string(4990, 'u') + ";" + std::string(10000 - sound.size() - 4992, 'v');
  // The sound variable with its first field replaced by a far longer path.
  const std::string afterFirst = sound.substr(inst.ProgramPath(inst.InstallDir()).size());
  const std::string farValue = inst.ProgramPath(LongPath(10000 - afterFirst.size())) + afterFirst;

  struct Case {
    std::string value;
    int32_t exitCode;
    std::string closing;
  };
  for (const Case& c : std::vector<Case>{{sound + unused, 1, kEnd}, {farValue, -2001, "Error:DV-00-00-2001"}}) {
    ASSERT_EQ(c.value.size(), 10000u);
    fs::remove(Log());
    auto environment = inst.Environment();
    environment["VELLODA_V12"] = c.value;
    RunResult result = Run("-LidA17 x", environment);
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.exitCode)) << c.value.substr(0, 40);
    EXPECT_EQ(CodesOfJob(Log(), "A17"), (std::vector<std::string>{kStart, c.closing}));
    for (const fs::path& file : Created()) EXPECT_EQ(file, Log()) << "written outside the output folder";
  }
}

// A setup file of 10 MB: filler lines, one line of a million characters
// without a break in the middle, and the keys last. It is read whole (twice:
// for the run and for the rotation) and its last lines count.
TEST_P(BadInput, SetupFileOf10Megabytes) {
  std::u16string text;
  const std::u16string filler = u"# filler line of a large setup file, ignored like any unknown key\r\n";
  while (text.size() < 2'000'000) text += filler;
  text += u"runtime.output.dir=" + std::u16string(1'000'000, u'x') + u"\r\n";
  while (text.size() < 5'000'000) text += filler;
  text += u"runtime.output.dir=\r\n" + kSetup;
  ASSERT_GE(text.size() * 2, 10'000'000u);
  inst.WriteSetup(text);

  RunResult result = Run("-LidA17 x");
  EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
  EXPECT_EQ(CodesOfJob(Log(), "A17"), (std::vector<std::string>{kStart, kEnd}));
}

struct GarbageCase {
  std::string name;
  bool garbageSettings;
  std::string setupBytes;     // empty: the sound setup file
  bool recordsExpected;
};

// Binary garbage reads as no keys at all: a settings file of garbage gives
// the defaults (display-mode word 0x1201), a setup file of garbage switches
// records off (nothing is written anywhere), and a sound line between line
// breaks inside garbage still counts. The run itself always succeeds.
TEST_P(BadInput, BinaryGarbageInSettingsAndSetupFiles) {
  const std::string garbage = Garbage(65536, 7);
  const std::string soundLine = Utf16Le(u"\r\nruntime.dovra.active=1\r\n");
  const std::vector<GarbageCase> cases = {
      {"settings", true, "", true},
      {"setup", false, garbage, false},
      {"setup without mark", false, garbage.substr(2), false},
      {"line inside garbage", false, "\xFF\xFE" + garbage + soundLine + garbage, true},
      {"both", true, garbage + soundLine, true},
  };
  for (const GarbageCase& c : cases) {
    fs::remove_all(inst.OutputDir());
    inst.WriteSettings(c.garbageSettings ? Garbage(4096, 11) : "");
    if (c.setupBytes.empty()) {
      inst.WriteSetup(kSetup);
    } else {
      testing_support::WriteBytes(inst.PrivateDir() / "logsetup_w.properties", c.setupBytes);
    }
    RunResult result = Run("-LidA17 x");
    EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1)) << c.name;
    EXPECT_EQ(inst.ModuleReport()["mode"], "0x1201") << c.name;
    if (c.recordsExpected) {
      EXPECT_EQ(CodesOfJob(Log(), "A17"), (std::vector<std::string>{kStart, kEnd})) << c.name;
      for (const fs::path& file : Created()) EXPECT_EQ(file, Log()) << c.name;
    } else {
      EXPECT_TRUE(Created().empty()) << c.name << ": records are off, nothing may be written";
    }
  }
}

enum class Where { OutputDir, LogName, InstallDir };

struct LongPathCase {
  Where where;
  size_t length;
};

std::string CaseName(const LongPathCase& c) {
  std::string where = c.where == Where::OutputDir ? "runtime.output.dir" : c.where == Where::LogName ? "-Lfn" : "install";
  return where + " " + std::to_string(c.length);
}

// Folders of 300 and 5,000 characters for the output folder (setup file),
// the "-Lfn" folder and the installation directory. The folder's parent
// exists and the launcher creates its last level, as for any output folder.
//
// 300 characters: the log path is over 255 characters, so both records go
// into the folder's LogNameError file; the module runs from a 300-character
// installation directory. 5,000 characters: no file can be made under that
// folder; the records go to the LogWriteError file of the private folder and
// the run ends with -1283 (log not accessible; the module's 1 is replaced);
// a 5,000-character installation directory cannot hold the library: -2001,
// with both records in the ordinary log.
TEST_P(BadInput, VeryLongFolders) {
  inst.WriteSetup(kSetup);
  const std::vector<LongPathCase> cases = {{Where::OutputDir, 300},  {Where::LogName, 300},
                                           {Where::InstallDir, 300}, {Where::OutputDir, 5000},
                                           {Where::LogName, 5000},   {Where::InstallDir, 5000}};
  for (const LongPathCase& c : cases) {
    SCOPED_TRACE(CaseName(c));
    fs::remove_all(inst.root() / "deep");
    fs::remove_all(inst.OutputDir());
    fs::remove(PrivateFallback());
    const fs::path folder = LongPath(c.length);
    const std::string programFolder = inst.ProgramPath(folder);
    if (c.length < 4096) fs::create_directories(folder.parent_path());

    auto environment = inst.Environment();
    std::string line = "-LidA17 x";
    if (c.where == Where::OutputDir) inst.WriteSetup(kSetup + platform::Utf8ToUtf16("runtime.output.dir=" + programFolder + "\r\n"));
    if (c.where == Where::LogName) line += " -Lfn" + programFolder + (Native() ? "/" : "\\") + "run.log";
    if (c.where == Where::InstallDir) {
      environment["VELLODA_V12"] = programFolder + inst.VariableValue().substr(inst.ProgramPath(inst.InstallDir()).size());
      if (c.length < 4096) {
        fs::create_directories(folder);
        fs::copy_file(inst.InstallDir() / "VDovra.dll", folder / "VDovra.dll");
      }
    }
    RunResult result = Run(line, environment);
    inst.WriteSetup(kSetup);

    const std::set<fs::path> created = Created();
    if (c.where == Where::InstallDir) {
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), c.length < 4096 ? 1 : -2001));
      EXPECT_EQ(CodesOfJob(Log(), "A17"), (std::vector<std::string>{kStart, c.length < 4096 ? kEnd : "Error:DV-00-00-2001"}));
      EXPECT_EQ(created, (std::set<fs::path>{Log()}));
    } else if (c.length < 4096) {
      const fs::path nameError = folder / "LogNameError_A17.log";
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
      EXPECT_EQ(CodesOfJob(nameError, "A17"), (std::vector<std::string>{kStart, kEnd}));
      EXPECT_EQ(created, (std::set<fs::path>{nameError}));
    } else {
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), -1283));
      EXPECT_EQ(CodesOfJob(PrivateFallback(), "A17"), (std::vector<std::string>{kStart, "Warning:DV-00-02-1283"}));
      EXPECT_EQ(created, (std::set<fs::path>{PrivateFallback()}));
    }
  }
}

// A log file name of 300 or 5,000 characters, from "-Lfn" or from the setup
// file, makes a log path over 255 characters: the records go into the output
// folder's LogNameError file and the run succeeds.
TEST_P(BadInput, VeryLongLogFileNames) {
  const fs::path nameError = inst.OutputDir() / "LogNameError_A17.log";
  for (size_t length : {300u, 5000u}) {
    for (bool fromSetup : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (fromSetup ? " runtime.dovra.outfile" : " -Lfn"));
      fs::remove_all(inst.OutputDir());
      const std::string name(length, 'n');
      inst.WriteSetup(kSetup + (fromSetup ? platform::Utf8ToUtf16("runtime.dovra.outfile=" + name + "\r\n") : u""));
      RunResult result = Run(fromSetup ? "-LidA17 x" : "-LidA17 -Lfn" + name);
      EXPECT_EQ(result.exitCode, ExpectedExit(GetParam(), 1));
      EXPECT_EQ(CodesOfJob(nameError, "A17"), (std::vector<std::string>{kStart, kEnd}));
      EXPECT_EQ(Created(), (std::set<fs::path>{nameError}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BadInput, ::testing::ValuesIn(AvailableBackends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace e2e
