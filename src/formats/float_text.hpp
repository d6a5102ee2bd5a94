// The float text form shared by the diagnostics writer and the options reader's messages.
#pragma once

#include <string>

namespace ringloom::formats {

// Shortest round-trip decimal form of a finite double: positional for decimal exponents -5..15
// ("0.00001", "1.0", "1000000000000000.0"), otherwise "d.ddde±E" ("1.5e-6", "1e+16"). Zero is "0.0";
// a set sign bit (-0.0 included) gives a leading '-'. Precondition: `value` is finite.
std::string format_float(double value);

}  // namespace ringloom::formats
