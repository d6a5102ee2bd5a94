/*
 * Turns a finite double into text by taking std::to_chars' shortest round-trip scientific digits,
 * splitting them into a bare digit string and a decimal exponent, and then laying those out
 * positionally for exponents -5 through 15 or as d.ddde±E outside that range.
 */
#include "formats/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "error.hpp"

namespace ringloom::formats {

std::string format_float(double value) {
  check_invariant(std::isfinite(value), "format_float needs a finite value");
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) return out + "0.0";

  // Shortest round-trip digits (closest of equally short candidates) in scientific form d.ddde±XX.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                 std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // The part after 'e' carries its own sign, so "1.5e-06" gives -6 and "1e+16" gives 16.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      // Example: 0.0015 is "1.5e-03", digits "15" and exponent -3, so two zeros follow "0." to
      // give "0.0015".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      out += digits;
      // Example: 1200 is "1.2e+03", digits "12" and exponent 3, so two zeros pad the integer part
      // to "1200.0".
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      // Example: 12.5 is digits "125" with exponent 1, so the point goes after exponent + 1 = 2
      // digits, giving "12.5".
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // Rebuilding the exponent from the int drops to_chars' zero padding, so "1.5e-06" becomes
  // "1.5e-6".
  out += std::to_string(std::abs(exponent));
  return out;
}

}  // namespace ringloom::formats
