// The only header that knows about operating systems: the calls the rest of
// the launcher makes to it. (Pure text helpers are in platform/text.h; the
// POSIX string table in platform/string_table.h; what only the POSIX layer
// and its tests share in platform/posix_internal.h.)
//
// Every call maps one to one onto the Win32 call named in its comment; the
// Windows implementation (platform_win32.cc) makes exactly that call, the
// POSIX implementation (platform_posix.cc) gives the same results from our
// own layer; platform_common.cc holds what both share. Texts are UTF-16.
//
// What the file calls guarantee on each platform. On POSIX, "the lock" is a
// flock(LOCK_EX|LOCK_NB) on the open file description: released by close and
// by the kernel when the holder dies, never a process-owned fcntl lock (those
// vanish when any descriptor of the file in the process is closed).
//
// | call               | Windows                                    | POSIX                                                |
// |--------------------|--------------------------------------------|------------------------------------------------------|
// | OpenForAppend      | CreateFileW GENERIC_WRITE, FILE_SHARE_READ,| open(O_WRONLY|O_CREAT|O_CLOEXEC, 0666) + the lock;   |
// |                    | OPEN_ALWAYS; SetFilePointer FILE_END       | after locking, the path must still name the locked   |
// |                    |                                            | file (same device and inode), else close and open   |
// |                    |                                            | again (a few times, then SharingViolation); lseek end|
// | ProbeOpenForAppend | the same CreateFileW, then CloseHandle     | open + the lock, then close (no identity check: the  |
// |                    |                                            | probe keeps nothing open)                            |
// | ProbeOpenExisting  | the same with OPEN_EXISTING: creates       | the same without O_CREAT: creates nothing            |
// |                    | nothing                                    |                                                      |
// | second writer      | ERROR_SHARING_VIOLATION, also a second open| SharingViolation while the first holds the lock, also|
// |                    | in the same process                        | a second open in the same process                    |
// | reader of held file| allowed                                    | allowed (readers take no lock)                       |
// | access denied      | ERROR_ACCESS_DENIED (also for a folder)    | AccessDenied for EACCES, EPERM, EISDIR (a folder),   |
// |                    |                                            | EROFS; any other failure is Other                    |
// | holder dies        | handle closed by the system                | lock released by the kernel                          |
// | DeleteFile         | DeleteFileW: fails while any handle is open| open(O_RDONLY) + the lock: fails while another holds |
// |                    | without FILE_SHARE_DELETE                  | it; unlinks only the file it locked and found still  |
// |                    |                                            | at the path; a folder is never deleted               |
// | MoveFile           | MoveFileW: fails when the target exists or | locks the source as DeleteFile does (fails while     |
// |                    | the source is open without SHARE_DELETE;   | held), then renameat2(RENAME_NOREPLACE) (else link + |
// |                    | copies across volumes                      | unlink; across file systems copy with its last-write |
// |                    |                                            | time, then unlink); fails when the target exists     |
// | writer that opened | -                                          | its identity check fails after a delete or a move,   |
// | before a delete or |                                            | so it opens the path afresh: records never land in a |
// | move, locks after  |                                            | deleted or moved file                                |
// | FileReadable       | CreateFileW GENERIC_READ, share R|W;       | open(O_RDONLY|O_NONBLOCK) of anything but a folder   |
// |                    | a folder cannot be opened this way         |                                                      |
// | FindFilesContaining| FindFirstFileExW "*part*"; folders skipped,| readdir; regular files (links followed) whose name   |
// |                    | names checked as on POSIX                  |                                                      |
// |                    |                                            | holds part, ASCII letter case ignored                |
//
// Paths: the core writes "\" as separator; the POSIX side turns every "\"
// into "/" and the UTF-16 text into UTF-8 (see Utf16ToUtf8 in platform/text.h)
// before it touches the file system, so "\system" is "/system" and "C:\P" the relative "C:/P".
// The Windows side hands every file call a path through one conversion
// (platform/win32_internal.h): a path whose full form has 248 characters or
// more goes in the "\\?\" form, so paths of any length work without the
// system's long-path setting, and a device name (CON, NUL, COM1, ...) as the
// last part is an ordinary file of that name. LoadLibrary alone takes the
// path without that conversion.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- environment
/// GetEnvironmentVariableW: the value, or nullopt when the variable is absent
/// (a variable set to the empty text gives an empty value).
std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name);

