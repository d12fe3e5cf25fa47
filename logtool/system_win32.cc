/*
 * Provides the stop flag, the whole-file replacement and the folder check with Windows calls.
 * Console events set a flag that waits look at between naps of at most 50 ms. New bytes are
 * flushed to a temporary file, which then takes the target's place in one move, so a failed write
 * leaves the old file alone.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "logtool/system.h"

namespace logtool {
namespace {

// Atomic because Windows runs the console handler on a thread of its own.
std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
  stopRequested = true;
  // For the console closing, logoff and shutdown the process is ended once
  // the handler returns: a moment for the main loop to finish its step.
  Sleep(500);
  // TRUE marks the event as handled; otherwise the default handler would end the process on
  // Ctrl+C.
  return TRUE;
}

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

void WatchStops() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool StopRequested() { return stopRequested; }

void SleepUnlessStopped(uint32_t millis) {
  uint64_t end = platform::TickMillis() + millis;
  while (!StopRequested()) {
    uint64_t now = platform::TickMillis();
    if (now >= end) return;
    platform::SleepMillis(static_cast<uint32_t>(end - now < 50 ? end - now : 50));
  }
}

bool ReplaceFileWhole(std::u16string_view path, std::string_view bytes) {
  std::wstring target = Wide(path);
  std::wstring temporary = target + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) && written > 0;
    bytes.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file);
  // Closed before the move, since the file was opened without sharing and an open handle would
  // block it.
  ok = CloseHandle(file) && ok;
  if (!ok || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

platform::ReadFailure FolderListFailure(std::u16string_view folder) {
  std::wstring pattern = Wide(folder) + L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return platform::ReadFailure::None;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:  // an empty folder has at least "." and "..": not this
    case ERROR_NO_MORE_FILES:
      return platform::ReadFailure::None;
    case ERROR_ACCESS_DENIED:
      return platform::ReadFailure::Denied;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return platform::ReadFailure::Missing;
    default:
      return platform::ReadFailure::Other;
  }
}

}  // namespace logtool
