// The moves of the platform layer's handles, the same on every system.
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

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    WaitProgram(*this);
    id_ = other.id_;
    other.id_ = -1;
  }
  return *this;
}

Program::~Program() { WaitProgram(*this); }

}  // namespace platform
