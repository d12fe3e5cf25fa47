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

}  // namespace

bool IsDeviceName(std::wstring_view name) {
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.remove_suffix(1);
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
  size_t separator = wide.find_last_of(L"\\/");
  std::wstring_view name = separator == std::wstring::npos ? std::wstring_view(wide)
                                                           : std::wstring_view(wide).substr(separator + 1);
  if (IsDeviceName(name)) {
    // GetFullPathNameW would give the device ("\\.\CON"): only the folder is
    // completed, and the name is kept as written.
    std::wstring folder = FullPath(separator == std::wstring::npos ? L"." : wide.substr(0, separator + 1));
    if (folder.empty()) return wide;
    if (folder.back() != L'\\') folder += L'\\';
    return LongForm(folder + std::wstring(name));
  }
  // Most paths are short as written and in full: handed over unchanged.
  std::wstring full = FullPath(wide);
  if (full.empty() || (full.size() < kLongPathFrom && wide.size() < kLongPathFrom)) return wide;
  return LongForm(full);
}

}  // namespace platform::win32
