/*
 * Decodes UTF-8. The lead byte fixes the sequence length and the allowed range of the second byte,
 * then each continuation byte is checked. is_valid_utf8 runs next_code_point over the whole text.
 */
#include "formats/utf8.hpp"

namespace ringloom::formats {

std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  unsigned char second_lo = 0x80;
  unsigned char second_hi = 0xBF;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0Fu;
    // E0 80 80 is rejected because 0x80 is below 0xA0.
    if (b0 == 0xE0) second_lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) second_lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  }
  // The length is checked before any continuation byte is read, so nothing past the end is read.
  if (len == 0 || text.size() - i < len) {
    ++i;
    return kMalformedCodePoint;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(k);
    const unsigned char lo = k == 1 ? second_lo : 0x80;
    const unsigned char hi = k == 1 ? second_hi : 0xBF;
    if (b < lo || b > hi) {
      // Only the lead byte is consumed, so decoding picks up again at the next byte.
      ++i;
      return kMalformedCodePoint;
    }
    // For C3 A9: cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (next_code_point(bytes, i) == kMalformedCodePoint) return false;
  }
  return true;
}

}  // namespace ringloom::formats
