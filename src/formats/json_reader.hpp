// A single-pass JSON reader over one text: a cursor with byte positions, readers for the tokens
// (literals, numbers, strings), the steps through arrays and objects, iterative skipping of whole
// values, and failure messages that end in " at line {} column {}".
//
// Every reading function returns false on failure after recording the failure; the first failure
// recorded is the one reported, and the reader must not be used further after it. Nothing is ever
// read past the end of the text, whatever bytes it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ringloom::formats {

// A number as it stands in the text, checked against the JSON grammar but not converted.
struct JsonNumber {
  std::string_view text;  // sign included
  bool integral = false;  // neither fraction nor exponent
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips whitespace (space, tab, line feed, carriage return; nothing else) and returns the next
  // byte (0..255) without consuming it, or -1 at the end of the text.
  int peek();
  // Consumes the byte that peek() returned. Precondition: peek() != -1.
  void advance() { ++pos_; }
  // Skips whitespace only.
  void skip_whitespace();

  // Record a failure with `message` and return false. The error point is the next byte (the last
  // byte when at the end of the text) or the last consumed byte (none when nothing was consumed).
  bool fail_at_next(std::string message);
  bool fail_at_previous(std::string message);
  // The recorded failure's message followed by " at line {} column {}": line is 1 plus the line
  // feeds before the error point, column the bytes from the last line feed before it (or from the
  // start) up to and including it; without an error point (empty text) the column is 0.
  // Precondition: a failure was recorded.
  std::string error_message() const;

  // The rest of a literal whose first byte was consumed ("rue", "alse", "ull").
  bool read_literal_rest(std::string_view rest);
  // A string whose opening quote was consumed, into `out` with escapes resolved (UTF-16 surrogate
  // escapes must pair up). Bytes of the text are copied as they are.
  bool read_string(std::string& out);
  // One number; the reader stands at its '-' or first digit.
  bool scan_number(JsonNumber& out);
  // The double nearest to a scanned number (correctly rounded; too small gives 0.0 or a subnormal
  // with the number's sign); fails with "number out of range" when the magnitude is above the range.
  // The number must be the last thing consumed, so the error point is its last byte.
  bool number_to_double(const JsonNumber& number, double& out);
  // Skips one whole value of any kind and any nesting depth, without recursion. Strings inside are
  // checked for syntax but their surrogate escapes are not paired.
  bool skip_value();

  // Steps through an array whose '[' was consumed. Before each element: sets `more` and leaves the
  // reader at the element's first byte (comma consumed), or at the unconsumed ']' with more = false.
  // `first` is true before the first element.
  bool array_next(bool first, bool& more);
  // Closes an array that may hold no further element: consumes ']'; a further element (after a comma
  // or not) is "trailing characters", a comma and ']' "trailing comma".
  bool array_end_after_last();
  // Steps through an object whose '{' was consumed, like array_next: leaves the reader at the next
  // key's opening quote (more = true) or at the unconsumed '}'.
  bool object_next(bool first, bool& more);
  // The key at the reader's opening quote, like read_string.
  bool read_key(std::string& key);
  // Consumes the ':' after a key.
  bool read_colon();
  // Succeeds when only whitespace is left; else "trailing characters" at the first other byte.
  bool expect_end();

  // Reports the value that begins at the next byte as "invalid type: {found}, expected {expected}".
  // A scalar is consumed first (its own syntax errors win) and the error point is its last byte;
  // for an array or object the error point is the byte before its bracket. A byte that begins no
  // value gives "expected value", the end of the text "EOF while parsing a value". Returns false.
  bool fail_invalid_type(std::string_view expected);

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char byte_at(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
  bool fail(std::string message, std::size_t error_end);
  // The step shared by array_next and object_next; `close` is the container's closing byte.
  bool next_in_container(bool first, bool& more, char close, std::string_view eof_message,
                         std::string_view separator_message);
  bool scan_string(std::string* out, bool pair_surrogates);
  bool scan_escape(std::string* out, bool pair_surrogates);
  bool scan_hex4(unsigned& value);
  bool skip_scalar();
  bool skip_key_and_colon();
  bool describe_value(std::string& found);

  std::string_view text_;
  std::size_t pos_ = 0;  // index of the next unconsumed byte
  struct Failure {
    std::string message;
    std::size_t error_end;  // index just past the error point; 0 when there is none
  };
  std::optional<Failure> failure_;
};

}  // namespace ringloom::formats
