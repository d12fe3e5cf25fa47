// The only header that knows about operating systems.
//
// Every call maps one to one onto the Win32 call named in its comment; the
// Windows implementation (platform_win32.cc) makes exactly that call, the
// POSIX implementation (platform_posix.cc) gives the same results from our
// own layer. Texts are UTF-16; paths use "\" as separator in the core and the
// POSIX side turns every "\" into "/" before it touches the file system.
//
// What the file calls guarantee on each platform:
//
// | call                 | Windows                                   | POSIX                                              |
// |----------------------|-------------------------------------------|----------------------------------------------------|
// | OpenForAppend        | CreateFileW GENERIC_WRITE, FILE_SHARE_READ,| open(O_WRONLY|O_CREAT) + flock(LOCK_EX|LOCK_NB);    |
// |                      | OPEN_ALWAYS; SetFilePointer FILE_END       | after locking, the held file must still be the one  |
// |                      |                                           | at the path (else retry); lseek to end              |
// | second writer        | ERROR_SHARING_VIOLATION                   | SharingViolation while the first holds its lock     |
// | reader of held file  | allowed                                   | allowed (readers take no lock)                      |
// | EACCES / EISDIR      | ERROR_ACCESS_DENIED                       | AccessDenied                                        |
// | holder dies          | handle closed by the system               | flock released by the kernel                        |
// | DeleteFile           | DeleteFileW: fails while any handle is    | fails while another holds the lock; unlinks only   |
// |                      | open without FILE_SHARE_DELETE            | the file it locked and found still at the path     |
// | MoveFile             | MoveFileW: fails when the target exists or | locks the source (fails while held), then renames  |
// |                      | the source is open without SHARE_DELETE   | without replacing an existing target                |
// | FileReadable         | CreateFileW GENERIC_READ, share R|W;      | open(O_RDONLY) of a non-folder                      |
// |                      | a folder cannot be opened this way        |                                                     |
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- texts
// UTF-8 <-> UTF-16 at the edge. Invalid UTF-8 bytes are kept losslessly as
// the lone surrogates U+DC80..U+DCFF and turned back into the same bytes.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// ---------------------------------------------------------------- environment
/// GetEnvironmentVariableW: the value, or nullopt when the variable is absent.
std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name);

// ---------------------------------------------------------------- settings file
/// GetPrivateProfileStringW: the value of key in section of the INI file at
/// path, cut to capacity-1 characters; the default when file, section or key
/// is absent.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       std::u16string_view path);
/// GetPrivateProfileIntW: the integer value of key; the default when file,
/// section or key is absent.
int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path);

// ---------------------------------------------------------------- dynamic loading
/// A loaded module library; move-only, freed on destruction (FreeLibrary).
class Library {
 public:
  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}
  Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { Free(); }
  bool Loaded() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }
  /// FreeLibrary; does nothing when nothing is loaded.
  void Free();

 private:
  void* handle_ = nullptr;
};
/// LoadLibraryW: an unloaded Library when the file is missing or not loadable.
Library LoadLibrary(std::u16string_view path);
/// GetProcAddress: the export's address, or nullptr.
void* GetProcAddress(const Library& library, const char* exportName);

// ---------------------------------------------------------------- files
enum class OpenError { None, AccessDenied, SharingViolation, Other };

/// An open file handle; move-only, closed on destruction (CloseHandle).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }
  bool IsOpen() const;
  void Close();

  // Implementation detail of each platform: a descriptor or a HANDLE.
  intptr_t native = -1;
};

struct OpenResult {
  File file;
  OpenError error = OpenError::None;
};

/// CreateFileW(GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS) + SetFilePointer
/// to the end. Creates the file when missing. Only one open for writing per
/// file at a time, across all processes.
OpenResult OpenForAppend(std::u16string_view path);
/// GetFileSize of an open file, 64-bit; -1 on failure.
int64_t GetFileSize(const File& file);
/// WriteFile of all bytes at the file pointer; false when not all were written.
bool WriteFile(const File& file, std::string_view bytes);

