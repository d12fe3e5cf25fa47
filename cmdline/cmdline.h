// The command line: tokenising with the launcher's quoting rules, the
// normalised line handed to the module, and the launcher's option lookups.
// Pure text, no I/O; every operation is linear in the length of the line.
#ifndef CMDLINE_CMDLINE_H
#define CMDLINE_CMDLINE_H

#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

/// Tokens of the line in order, each an exact slice (quotation marks kept).
std::vector<std::u16string> TokeniseCommandLine(std::u16string_view line);
/// True when any of the 18 blank characters occurs in the text.
bool ContainsBlank(std::u16string_view text);
/// Tokens joined by single spaces; quoted options holding a blank lose their
/// quotation marks. May be longer than the line.
std::u16string NormaliseCommandLine(std::u16string_view line);
/// Value glued to the first occurrence of the option (" " + name as prefix);
/// empty when absent.
std::u16string FindOptionValue(std::u16string_view line, std::u16string_view option);
/// True when the option occurs (same search as FindOptionValue).
bool HasOption(std::u16string_view line, std::u16string_view option);
/// Removes every occurrence of the pattern, also those that only arise
/// through a removal, in one pass.
void RemoveAll(std::u16string& text, std::u16string_view pattern);

}  // namespace cmdline

#endif  // CMDLINE_CMDLINE_H
