// Quoted text form used by the error debug text and by the options reader's messages.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace ringloom::formats {

// Appends `text` (UTF-8) to `out` in double quotes: printable ASCII other than `"` and `\` unchanged;
// NUL, tab, CR, LF, `\` and `"` as two-character escapes (\0 \t \r \n \\ \"); the single quote
// unchanged; characters with the Grapheme_Extend property and non-printable characters (categories
// Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs, the ASCII space excepted) as \u{hex} in lower case without leading
// zeros; every other character unchanged. The empty text gives "". Bytes that are not well-formed
// UTF-8 are written as U+FFFD, one per byte, so the output is always well-formed UTF-8.
void append_debug_quoted(std::string& out, std::string_view text);

// The quoted form of `text` as a new string.
std::string debug_quoted(std::string_view text);

// Writes the quoted form of `text` into `sink` in one write. Returns false when the sink failed
// (or had already failed); nothing more is written then.
bool write_debug_quoted(std::ostream& sink, std::string_view text);

}  // namespace ringloom::formats
