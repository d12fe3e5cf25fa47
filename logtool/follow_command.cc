#include "logtool/tool.h"

namespace logtool {

int RunFollow(const Options&) { return kExitUsage; }

}  // namespace logtool
