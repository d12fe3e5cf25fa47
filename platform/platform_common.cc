// What both systems share in the platform layer: the moves of its handles
// and the decision after an append.
#include "platform/platform.h"

namespace platform {

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Free();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

AppendLock& AppendLock::operator=(AppendLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendDecision DecideAppend(int64_t bytes, int64_t written, int64_t writtenEnd, int64_t sizeNow) {
  AppendDecision decision;
  decision.whole = written == bytes;
  if (decision.whole || written <= 0 || writtenEnd < written) return decision;
  // Bytes behind ours (or a file shorter than our end) belong to someone
  // else's write: a cut back to our start would take them too.
  if (sizeNow == writtenEnd) decision.cutBackTo = writtenEnd - written;
  return decision;
}

}  // namespace platform
