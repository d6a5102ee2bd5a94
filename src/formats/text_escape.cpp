#include "formats/text_escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "formats/utf8.hpp"

namespace ringloom::formats {

namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Sorted, disjoint, inclusive ranges of the code points written as \u{hex}.
constexpr CodePointRange kEscapedRanges[] = {
#include "formats/unicode_tables.inc"
};

bool needs_unicode_escape(std::uint32_t cp) {
  // The last range whose first code point is <= cp is the only one that can hold it.
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](std::uint32_t value, const CodePointRange& r) { return value < r.first; });
  // A cp below the first range's start makes upper_bound return the beginning, so it is not
  // escaped.
  return it != std::begin(kEscapedRanges) && cp <= std::prev(it)->last;
}

// Digits are produced least significant first and then written in reverse, so 0x1F gives "1f";
// eight digits hold any 32-bit value.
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
      // next_code_point has already moved i past the character, so continue goes straight to the
      // next one.
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    // A malformed byte advanced i by one, so every bad byte gets its own replacement.
    if (cp == kMalformedCodePoint) {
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
  // A stream that has already failed gets no write.
  if (sink.fail()) return false;
  const std::string quoted = debug_quoted(text);
  sink.write(quoted.data(), static_cast<std::streamsize>(quoted.size()));
  return !sink.fail();
}

}  // namespace ringloom::formats