// ---------------------------------------------------------------- settings file
/// GetPrivateProfileStringW: the value of key in section of the INI file at
/// path, cut to capacity-1 characters; the default when file, section or key
/// is absent (its trailing blanks removed). Sections and keys are matched
/// ignoring ASCII letter case and surrounding blanks; the first section of a
/// name and the first key in it win; one pair of enclosing quotes (" or ')
/// is removed from the value. POSIX reads the file with platform/ini.h.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       std::u16string_view path);
/// GetPrivateProfileIntW: the integer value of key; the default when file,
/// section or key is absent or the value is empty. Conversion of the first 29
/// characters: leading blanks, one optional sign, prefix "0x", "0o" or "0b"
/// (lower case only), digits up to the first other character, wrapping
/// modulo 2^32; no digits give 0.
int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path);
/// One settings file for several reads. POSIX reads and decodes the file
/// once, in ReadProfileFile, and answers every read from that text; Windows
/// keeps only the path, and every read still calls GetPrivateProfileStringW
/// or GetPrivateProfileIntW (what Windows answers is the reference there).
/// One rule for every path length: the byte-order mark decides the text's
/// encoding: FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF UTF-8, none the ANSI
/// code page on Windows (UTF-8 on POSIX). Windows asks the profile API for
/// files without a mark or with FF FE whose path (as written and in full) is
/// below MAX_PATH, and reads every other file with platform/ini.h: the
/// profile API takes no longer paths, and what it makes of the other two
/// marks is not documented ("vlogtool selftest" compares both readers on
/// the machine).
struct ProfileFile {
  std::u16string path;
  std::optional<std::u16string> text;  // POSIX: the decoded text; nullopt when the file is unreadable
};
ProfileFile ReadProfileFile(std::u16string_view path);
/// GetPrivateProfileString and GetPrivateProfileInt of a file read once.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity, const ProfileFile& file);
int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             const ProfileFile& file);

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
/// LoadLibraryW of a library's full path (a relative path is completed from
/// the current folder first): an unloaded Library when the file is missing or
/// not loadable. Windows: for as long as the Library holds it, the DLLs that
/// the library imports and the ones it or they load later by name are looked
/// for in the program's folder, the library's own folder, the system folders
/// and PATH, never in the current folder (SetDllDirectoryW with the
/// library's folder, set before the load and reset when the last such
/// Library is freed; programs started meanwhile inherit it); where that
/// search cannot be set, nothing is loaded. POSIX: dlopen, whose search is
/// the library's own (its RUNPATH). On Windows the full path must stay
/// below MAX_PATH.
Library LoadLibrary(std::u16string_view path);
/// The longest library path LoadLibrary takes: MAX_PATH less the terminator
/// on Windows; nullopt on POSIX, where no such limit applies.
std::optional<size_t> LibraryPathLimit();
/// GetProcAddress: the export's address, or nullptr.
void* GetProcAddress(const Library& library, const char* exportName);

// ---------------------------------------------------------------- files
enum class OpenError { None, AccessDenied, SharingViolation, Other };

/// An open file handle; move-only, closed on destruction (CloseHandle; on
/// POSIX close, which also releases the lock of OpenForAppend).
class File {
 public:
  File() = default;
  /// Takes over a descriptor (POSIX) or HANDLE (Windows) opened by the platform layer.
  explicit File(intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }
  bool IsOpen() const;
  void Close();
  /// The descriptor or HANDLE, for the platform layer.
  intptr_t Handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;  // -1: no file on either platform (INVALID_HANDLE_VALUE on Windows)
};

