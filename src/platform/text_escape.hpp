// Quoted text forms used by the error debug text and by the options reader's messages.
#pragma once

#include <ostream>
#include <string_view>

namespace ringloom::platform {

// Writes `text` (UTF-8) in double quotes: printable ASCII other than `"` and `\` unchanged; NUL, tab,
// CR, LF, `\` and `"` as two-character escapes; the single quote unchanged; characters with the
// Grapheme_Extend property and non-printable characters (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs,
// the ASCII space excepted) as \u{hex}; every other character unchanged.
// Returns false when the sink failed.
bool write_debug_quoted(std::ostream& sink, std::string_view text);

}  // namespace ringloom::platform
