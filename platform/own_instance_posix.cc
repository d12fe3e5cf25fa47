// OwnInstance on POSIX, apart from the rest of the layer: only a program that
// calls it needs a string table, and one that calls it without defining its
// table fails to link instead of showing empty boxes.
#include "platform/platform.h"
#include "platform/string_table.h"

namespace platform {

Instance OwnInstance() { return &kProgramStringTable; }

}  // namespace platform
