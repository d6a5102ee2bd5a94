// UTF-8 decoding as Unicode's Table 3-7 defines the well-formed byte sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ringloom::formats {

// Returned by next_code_point for a byte that starts no well-formed sequence (above U+10FFFF).
inline constexpr std::uint32_t kMalformedCodePoint = 0x110000;

// Decodes one well-formed UTF-8 sequence at text[i] (no overlong forms, no surrogates, nothing
// above U+10FFFF) and advances i past it. Any other byte is taken alone and reported as
// kMalformedCodePoint. Never reads past the end of `text`; i must be below its size.
std::uint32_t next_code_point(std::string_view text, std::size_t& i);

// Whether all of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ringloom::formats
