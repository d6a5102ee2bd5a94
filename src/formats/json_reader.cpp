/*
 * Implements a pull-style JSON reader over a text: callers peek at the next byte past whitespace,
 * advance over it, and ask for strings, keys, colons, numbers or container steps one at a time.
 * Every step returns false on error, and fail keeps only the first failure together with the
 * position just past the offending byte, which error_message turns into a one-based line and a
 * column. Containers are walked through array_next and object_next, driven by the caller with a
 * first flag; skip_value drives them with an explicit stack of open containers. Strings are
 * decoded with surrogate pairing when read and only syntax-checked when skipped.
 */
#include "formats/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

#include "formats/float_text.hpp"
#include "formats/text_escape.hpp"

namespace ringloom::formats {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A result of -1 marks a non-hex byte, which scan_hex4 reports as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes; scan_escape never passes a surrogate, since it
// rejects a lone trailing one and combines a pair into a code point at or above 0x10000.
void append_utf8(std::string& out, std::uint32_t cp) {
  // Example: U+00E9 is below 0x800, so it becomes 0xC3 then 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a number that from_chars found out of range lies above the double range (else below it).
// Such a number's decimal exponent (of its first non-zero digit) is either >= 308 or <= -324, so
// its sign decides. The exponent is accumulated with saturation: it may have any number of digits.
bool exceeds_double_range(std::string_view number) {
  std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  std::int64_t leading = 0;  // decimal exponent of the first non-zero digit, before the 'e' part
  bool seen_nonzero = false;
  bool in_fraction = false;
  // Example: "0.00012e-400" lowers leading once per fraction zero and at the 1, reaching -4, then
  // adds -400 for -404, so it lies below the range; "123e306" gives 2 + 306 = 308, above it.
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      in_fraction = true;
    } else if (!seen_nonzero) {
      if (in_fraction) --leading;
      if (c != '0') seen_nonzero = true;
    } else if (!in_fraction) {
      ++leading;
    }
  }
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative_exponent = number[i++] == '-';
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    // Capping at 2^40 keeps exponent * 10 + 9 within int64 however many digits follow.
    for (; i < number.size(); ++i) exponent = std::min(kCap, exponent * 10 + (number[i] - '0'));
  }
  return leading + (negative_exponent ? -exponent : exponent) > 0;
}

}  // namespace