struct OpenResult {
  File file;
  OpenError error = OpenError::None;
};

/// CreateFileW(GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS) + SetFilePointer
/// to the end. Creates the file when missing. Only one open for writing per
/// file at a time, across all processes.
OpenResult OpenForAppend(std::u16string_view path);
/// OpenForAppend then CloseHandle at once: only the outcome of the open
/// (creating the file when missing), for probes.
OpenError ProbeOpenForAppend(std::u16string_view path);
/// ProbeOpenForAppend of an existing file only (CreateFileW OPEN_EXISTING):
/// creates nothing; a missing file is Other.
OpenError ProbeOpenExisting(std::u16string_view path);
/// GetFileSize of an open file, 64-bit; -1 on failure.
int64_t GetFileSize(const File& file);
/// WriteFile of all bytes at the end of the file, all or nothing: when not
/// every byte is written (a full disk, a file-size limit, an I/O error, a
/// closed file) the file is cut back (SetEndOfFile) to its size before the
/// call and the result is false. What is cut is decided by DecideAppend.
bool AppendWhole(const File& file, std::string_view bytes);
/// What an append of `bytes` bytes that wrote `written` leaves, from the file
/// as it is afterwards: the written bytes end at `writtenEnd`, and the file is
/// `sizeNow` long. Only a whole append is reported written. Partial bytes are
/// cut away (back to writtenEnd - written) only while they are still the last
/// bytes of the file: behind them another writer may have appended, whose
/// bytes a cut would take too, so they then stay.
struct AppendDecision {
  bool whole = false;
  std::optional<int64_t> cutBackTo;
};
AppendDecision DecideAppend(int64_t bytes, int64_t written, int64_t writtenEnd, int64_t sizeNow);
/// Serialises the appends of launchers to a file that every writer opens
/// with OpenSharedAppend (the fallback files): while one holds it, another's
/// size check, write and cut-back wait. Writers that do not take it (older
/// launchers) are not held back and do not hold others back. Released when
/// destroyed; the File must outlive it.
///
/// | call           | Windows                                         | POSIX                                |
/// |----------------|-------------------------------------------------|--------------------------------------|
/// | TryLockAppends | LockFileEx, exclusive, fail at once, of the one | flock(LOCK_EX|LOCK_NB) on the open   |
/// |                | byte at 2^62, far beyond any data: readers and  | file description; the appends        |
/// |                | writers of the data are never blocked by it      | themselves never look at flock       |
/// | release        | UnlockFileEx of that byte                       | flock(LOCK_UN)                       |
class AppendLock {
 public:
  AppendLock() = default;
  explicit AppendLock(intptr_t handle) : handle_(handle) {}
  AppendLock(AppendLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  AppendLock& operator=(AppendLock&& other) noexcept;
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  ~AppendLock() { Release(); }
  bool Held() const { return handle_ != -1; }
  void Release();

 private:
  intptr_t handle_ = -1;  // the locked file's descriptor or HANDLE; -1: not held
};
/// One attempt at the append lock of a file opened with OpenSharedAppend;
/// not held when another holds it (the caller retries).
AppendLock TryLockAppends(const File& file);

/// CreateFileW(GENERIC_READ, FILE_SHARE_READ|FILE_SHARE_WRITE, OPEN_EXISTING)
/// then close: true for a file that can be opened this way (never a folder).
bool FileReadable(std::u16string_view path);
/// Most bytes a whole-file read takes by default: far above any settings or
/// setup file, and a bound for a file without end (a link to /dev/zero).
inline constexpr size_t kWholeFileReadLimit = size_t{16} << 20;
/// Content of a file opened for reading with read, write and delete sharing,
/// up to maxBytes (the rest is ignored); nullopt when it cannot be opened.
std::optional<std::string> ReadFileBytes(std::u16string_view path, size_t maxBytes = kWholeFileReadLimit);
/// Size in bytes of a file opened for reading (64-bit); -1 when it cannot be
/// opened or is a folder.
int64_t FileSizeBytes(std::u16string_view path);
/// Last-write time in seconds since 1970 UTC; 0 when its status cannot be read.
int64_t FileModificationTime(std::u16string_view path);
/// Units of FileModificationTicks per second: 100 ns, a FILETIME's unit.
inline constexpr int64_t kTicksPerSecond = 10'000'000;
/// Last-write time as precisely as the file system keeps it, in 100 ns units
/// since 1970 UTC (POSIX: st_mtim, rounded down to 100 ns); 0 when its
/// status cannot be read.
int64_t FileModificationTicks(std::u16string_view path);
/// Opens for binary append (creating), without sharing restrictions, as a
/// C stream "ab" does: used for the fallback files.
File OpenSharedAppend(std::u16string_view path);
/// True when both paths name one file as the file system resolves them. When
/// the identities of both are known, they decide: volume and file ID
/// (GetFileInformationByHandleEx FileIdInfo; an all-zero ID is unknown) on
/// Windows, device and inode on POSIX, whatever the letter case, separators,
/// links or short names. Otherwise (one of them does not exist yet, or is a
/// stream of a file) the same folder and the same ComparableFileName.
bool SameFile(std::u16string_view first, std::u16string_view second);
/// The final part of a path as the file system stores the file it names:
/// Windows drops a "::$DATA" suffix (the file's own stream) and then every
/// trailing dot and blank ("dovra.log. " is dovra.log); POSIX keeps it as it is.
std::u16string ResolvedFileName(std::u16string_view name);
/// A final part reduced to what tells files apart in one folder, for
/// comparing names of files that may not exist yet: Windows takes the file
/// of a stream ("x:s" is x), resolves it as ResolvedFileName does and folds
/// the letter case (upper case, as the file system compares); POSIX keeps
/// the name.
std::u16string ComparableFileName(std::u16string_view name);

/// GetFileAttributesW: true when the path names a folder.
bool DirectoryExists(std::u16string_view path);
/// CreateDirectoryW: one level; fails when the name exists or the parent is missing.
bool CreateDirectory(std::u16string_view path);
/// DeleteFileW: fails while another process holds the file open for writing,
/// and for a folder or a missing file.
bool DeleteFile(std::u16string_view path);
/// MoveFileW: fails when the target exists or the source is held open by a
/// writer. Across volumes (file systems) the file is copied to "<to>" +
/// kMovingInfix + a process number, flushed, renamed to `to` and only then
/// deleted at `from`: a copy killed on the way leaves the temporary name
/// alone, never a part of the file under `to`.
bool MoveFile(std::u16string_view from, std::u16string_view to);
inline constexpr char kMovingInfix[] = ".moving-";
/// DeleteFile of a file that is empty, decided under a hold that keeps
/// writers out between the size check and the deletion: fails as DeleteFile
/// does, and for a file of one byte or more. Windows: CreateFileW(DELETE,
/// sharing read and delete, not write), GetFileSizeEx, then
/// SetFileInformationByHandle(FileDispositionInfo). POSIX: DeleteFile's
/// lock and same-file check, then fstat before the unlink.
bool DeleteEmptyFile(std::u16string_view path);

/// What stands at a name, a link in its last part not followed:
/// GetFileAttributesW (a reparse point, folder or device is Other); POSIX lstat.
enum class NameKind { Absent, RegularFile, Other };
NameKind KindOfName(std::u16string_view path);

/// A regular file held for a deletion decided by its content: opened without
/// following a link in its name, readers allowed and writers kept out until
/// it is deleted or let go. Windows: CreateFileW(GENERIC_READ|DELETE,
/// sharing read and delete, FILE_FLAG_OPEN_REPARSE_POINT), a disk file that
/// is no reparse point, then SetFileInformationByHandle(FileDispositionInfo);
/// POSIX: DeleteFile's open, lock and same-file check, then unlink. Move-only.
class HeldForDeletion {
 public:
  HeldForDeletion() = default;
  explicit HeldForDeletion(intptr_t handle, std::u16string path) : file_(handle), path_(std::move(path)) {}
  bool Held() const { return file_.IsOpen(); }
  /// Up to maxBytes from the file's start; nullopt when it cannot be read.
  std::optional<std::string> ReadStart(size_t maxBytes) const;
  /// Deletes the held file; false when it is no longer at its name or the deletion fails.
  bool Delete();

