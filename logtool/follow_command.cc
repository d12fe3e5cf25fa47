// follow: not built yet; says so rather than exiting silently.
#include "logtool/tool.h"

namespace logtool {

int RunFollow(const Options&) {
  Complain(u"follow is not available in this build yet");
  return kExitUsage;
}

}  // namespace logtool
