// Console programs on Windows: reads that share reading, writing and
// deletion, the console's own encoding, and network drives.
#include "platform/platform.h"
#include "platform/win32_internal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef SetEnvironmentVariable

#include <algorithm>
#include <string>
#include <vector>

// <windows.h> maps these names onto their ...W functions; the layer's own
// functions carry the plain names.
#undef SetEnvironmentVariable
#undef RemoveDirectory

namespace platform {
namespace {

// Copies unit for unit: wchar_t and char16_t are both 16 bits on Windows, so surrogate pairs pass
// through unchanged.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Undoes the cast to intptr_t with which OpenForSharedRead and StartProgramIn store their handles.
HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Loops because WriteFile may take fewer bytes than offered. With size 0 it returns Written
// without touching the handle.
StreamWrite WriteAllBytes(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    // WriteFile counts in a 32-bit DWORD. The cap of 1 GiB comes before the cast, so a larger
    // size_t is split over several rounds instead of being truncated.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    // A call that succeeds but writes nothing counts as a failure; otherwise the loop would never
    // end.
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      // A pipe whose reader has gone: the first write after it fails with
      // ERROR_BROKEN_PIPE, later ones with ERROR_NO_DATA; wine answers
      // ERROR_PIPE_NOT_CONNECTED.
      DWORD error = ::GetLastError();
      bool gone = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
      return gone ? StreamWrite::ReaderGone : StreamWrite::Failed;
    }
    data += written;
    size -= written;
  }
  return StreamWrite::Written;
}

// The time as a count of 100-nanosecond units. ok is cleared on failure and never set again, so
// one flag can cover several conversions; the value counts only while ok is still true.
uint64_t FileTimeValue(const SYSTEMTIME& time, bool& ok) {
  FILETIME file;
  ok = ok && ::SystemTimeToFileTime(&time, &file) != FALSE;
  return static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime;
}

// AccessCheck of the object's own security descriptor against a copy of
// the process token (AccessCheck needs an impersonation token).
WriteAccess CheckAccess(const std::wstring& path, DWORD desired) {
  // AccessCheck refuses a descriptor that lacks its owner or group, so both are fetched along with
  // the access list.
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), parts, nullptr, 0, &needed);
  // The first call has no buffer and serves only to report the size. A size still at 0 means the
  // descriptor could not be read, which says nothing about access.
  if (needed == 0) return WriteAccess::Unknown;
  std::vector<BYTE> descriptor(needed);
  if (!::GetFileSecurityW(path.c_str(), parts, descriptor.data(), needed, &needed)) return WriteAccess::Unknown;
  HANDLE process = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) return WriteAccess::Unknown;
  HANDLE token = nullptr;
  BOOL duplicated = ::DuplicateToken(process, SecurityImpersonation, &token);
  ::CloseHandle(process);
  // The process token is already closed at this point, and no copy exists, so this return leaves
  // no handle open.
  if (!duplicated) return WriteAccess::Unknown;
  // AccessCheck does not accept generic rights. The mapping turns GENERIC_WRITE into
  // FILE_GENERIC_WRITE, while a specific right such as FILE_ADD_FILE passes through as it is.
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ::MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges;
  DWORD privilegesLength = sizeof(privileges);
  DWORD granted = 0;
  BOOL allowed = FALSE;
  BOOL checked = ::AccessCheck(descriptor.data(), token, desired, &mapping, &privileges, &privilegesLength, &granted,
                               &allowed);
  ::CloseHandle(token);
  // checked tells whether the call itself worked, allowed is its answer. A failed call must not be
  // reported as Denied.
  if (!checked) return WriteAccess::Unknown;
  return allowed ? WriteAccess::Allowed : WriteAccess::Denied;
}

// Text in a code page; characters it lacks become its default character.
std::string Encode(std::u16string_view text, UINT codePage) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before the
  // call.
  if (text.empty()) return {};
  std::wstring wide = Wide(text);
  // The first call only measures. Because the length is passed explicitly, no terminating null is
  // counted or written.
  int size = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr,
                          nullptr);
  }
  return bytes;
}

}  // namespace

