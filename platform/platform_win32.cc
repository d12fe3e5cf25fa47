// Windows side of the platform layer: every call is the Win32 call that its
// declaration in platform.h names, with the same arguments.
#include "platform/platform.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/win32_internal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <vector>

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

using win32::FilePath;

// user32 (string tables, boxes) is bound at its first use instead of at
// start: most runs show no box, and loading user32 brings up the window
// system, which costs a launch more than everything else it does (twice a
// plain program's start under wine). It stays loaded until the process ends.
template <typename Function>
Function BindSystemCall(const wchar_t* library, const char* name) {
  HMODULE module = static_cast<HMODULE>(win32::LoadSystemLibrary(library));
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// char16_t and wchar_t are both UTF-16 code units on Windows; the copy also
// supplies the terminator that the calls need.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromWide(const wchar_t* text, size_t length) { return std::u16string(text, text + length); }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool ContainsIgnoringAsciiCase(std::u16string_view text, std::u16string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && AsciiLower(text[at + i]) == AsciiLower(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// A path split at its last separator: the folder (empty for a bare name) and the name.
struct SplitPath {
  std::wstring folder;
  std::wstring name;
};

SplitPath SplitAtName(const std::wstring& path) {
  size_t separator = path.find_last_of(L"\\/");
  // A drive without a separator ("C:x.log") belongs to the folder part.
  if (separator == std::wstring::npos && path.size() >= 2 && path[1] == L':') separator = 1;
  if (separator == std::wstring::npos) return {std::wstring(), path};
  return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

bool SameTextIgnoringCase(const std::wstring& one, const std::wstring& other) {
  return ::CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// A handle for asking a file's identity: no data access, every sharing, so
// that nobody else's open or deletion is disturbed; folders open too.
HANDLE OpenForIdentity(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A file's identity (win32::IdentityFromAnswers) from both queries: on a
// file system without 128-bit IDs FileIdInfo answers with an ID of zeros,
// and the volume's serial and 64-bit file index stand in for it.
win32::FileIdentity IdentityOfHandle(HANDLE handle) {
  std::optional<win32::FileIdInfoAnswer> idAnswer;
  FILE_ID_INFO idInfo;
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &idInfo, sizeof idInfo)) {
    idAnswer.emplace();
    idAnswer->volume = idInfo.VolumeSerialNumber;
    std::memcpy(idAnswer->id.data(), idInfo.FileId.Identifier, idAnswer->id.size());
  }
  std::optional<win32::FileIndexAnswer> indexAnswer;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info)) {
    indexAnswer = win32::FileIndexAnswer{
        info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  return win32::IdentityFromAnswers(idAnswer, indexAnswer);
}

win32::FileIdentity IdentityOf(const std::wstring& path) {
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return win32::FileIdentity();
  win32::FileIdentity identity = IdentityOfHandle(handle);
  ::CloseHandle(handle);
  return identity;
}

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && SameTextIgnoringCase(text.substr(text.size() - end.size()), end);
}

// The name as Win32 resolves a final part: the file's own stream named
// explicitly is the file, and trailing dots and blanks are dropped.
std::wstring ResolvedName(std::wstring name) {
  if (EndsWithIgnoringCase(name, L"::$DATA")) name.resize(name.size() - 7);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name;
}

// Upper case as the file system compares names (the invariant mapping,
// character by character, as NTFS's own table does).
std::wstring UpperCase(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring upper(text.size(), L'\0');
  int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                               upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return text;
  upper.resize(static_cast<size_t>(length));
  return upper;
}

std::wstring ComparableName(const std::wstring& name) {
  // "x:stream" is a stream of x: deleting x takes it along.
  std::wstring file = name.substr(0, name.find(L':'));
  return UpperCase(ResolvedName(file));
}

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

// The handle of FileReadable, the size and the whole-file reads: read
// access, sharing reading, writing and deletion, so that a launcher looking
// at a log never makes another launcher's move or deletion of it fail.
// Without FILE_FLAG_BACKUP_SEMANTICS a folder fails.
HANDLE OpenForReading(std::u16string_view path) {
  return ::CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Log files are regular disk files reached without following a reparse
// point (a symbolic link, a junction) in their own name: the open takes the
// reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT, so nothing is made
// through a dangling link), and anything that is no disk file (GetFileType:
// a pipe, a console, a device), a folder or a reparse point is refused as
// access denied.
HANDLE OpenRegular(std::u16string_view path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = ::CreateFileW(FilePath(path).c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION information;
  bool regular = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &information) &&
                 (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (regular) return handle;
  ::CloseHandle(handle);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

// Renames the file open on handle (opened with DELETE) to `to`, failing
// when `to` exists: the file renamed is the one held, whatever its old name
// names meanwhile.
bool RenameHeld(HANDLE handle, std::u16string_view to) {
  std::wstring target = FilePath(to);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

// FileDispositionInfoEx and its flags (Windows 10 1607 and later), spelled
// out: the SDK headers declare them only for a newer target than ours.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

// Deletes the file open on handle (opened with DELETE). With POSIX
// semantics (Windows 10 1709 and later, NTFS) the name leaves the folder as
// soon as this handle closes, also while a reader that shares deletion
// (vlogtool follow, a virus scanner, a backup) still holds the file, so the
// next rotation can take the name again. Where Windows or the file system
// refuses them (FAT, many shares, older Windows, wine), the file is marked
// for deletion the usual way: it goes, and its name with it, once the last
// handle closes, and until then every open of the name fails.
bool DeleteHeld(HANDLE handle) {
  DWORD posix = kDispositionDelete | kDispositionPosixSemantics;
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) return true;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

using PreciseTime = void(WINAPI*)(LPFILETIME);
PreciseTime PreciseClock() {
  static const auto precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  return precise;
}

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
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

namespace {

// The profile API opens the settings file with a path below MAX_PATH only,
// also in the "\\?\" form. A file it cannot reach is read with the INI
// reader, so that an installation in a deep folder is never half-configured.
bool ProfileApiReaches(std::u16string_view path) {
  return path.size() < MAX_PATH && win32::FullPath(Wide(path)).size() < MAX_PATH;
}

// One rule for every path length: the byte-order mark decides the
// encoding. FF FE is UTF-16LE and no mark the ANSI code page, as the profile
// API reads them (it is asked where it reaches the file); FE FF is UTF-16BE
// and EF BB BF UTF-8, which the INI reader decodes at every length: what the
// profile API makes of those marks is not documented.
bool MarkNeedsIniReader(std::string_view start) {
  return start.starts_with("\xFE\xFF") || start.starts_with("\xEF\xBB\xBF");
}

bool ReadsWithProfileApi(std::u16string_view path) {
  if (!ProfileApiReaches(path)) return false;
  std::optional<std::string> start = ReadFileBytes(path, 3);
  return !start || !MarkNeedsIniReader(*start);
}

// The text by the rule above; nullopt when the file cannot be read.
std::optional<std::u16string> ReadProfileText(std::u16string_view path) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  if (bytes->starts_with("\xFF\xFE") || MarkNeedsIniReader(*bytes)) return ini::DecodeText(*bytes);
  int size = static_cast<int>(std::min<size_t>(bytes->size(), INT_MAX));
  if (size == 0) return std::u16string();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  int length = ::MultiByteToWideChar(CP_ACP, 0, bytes->data(), size, wide.data(), size);
  return FromWide(wide.data(), static_cast<size_t>(std::max(length, 0)));
}

}  // namespace

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       std::u16string_view path) {
  if (!ReadsWithProfileApi(path)) {
    return ini::ProfileString(ReadProfileText(path), section, key, defaultValue, capacity);
  }
  if (capacity == 0) return std::u16string();
  DWORD size = static_cast<DWORD>(std::min<size_t>(capacity, MAXDWORD));
  std::wstring buffer(size, L'\0');
  DWORD copied = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(defaultValue).c_str(),
                                            buffer.data(), size, Wide(path).c_str());
  return FromWide(buffer.data(), std::min<size_t>(copied, size - 1));
}

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path) {
  if (!ReadsWithProfileApi(path)) return ini::ProfileInt(ReadProfileText(path), section, key, defaultValue);
  UINT value = ::GetPrivateProfileIntW(Wide(section).c_str(), Wide(key).c_str(), defaultValue, Wide(path).c_str());
  return static_cast<int32_t>(value);
}

// The profile API reads the file at every call: only the path is kept, and
// the text of a file that the INI reader reads.
ProfileFile ReadProfileFile(std::u16string_view path) {
  ProfileFile file{std::u16string(path), std::nullopt};
  if (!ReadsWithProfileApi(path)) file.text = ReadProfileText(path);
  return file;
}

// A file held with its text is the INI reader's; one held without it is the
// profile API's where that reaches it (else it could not be read).
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity, const ProfileFile& file) {
  if (file.text || !ProfileApiReaches(file.path)) {
    return ini::ProfileString(file.text, section, key, defaultValue, capacity);
  }
  return GetPrivateProfileString(section, key, defaultValue, capacity, std::u16string_view(file.path));
}

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             const ProfileFile& file) {
  if (file.text || !ProfileApiReaches(file.path)) return ini::ProfileInt(file.text, section, key, defaultValue);
  return GetPrivateProfileInt(section, key, defaultValue, std::u16string_view(file.path));
}

