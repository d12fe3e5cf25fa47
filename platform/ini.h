// Reader of INI settings files, as GetPrivateProfileStringW and
// GetPrivateProfileIntW read them; the POSIX platform answers those two calls
// with it. Pure functions over bytes and texts: no file system.
//
// How a file reads (each point checked against the Windows calls):
// - Text: UTF-16LE or UTF-16BE after their byte-order marks; otherwise UTF-8,
//   with or without its mark (Windows reads a file without a mark in the ANSI
//   code page: the same for ASCII).
// - Lines end with CR LF, LF or CR. Blanks (space, tab, VT, FF) around a line,
//   a section name, a key and a value are ignored; other spaces are text.
// - "[name]" starts a section; the name ends at the last "]" of the line and
//   what follows it is ignored. A line with "[" but no "]" is a key line.
//   Lines before the first section belong to a section with the empty name.
// - Names are compared ignoring ASCII letter case only. The first section of a
//   name is the only one searched (a later section of the same name is never
//   seen), and in it the first line with the key wins, even when that line has
//   no "=" (then the key counts as absent).
// - There is no comment syntax as such: a line starting with ";" is a key
//   whose name starts with ";", so it never matches an ordinary key.
// - One pair of enclosing quotes, " or ', is removed from a value (and from
//   the default); "abc' and a lone " stay as they are. Nothing inside a value
//   is special: "a ;b" is the value a ;b.
#ifndef PLATFORM_INI_H
#define PLATFORM_INI_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ini {

/// The characters of an INI file's bytes, as described above.
std::u16string DecodeText(std::string_view bytes);
/// The value of key in the first section named section of text, trimmed and
/// unquoted; nullopt when the section or the key is absent.
std::optional<std::u16string> FindValue(std::u16string_view text, std::u16string_view section,
                                        std::u16string_view key);
/// GetPrivateProfileStringW over a file's decoded text (nullopt: no readable
/// file): the value, or the default without its trailing spaces, unquoted;
/// cut to capacity-1 characters (empty for capacity 0).
std::u16string ProfileString(std::optional<std::u16string_view> fileText, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue, size_t capacity);
/// GetPrivateProfileIntW over a file's decoded text: ParseProfileInt of the
/// value's first 29 characters; the default when the file, section or key is
/// absent or the value is empty.
int32_t ProfileInt(std::optional<std::u16string_view> fileText, std::u16string_view section,
                   std::u16string_view key, int32_t defaultValue);
/// The integer conversion of GetPrivateProfileIntW: characters up to U+0020
/// skipped, one optional "+" or "-", then "0x", "0o" or "0b" (lower case)
/// select base 16, 8 or 2, else base 10; digits up to the first other
/// character, wrapping modulo 2^32; no digits give 0.
int32_t ParseProfileInt(std::u16string_view value);

}  // namespace platform::ini

#endif  // PLATFORM_INI_H
