#include "platform/text_escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ringloom::platform {

namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Sorted, disjoint, inclusive ranges of the code points written as \u{hex}.
constexpr CodePointRange kEscapedRanges[] = {
#include "platform/unicode_tables.inc"
};

// Returned by next_code_point for a byte that starts no well-formed sequence (above U+10FFFF).
constexpr std::uint32_t kMalformed = 0x110000;

bool needs_unicode_escape(std::uint32_t cp) {
  // The last range whose first code point is <= cp is the only one that can hold it.
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](std::uint32_t value, const CodePointRange& r) { return value < r.first; });
  return it != std::begin(kEscapedRanges) && cp <= std::prev(it)->last;
}

// Decodes one well-formed UTF-8 sequence at text[i] (the byte ranges of Unicode's Table 3-7: no
// overlong forms, no surrogates, nothing above U+10FFFF) and advances i past it. Any other byte is
// taken alone and reported as kMalformed. Never reads past the end of `text`.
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
    if (b0 == 0xE0) second_lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) second_lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  }
  if (len == 0 || text.size() - i < len) {
    ++i;
    return kMalformed;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(k);
    const unsigned char lo = k == 1 ? second_lo : 0x80;
    const unsigned char hi = k == 1 ? second_hi : 0xBF;
    if (b < lo || b > hi) {
      ++i;
      return kMalformed;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  i += len;
  return cp;
}

void append_hex(std::string& out, std::uint32_t cp) {
  std::array<char, 8> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[cp & 0xFu];
    cp >>= 4;
  } while (cp != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t begin = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (cp == kMalformed) {
      out += "\xEF\xBF\xBD";  // U+FFFD in place of the malformed byte
    } else if (needs_unicode_escape(cp)) {
      out += "\\u{";
      append_hex(out, cp);
      out.push_back('}');
    } else {
      out.append(text.substr(begin, i - begin));
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

bool write_debug_quoted(std::ostream& sink, std::string_view text) {
  if (sink.fail()) return false;
  const std::string quoted = debug_quoted(text);
  sink.write(quoted.data(), static_cast<std::streamsize>(quoted.size()));
  return !sink.fail();
}

}  // namespace ringloom::platform
