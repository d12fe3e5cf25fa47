// Windows side of the platform layer: every call is the Win32 call that its
// declaration in platform.h names, with the same arguments.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>

// <windows.h> maps these names onto their ...A/...W functions; the layer's own
// functions carry the plain names.
#undef GetEnvironmentVariable
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef LoadLibrary
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile

namespace platform {
namespace {

// char16_t and wchar_t are both UTF-16 code units on Windows; the copy also
// supplies the terminator that the calls need.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromWide(const wchar_t* text, size_t length) { return std::u16string(text, text + length); }

HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

OpenError ErrorFromLastError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return OpenError::AccessDenied;
    case ERROR_SHARING_VIOLATION:
      return OpenError::SharingViolation;
    default:
      return OpenError::Other;
  }
}

// The handle of FileReadable and the whole-file reads: read access, sharing
// reading and writing. Without FILE_FLAG_BACKUP_SEMANTICS a folder fails.
HANDLE OpenForReading(std::u16string_view path) {
  return ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

int64_t TicksOf(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Seconds since 1970, rounded toward the past.
int64_t UnixSecondsOf(const FILETIME& time) {
  int64_t ticks = TicksOf(time);
  int64_t seconds = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0 ? 1 : 0);
  return seconds - kSecondsFrom1601To1970;
}

// False for times before 1601 or too far ahead for a FILETIME.
bool FileTimeOf(int64_t unixSeconds, FILETIME* time) {
  if (unixSeconds < -kSecondsFrom1601To1970 || unixSeconds > INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970) {
    return false;
  }
  uint64_t ticks = static_cast<uint64_t>((unixSeconds + kSecondsFrom1601To1970) * kTicksPerSecond);
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

CalendarTime CalendarOf(const SYSTEMTIME& time) {
  return CalendarTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

UINT IconFlag(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information:
      return MB_ICONINFORMATION;
    case BoxIcon::Warning:
      return MB_ICONWARNING;
    case BoxIcon::Error:
      return MB_ICONERROR;
  }
  return MB_ICONINFORMATION;
}

}  // namespace

// ---------------------------------------------------------------- environment

std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name) {
  std::wstring wideName = Wide(name);
  std::wstring value(1, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    // A result below the buffer size is the length read; otherwise it is the
    // size needed, terminator included (the value may grow in between).
    if (length < value.size()) return FromWide(value.data(), length);
    value.assign(length, L'\0');
  }
}

// ---------------------------------------------------------------- settings file

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       std::u16string_view path) {
  if (capacity == 0) return std::u16string();
  DWORD size = static_cast<DWORD>(std::min<size_t>(capacity, MAXDWORD));
  std::wstring buffer(size, L'\0');
  DWORD copied = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(defaultValue).c_str(),
                                            buffer.data(), size, Wide(path).c_str());
  return FromWide(buffer.data(), std::min<size_t>(copied, size - 1));
}

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path) {
  UINT value = ::GetPrivateProfileIntW(Wide(section).c_str(), Wide(key).c_str(), defaultValue, Wide(path).c_str());
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------- dynamic loading

void Library::Free() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

Library LoadLibrary(std::u16string_view path) { return Library(::LoadLibraryW(Wide(path).c_str())); }

void* GetProcAddress(const Library& library, const char* exportName) {
  if (!library.Loaded()) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library.Handle()), exportName));
}

// ---------------------------------------------------------------- files

// INVALID_HANDLE_VALUE is -1, the value of a closed File.
bool File::IsOpen() const { return AsHandle(native) != INVALID_HANDLE_VALUE && native != 0; }

void File::Close() {
  if (IsOpen()) ::CloseHandle(AsHandle(native));
  native = -1;
}

OpenResult OpenForAppend(std::u16string_view path) {
  OpenResult result;
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = ErrorFromLastError(::GetLastError());
    return result;
  }
  result.file.native = reinterpret_cast<intptr_t>(handle);
  ::SetFilePointer(handle, 0, nullptr, FILE_END);
  return result;
}

OpenError ProbeOpenForAppend(std::u16string_view path) {
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrorFromLastError(::GetLastError());
  ::CloseHandle(handle);
  return OpenError::None;
}

int64_t GetFileSize(const File& file) {
  LARGE_INTEGER size;
  if (!file.IsOpen() || !::GetFileSizeEx(AsHandle(file.native), &size)) return -1;
  return size.QuadPart;
}

bool WriteFile(const File& file, std::string_view bytes) {
  if (!file.IsOpen()) return false;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(AsHandle(file.native), bytes.data(), chunk, &written, nullptr) || written != chunk) return false;
    bytes.remove_prefix(chunk);
  }
  return true;
}

