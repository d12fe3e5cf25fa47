// One way for every test to start another program: a real process with its
// own arguments and environment, its standard input and output as pipes of
// ours or files, waited for with a bound and killed when it outlives it.
// POSIX and Win32 (the Windows build's tests run under wine).
#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using Environment = std::map<std::string, std::string>;

/// This process's own environment.
Environment CurrentEnvironment();

struct ProcessOptions {
  /// The child's whole environment; without one it gets this process's.
  std::optional<Environment> environment;
  /// A pipe to its standard input (else it reads an empty input); closing it
  /// is a signal to the child.
  bool pipeInput = false;
  /// A pipe from its standard output, read with ReadLine; else the output
  /// goes to outputFile, or nowhere when that is empty.
  bool pipeOutput = false;
  std::filesystem::path outputFile;
  /// Its standard error; nowhere when empty.
  std::filesystem::path errorFile;
  /// POSIX: a process group of its own, so that Kill ends what it started too.
  bool ownGroup = false;
};

struct ProcessExit {
  int32_t code = -1;  // the full 32-bit code on Windows; the low 8 bits on POSIX; -1 after a signal
  bool timedOut = false;
};

class Process {
 public:
  Process() = default;
  /// Starts arguments[0] (looked up on PATH when it has no folder) with the
  /// rest as its arguments; Started() tells whether it did.
  explicit Process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  /// A child still running is killed and collected.
  ~Process();

  bool Started() const;
  /// The operating system's identifier of the child (a POSIX pid).
  int64_t Id() const;
  /// Its next line of standard output without the line end, waiting at most
  /// timeout; what arrived so far when the time is up or the output ends.
  std::string ReadLine(std::chrono::milliseconds timeout);
  /// Closes the pipe to its standard input.
  void CloseInput();
  /// Waits for its end at most timeout, then kills it.
  ProcessExit Wait(std::chrono::milliseconds timeout);
  /// Ends it at once (with its group when it has one) and collects it.
  void Kill();

 private:
  void Release();

#if defined(_WIN32)
  void* process_ = nullptr;
  void* input_ = nullptr;
  void* output_ = nullptr;
#else
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ownGroup_ = false;
#endif
  std::string pending_;  // output read past the last line handed out
};

/// Starts every command at once and waits for all of them; their exits.
std::vector<ProcessExit> RunAll(const std::vector<std::vector<std::string>>& commands,
                                std::chrono::milliseconds timeout);

}  // namespace testing_support

#endif  // TESTS_PROCESS_H
