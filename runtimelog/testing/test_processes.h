// Support for the runtime-log tests that need several processes: the helper
// programs built beside the tests, a file held by another process, the
// installation variable and the setup file the helpers read.
#ifndef RUNTIMELOG_TESTING_TEST_PROCESSES_H
#define RUNTIMELOG_TESTING_TEST_PROCESSES_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/records.h"
#include "tests/testing.h"

namespace runtimelog_testing {

/// A helper program built next to the running test program.
inline std::string HelperProgram(std::string_view name) {
  std::filesystem::path folder = std::filesystem::absolute(::testing::internal::GetArgvs()[0]).parent_path();
  std::filesystem::path program = folder / std::string(name);
  if (!std::filesystem::exists(program)) program += ".exe";
  return program.string();
}

/// Another process holding a file open for writing (as a launcher holds its
/// log or a rotation its lock) from construction until Release.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path)
      : holder_({HelperProgram("hold_file"), path.string()}, Options()) {
    held_ = holder_.ReadLine(std::chrono::seconds(60)) == "held";
  }
  bool held() const { return held_; }
  /// Closes the helper's input; it lets go of the file and ends.
  void Release() {
    holder_.CloseInput();
    holder_.Wait(std::chrono::seconds(60));
  }
  /// Ends the helper at once: the file is left as a killed holder leaves it.
  void Kill() { holder_.Kill(); }

 private:
  static testing_support::ProcessOptions Options() {
    testing_support::ProcessOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    return options;
  }
  testing_support::Process holder_;
  bool held_ = false;
};

/// Sets "VELLODA_V12" for this process and the helpers it starts.
inline void SetInstallVariable(const std::string& value) {
  static std::deque<std::string> entries;  // the environment keeps pointing at them
  entries.push_back("VELLODA_V12=" + value);
  putenv(entries.back().data());
}

/// Writes the setup file of an installation's data folder: UTF-16LE with a
/// byte-order mark, every line ending in CR LF.
inline void WriteSetupFile(const std::filesystem::path& dataDir, const std::vector<std::u16string>& lines) {
  std::filesystem::create_directories(dataDir / "private");
  std::u16string text;
  for (const std::u16string& line : lines) text += line + u"\r\n";
  testing_support::WriteBytes(dataDir / "private" / "logsetup_w.properties", testing_support::Utf16LeWithBom(text));
}

/// Runs write_records helpers at once: helper p writes count records into
/// outputDir\kelvo.log as job "J<100+p>" (third characters differ, and so do
/// the waits after a failed open) with the tag "P<p>", rotating before each
/// record when a module word is given. They start writing together when the
/// go file appears; their exits in helper order.
inline std::vector<testing_support::ProcessExit> RunConcurrentWriters(int processes, int count,
                                                                      const std::filesystem::path& outputDir,
                                                                      const std::filesystem::path& goFile,
                                                                      const std::string& moduleWord = "") {
  std::vector<std::vector<std::string>> commands;
  for (int p = 0; p < processes; ++p) {
    commands.push_back({HelperProgram("write_records"), goFile.string(), std::to_string(count), outputDir.string(),
                        "kelvo.log", "J" + std::to_string(100 + p), "10000", "P" + std::to_string(p)});
    if (!moduleWord.empty()) commands.back().push_back(moduleWord);
  }
  std::vector<testing_support::ProcessExit> exits;
  std::thread runner([&] { exits = testing_support::RunAll(commands, std::chrono::minutes(5)); });
  testing_support::WriteBytes(goFile, "");
  runner.join();
  return exits;
}

/// What a write_records helper tagged "P<process>" wrote as its record
/// number: a start record of "KV" whose command line is "P<process>#<number>".
struct HelperRecord {
  int process = 0;
  int number = 0;
};
/// The helper's tag and number of a record; nullopt for any other line.
inline std::optional<HelperRecord> ParseHelperRecord(const testing_support::LogRecord& record) {
  if (!record.wellFormed || record.code != "Information:KV-00-01-0101") return std::nullopt;
  const std::string& line = record.commandLine;
  const size_t hash = line.find('#');
  auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (line.rfind('P', 0) != 0 || hash == std::string::npos || !digits(std::string_view(line).substr(1, hash - 1)) ||
      !digits(std::string_view(line).substr(hash + 1))) {
    return std::nullopt;
  }
  return HelperRecord{std::stoi(line.substr(1, hash - 1)), std::stoi(line.substr(hash + 1))};
}

}  // namespace runtimelog_testing

#endif  // RUNTIMELOG_TESTING_TEST_PROCESSES_H