SharedRead OpenForSharedRead(std::u16string_view path) {
  SharedRead result;
  std::wstring wide = win32::FilePath(path);
  // The share flags must cover the access that other programs already hold: without
  // FILE_SHARE_WRITE, a log still open in its writer would fail with a sharing violation.
  // FILE_SHARE_DELETE also lets others rename or delete the file during the read.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    result.file = File(reinterpret_cast<intptr_t>(handle));
    return result;
  }
  // Read at once, because GetFileAttributesW below may replace the thread's last error.
  DWORD error = ::GetLastError();
  result.systemError = error;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      result.failure = ReadFailure::Missing;
      break;
    case ERROR_ACCESS_DENIED: {
      // A folder cannot be opened this way either.
      DWORD attributes = ::GetFileAttributesW(wide.c_str());
      // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a folder
      // of a path whose attributes cannot be read.
      bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      result.failure = folder ? ReadFailure::Folder : ReadFailure::Denied;
      break;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      result.failure = ReadFailure::InUse;
      break;
    default:
      result.failure = ReadFailure::Other;
  }
  return result;
}

// Returns the bytes read, 0 at the end of the file, and -1 for a file that is not open or a failed
// read. One call reads at most 1 GiB and may return less than size, so callers must go by the
// result.
int64_t ReadFromFile(const File& file, char* buffer, size_t size) {
  if (!file.IsOpen()) return -1;
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(AsHandle(file.Handle()), buffer, want, &got, nullptr)) return -1;
  return got;
}

// The offset counts from the start of the file. Windows accepts a position beyond the end, where a
// later read gives 0 bytes, and refuses a negative one.
bool SeekFile(const File& file, int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return file.IsOpen() && ::SetFilePointerEx(AsHandle(file.Handle()), distance, nullptr, FILE_BEGIN) != FALSE;
}

std::optional<OpenFileFacts> FactsOfOpenFile(const File& file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.IsOpen() || !::GetFileInformationByHandle(AsHandle(file.Handle()), &info)) return std::nullopt;
  // Volume serial number and file index together identify the file itself, whatever its name. The
  // high halves are widened before the shift, since a 32-bit value cannot be shifted by 32: a high
  // half of 1 and a low half of 5 give 4294967301.
  return OpenFileFacts{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                       static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow)};
}

// Milliseconds since the system started, so changes to the system clock do not affect differences
// between two values.
uint64_t TickMillis() { return ::GetTickCount64(); }

StreamWrite WriteStandardStream(StandardStream stream, std::u16string_view text) {
  HANDLE handle = ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // The handle is null when the process has no such stream, and INVALID_HANDLE_VALUE when the
  // lookup fails.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return StreamWrite::Failed;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so it tells a console from a stream
  // redirected to a file or pipe.
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 as it is, whatever its code page.
    while (!text.empty()) {
      // Long text goes out in pieces, and the loop advances by what was really written: 20000
      // units take rounds of 8192, 8192 and 3616 when each piece is accepted whole.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) return StreamWrite::Failed;
      text.remove_prefix(written);
    }
    return StreamWrite::Written;
  }
  UINT codePage = ::GetConsoleOutputCP();
  // GetConsoleOutputCP gives 0 when the process has no console; the ANSI code page is used then.
  if (codePage == 0) codePage = ::GetACP();
  std::string bytes = Encode(text, codePage);
  // Only this path can report ReaderGone; the console path above knows just Written and Failed.
  return WriteAllBytes(handle, bytes.data(), bytes.size());
}

// Does nothing on Windows: WriteStandardStream looks up the handle and the code page at each write
// and relies on no earlier call.
void PrepareConsoleProgram() {}

