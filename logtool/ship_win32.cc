// ship is native only: the Windows build offers follow --cursor-file in
// JSON Lines for any agent to take from.
#include "logtool/tool.h"

namespace logtool {

int RunShip(const Options&) {
  Complain(u"ship is not part of the Windows build: use 'vlogtool follow --format jsonl --cursor-file FILE' "
           u"with an agent that reads its output");
  return kExitUsage;
}

}  // namespace logtool