void JsonReader::skip_whitespace() {
  while (!at_end()) {
    const unsigned char c = byte_at(pos_);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

int JsonReader::peek() {
  skip_whitespace();
  return at_end() ? -1 : byte_at(pos_);
}

// Only the first failure is kept, so a caller that reports again after an inner step has failed
// does not replace the inner message and position.
bool JsonReader::fail(std::string message, std::size_t error_end) {
  if (!failure_) failure_ = Failure{std::move(message), error_end};
  return false;
}

bool JsonReader::fail_at_next(std::string message) {
  // Clamped so that at the end of the text the error points at its last byte.
  return fail(std::move(message), std::min(text_.size(), pos_ + 1));
}

// Used once the bad byte has been consumed, so pos_ already lies one past it.
bool JsonReader::fail_at_previous(std::string message) { return fail(std::move(message), pos_); }

std::string JsonReader::error_message() const {
  const std::size_t end = failure_ ? failure_->error_end : 0;
  std::size_t line = 1;
  std::size_t column = 0;
  if (end > 0) {
    const std::size_t point = end - 1;
    const std::string_view before = text_.substr(0, point);
    line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_feed = before.rfind('\n');
    column = last_feed == std::string_view::npos ? point + 1 : point - last_feed;
  }
  std::string out = failure_ ? failure_->message : std::string();
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// The caller has consumed the first letter; each remaining byte must match, so "nul" at the end
// fails as EOF and "nulx" as expected ident.
bool JsonReader::read_literal_rest(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return fail_at_previous(std::string(kEofValue));
    if (text_[pos_++] != expected) return fail_at_previous("expected ident");
  }
  return true;
}

// Checks JSON number grammar without converting: optional minus, a single 0 or a run led by 1-9,
// an optional fraction with at least one digit, and an optional exponent with optional sign and at
// least one digit. Example: "-0.5e+3" scans whole with integral false.
bool JsonReader::scan_number(JsonNumber& out) {
  const std::size_t start = pos_;
  const auto next_is_digit = [this] { return !at_end() && is_digit(byte_at(pos_)); };
  const auto skip_digits = [&] {
    while (next_is_digit()) ++pos_;
  };
  if (!at_end() && text_[pos_] == '-') ++pos_;
  if (at_end()) return fail_at_previous(std::string(kEofValue));
  const unsigned char first = byte_at(pos_++);
  if (first == '0') {
    if (next_is_digit()) return fail_at_next(std::string(kInvalidNumber));  // one leading zero only
  } else if (first >= '1' && first <= '9') {
    skip_digits();
  } else {
    return fail_at_previous(std::string(kInvalidNumber));
  }
  bool integral = true;
  if (!at_end() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (at_end()) return fail_at_previous(std::string(kEofValue));
    if (!next_is_digit()) return fail_at_next(std::string(kInvalidNumber));
    skip_digits();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fail_at_previous(std::string(kEofValue));
    // The byte after 'e' or its sign is consumed before the check, so a failure points at that
    // byte.
    if (!is_digit(byte_at(pos_++))) return fail_at_previous(std::string(kInvalidNumber));
    skip_digits();
  }
  out.text = text_.substr(start, pos_ - start);
  out.integral = integral;
  return true;
}

bool JsonReader::number_to_double(const JsonNumber& number, double& out) {
  double value = 0.0;
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars reports out_of_range for both overflow and underflow; scanning the text tells them
  // apart, and only overflow is an error.
  if (result.ec == std::errc::result_out_of_range) {
    if (exceeds_double_range(number.text)) return fail_at_previous("number out of range");
    // Example: 1e-400 reads as 0.0 and -1e-400 as -0.0.
    value = number.text.front() == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    return fail_at_previous(std::string(kInvalidNumber));  // not reached for scanned numbers
  }
  out = value;
  return true;
}

// Expects the opening quote consumed; reads through the closing quote, decoding escapes into out.
bool JsonReader::read_string(std::string& out) {
  out.clear();
  return scan_string(&out, true);
}

bool JsonReader::scan_string(std::string* out, bool pair_surrogates) {
  for (;;) {
    // Copy the run of ordinary bytes in one go.
    const std::size_t run_start = pos_;
    while (!at_end()) {
      const unsigned char c = byte_at(pos_);
      // Bytes from 0x80 up are copied as they are, in the same run as ASCII.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));
    // An unterminated string is reported at the end of the text.
    if (at_end()) return fail_at_next(std::string(kEofString));
    const unsigned char c = byte_at(pos_++);
    if (c == '"') return true;
    if (c == '\\') {
      if (!scan_escape(out, pair_surrogates)) return false;
      continue;
    }
    return fail_at_previous("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
bool JsonReader::scan_hex4(unsigned& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fail_at_next(std::string(kEofString));
    const int digit = hex_value(byte_at(pos_++));
    if (digit < 0) return fail_at_previous(std::string(kInvalidEscape));
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool JsonReader::scan_escape(std::string* out, bool pair_surrogates) {
  if (at_end()) return fail_at_next(std::string(kEofString));
  const unsigned char c = byte_at(pos_++);
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return fail_at_previous(std::string(kInvalidEscape));
  }
  if (c != 'u') {
    if (out != nullptr) out->push_back(plain);
    return true;
  }
  unsigned unit = 0;
  if (!scan_hex4(unit)) return false;
  if (!pair_surrogates) return true;  // skipped strings: only the syntax counts

  std::uint32_t cp = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at_previous(std::string(kLoneSurrogate));
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A leading surrogate needs a \u escape of a trailing surrogate right after it.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail_at_next(std::string(kEofString));
      if (text_[pos_++] != expected) return fail_at_previous(std::string(kUnexpectedEndOfHex));
    }
    unsigned trailing = 0;
    if (!scan_hex4(trailing)) return false;
    if (trailing < 0xDC00 || trailing > 0xDFFF) return fail_at_previous(std::string(kLoneSurrogate));
    cp = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
  }
  if (out != nullptr) append_utf8(*out, cp);
  return true;
}

// Containers are not handled here: a '[' or '{' falls through to "expected value", so skip_value
// checks for them first.
bool JsonReader::skip_scalar() {
  const int c = peek();
  switch (c) {
    case -1: return fail_at_next(std::string(kEofValue));
    case 'n': advance(); return read_literal_rest("ull");
    case 't': advance(); return read_literal_rest("rue");
    case 'f': advance(); return read_literal_rest("alse");
    case '"': advance(); return scan_string(nullptr, false);
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    JsonNumber number;
    return scan_number(number);
  }
  return fail_at_next("expected value");
}

// Used where object_next has already seen a quote as the next byte.
bool JsonReader::skip_key_and_colon() {
  advance();  // the opening quote
  return scan_string(nullptr, false) && read_colon();
}

// Skips one whole value of any depth. Example: for [1,{"a":[]}] the stack grows to array, object,
// array; each closing bracket or brace pops one level, and the function returns once a value ends
// with the stack empty.
bool JsonReader::skip_value() {
  // One entry per open container, innermost last: true for an object, false for an array.
  std::vector<bool> open;
  for (;;) {
    bool more = false;  // the container just entered has a first member
    const int c = peek();
    if (c == '[') {
      advance();
      open.push_back(false);
      if (!array_next(true, more)) return false;
    } else if (c == '{') {
      advance();
      open.push_back(true);
      if (!object_next(true, more)) return false;
      if (more && !skip_key_and_colon()) return false;
    } else if (!skip_scalar()) {
      return false;
    }
    // A container entered with a first member goes straight on to that member; an empty one falls
    // through and is closed at once.
    if (more) continue;
    // A value has ended: close every container that ends here, then go on to the next value.
    for (;;) {
      if (open.empty()) return true;
      const bool in_object = open.back();
      if (!(in_object ? object_next(false, more) : array_next(false, more))) return false;
      if (more) {
        if (in_object && !skip_key_and_colon()) return false;
        break;
      }
      advance();  // the closing bracket or brace
      open.pop_back();
    }
  }
}

bool JsonReader::next_in_container(bool first, bool& more, char close, std::string_view eof_message,
                                   std::string_view separator_message) {
  // more stays false on error and at the closing byte, which is left for the caller to consume.
  more = false;
  int c = peek();
  if (c == -1) return fail_at_next(std::string(eof_message));
  if (c == close) return true;
  if (!first) {
    if (c != ',') return fail_at_next(std::string(separator_message));
    advance();
    c = peek();
    // After a comma a closing byte is an error, so [1,] fails here.
    if (c == close) return fail_at_next("trailing comma");
    if (c == -1) return fail_at_next(std::string(kEofValue));
  }
  more = true;
  return true;
}

bool JsonReader::array_next(bool first, bool& more) {
  return next_in_container(first, more, ']', "EOF while parsing a list", "expected `,` or `]`");
}

// For callers that expect no further element: only the closing bracket passes and is consumed; a
// comma followed by the close or the end is reported as such, anything else as trailing
// characters.
bool JsonReader::array_end_after_last() {
  int c = peek();
  if (c == ']') {
    advance();
    return true;
  }
  if (c == -1) return fail_at_next("EOF while parsing a list");
  if (c == ',') {
    advance();
    c = peek();
    if (c == ']') return fail_at_next("trailing comma");
    if (c == -1) return fail_at_next(std::string(kEofValue));
  }
  return fail_at_next("trailing characters");
}

bool JsonReader::object_next(bool first, bool& more) {
  if (!next_in_container(first, more, '}', "EOF while parsing an object", "expected `,` or `}`")) return false;
  // With a member ahead the next byte must open a string key; the quote itself is left for
  // read_key or skip_key_and_colon.
  return !more || peek() == '"' || fail_at_next("key must be a string");
}

bool JsonReader::read_key(std::string& key) {
  advance();  // the opening quote
  return read_string(key);
}

bool JsonReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    advance();
    return true;
  }
  if (c == -1) return fail_at_next("EOF while parsing an object");
  return fail_at_next("expected `:`");
}

// Only whitespace may follow the value.
bool JsonReader::expect_end() { return peek() == -1 || fail_at_next("trailing characters"); }

// Names the next value for an error message; scalars are consumed, but a sequence or map is only
// named and its opening byte left unread.
bool JsonReader::describe_value(std::string& found) {
  const int c = peek();
  switch (c) {
    case -1: return fail_at_next(std::string(kEofValue));
    case 'n': advance(); found = "null"; return read_literal_rest("ull");
    case 't': advance(); found = "boolean `true`"; return read_literal_rest("rue");
    case 'f': advance(); found = "boolean `false`"; return read_literal_rest("alse");
    case '[': found = "sequence"; return true;
    case '{': found = "map"; return true;
    case '"': {
      advance();
      std::string value;
      if (!read_string(value)) return false;
      found = "string " + debug_quoted(value);
      return true;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_at_next("expected value");
  JsonNumber number;
  if (!scan_number(number)) return false;
  if (number.integral) {
    // Integers that fit u64, or negative ones that fit i64 (minus zero excepted), print as integers.
    const bool negative = number.text.front() == '-';
    const std::string_view digits = number.text.substr(negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // A u64 overflow such as 2^64 makes from_chars fail, and "-0" has magnitude 0, so both fall
    // through to the floating form, "-0" printing as floating point `-0.0`.
    const bool fits = result.ec == std::errc() &&
                      (!negative || (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)));
    if (fits) {
      found = "integer `" + std::string(number.text) + "`";
      return true;
    }
  }
  double value = 0.0;
  if (!number_to_double(number, value)) return false;
  found = "floating point `" + format_float(value) + "`";
  return true;
}

// Describes the value at the reader, consuming it if it is a scalar, and reports it against the
// expected type; for true with expected "a number" the message is "invalid type: boolean `true`,
// expected a number". If describing fails, that failure stands.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  if (!describe_value(found)) return false;
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_at_previous(std::move(message));
}

}  // namespace ringloom::formats
