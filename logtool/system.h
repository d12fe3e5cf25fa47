// The few system calls of the operator's tool that the launchers have no
// use for: a stop asked for by a signal or the console (follow and ship end
// cleanly), a file replaced whole and durably (the cursor file), and why a
// folder cannot be listed.
//
// | call             | Windows                                       | POSIX                                     |
// |------------------|-----------------------------------------------|-------------------------------------------|
// | WatchStops       | SetConsoleCtrlHandler: Ctrl+C, Ctrl+Break,    | sigaction SIGINT, SIGTERM, SIGHUP (no     |
// |                  | console closed, logoff, shutdown              | SA_RESTART: a wait ends at once)          |
// | ReplaceFileWhole | CreateFileW of "<path>.tmp", WriteFile,       | open "<path>.tmp", write, fsync, rename,  |
// |                  | FlushFileBuffers, MoveFileExW(REPLACE_EXISTING| fsync of the folder                       |
// |                  | | WRITE_THROUGH)                              |                                           |
// | FolderListFailure| FindFirstFileW "<folder>\*": ACCESS_DENIED    | opendir: EACCES, ENOENT, ENOTDIR          |
#ifndef LOGTOOL_SYSTEM_H
#define LOGTOOL_SYSTEM_H

#include <string_view>

#include "platform/platform.h"

namespace logtool {

/// From now on a stop request (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break or
/// the console closing) only sets a flag instead of ending the process.
void WatchStops();
/// True once a stop was requested.
bool StopRequested();
/// Waits up to millis milliseconds, less when a stop is requested.
void SleepUnlessStopped(uint32_t millis);
/// Replaces the file with bytes, all or nothing, and durably: after a crash
/// or power loss the file holds either its old or its new bytes.
bool ReplaceFileWhole(std::u16string_view path, std::string_view bytes);
/// Why a folder cannot be listed: None when it can.
platform::ReadFailure FolderListFailure(std::u16string_view folder);

}  // namespace logtool

#endif  // LOGTOOL_SYSTEM_H