/// CreateFileW(GENERIC_READ, FILE_SHARE_READ|FILE_SHARE_WRITE, OPEN_EXISTING)
/// then close: true for a file that can be opened this way (never a folder).
bool FileReadable(std::u16string_view path);
/// Whole content of a file opened for reading with read and write sharing;
/// nullopt when it cannot be opened. maxBytes bounds what is read.
std::optional<std::string> ReadFileBytes(std::u16string_view path, size_t maxBytes = SIZE_MAX);
/// Size in bytes of a file opened for reading (64-bit); -1 when it cannot be
/// opened or is a folder.
int64_t FileSizeBytes(std::u16string_view path);
/// Last-write time in seconds since 1970 UTC; 0 when its status cannot be read.
int64_t FileModificationTime(std::u16string_view path);
/// Opens for binary append (creating), without sharing restrictions, as a
/// C stream "ab" does: used for the fallback and per-job files.
File OpenSharedAppend(std::u16string_view path);

/// PathFileExistsW && PathIsDirectoryW.
bool DirectoryExists(std::u16string_view path);
/// CreateDirectoryW: one level; fails when the name exists or the parent is missing.
bool CreateDirectory(std::u16string_view path);
/// DeleteFileW: fails while another process holds the file open for writing.
bool DeleteFile(std::u16string_view path);
/// MoveFileW: fails when the target exists or the source is held open by a writer.
bool MoveFile(std::u16string_view from, std::u16string_view to);

/// FindFirstFileExW/FindNextFileW/FindClose over pattern "<dir>\*<part>*":
/// names (not folders) in dir that contain part, ASCII letter case ignored.
struct FoundFile {
  std::u16string name;
};
std::vector<FoundFile> FindFilesContaining(std::u16string_view dir, std::u16string_view part);

// ---------------------------------------------------------------- time
struct Now {
  int64_t seconds = 0;   // since 1970-01-01 00:00:00 UTC
  int32_t millis = 0;    // 0..999
};
Now CurrentTime();
struct CalendarTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
/// Calendar parts in the local time zone (localtime).
CalendarTime LocalCalendar(int64_t seconds);
/// Calendar parts in UTC (gmtime).
CalendarTime UtcCalendar(int64_t seconds);
/// Sleep.
void SleepMillis(uint32_t millis);
/// The C runtime's generator (srand(seed) then one rand()), the same on every
/// platform: ((seed * 214013 + 2531011) mod 2^32 >> 16) & 0x7FFF.
int32_t SeededRandom(uint32_t seed);

// ---------------------------------------------------------------- strings and boxes
/// A module instance: HINSTANCE on Windows; on POSIX the program's own
/// linked-in string table.
using Instance = const void*;
/// POSIX: a program's string table, linked into each program from the one
/// source of its texts; Instance points to one of these.
struct StringTableEntry {
  uint32_t id;
  std::string_view ansi;  // code page 932 bytes
};
struct StringTable {
  const StringTableEntry* entries;
  size_t count;
};
/// GetModuleHandleA(nullptr): the program's own module.
Instance OwnInstance();
/// LoadStringA: string id of the instance's table as ANSI bytes (code page
/// 932 for the Japanese texts), cut to bufferBytes-1 bytes; empty when absent.
std::string LoadStringA(Instance instance, uint32_t id, size_t bufferBytes);
enum class BoxIcon { Information, Warning, Error };
/// wsprintfA: formats into a 1024-byte buffer (at most 1023 bytes kept, cut
/// at a byte boundary: the caller keeps double-byte characters whole).
std::string FormatA(const char* format, ...);
/// MessageBoxA(owner none, text, caption, MB_OK | icon). On POSIX: the
/// caption, the text and an empty line on standard error as UTF-8.
void MessageBoxA(std::string_view text, std::string_view caption, BoxIcon icon);
/// ANSI (code page 932) bytes to UTF-8, for showing texts outside Windows.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H
