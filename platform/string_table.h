// POSIX: the string table a program links in, generated from the one source
// of its texts (resources/strings.txt). platform::Instance points to one.
#ifndef PLATFORM_STRING_TABLE_H
#define PLATFORM_STRING_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

struct StringTableEntry {
  uint32_t id;
  std::string_view ansi;  // code page 932 bytes
};
struct StringTable {
  const StringTableEntry* entries;
  size_t count;
};

/// The table of this program, defined once in each program that shows texts;
/// OwnInstance() refers to it.
extern const StringTable kProgramStringTable;

}  // namespace platform

#endif  // PLATFORM_STRING_TABLE_H
