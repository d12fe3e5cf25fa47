// What the Win32 platform files share with each other and with their tests:
// the one conversion of a core path into the path a Win32 file call is
// given, and how the waits are made.
#ifndef PLATFORM_WIN32_INTERNAL_H
#define PLATFORM_WIN32_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

/// Full paths of this many characters or more are handed over in the "\\?\"
/// form: CreateDirectoryW refuses 248 (MAX_PATH less room for an 8.3 name),
/// the other calls MAX_PATH (260 with the terminator), unless the system's
/// long-path setting is on.
inline constexpr size_t kLongPathFrom = 248;

/// The path that every Win32 call taking a path is given:
/// - a final part that names a device (CON, NUL, COM1, LPT1, ...; see
///   IsDeviceName) is an ordinary file of that name: the "\\?\" form of its
///   folder's full path followed by the name exactly as written;
/// - otherwise a path whose full form (GetFullPathNameW: "/" becomes "\",
///   "." and ".." resolved, trailing dots and blanks of the last part
///   removed, a drive-relative or root-relative path completed from the
///   current folders) has kLongPathFrom characters or more: that full form
///   as "\\?\C:\..." or "\\?\UNC\server\share\...";
/// - any other path, and one already in the "\\?\" or "\\.\" form: unchanged.
std::wstring FilePath(std::u16string_view path);

/// GetFullPathNameW; empty when it fails.
std::wstring FullPath(const std::wstring& path);

/// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with the superscript digits
/// 1, 2, 3), CONIN$ and CONOUT$, in any letter case, with any extension and
/// trailing blanks or dots: names that open a device in every folder.
bool IsDeviceName(std::wstring_view name);

/// What FileIdInfo (GetFileInformationByHandleEx) gave: the volume's serial
/// and the 128-bit file ID, all zero on a file system without such IDs.
struct FileIdInfoAnswer {
  uint64_t volume = 0;
  std::array<uint8_t, 16> id{};
};
/// What GetFileInformationByHandle gave: the volume's 32-bit serial and the
/// 64-bit file index.
struct FileIndexAnswer {
  uint32_t volume = 0;
  uint64_t index = 0;
};
/// A file's identity: its volume and file ID.
struct FileIdentity {
  bool known = false;  // false: no ID at all (the caller compares names instead)
  bool full = false;   // from FileIdInfo: the whole 64-bit serial and 128-bit ID count (ReFS needs them)
  uint64_t volume = 0;
  std::array<uint8_t, 16> id{};
};
/// The identity from the two answers (nullopt: that query failed):
/// FileIdInfo's when its ID is not all zero, else the serial and index
/// (the index in the ID's first 8 bytes); unknown when neither gives a
/// non-zero ID.
FileIdentity IdentityFromAnswers(const std::optional<FileIdInfoAnswer>& idInfo,
                                 const std::optional<FileIndexAnswer>& index);
/// Two known identities name the same file: all of both when both are
/// full, else the serial's low 32 bits and the ID's first 8 bytes.
bool SameIdentity(const FileIdentity& one, const FileIdentity& other);

/// Whether SleepMillis waits on a high-resolution waitable timer (else Sleep).
bool WaitsOnHighResolutionTimer();

/// Whether CurrentTime reads GetSystemTimePreciseAsFileTime (Windows 8 and
/// later) rather than GetSystemTimeAsFileTime; and that clock in 100 ns
/// units since 1970.
bool UsesPreciseClock();
int64_t ClockTicks();

/// A system library that stays loaded until the process ends, for binding
/// calls at their first use: LoadLibraryExW with firstSearch
/// (LOAD_LIBRARY_SEARCH_SYSTEM32: the system folder only); where that call
/// fails (Windows 7 and Server 2008 R2 without KB2533623 refuse the flag),
/// LoadLibraryW of the plain name, which for a known DLL such as user32.dll
/// is the system folder's copy whatever the search. nullptr when both fail.
inline constexpr uint32_t kSearchSystemFolder = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
void* LoadSystemLibrary(const wchar_t* name, uint32_t firstSearch = kSearchSystemFolder);

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_INTERNAL_H