// ---------------------------------------------------------------- dynamic loading

namespace {

// The folders of the libraries that hold the DLL search, the newest last.
// SetDllDirectoryW keeps one folder for the whole process: the newest
// holder's is the one set, and when the last holder goes the usual search
// comes back.
struct SearchFolderHolder {
  HMODULE module;
  std::wstring folder;
};
std::vector<SearchFolderHolder>& SearchFolderHolders() {
  static std::vector<SearchFolderHolder> holders;
  return holders;
}

}  // namespace

void Library::Free() {
  if (!handle_) return;
  HMODULE module = static_cast<HMODULE>(handle_);
  handle_ = nullptr;
  ::FreeLibrary(module);
  std::vector<SearchFolderHolder>& holders = SearchFolderHolders();
  auto holder = std::find_if(holders.rbegin(), holders.rend(),
                             [module](const SearchFolderHolder& h) { return h.module == module; });
  if (holder == holders.rend()) return;
  holders.erase(std::next(holder).base());
  ::SetDllDirectoryW(holders.empty() ? nullptr : holders.back().folder.c_str());
}

Library LoadLibrary(std::u16string_view path) {
  // The library's own folder joins the DLL search, and the current folder
  // leaves it, for as long as the library stays loaded: its imports, the
  // DLLs it loads by name later (plug-ins, delayed imports) and theirs are
  // looked for in the program's folder, the library's folder, the system
  // folders and PATH, never in the current folder (SetDllDirectoryW; its
  // children inherit the search). A relative path is completed from the
  // current folder once, here: LoadLibraryW would look for it along the
  // search instead. Where the search cannot be set, nothing is loaded.
  std::wstring full = win32::FullPath(Wide(path));
  size_t separator = full.find_last_of(L"\\/");
  if (full.empty() || separator == std::wstring::npos) return Library();
  std::wstring folder = full.substr(0, separator + 1);
  if (!::SetDllDirectoryW(folder.c_str())) return Library();
  HMODULE module = ::LoadLibraryW(full.c_str());
  std::vector<SearchFolderHolder>& holders = SearchFolderHolders();
  if (module == nullptr) {
    ::SetDllDirectoryW(holders.empty() ? nullptr : holders.back().folder.c_str());
    return Library();
  }
  holders.push_back(SearchFolderHolder{module, std::move(folder)});
  return Library(module);
}

