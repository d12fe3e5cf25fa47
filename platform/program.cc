// The members of a started program's handle, in an object of their own: a
// program that starts no other (a launcher) then links none of the console
// calls, nor, on Windows, what they import.
#include "platform/platform.h"

namespace platform {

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