 private:
  File file_;
  std::u16string path_;
};
/// An unheld value when the name is missing, no regular file, or held by a writer.
HeldForDeletion HoldForDeletion(std::u16string_view path);

/// FindFirstFileExW (basic information, large fetch)/FindNextFileW/FindClose
/// over pattern "<dir>\*<part>*": names (not folders) in dir that contain
/// part, ASCII letter case ignored (each name found is checked again: the
/// pattern also matches short names and other letter case on Windows).
struct FoundFile {
  std::u16string name;
};
std::vector<FoundFile> FindFilesContaining(std::u16string_view dir, std::u16string_view part);

// ---------------------------------------------------------------- time
struct Now {
  int64_t seconds = 0;   // since 1970-01-01 00:00:00 UTC
  int32_t millis = 0;    // 0..999
};
/// The wall-clock time with milliseconds: GetSystemTimePreciseAsFileTime
/// (GetSystemTimeAsFileTime where it is missing); CLOCK_REALTIME on POSIX.
Now CurrentTime();
struct CalendarTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
/// Calendar parts in the local time zone (localtime); all 0 when the time
/// cannot be converted.
CalendarTime LocalCalendar(int64_t seconds);
/// Calendar parts in UTC (gmtime); all 0 when the time cannot be converted.
CalendarTime UtcCalendar(int64_t seconds);
/// Waits at least millis milliseconds, and not a timer tick longer: a
/// high-resolution waitable timer on Windows (Sleep where there is none),
/// nanosleep on POSIX.
void SleepMillis(uint32_t millis);

// ---------------------------------------------------------------- strings and boxes
/// A module instance: HINSTANCE on Windows; on POSIX the program's own
/// linked-in string table (platform/string_table.h).
using Instance = const void*;
/// GetModuleHandleA(nullptr): the program's own module. On POSIX the address
/// of the program's string table: a program that calls it without defining
/// one does not link.
Instance OwnInstance();
/// LoadStringA: string id of the instance's table as ANSI bytes (code page
/// 932 for the Japanese texts), cut to bufferBytes-1 bytes without splitting
/// a double-byte character; empty when absent or when instance is nullptr.
std::string LoadStringA(Instance instance, uint32_t id, size_t bufferBytes);
enum class BoxIcon { Information, Warning, Error };
/// wsprintfA: formats into a 1024-byte buffer (at most 1023 bytes kept, cut
/// at a byte boundary: the caller keeps double-byte characters whole).
std::string FormatA(const char* format, ...);
/// MessageBoxA(owner none, text, caption, MB_OK | icon), unless boxes are
/// not visible (BoxesVisible): then nothing is shown and the call returns at
/// once, as when a box is closed. On POSIX: the caption, the text and an
/// empty line on standard error as UTF-8.
void MessageBoxA(std::string_view text, std::string_view caption, BoxIcon icon);
/// Whether a box would be seen (BoxesSeen): the process runs outside session
/// 0 (ProcessIdToSessionId; session 0 holds the services and what they
/// start, interactive services and scheduler agents on WinSta0 included)
/// and its window station is visible (GetUserObjectInformationW UOI_FLAGS
/// has WSF_VISIBLE; not so for services and for tasks run whether the user
/// is logged on or not); a station that cannot be asked counts as visible.
/// Always true on POSIX.
bool BoxesVisible();
/// The rule of BoxesVisible over what another process found out about itself
/// (the self-check asks a launcher's module).
inline bool BoxesSeen(uint32_t session, bool stationVisible) { return session != 0 && stationVisible; }
/// ANSI (code page 932) bytes to UTF-8, for showing texts outside Windows;
/// bytes that do not convert are kept as they are.
std::string AnsiToUtf8(std::string_view ansi);

// ---------------------------------------------------------------- console programs
// The operator's tool: it reads logs without ever standing in a launcher's
// way, and writes its findings to the standard streams.
//
// | call              | Windows                                     | POSIX                                  |
// |-------------------|---------------------------------------------|----------------------------------------|
// | OpenForSharedRead | CreateFileW GENERIC_READ, share R|W|DELETE, | open(O_RDONLY), no lock: writers,      |
// |                   | OPEN_EXISTING: writers, MoveFileW and       | moves and deletions never notice it    |
// |                   | DeleteFileW of the file all still succeed   |                                        |
// | standard streams  | WriteConsoleW on a console; else the console| UTF-8                                  |
// |                   | output code page (no console: the ANSI one) |                                        |
// | reader gone       | ERROR_BROKEN_PIPE, ERROR_NO_DATA (wine:     | EPIPE (SIGPIPE ignored)                |
// |                   | ERROR_PIPE_NOT_CONNECTED)                   |                                        |
// | WriteAccessOf     | AccessCheck of the object's security        | faccessat(AT_EACCESS), W_OK (and X_OK  |
// |                   | descriptor for the process token; a read-   | for a folder): a read-only file system |
// |                   | only volume (GetVolumeInformationByHandleW) | answers EROFS                          |
// |                   | or read-only file: denied (wine does not    |                                        |
// |                   | report a read-only mount)                   |                                        |
/// Why a file could not be opened for reading.
enum class ReadFailure { None, Missing, Denied, Folder, InUse, Other };
struct SharedRead {
  File file;
  ReadFailure failure = ReadFailure::None;
  uint32_t systemError = 0;  // errno or GetLastError of the failed open
};
/// Opens a file (not a folder) for reading as the table above says.
SharedRead OpenForSharedRead(std::u16string_view path);
/// ReadFile at the file pointer: the bytes read, 0 at the end, -1 on failure.
int64_t ReadFromFile(const File& file, char* buffer, size_t size);
/// SetFilePointerEx from the start; false on failure.
bool SeekFile(const File& file, int64_t offset);
/// What tells one open file from another, and its size now:
/// GetFileInformationByHandle (volume serial number, file index, size) on
/// Windows, fstat (device, inode, size) on POSIX; nullopt on failure.
struct OpenFileFacts {
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
};
std::optional<OpenFileFacts> FactsOfOpenFile(const File& file);
/// GetTickCount64: milliseconds of a clock that only moves forward
/// (POSIX: CLOCK_MONOTONIC).
uint64_t TickMillis();
enum class StandardStream { Output, Error };
enum class StreamWrite { Written, ReaderGone, Failed };
/// Writes text to standard output or error as the table above says:
/// ReaderGone when the other end of a pipe was closed, Failed when not all
/// of it was written for another reason (a full disk).
StreamWrite WriteStandardStream(StandardStream stream, std::u16string_view text);
/// Makes a reader gone from a pipe a failed write rather than the end of the
/// program, and lets the program hold as many files open as it may (POSIX:
/// SIGPIPE ignored, the open-file limit raised to its hard limit; nothing to
/// do on Windows).
void PrepareConsoleProgram();
/// Whether a folder lies on a network file system, whose locks may not reach
/// other machines: statfs types NFS, SMB/CIFS, FUSE, 9P, AFS, Ceph and the
/// like on POSIX; GetDriveTypeW DRIVE_REMOTE (or a UNC path) on Windows.
enum class FileSystemKind { Local, Network, Unknown };
FileSystemKind FileSystemKindOf(std::u16string_view folder);
/// A core path as the operating system writes it (POSIX: "/" for "\").
std::u16string DisplayPath(std::u16string_view path);
/// Whether the effective user may create files in a folder, or write to a
/// file, judged from access rights as the table above says: nothing is
/// created, opened for writing or changed. Unknown when the rights cannot be read.
enum class WriteAccess { Allowed, Denied, Unknown };
WriteAccess WriteAccessOf(std::u16string_view path);
/// SetEnvironmentVariableW (POSIX setenv): the tool reads another
/// installation through the launchers' own code by naming it here.
bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value);
/// Minutes east of UTC of the local time zone at the instant that a local
/// calendar time names: mktime and tm_gmtoff on POSIX,
/// TzSpecificLocalTimeToSystemTime on Windows. A time that occurs twice (the
/// clock set back) gets one of its two offsets; nullopt when it cannot be converted.
std::optional<int32_t> LocalUtcOffsetMinutes(const CalendarTime& local);