bool FileReadable(std::u16string_view path) {
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

std::optional<std::string> ReadFileBytes(std::u16string_view path, size_t maxBytes) {
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char block[65536];
  while (content.size() < maxBytes) {
    DWORD wanted = static_cast<DWORD>(std::min<size_t>(sizeof block, maxBytes - content.size()));
    DWORD got = 0;
    if (!::ReadFile(handle, block, wanted, &got, nullptr) || got == 0) break;
    content.append(block, got);
  }
  ::CloseHandle(handle);
  return content;
}

int64_t FileSizeBytes(std::u16string_view path) {
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  int64_t result = ::GetFileSizeEx(handle, &size) ? size.QuadPart : -1;
  ::CloseHandle(handle);
  return result;
}

int64_t FileModificationTime(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return UnixSecondsOf(data.ftLastWriteTime);
}

File OpenSharedAppend(std::u16string_view path) {
  // Append-only access: every write lands at the end of the file, also when
  // another process has appended since, as with a C stream opened "ab".
  File file;
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle != INVALID_HANDLE_VALUE) file.native = reinterpret_cast<intptr_t>(handle);
  return file;
}

bool DirectoryExists(std::u16string_view path) {
  std::wstring widePath = Wide(path);
  return ::PathFileExistsW(widePath.c_str()) && ::PathIsDirectoryW(widePath.c_str());
}

bool CreateDirectory(std::u16string_view path) { return ::CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE; }

bool DeleteFile(std::u16string_view path) { return ::DeleteFileW(Wide(path).c_str()) != FALSE; }

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  return ::MoveFileW(Wide(from).c_str(), Wide(to).c_str()) != FALSE;
}

std::vector<FoundFile> FindFilesContaining(std::u16string_view dir, std::u16string_view part) {
  std::vector<FoundFile> found;
  std::wstring pattern = Wide(dir) + L"\\*" + Wide(part) + L"*";
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    found.push_back(FoundFile{FromWide(data.cFileName, wcsnlen(data.cFileName, MAX_PATH))});
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return found;
}

// ---------------------------------------------------------------- time

Now CurrentTime() {
  FILETIME time;
  ::GetSystemTimeAsFileTime(&time);
  int64_t ticks = TicksOf(time);
  Now now;
  now.seconds = ticks / kTicksPerSecond - kSecondsFrom1601To1970;
  now.millis = static_cast<int32_t>(ticks % kTicksPerSecond / 10'000);
  return now;
}

CalendarTime LocalCalendar(int64_t seconds) {
  // The time zone's rules for that date, daylight saving time included.
  FILETIME time;
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeOf(seconds, &time) || !::FileTimeToSystemTime(&time, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return CalendarTime{};
  }
  return CalendarOf(local);
}

CalendarTime UtcCalendar(int64_t seconds) {
  FILETIME time;
  SYSTEMTIME utc;
  if (!FileTimeOf(seconds, &time) || !::FileTimeToSystemTime(&time, &utc)) return CalendarTime{};
  return CalendarOf(utc);
}

void SleepMillis(uint32_t millis) { ::Sleep(millis); }

// ---------------------------------------------------------------- strings and boxes

Instance OwnInstance() { return ::GetModuleHandleA(nullptr); }

std::string LoadStringA(Instance instance, uint32_t id, size_t bufferBytes) {
  if (bufferBytes == 0) return std::string();
  int size = static_cast<int>(std::min<size_t>(bufferBytes, INT_MAX));
  std::string buffer(static_cast<size_t>(size), '\0');
  HINSTANCE module = static_cast<HINSTANCE>(const_cast<void*>(instance));
  int length = ::LoadStringA(module, id, buffer.data(), size);
  buffer.resize(static_cast<size_t>(std::clamp(length, 0, size - 1)));
  return buffer;
}

std::string FormatA(const char* format, ...) {
  // wvsprintfA writes at most 1024 bytes, terminator included; the extra
  // zeroed byte keeps the length scan inside the buffer whatever it returns.
  char buffer[1025] = {};
  va_list arguments;
  va_start(arguments, format);
  ::wvsprintfA(buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer, strnlen(buffer, 1023));
}

void MessageBoxA(std::string_view text, std::string_view caption, BoxIcon icon) {
  std::string textCopy(text);
  std::string captionCopy(caption);
  ::MessageBoxA(nullptr, textCopy.c_str(), captionCopy.c_str(), MB_OK | IconFlag(icon));
}

std::string AnsiToUtf8(std::string_view ansi) {
  // One character at a time, so that a byte the code page cannot read is
  // kept as it is instead of becoming a replacement character.
  std::string utf8;
  size_t at = 0;
  while (at < ansi.size()) {
    const BYTE lead = static_cast<BYTE>(ansi[at]);
    const int length = ::IsDBCSLeadByte(lead) && at + 1 < ansi.size() ? 2 : 1;
    wchar_t wide[2];
    int count = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data() + at, length, wide, 2);
    if (count > 0) {
      utf8 += Utf16ToUtf8(FromWide(wide, static_cast<size_t>(count)));
      at += static_cast<size_t>(length);
    } else {
      utf8.push_back(ansi[at]);
      at += 1;
    }
  }
  return utf8;
}

}  // namespace platform
