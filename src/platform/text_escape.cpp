#include "platform/text_escape.hpp"

#include <cstdint>

namespace ringloom::platform {

namespace {

// Decodes one UTF-8 scalar value at text[i], advancing i. The callers' texts are valid UTF-8; a
// malformed byte is taken as the replacement character so nothing is ever read past the end.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool needs_unicode_escape(std::uint32_t cp) {
  // ASCII control characters; the non-ASCII tables are completed with the Unicode property data.
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

}  // namespace

bool write_debug_quoted(std::ostream& sink, std::string_view text) {
  sink << '"';
  std::size_t i = 0;
  while (i < text.size() && !sink.fail()) {
    const std::size_t begin = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case 0: sink << "\\0"; continue;
      case '\t': sink << "\\t"; continue;
      case '\r': sink << "\\r"; continue;
      case '\n': sink << "\\n"; continue;
      case '\\': sink << "\\\\"; continue;
      case '"': sink << "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(cp)) {
      sink << "\\u{" << std::hex << cp << std::dec << '}';
    } else {
      sink.write(text.data() + begin, static_cast<std::streamsize>(i - begin));
    }
  }
  sink << '"';
  return !sink.fail();
}

}  // namespace ringloom::platform
