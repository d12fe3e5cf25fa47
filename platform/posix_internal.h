// What the POSIX platform layer shares with its tests only: the steps of
// OpenForAppend and DeleteFile after their open(), so that a test can stand
// for a process overtaken between its open and its lock.
#ifndef PLATFORM_POSIX_INTERNAL_H
#define PLATFORM_POSIX_INTERNAL_H

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

/// The rest of OpenForAppend for a descriptor the caller opened for writing on
/// path some time ago (takes ownership): locks it, and when path no longer
/// names that file (deleted or moved meanwhile) closes it and opens path
/// afresh. OpenForAppend is open() followed by this.
OpenResult ContinueOpenForAppend(int fd, std::u16string_view path);
/// The rest of DeleteFile for a descriptor the caller opened for reading on
/// path some time ago (takes ownership): locks it, and when path names another
/// file by then, deletes that one only if it can lock it too. DeleteFile is
/// open() followed by this.
bool ContinueDeleteFile(int fd, std::u16string_view path);
/// The native form of a core path: UTF-8, every "\" turned into "/".
std::string NativePath(std::u16string_view path);

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_INTERNAL_H
