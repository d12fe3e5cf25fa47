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
#include <string>
#include <string_view>
#include <vector>

#include "tests/process.h"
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
