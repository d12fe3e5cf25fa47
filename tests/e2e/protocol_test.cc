// The lock protocol as other launcher processes see it: one run of the native
// program under strace, reduced to the operations on the installation's files
// (hold, probe, write, release, delete, move, read, ...), must equal the list
// written in docs/operations.md, line by line.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const fs::path kProtocolDocument = PROTOCOL_DOCUMENT;

// The operation lists of the document: fenced blocks that open with
// "# trace: <name>"; each line is an operation and its file (two for a move),
// followed by a comment.
std::map<std::string, std::vector<std::string>> DocumentedTraces() {
  std::map<std::string, std::vector<std::string>> traces;
  std::istringstream document(testing_support::ReadBytes(kProtocolDocument));
  std::string line;
  std::vector<std::string>* current = nullptr;
  while (std::getline(document, line)) {
    if (line.rfind("# trace: ", 0) == 0) {
      current = &traces[line.substr(9)];
    } else if (line.rfind("```", 0) == 0) {
      current = nullptr;
    } else if (current != nullptr) {
      std::istringstream words(line);
      std::string operation, file, target;
      words >> operation >> file;
      if (operation == "move") words >> target;
      current->push_back(operation + " " + file + (target.empty() ? "" : " " + target));
    }
  }
  return traces;
}

// What one traced descriptor has been used for so far.
struct Descriptor {
  std::string name;
  bool forWriting = false;
  bool creating = false;  // opened to be created when missing
  bool locked = false;
  bool consumed = false;  // unlinked or renamed through its lock
  bool ignored = false;   // a folder listing, or not a file of the installation
};

// Reduces strace lines to the document's operations on the installation's
// files; anything else (the C library, the system's time zone) is left out.
class TraceReducer {
 public:
  TraceReducer(const Installation& inst, std::vector<std::string> dates) : inst_(inst), dates_(std::move(dates)) {}

  void Line(const std::string& line) {
    static const std::regex openat(R"re(openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+)[^)]*\)\s*= (-?\d+))re");
    static const std::regex flock(R"re(flock\((\d+), LOCK_EX\|LOCK_NB\)\s*= (-?\d+))re");
    static const std::regex write(R"re(write\((\d+), .*\)\s*= \d+)re");
    static const std::regex close(R"re(close\((\d+)\)\s*= 0)re");
    static const std::regex unlink(R"re(unlink(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*\)\s*= 0)re");
    static const std::regex rename(R"re(rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)".*\)\s*= 0)re");
    static const std::regex mkdir(R"re(mkdir(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*\)\s*= 0)re");
    // A look at a name without following a link in it (lstat) that finds nothing.
    static const std::regex absent(
        R"re((?:newfstatat|fstatat64)\(AT_FDCWD, "([^"]*)", [^)]*AT_SYMLINK_NOFOLLOW\)\s*= -1 ENOENT)re");
    std::smatch m;
    if (std::regex_search(line, m, openat)) return Open(m[1], m[2], std::stoi(m[3]));
    if (std::regex_search(line, m, flock)) return Lock(std::stoi(m[1]), m[2] == "0");
    if (std::regex_search(line, m, write)) return Write(std::stoi(m[1]));
    if (std::regex_search(line, m, close)) return Close(std::stoi(m[1]));
    if (std::regex_search(line, m, unlink)) return Consume("delete " + Name(m[1]));
    if (std::regex_search(line, m, rename)) return Consume("move " + Name(m[1]) + " " + Name(m[2]));
    if (std::regex_search(line, m, absent)) {
      if (auto name = Shared(m[1])) Emit("absent " + *name);
      return;
    }
    if (std::regex_search(line, m, mkdir)) {
      if (auto name = Shared(m[1])) Emit("create-folder " + *name);
    }
  }

  /// The operations, a hold released with nothing in between read as a
  /// probe (a look when the open would not have created the file).
  std::vector<std::string> Operations() const {
    std::vector<std::string> result;
    for (size_t i = 0; i < operations_.size(); ++i) {
      const std::string& op = operations_[i];
      const size_t blank = op.find(' ');
      const std::string verb = op.substr(0, blank);
      const std::string file = op.substr(blank + 1);
      const bool releasedAtOnce = i + 1 < operations_.size() && operations_[i + 1] == "release " + file;
      if ((verb == "hold" || verb == "hold-existing") && releasedAtOnce) {
        result.push_back((verb == "hold" ? "probe " : "look ") + file);
        ++i;
      } else {
        result.push_back(verb == "hold-existing" ? "hold " + file : op);
      }
    }
    return result;
  }

 private:
  // The file's name as the document writes it, or nullopt for a file outside
  // the installation's data, logs and module library.
  std::optional<std::string> Shared(const std::string& path) const {
    const fs::path file(path);
    const std::string folder = file.parent_path().string();
    if (folder != inst_.SystemDir().string() && folder != inst_.PrivateDir().string() &&
        folder.rfind(inst_.LogBaseDir().string(), 0) != 0 && path != (inst_.InstallDir() / "VDovra.dll").string()) {
      return std::nullopt;
    }
    return Name(path);
  }

  std::string Name(const std::string& path) const {
    std::string name = fs::path(path).filename().string();
    for (const std::string& date : dates_) {
      const size_t at = name.find(date);
      if (at != std::string::npos) name.replace(at, date.size(), "<date>");
    }
    return name;
  }

  void Emit(const std::string& operation) {
    // Consecutive writes of one record (mark and line) are one operation.
    if (operation.rfind("write ", 0) == 0 && !operations_.empty() && operations_.back() == operation) return;
    operations_.push_back(operation);
  }

  void Open(const std::string& path, const std::string& flags, int fd) {
    const std::optional<std::string> name = Shared(path);
    if (fd < 0) {
      if (name) Emit("absent " + *name);
      return;
    }
    Descriptor d;
    d.ignored = !name || flags.find("O_DIRECTORY") != std::string::npos;
    d.name = name.value_or("");
    d.forWriting = flags.find("O_WRONLY") != std::string::npos;
    d.creating = flags.find("O_CREAT") != std::string::npos;
    if (!d.ignored && name == "VDovra.dll") {
      Emit("load " + d.name);
      d.ignored = true;
    } else if (!d.ignored && flags.find("O_APPEND") != std::string::npos) {
      Emit("append " + d.name);
      d.ignored = true;
    }
    descriptors_[fd] = d;
  }

  void Lock(int fd, bool taken) {
    Descriptor& d = descriptors_[fd];
    if (d.ignored) return;
    if (!taken) {
      Emit((d.forWriting ? "busy " : "delete-refused ") + d.name);
      return;
    }
    d.locked = true;
    if (d.forWriting) Emit((d.creating ? "hold " : "hold-existing ") + d.name);
  }

  void Write(int fd) {
    const Descriptor& d = descriptors_[fd];
    if (!d.ignored && d.forWriting) Emit("write " + d.name);
  }

  void Consume(const std::string& operation) {
    for (auto& [fd, d] : descriptors_) {
      if (!d.ignored && d.locked && !d.forWriting && operation.find(" " + d.name) == operation.find(' ')) {
        d.consumed = true;
      }
    }
    Emit(operation);
  }

  void Close(int fd) {
    auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) return;
    const Descriptor d = found->second;
    descriptors_.erase(found);
    if (d.ignored) return;
    if (d.forWriting) {
      if (d.locked) Emit("release " + d.name);
    } else if (!d.locked && !d.consumed) {
      Emit("read " + d.name);
    }
  }

  const Installation& inst_;
  std::vector<std::string> dates_;
  std::map<int, Descriptor> descriptors_;
  std::vector<std::string> operations_;
};

