/*
 * Starts child processes with a chosen environment and chosen standard streams, exchanges text
 * with them over pipes and collects their exit codes, once through Win32 and once through POSIX. A
 * constructor that fails throws nothing for it; it leaves an object without a child, which Started
 * reports. Bytes read from the child gather in pending_, and ReadLine hands them out line by line,
 * so what follows a line waits for the next call. Wait and Kill each give up the child once it has
 * ended, and the destructor kills one that still runs. No method locks the object, so threads must
 * not share one without their own locking.
 */
#include "tests/process.h"

#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;
#endif

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll would take a negative timeout as no limit, and a cast to DWORD would make
// it huge. Less than a whole millisecond counts as zero.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Moves the first line out of text (its CR LF or LF dropped); false when
// text holds no whole line yet.
bool TakeLine(std::string& text, std::string& line) {
  size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  // The end > 0 test keeps a line feed at the very start from reading before the text. For
  // "ab\r\ncd", end is 3, the line is "ab" and the erase leaves "cd".
  line = text.substr(0, end > 0 && text[end - 1] == '\r' ? end - 1 : end);
  text.erase(0, end + 1);
  return true;
}

void AddEntry(Environment& environment, const std::string& entry) {
  // Skips the entries without a name (Windows keeps "=C:=C:\..." there).
  size_t equals = entry.find('=', 1);
  // The search starts at index 1, so a leading '=' belongs to the name: "=C:=C:\x" is stored under
  // "=C:". Later equals signs stay in the value: "A=b=c" gives "b=c".
  if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
}

}  // namespace

// The assignment begins with Release, so this relies on the members already having the values that
// mean "nothing held".
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  // Assigning an object to itself would otherwise kill its own child in Release.
  if (this != &other) {
    Release();
#if defined(_WIN32)
    process_ = std::exchange(other.process_, nullptr);
    input_ = std::exchange(other.input_, nullptr);
    output_ = std::exchange(other.output_, nullptr);
#else
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    // Copied without a reset, as the flag is read only while pid_ names a child.
    ownGroup_ = other.ownGroup_;
#endif
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Process::~Process() { Release(); }

std::vector<ProcessExit> RunAll(const std::vector<std::vector<std::string>>& commands,
                                std::chrono::milliseconds timeout) {
  // One deadline covers all the commands. They are all started before the first wait, so they run
  // side by side, and the exits come back in the order of the commands.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<Process> processes;
  for (const std::vector<std::string>& command : commands) processes.emplace_back(command);
  std::vector<ProcessExit> exits;
  // With no time left, Wait still looks once, so a child that has already ended gives its real
  // code even when an earlier one used up the timeout.
  for (Process& process : processes) exits.push_back(process.Wait(Left(deadline)));
  return exits;
}

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& text) {
  // The conversion call fails for a length of zero. For other texts it runs twice, first to learn
  // the size and then to fill the string.
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote, so they are held back until the next
    // character is known. One backslash and a quote become three backslashes and a quote; before
    // another character the count stays as it was.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// The handles a child inherits are made inheritable only while this is held,
// so that no child started meanwhile keeps another child's pipe open.
std::mutex startMutex;

// An empty path stands for the null device. A file opened for writing is created or emptied.
// Failure gives nullptr, the same "no handle" value the callers use, and the caller closes the
// handle.
HANDLE OpenForChild(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const bool none = path.empty();
  HANDLE handle = CreateFileW(none ? L"NUL" : path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              write && !none ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// A pipe whose child end is inheritable; the parent's end is not.
bool ChildPipe(HANDLE& childEnd, void*& parentEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  childEnd = childReads ? read : write;
  parentEnd = childReads ? write : read;
  // If the child inherited the writing end of its own input, CloseInput could not bring it to end
  // of file.
  SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

Environment CurrentEnvironment() {
  Environment environment;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of zero-terminated entries closed by an empty one.
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) AddEntry(environment, Narrow(entry));
  FreeEnvironmentStringsW(block);
  return environment;
}

Process::Process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  if (arguments.empty()) return;
  std::wstring line;
  for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + Quoted(Wide(argument));
  std::wstring block;
  if (options.environment) {
    // Each entry ends in a zero and one more closes the block. With no entries, the string's own
    // terminator supplies the second zero.
    for (const auto& [name, value] : *options.environment) block += Wide(name + "=" + value) + L'\0';
    block += L'\0';
  }

  // Held to the end of the constructor, so it also covers the closing of the inheritable handles
  // below.
  std::lock_guard<std::mutex> lock(startMutex);
  HANDLE childInput = nullptr, childOutput = nullptr;
  // Each step runs only if the one before it succeeded; a handle that was not opened stays null
  // and is skipped when closing.
  bool ready = options.pipeInput ? ChildPipe(childInput, input_, true)
                                 : (childInput = OpenForChild({}, false)) != nullptr;
  ready = ready && (options.pipeOutput ? ChildPipe(childOutput, output_, false)
                                       : (childOutput = OpenForChild(options.outputFile, true)) != nullptr);
  HANDLE childError = ready ? OpenForChild(options.errorFile, true) : nullptr;
  if (childError) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, hence the mutable data(). With no
    // application name given, the program is taken from the line's first argument.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       options.environment ? block.data() : nullptr, nullptr, &startup, &started)) {
      process_ = started.hProcess;
      CloseHandle(started.hThread);
    }
  }
  // The parent must drop its copies: while it held the writing end of the output pipe, ReadLine
  // would never see the output end.
  for (HANDLE handle : {childInput, childOutput, childError}) {
    if (handle) CloseHandle(handle);
  }
  if (!process_) Release();
}

