// The product version, set once by project(VERSION) in CMakeLists.txt: the
// same number is in every program's version resource and in the package names.
#ifndef RESOURCES_VERSION_H
#define RESOURCES_VERSION_H

#include <string_view>

namespace resources {

/// The version as written in project(VERSION), for example "1.0.0".
extern const std::string_view kVersion;

}  // namespace resources

#endif  // RESOURCES_VERSION_H