std::string UtcDate() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// Runs VDovra once under strace and reduces its trace.
std::vector<std::string> TracedRun(const Installation& inst) {
  const fs::path trace = inst.root() / "trace.txt";
  const std::string before = UtcDate();
  // LeakSanitizer's exit check cannot run under a tracer.
  Process process = inst.Start("VDovra", "-LidJOB1 in.dat", [&inst] {
    auto environment = inst.Environment();
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    return environment;
  }(), {"strace", "-f", "-qq", "-e", "trace=file,desc", "-o", trace.string()});
  RunResult result = inst.Wait(process);
  EXPECT_EQ(result.exitCode, 1) << result.errorOutput;
  TraceReducer reducer(inst, {before, UtcDate()});
  std::istringstream lines(testing_support::ReadBytes(trace));
  std::string line;
  while (std::getline(lines, line)) reducer.Line(line);
  return reducer.Operations();
}

std::string Listed(const std::vector<std::string>& operations) {
  std::string text;
  for (const std::string& op : operations) text += "  " + op + "\n";
  return text;
}

void ExpectDocumented(const std::string& traceName, const std::vector<std::string>& traced) {
  const auto documented = DocumentedTraces();
  ASSERT_TRUE(documented.count(traceName)) << "no list \"# trace: " << traceName << "\" in " << kProtocolDocument;
  EXPECT_EQ(traced, documented.at(traceName)) << "traced:\n"
                                              << Listed(traced) << "documented:\n"
                                              << Listed(documented.at(traceName));
}

class LockProtocol : public ::testing::Test {
 protected:
  LockProtocol() : inst(Backend::Native) {
    inst.InstallModule("VDovra");
    fs::create_directories(inst.OutputDir());
    inst.WriteSettings("[Common]\r\nExeRcode=0\r\n");
  }
  Installation inst;
};

TEST_F(LockProtocol, RunWithoutRotationFollowsTheDocumentedList) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
                  u"runtime.rotate.rule.size=10\r\n");
  ASSERT_EQ(inst.Run("VDovra", "-LidJOB1 first").exitCode, 1);  // the log is there before the traced run
  ExpectDocumented("rotation not due", TracedRun(inst));
}

TEST_F(LockProtocol, RunWithRotationFollowsTheDocumentedList) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
                  u"runtime.rotate.times=1\r\nruntime.rotate.name.description=YYYYMMDD\r\n");
  ASSERT_EQ(inst.Run("VDovra", "-LidJOB1 first").exitCode, 1);
  const fs::path older = inst.OutputDir() / "dovra_20000101.log";
  testing_support::WriteBytes(older, "");
  fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(24 * 365));
  ExpectDocumented("rotation due", TracedRun(inst));
  EXPECT_FALSE(fs::exists(older));
}

// A lock file that a killed launcher left: the writers look at it, nobody
// holds it, nobody deletes it, and nothing waits.
TEST_F(LockProtocol, LeftLockFileIsLookedAtAndKept) {
  inst.WriteSetup(u"runtime.dovra.active=1\r\nruntime.rotate.active=1\r\nruntime.rotate.rule.sizeflg=1\r\n"
                  u"runtime.rotate.rule.size=10\r\n");
  ASSERT_EQ(inst.Run("VDovra", "-LidJOB1 first").exitCode, 1);
  testing_support::WriteBytes(inst.OutputDir() / "rotation.lock", "");
  ExpectDocumented("lock file left behind", TracedRun(inst));
  EXPECT_TRUE(fs::exists(inst.OutputDir() / "rotation.lock"));
}

}  // namespace
}  // namespace e2e
