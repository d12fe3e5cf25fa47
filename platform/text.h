// Text helpers of the platform layer that call no operating system: the
// same on every platform.
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 <-> UTF-16 at the edge. Invalid UTF-8 is kept losslessly: each byte
// that does not start a valid sequence (overlong forms, encoded surrogates,
// code points above U+10FFFF, cut sequences) becomes the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF), which Utf16ToUtf8 turns back into that byte.
/// UTF-8 bytes to UTF-16; never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);
/// UTF-16 to UTF-8: pairs become 4-byte sequences, a lone U+DC80..U+DCFF the
/// byte it stands for, any other lone surrogate U+FFFD (EF BF BD).
std::string Utf16ToUtf8(std::u16string_view utf16);

/// The longest start of ansi of at most maxBytes bytes that ends between code
/// page 932 characters; a lead byte whose trail byte is missing is dropped.
std::string_view CutAnsi(std::string_view ansi, size_t maxBytes);

/// The C runtime's generator (srand(seed) then one rand()), the same on every
/// platform: ((seed * 214013 + 2531011) mod 2^32 >> 16) & 0x7FFF.
int32_t SeededRandom(uint32_t seed);

/// The decimal digits of value as "%0<width>d" writes them: zeros fill the
/// text up to width, the sign counting towards it ("-0005" for -5 and 5).
std::u16string ZeroPadded(int64_t value, size_t width);

}  // namespace platform

#endif  // PLATFORM_TEXT_H