// For the tool's self-check, which lays out an installation of its own and
// starts the launchers beside the tool.
/// The folder of the running program (GetModuleFileNameW; /proc/self/exe).
std::u16string OwnProgramFolder();
/// The file name of a program: name + ".exe" on Windows, name on POSIX.
std::u16string ProgramFileName(std::u16string_view name);
/// The folder for temporary files without a trailing separator (GetTempPathW;
/// TMPDIR, else /tmp).
std::u16string TemporaryFolder();
/// SetEnvironmentVariableW: for this process and the programs it starts.
bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value);
/// RemoveDirectoryW: removes an empty folder.
bool RemoveDirectory(std::u16string_view path);
/// A program started by StartProgram; move-only. One never waited for is
/// waited for when it goes.
class Program {
 public:
  Program() = default;
  explicit Program(intptr_t id) : id_(id) {}
  Program(Program&& other) noexcept : id_(other.id_) { other.id_ = -1; }
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  bool Started() const { return id_ != -1; }
  /// The process HANDLE (Windows) or id (POSIX), for the platform layer.
  intptr_t Id() const { return id_; }
  /// For the platform layer once the program has been waited for.
  void MarkWaited() { id_ = -1; }

 private:
  intptr_t id_ = -1;
};
/// CreateProcessW of the program file with the command line "<program>"
/// followed by a blank and commandLine, inheriting the environment (no
/// handles); POSIX: posix_spawn with commandLine as the one argument (the
/// launchers join their arguments with blanks), inheriting the environment
/// and the open descriptors. Not Started() when it could not be started.
Program StartProgram(std::u16string_view program, std::u16string_view commandLine);
/// StartProgram with currentFolder as the program's current folder
/// (CreateProcessW's lpCurrentDirectory; POSIX: posix_spawn after a change
/// of folder in the child).
Program StartProgramIn(std::u16string_view program, std::u16string_view commandLine,
                       std::u16string_view currentFolder);
