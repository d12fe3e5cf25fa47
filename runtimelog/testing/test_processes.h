// Support for the runtime-log tests that need several processes: the helper
// programs built beside the tests, a file held by another process, the
// installation variable and the setup file the helpers read.
#ifndef RUNTIMELOG_TESTING_TEST_PROCESSES_H
#define RUNTIMELOG_TESTING_TEST_PROCESSES_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/testing.h"

namespace runtimelog_testing {

/// A helper program built next to the running test program.
inline std::string HelperProgram(std::string_view name) {
  std::filesystem::path folder = std::filesystem::absolute(::testing::internal::GetArgvs()[0]).parent_path();
  std::filesystem::path program = folder / std::string(name);
  if (!std::filesystem::exists(program)) program += ".exe";
  return program.string();
}

/// An argument for the shell: quoted when it holds a blank.
inline std::string Quote(const std::string& text) {
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

/// Waits (bounded) for a file to appear; false when it never did.
inline bool WaitForFile(const std::filesystem::path& path) {
  for (int poll = 0; poll < 30000; ++poll) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

/// Runs each command through the shell at the same time; their exit statuses.
inline std::vector<int> RunAll(const std::vector<std::string>& commands) {
  std::vector<int> statuses(commands.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < commands.size(); ++i) {
    threads.emplace_back([&, i] { statuses[i] = std::system(commands[i].c_str()); });
  }
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

/// Another process holding a file open for writing (as a launcher holds its
/// log or a rotation its lock) from construction until Release.
class HeldFile {
 public:
  HeldFile(const std::filesystem::path& path, const std::filesystem::path& readyFile) {
    std::string command = Quote(HelperProgram("hold_lock")) + " " + Quote(path.string()) + " " +
                          Quote(readyFile.string());
    pipe_ = popen(command.c_str(), "w");
    held_ = pipe_ != nullptr && WaitForFile(readyFile);
  }
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }
  /// Closes the helper's input; it lets go of the file and ends.
  void Release() {
    if (pipe_ != nullptr) pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  FILE* pipe_ = nullptr;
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

/// A file's UTF-16LE code units (a byte-order mark stays the first unit).
inline std::u16string ReadUtf16(const std::filesystem::path& path) {
  std::string bytes = testing_support::ReadBytes(path);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

/// The lines of a log text without the byte-order mark, split at CR LF;
/// a text that does not end in CR LF leaves its rest as the last line.
inline std::vector<std::string> RecordLines(std::u16string_view text) {
  if (!text.empty() && text[0] == u'\xFEFF') text.remove_prefix(1);
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find(u"\r\n");
    std::u16string_view line = text.substr(0, end);
    std::string narrow;
    for (char16_t unit : line) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
    lines.push_back(narrow);
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace runtimelog_testing

#endif  // RUNTIMELOG_TESTING_TEST_PROCESSES_H
