// Compiled once per program with LAUNCHER_BUILD set to its row.
#include "resources/build_profile.h"

#ifndef LAUNCHER_BUILD
#error "LAUNCHER_BUILD must name the program's row"
#endif

namespace resources {

const BuildProfile& CurrentBuildProfile() { return BuildProfileOf(static_cast<Build>(LAUNCHER_BUILD)); }

}  // namespace resources