/// How SleepMillis waits, for the self-check: precise when a wait lasts as
/// long as asked (Windows: a high-resolution waitable timer; POSIX:
/// nanosleep), not so for Windows' Sleep, which waits whole timer ticks
/// (15.6 ms unless a program of the machine asks for finer ones).
struct WaitMethod {
  std::u16string name;
  bool precise = true;
};
WaitMethod SleepMillisMethod();
/// The clock that CurrentTime reads, for the self-check: its name
/// (GetSystemTimePreciseAsFileTime or GetSystemTimeAsFileTime;
/// clock_gettime CLOCK_REALTIME) and a reading in 100 ns units since 1970.
std::u16string CurrentTimeSource();
int64_t CurrentTimeTicks();
/// What the system's own settings-file reader gives for a key, whatever the
/// file's byte-order mark and path length (GetPrivateProfileStringW, at
/// most 2600 characters), for the self-check's comparison with the readers
/// that GetPrivateProfileString chooses from; nullopt on POSIX, which has none.
std::optional<std::u16string> SystemProfileString(std::u16string_view section, std::u16string_view key,
                                                  std::u16string_view defaultValue, std::u16string_view path);
/// Waits for the program's end: its exit code (GetExitCodeProcess, all 32
/// bits; POSIX: the low 8 bits), nullopt when it ended otherwise or was
/// never started.
std::optional<int32_t> WaitProgram(Program& program);

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H
