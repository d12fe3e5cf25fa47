// What differs between the five programs, fixed when each is built.
#ifndef RESOURCES_BUILD_PROFILE_H
#define RESOURCES_BUILD_PROFILE_H

#include <cstdint>
#include <string_view>

namespace resources {

enum class Build { Kelvo = 0, Dovra = 1, Tarsi = 2, Ulmet = 3, Nimbo = 4 };
inline constexpr int kBuildCount = 5;

struct BuildProfile {
  Build build;
  std::u16string_view moduleWord;    // section of the settings file, runtime-log module
  std::u16string_view programCode;   // two letters in records and boxes
  std::string_view programCodeAnsi;  // the same, narrow
  std::u16string_view libraryFile;   // appended to the installation directory
  const char* entryExport;           // ModuleEntry export name
  int entryArguments;                // 4 or 5
  bool apiMaps259;                   // "-API" turns 259 into -259
  bool looksForCompressToken;        // Kelvo only
};

/// The row of one build.
const BuildProfile& BuildProfileOf(Build build);
/// The row of the program being run (defined per program at build time).
const BuildProfile& CurrentBuildProfile();

}  // namespace resources

#endif  // RESOURCES_BUILD_PROFILE_H