bool Process::Started() const { return process_ != nullptr; }

int64_t Process::Id() const { return process_ ? static_cast<int64_t>(GetProcessId(process_)) : -1; }

std::string Process::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string line;
  while (!TakeLine(pending_, line)) {
    DWORD available = 0;
    // ReadFile would block past the timeout on an empty pipe, so the loop peeks first and sleeps
    // briefly when nothing is there. At the end of the output or the deadline, the caller gets
    // whatever partial line has gathered, possibly nothing.
    if (!output_ || !PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
      return std::exchange(pending_, {});  // the output ended
    }
    if (available == 0) {
      if (Left(deadline).count() == 0) return std::exchange(pending_, {});
      Sleep(5);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(output_, buffer, sizeof buffer, &got, nullptr) || got == 0) return std::exchange(pending_, {});
    pending_.append(buffer, got);
  }
  return line;
}

void Process::CloseInput() {
  if (input_) CloseHandle(input_);
  input_ = nullptr;
}

ProcessExit Process::Wait(std::chrono::milliseconds timeout) {
  ProcessExit exit;
  if (!process_) return exit;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
    Kill();
    exit.timedOut = true;
    return exit;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // The cast brings back negative codes: 0xFFFFF82F becomes -2001.
  exit.code = static_cast<int32_t>(code);
  CloseHandle(process_);
  process_ = nullptr;
  return exit;
}

void Process::Kill() {
  if (!process_) return;
  TerminateProcess(process_, 1);
  // Termination is only requested by the call above; waiting makes sure that the process has ended
  // before Kill returns.
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

// Can be called repeatedly, since each handle is set to null once closed.
void Process::Release() {
  CloseInput();
  if (output_) CloseHandle(output_);
  output_ = nullptr;
  Kill();
  pending_.clear();
}

#else

namespace {

// The pointers lead into texts, which must stay alive and unchanged while they are used. The null
// at the end is what the spawn call expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Environment CurrentEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry; ++entry) AddEntry(environment, *entry);
  return environment;
}

Process::Process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  if (arguments.empty()) return;
  // Close-on-exec, so that no other child keeps these pipes open; the copies
  // made for this child as its standard streams stay open in it.
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  if (options.pipeInput && ::pipe2(input, O_CLOEXEC) != 0) return;
  if (options.pipeOutput && ::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  const std::string outputFile = options.outputFile.empty() ? "/dev/null" : options.outputFile.string();
  const std::string errorFile = options.errorFile.empty() ? "/dev/null" : options.errorFile.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) {
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipeOutput) {
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child the leader of a new group whose id is its own pid, which Kill relies on
    // when it signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> argumentTexts = arguments;
  std::vector<std::string> environmentTexts;
  // value_or returns a copy that lives as long as the loop.
  for (const auto& [name, value] : options.environment.value_or(CurrentEnvironment())) {
    environmentTexts.push_back(name + "=" + value);
  }
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);
  pid_t pid = -1;
  // The spawn call returns an error number instead of setting errno; pid_ is set only on success.
  if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ownGroup_ = options.ownGroup;
  // Closes the child's ends here, as read reports the end of the output only when no writing end
  // is left open.
  for (int fd : {input[0], output[1]}) {
    if (fd >= 0) ::close(fd);
  }
  input_ = input[1];
  output_ = output[0];
  if (pid_ <= 0) Release();
}

bool Process::Started() const { return pid_ > 0; }

int64_t Process::Id() const { return pid_; }

std::string Process::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string line;
  while (!TakeLine(pending_, line)) {
    const std::chrono::milliseconds left = Left(deadline);
    pollfd ready{output_, POLLIN, 0};
    // With no time left, only what is already in pending_ is returned, without looking at the
    // pipe.
    if (output_ < 0 || left.count() == 0) return std::exchange(pending_, {});
    // A timeout or an interrupting signal goes back to the top, where the deadline decides.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return std::exchange(pending_, {});  // the output ended
    pending_.append(buffer, static_cast<size_t>(got));
  }
  return line;
}

void Process::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

ProcessExit Process::Wait(std::chrono::milliseconds timeout) {
  ProcessExit exit;
  if (pid_ <= 0) return exit;
  const Clock::time_point deadline = Clock::now() + timeout;
  int status = 0;
  // waitpid has no timeout of its own, so it is polled every 2 ms, the first time before the
  // deadline is checked.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (Left(deadline).count() == 0) {
      Kill();
      exit.timedOut = true;
      return exit;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The child has been reaped and its pid may be used again, so a later Kill must not signal it.
  pid_ = -1;
  // Only eight bits arrive: a child exiting with -2001 gives 47. One ended by a signal gives -1.
  exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

void Process::Kill() {
  // More than a shortcut: kill with a pid of -1 would signal every process the caller is allowed
  // to signal.
  if (pid_ <= 0) return;
  ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Process::Release() {
  // The pipes close before the kill, and every member is reset, so a second call does nothing.
  CloseInput();
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  Kill();
  pending_.clear();
}

#endif

}  // namespace testing_support