std::optional<size_t> LibraryPathLimit() { return MAX_PATH - 1; }

void* GetProcAddress(const Library& library, const char* exportName) {
  if (!library.Loaded()) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library.Handle()), exportName));
}

// ---------------------------------------------------------------- files

// INVALID_HANDLE_VALUE is -1, the value of a closed File.
bool File::IsOpen() const { return AsHandle(handle_) != INVALID_HANDLE_VALUE && handle_ != 0; }

void File::Close() {
  if (IsOpen()) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

OpenResult OpenForAppend(std::u16string_view path) {
  OpenResult result;
  HANDLE handle = OpenRegular(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = ErrorFromLastError(::GetLastError());
    return result;
  }
  result.file = File(reinterpret_cast<intptr_t>(handle));
  ::SetFilePointer(handle, 0, nullptr, FILE_END);
  return result;
}

namespace {

OpenError ProbeOpen(std::u16string_view path, DWORD disposition) {
  HANDLE handle = OpenRegular(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, disposition);
  if (handle == INVALID_HANDLE_VALUE) return ErrorFromLastError(::GetLastError());
  ::CloseHandle(handle);
  return OpenError::None;
}

}  // namespace

OpenError ProbeOpenForAppend(std::u16string_view path) { return ProbeOpen(path, OPEN_ALWAYS); }

OpenError ProbeOpenExisting(std::u16string_view path) { return ProbeOpen(path, OPEN_EXISTING); }

int64_t GetFileSize(const File& file) {
  LARGE_INTEGER size;
  if (!file.IsOpen() || !::GetFileSizeEx(AsHandle(file.Handle()), &size)) return -1;
  return size.QuadPart;
}

bool AppendWhole(const File& file, std::string_view bytes) {
  if (!file.IsOpen()) return false;
  HANDLE handle = AsHandle(file.Handle());
  LARGE_INTEGER before;
  if (!::GetFileSizeEx(handle, &before)) return false;
  uint64_t total = 0;
  while (total < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(bytes.size() - total, 1u << 30));
    // Offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file, as an
    // append-only handle does, also when another writer appended meanwhile.
    OVERLAPPED atEnd = {};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    BOOL ok = ::WriteFile(handle, bytes.data() + total, chunk, &written, &atEnd);
    total += written;
    if (!ok || written != chunk) break;
  }
  if (total == bytes.size()) return true;
  LARGE_INTEGER after;
  if (!::GetFileSizeEx(handle, &after)) return false;
  int64_t written = static_cast<int64_t>(total);
  AppendDecision decision =
      DecideAppend(static_cast<int64_t>(bytes.size()), written, before.QuadPart + written, after.QuadPart);
  LARGE_INTEGER cut;
  if (decision.cutBackTo) {
    cut.QuadPart = *decision.cutBackTo;
    if (::SetFilePointerEx(handle, cut, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
  }
  return decision.whole;
}

// One byte far beyond the data of any log: locking it holds no reader or
// writer of the data back (Windows byte-range locks are mandatory).
constexpr ULONGLONG kAppendLockOffset = 1ULL << 62;

void AppendLock::Release() {
  if (handle_ == -1) return;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(kAppendLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kAppendLockOffset >> 32);
  ::UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
  handle_ = -1;
}

AppendLock TryLockAppends(const File& file) {
  if (!file.IsOpen()) return AppendLock();
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(kAppendLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kAppendLockOffset >> 32);
  if (!::LockFileEx(AsHandle(file.Handle()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return AppendLock();
  }
  return AppendLock(file.Handle());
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
  HANDLE handle = OpenRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  int64_t result = ::GetFileSizeEx(handle, &size) ? size.QuadPart : -1;
  ::CloseHandle(handle);
  return result;
}

int64_t FileModificationTime(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return UnixSecondsOf(data.ftLastWriteTime);
}

int64_t FileModificationTicks(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return TicksOf(data.ftLastWriteTime) - kSecondsFrom1601To1970 * kTicksPerSecond;
}

File OpenSharedAppend(std::u16string_view path) {
  // Every write lands at the end of the file (AppendWhole), also when
  // another process has appended since, as with a C stream opened "ab".
  File file;
  // Write access (not append-only) so that AppendWhole can cut a partial
  // write back; its writes go to the end of the file all the same.
  HANDLE handle = OpenRegular(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_ALWAYS);
  if (handle != INVALID_HANDLE_VALUE) file = File(reinterpret_cast<intptr_t>(handle));
  return file;
}

namespace win32 {

FileIdentity IdentityFromAnswers(const std::optional<FileIdInfoAnswer>& idInfo,
                                 const std::optional<FileIndexAnswer>& index) {
  auto isZero = [](const std::array<uint8_t, 16>& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
  };
  FileIdentity identity;
  if (idInfo && !isZero(idInfo->id)) {
    identity.full = true;
    identity.volume = idInfo->volume;
    identity.id = idInfo->id;
  } else if (index) {
    identity.volume = index->volume;
    std::memcpy(identity.id.data(), &index->index, sizeof index->index);
  }
  identity.known = !isZero(identity.id);
  return identity;
}

bool SameIdentity(const FileIdentity& one, const FileIdentity& other) {
  if (one.full && other.full) return one.volume == other.volume && one.id == other.id;
  // The legacy form: the serial's low 32 bits and the 64-bit index.
  return static_cast<uint32_t>(one.volume) == static_cast<uint32_t>(other.volume) &&
         std::equal(one.id.begin(), one.id.begin() + 8, other.id.begin());
}

}  // namespace win32

bool SameFile(std::u16string_view first, std::u16string_view second) {
  std::wstring one = FilePath(first);
  std::wstring other = FilePath(second);
  // The second file is opened only when the first one is there (a missing
  // per-job file is compared with every log of the installation).
  win32::FileIdentity oneIdentity = IdentityOf(one);
  if (oneIdentity.known) {
    win32::FileIdentity otherIdentity = IdentityOf(other);
    if (otherIdentity.known) return win32::SameIdentity(oneIdentity, otherIdentity);
  }
  // Not both known (one is missing, or a stream of a file, or its file
  // system gives no ID): the same folder and the same name as the file
  // system compares names.
  SplitPath oneSplit = SplitAtName(one);
  SplitPath otherSplit = SplitAtName(other);
  std::wstring oneName = ComparableName(oneSplit.name);
  if (oneName.empty() || oneName != ComparableName(otherSplit.name)) return false;
  std::wstring oneFolder = oneSplit.folder.empty() ? std::wstring(L".") : oneSplit.folder;
  std::wstring otherFolder = otherSplit.folder.empty() ? std::wstring(L".") : otherSplit.folder;
  win32::FileIdentity oneFolderIdentity = IdentityOf(oneFolder);
  win32::FileIdentity otherFolderIdentity = IdentityOf(otherFolder);
  if (oneFolderIdentity.known && otherFolderIdentity.known) {
    return win32::SameIdentity(oneFolderIdentity, otherFolderIdentity);
  }
  return SameTextIgnoringCase(oneFolder, otherFolder);
}

std::u16string ResolvedFileName(std::u16string_view name) {
  std::wstring resolved = ResolvedName(Wide(name));
  return FromWide(resolved.data(), resolved.size());
}

std::u16string ComparableFileName(std::u16string_view name) {
  std::wstring comparable = ComparableName(Wide(name));
  return FromWide(comparable.data(), comparable.size());
}

bool DirectoryExists(std::u16string_view path) {
  DWORD attributes = ::GetFileAttributesW(FilePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectory(std::u16string_view path) { return ::CreateDirectoryW(FilePath(path).c_str(), nullptr) != FALSE; }

// Deleted through the handle opened on it: the file judged is the file
// deleted, and a link is never followed to its target. Without the delete
// sharing of another's handle (a writer, the rotation lock) the open fails,
// as DeleteFileW does.
bool DeleteFile(std::u16string_view path) {
  HANDLE handle = OpenRegular(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool deleted = DeleteHeld(handle);
  ::CloseHandle(handle);
  return deleted;
}

bool DeleteEmptyFile(std::u16string_view path) {
  // Without write sharing no writer can open the file between the size
  // check and the deletion; without the holder's delete sharing (a writer,
  // the rotation lock) the open fails, as DeleteFileW does.
  HANDLE handle = OpenRegular(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool deleted = ::GetFileSizeEx(handle, &size) && size.QuadPart == 0 && DeleteHeld(handle);
  ::CloseHandle(handle);
  return deleted;
}

namespace {

// A move to another volume: the held source is copied to a temporary name
// beside the target (held without delete sharing while it is written, so no
// cleanup takes it), flushed, renamed into place, and only then deleted.
bool CopyAcrossVolumes(HANDLE source, std::u16string_view to) {
  std::u16string temporary(to);
  temporary += std::u16string(kMovingInfix, kMovingInfix + sizeof kMovingInfix - 1);
  temporary += ZeroPadded(static_cast<int32_t>(::GetCurrentProcessId()), 1);
  HANDLE target = ::CreateFileW(FilePath(temporary).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER start = {};
  bool copied = ::SetFilePointerEx(source, start, nullptr, FILE_BEGIN) != FALSE;
  std::vector<char> block(1 << 16);
  while (copied) {
    DWORD got = 0;
    if (!::ReadFile(source, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) copied = false;
    if (!copied || got == 0) break;
    DWORD written = 0;
    copied = ::WriteFile(target, block.data(), got, &written, nullptr) && written == got;
  }
  FILETIME created, accessed, written;
  copied = copied && ::GetFileTime(source, &created, &accessed, &written) &&
           ::SetFileTime(target, &created, &accessed, &written) && ::FlushFileBuffers(target) &&
           RenameHeld(target, to);
  if (!copied) DeleteHeld(target);
  ::CloseHandle(target);
  return copied && DeleteHeld(source);
}

}  // namespace

// Renamed through the handle opened on the source, which keeps writers out
// (no write sharing) and is no link; across volumes, CopyAcrossVolumes.
bool MoveFile(std::u16string_view from, std::u16string_view to) {
  HANDLE handle = OpenRegular(from, GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool moved = RenameHeld(handle, to);
  if (!moved && ::GetLastError() == ERROR_NOT_SAME_DEVICE) moved = CopyAcrossVolumes(handle, to);
  ::CloseHandle(handle);
  return moved;
}

NameKind KindOfName(std::u16string_view path) {
  DWORD attributes = ::GetFileAttributesW(FilePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::Absent : NameKind::Other;
  }
  return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0
             ? NameKind::RegularFile
             : NameKind::Other;
}

HeldForDeletion HoldForDeletion(std::u16string_view path) {
  HANDLE handle = OpenRegular(path, GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return HeldForDeletion();
  return HeldForDeletion(reinterpret_cast<intptr_t>(handle), std::u16string(path));
}

std::optional<std::string> HeldForDeletion::ReadStart(size_t maxBytes) const {
  if (!Held()) return std::nullopt;
  HANDLE handle = AsHandle(file_.Handle());
  std::string bytes(maxBytes, '\0');
  OVERLAPPED from = {};
  DWORD got = 0;
  if (!::ReadFile(handle, bytes.data(), static_cast<DWORD>(maxBytes), &got, &from) &&
      ::GetLastError() != ERROR_HANDLE_EOF) {
    return std::nullopt;
  }
  bytes.resize(got);
  return bytes;
}

bool HeldForDeletion::Delete() {
  if (!Held()) return false;
  bool deleted = DeleteHeld(AsHandle(file_.Handle()));
  file_.Close();
  return deleted;
}

std::vector<FoundFile> FindFilesContaining(std::u16string_view dir, std::u16string_view part) {
  std::vector<FoundFile> found;
  std::u16string pattern(dir);
  pattern += u"\\*";
  pattern += part;
  pattern += u'*';
  // The basic information leaves out the short names, and the large fetch
  // asks for many entries at a time: a listing under the rotation lock is
  // quicker in large folders and on shares.
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileExW(FilePath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::u16string name = FromWide(data.cFileName, wcsnlen(data.cFileName, MAX_PATH));
    // The pattern may also match a short (8.3) name or under other than
    // ASCII letter case: the name itself decides.
    if (ContainsIgnoringAsciiCase(name, part)) found.push_back(FoundFile{std::move(name)});
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return found;
}

// ---------------------------------------------------------------- time

namespace win32 {

// GetSystemTimeAsFileTime moves in steps of the timer tick (15.6 ms by
// default): timestamps jump and JobIds drawn within one tick collide. The
// precise clock (Windows 8 and later) is bound by name, so that the
// programs still start where it is missing.
bool UsesPreciseClock() { return PreciseClock() != nullptr; }

int64_t ClockTicks() {
  FILETIME time;
  if (auto precise = PreciseClock()) {
    precise(&time);
  } else {
    ::GetSystemTimeAsFileTime(&time);
  }
  return TicksOf(time) - kSecondsFrom1601To1970 * kTicksPerSecond;
}

}  // namespace win32

Now CurrentTime() {
  int64_t ticks = win32::ClockTicks();
  Now now;
  now.seconds = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0 ? 1 : 0);
  now.millis = static_cast<int32_t>((ticks - now.seconds * kTicksPerSecond) / 10'000);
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

namespace {

// Not in every SDK's headers: Windows 10 1803 and later.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Sleep lasts whole timer ticks (15.6 ms by default), so a wait of 2 to 10 ms
// takes a tick and every waiting launcher wakes on the same one. A
// high-resolution waitable timer waits as long as asked; where the system
// has none, Sleep.
HANDLE WaitTimer() {
  static const HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                       TIMER_MODIFY_STATE | SYNCHRONIZE);
  return timer;
}

}  // namespace

namespace win32 {
bool WaitsOnHighResolutionTimer() { return WaitTimer() != nullptr; }

static_assert(kSearchSystemFolder == LOAD_LIBRARY_SEARCH_SYSTEM32);

void* LoadSystemLibrary(const wchar_t* name, uint32_t firstSearch) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 needs Windows 8, or KB2533623 on Windows 7
  // and Server 2008 R2; without it the call fails. The plain name then: a
  // known DLL (user32, kernel32, ...) always comes from the system folder.
  if (HMODULE module = ::LoadLibraryExW(name, nullptr, firstSearch)) return module;
  return ::LoadLibraryW(name);
}
}  // namespace win32

void SleepMillis(uint32_t millis) {
  if (HANDLE timer = WaitTimer()) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(millis) * 10'000;  // relative, in 100 ns
    if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  ::Sleep(millis);
}

// ---------------------------------------------------------------- strings and boxes

Instance OwnInstance() { return ::GetModuleHandleA(nullptr); }

std::string LoadStringA(Instance instance, uint32_t id, size_t bufferBytes) {
  if (bufferBytes == 0) return std::string();
  int size = static_cast<int>(std::min<size_t>(bufferBytes, INT_MAX));
  std::string buffer(static_cast<size_t>(size), '\0');
  static const auto loadString = BindSystemCall<decltype(&::LoadStringA)>(L"user32.dll", "LoadStringA");
  if (loadString == nullptr) return std::string();
  HINSTANCE module = static_cast<HINSTANCE>(const_cast<void*>(instance));
  int length = loadString(module, id, buffer.data(), size);
  buffer.resize(static_cast<size_t>(std::clamp(length, 0, size - 1)));
  return buffer;
}

std::string FormatA(const char* format, ...) {
  // wvsprintfA writes at most 1024 bytes, terminator included; the extra
  // zeroed byte keeps the length scan inside the buffer whatever it returns.
  static const auto formatText = BindSystemCall<decltype(&::wvsprintfA)>(L"user32.dll", "wvsprintfA");
  char buffer[1025] = {};
  if (formatText == nullptr) return std::string();
  va_list arguments;
  va_start(arguments, format);
  formatText(buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer, strnlen(buffer, 1023));
}

bool BoxesVisible() {
  // Session 0 holds the services and whatever a service starts (a
  // scheduler's agent, a task run whether the user is logged on or not):
  // nobody sees a box there, also on a station that reads as visible
  // (WinSta0 of an interactive service).
  DWORD session = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0) return false;
  static const auto station =
      BindSystemCall<decltype(&::GetProcessWindowStation)>(L"user32.dll", "GetProcessWindowStation");
  static const auto information =
      BindSystemCall<decltype(&::GetUserObjectInformationW)>(L"user32.dll", "GetUserObjectInformationW");
  HWINSTA current = station != nullptr ? station() : nullptr;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // A station that cannot be asked is taken as visible, as it was before.
  if (current == nullptr || information == nullptr || !information(current, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void MessageBoxA(std::string_view text, std::string_view caption, BoxIcon icon) {
  static const auto messageBox = BindSystemCall<decltype(&::MessageBoxA)>(L"user32.dll", "MessageBoxA");
  // A box nobody sees (session 0, a station that is not visible) would wait
  // for ever: none is shown, and the run goes on as after a box closed.
  if (messageBox == nullptr || !BoxesVisible()) return;
  std::string textCopy(text);
  std::string captionCopy(caption);
  messageBox(nullptr, textCopy.c_str(), captionCopy.c_str(), MB_OK | IconFlag(icon));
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
