// The path a Win32 file call is given (platform/win32_internal.h).
#include "platform/win32_internal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform::win32 {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool SameTextIgnoringCase(std::wstring_view one, std::wstring_view other) {
  return ::CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// The "\\?\" form of a full path: no more normalising, no length limit.
std::wstring LongForm(const std::wstring& full) {
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// "C:x": a drive letter and a colon, then no separator.
bool IsDriveRelative(std::wstring_view path) {
  if (path.size() < 2 || path[1] != L':') return false;
  return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
}

// A device name as the ordinary file it stands for: trailing blanks, dots
// and colons removed, in any order ("NUL.log. " is NUL.log, "COM1:" COM1).
std::wstring WithoutDeviceTail(std::wstring_view name) {
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.' || name.back() == L':')) name.remove_suffix(1);
  return std::wstring(name);
}

}  // namespace

bool IsDeviceName(std::wstring_view name) {
  // As Win32 finds a device in a final part: trailing colons go ("COM1:"),
  // a colon other than one before an extension starts the name ("x:NUL"),
  // the extension goes, and so do blanks, dots and a colon before it.
  std::wstring_view candidate = name;
  while (!candidate.empty() && candidate.back() == L':') candidate.remove_suffix(1);
  for (size_t at = candidate.size(); at-- > 0;) {
    if (candidate[at] == L':' && (at + 1 == candidate.size() || candidate[at + 1] != L'.')) {
      candidate.remove_prefix(at + 1);
      break;
    }
  }
  std::wstring_view stem = candidate.substr(0, candidate.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.' || stem.back() == L':')) stem.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameTextIgnoringCase(stem, device)) return true;
  }
  if (stem.size() != 4) return false;
  if (!SameTextIgnoringCase(stem.substr(0, 3), L"COM") && !SameTextIgnoringCase(stem.substr(0, 3), L"LPT")) {
    return false;
  }
  wchar_t digit = stem[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\x00B9' || digit == L'\x00B2' || digit == L'\x00B3';
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

std::wstring FilePath(std::u16string_view path) {
  std::wstring wide(path.begin(), path.end());
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // The final part starts after the last separator, or after the drive of a
  // drive-relative path ("C:NUL").
  size_t separator = wide.find_last_of(L"\\/");
  size_t nameStart = separator != std::wstring::npos ? separator + 1 : IsDriveRelative(wide) ? 2 : 0;
  std::wstring_view name = std::wstring_view(wide).substr(nameStart);
  if (IsDeviceName(name)) {
    // GetFullPathNameW would give the device ("\\.\NUL"): only the folder is
    // completed, and the name loses its trailing blanks and dots as every
    // other name does, and a device's trailing colons ("COM1:" is COM1).
    std::wstring folder = FullPath(nameStart == 0 ? std::wstring(L".") : wide.substr(0, nameStart));
    std::wstring file = WithoutDeviceTail(name);
    // Refused: an empty path, which every call refuses, instead of the device.
    if (folder.empty() || file.empty()) return std::wstring();
    if (folder.back() != L'\\') folder += L'\\';
    return LongForm(folder + file);
  }
  // Most paths are short as written and in full: handed over unchanged.
  std::wstring full = FullPath(wide);
  if (full.empty() || (full.size() < kLongPathFrom && wide.size() < kLongPathFrom)) return wide;
  return LongForm(full);
}

}  // namespace platform::win32