FileSystemKind FileSystemKindOf(std::u16string_view folder) {
  std::wstring path = Wide(folder);
  // Judged by the text alone, before any call that would have to reach the server.
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
    return FileSystemKind::Network;  // \\server\share
  }
  wchar_t volume[MAX_PATH + 1] = {};
  // Gives the root of the volume that holds the folder, so a volume mounted inside another drive's
  // folder is judged by itself. The root ends in a backslash, as GetDriveTypeW requires.
  if (!::GetVolumePathNameW(win32::FilePath(folder).c_str(), volume, MAX_PATH)) return FileSystemKind::Unknown;
  // The volume of a long path comes back in the "\\?\" form, which names a drive as "\\?\C:\".
  std::wstring_view root = volume;
  // This test must come before the prefix is cut off; after the cut a share would be left as
  // "UNC\server\..." and no longer be recognised.
  if (root.substr(0, 8) == L"\\\\?\\UNC\\") return FileSystemKind::Network;
  if (root.substr(0, 4) == L"\\\\?\\") root.remove_prefix(4);
  switch (::GetDriveTypeW(std::wstring(root).c_str())) {
    case DRIVE_REMOTE:
      return FileSystemKind::Network;
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR:
      return FileSystemKind::Unknown;
    default:
      // Fixed, removable, optical and RAM drives all count as Local.
      return FileSystemKind::Local;
  }
}

std::u16string DisplayPath(std::u16string_view path) { return std::u16string(path); }

// Gives its verdict without creating or writing anything. The read-only attribute and the
// read-only volume can each settle it as Denied; only then is the access list asked.
WriteAccess WriteAccessOf(std::u16string_view path) {
  std::wstring wide = Wide(path);
  std::wstring full = win32::FilePath(path);
  DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WriteAccess::Unknown;
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // On a folder the read-only attribute means nothing for its files.
  if (!folder && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return WriteAccess::Denied;
  // The volume's flags through a handle of the path itself (no access asked):
  // GetVolumeInformationW of the volume's root opens the volume device, which
  // wine refuses with a message on standard error when the device is not readable.
  HANDLE handle = ::CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Failing to open the path settles nothing about the volume, so the check simply moves on to the
  // access list.
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD flags = 0;
    bool readOnly = ::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
                    (flags & FILE_READ_ONLY_VOLUME) != 0;
    ::CloseHandle(handle);
    if (readOnly) return WriteAccess::Denied;
  }
  // A launcher creates its files in a folder and opens its log GENERIC_WRITE.
  return CheckAccess(wide, folder ? FILE_ADD_FILE : GENERIC_WRITE);
}

std::u16string OwnProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, the call cuts the path and returns the full buffer size. A
    // length equal to the size therefore means another round with 520, then 1040 characters, and
    // so on.
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Cuts at the last separator and drops it: "C:\tools\x.exe" becomes "C:\tools".
  path.resize(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/"));
  return std::u16string(path.begin(), path.end());
}

std::u16string ProgramFileName(std::u16string_view name) { return std::u16string(name) + u".exe"; }

std::u16string TemporaryFolder() {
  wchar_t folder[MAX_PATH + 2] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small. Either
  // way the current folder is used instead.
  if (length == 0 || length > MAX_PATH + 1) return u".";
  while (length > 1 && (folder[length - 1] == L'\\' || folder[length - 1] == L'/')) --length;
  // Trailing separators are gone by now, so callers must add one before a file name.
  return std::u16string(folder, folder + length);
}

// An empty value sets the variable to empty text; Windows deletes a variable only for a null
// pointer, which is never passed here.
bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value) {
  return ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str()) != FALSE;
}

// Converts the local time to UTC by the system's current time zone and returns local minus UTC,
// which is positive east of Greenwich: 09:00 local for 00:00 UTC gives 540.
std::optional<int32_t> LocalUtcOffsetMinutes(const CalendarTime& local) {
  SYSTEMTIME localTime = {};
  localTime.wYear = static_cast<WORD>(local.year);
  localTime.wMonth = static_cast<WORD>(local.month);
  localTime.wDay = static_cast<WORD>(local.day);
  localTime.wHour = static_cast<WORD>(local.hour);
  localTime.wMinute = static_cast<WORD>(local.minute);
  localTime.wSecond = static_cast<WORD>(local.second);
  SYSTEMTIME utc;
  // These are the years a SYSTEMTIME may hold. The test uses the original year, because the cast
  // to WORD wraps: 67560 would pass as 2024.
  if (local.year < 1601 || local.year > 30827 || !::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc)) {
    return std::nullopt;
  }
  bool ok = true;
  // The unsigned subtraction wraps when local time is behind UTC, and the cast then yields the
  // negative difference.
  int64_t difference = static_cast<int64_t>(FileTimeValue(localTime, ok) - FileTimeValue(utc, ok));
  if (!ok) return std::nullopt;
  // A minute is 600000000 units of 100 nanoseconds, so nine hours, 324000000000 units, give 540.
  return static_cast<int32_t>(difference / (10000000LL * 60));
}

// Windows removes a folder only when it is empty.
bool RemoveDirectory(std::u16string_view path) { return ::RemoveDirectoryW(win32::FilePath(path).c_str()) != FALSE; }

Program StartProgram(std::u16string_view program, std::u16string_view commandLine) {
  return StartProgramIn(program, commandLine, u"");
}

Program StartProgramIn(std::u16string_view program, std::u16string_view commandLine,
                       std::u16string_view currentFolder) {
  // The quotes keep a program path with spaces together as the first argument the new program
  // sees.
  std::wstring line = L"\"" + Wide(program) + L"\"";
  if (!commandLine.empty()) line += L" " + Wide(commandLine);
  std::wstring folder = Wide(currentFolder);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line, hence the modifiable buffer of line. The
  // program is also passed as the application name, so no search path is used. A null folder lets
  // the child start in this process's current folder.
  if (!::CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    return Program();
  }
  ::CloseHandle(process.hThread);
  // The process handle stays open inside the returned Program until WaitProgram closes it.
  return Program(reinterpret_cast<intptr_t>(process.hProcess));
}

WaitMethod SleepMillisMethod() {
  if (win32::WaitsOnHighResolutionTimer()) return {u"a high-resolution waitable timer", true};
  return {u"Sleep, in whole timer ticks (no high-resolution timer before Windows 10 1803 and Server 2019)", false};
}

std::u16string CurrentTimeSource() {
  return win32::UsesPreciseClock() ? u"GetSystemTimePreciseAsFileTime" : u"GetSystemTimeAsFileTime";
}

int64_t CurrentTimeTicks() { return win32::ClockTicks(); }

std::optional<std::u16string> SystemProfileString(std::u16string_view section, std::u16string_view key,
                                                  std::u16string_view defaultValue, std::u16string_view path) {
  // Limits a value to 2599 characters plus the terminating null; a longer one is cut.
  std::wstring value(2600, L'\0');
  DWORD copied = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(defaultValue).c_str(),
                                            value.data(), static_cast<DWORD>(value.size()), Wide(path).c_str());
  return std::u16string(value.begin(), value.begin() + std::min<size_t>(copied, value.size() - 1));
}

// Waits without a time limit and closes the process handle, whatever the outcome. MarkWaited
// follows so that the closed handle is not used again.
std::optional<int32_t> WaitProgram(Program& program) {
  if (!program.Started()) return std::nullopt;
  HANDLE process = AsHandle(program.Id());
  DWORD code = 0;
  // The exit code is read only after the wait has succeeded; a process still running would report
  // STILL_ACTIVE, 259, as its code.
  bool ended = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  program.MarkWaited();
  if (!ended) return std::nullopt;
  // Exit codes are unsigned on Windows, so large ones come out negative: 0xC0000005 becomes
  // -1073741819.
  return static_cast<int32_t>(code);
}

}  // namespace platform
