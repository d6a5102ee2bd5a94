/*
 * Checks the debug text that write_error_debug streams for a PolygonizeError, in its one-line and
 * alternate multi-line forms. It also checks that error_debug_text returns the same one-line text.
 * The parameterised cases fix each error shape and how reason text is escaped, down to Unicode
 * categories and malformed UTF-8. A stream buffer that refuses writes past a capacity then shows
 * that a failed write is reported and leaves only a prefix of the full text.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

using ringloom::ErrorKind;
using ringloom::PolygonizeError;

// name labels the generated test, and alternate picks the multi-line form for both the expected
// text and the call.
struct DebugTextCase {
  const char* name;
  PolygonizeError error;
  bool alternate;
  std::string text;
};

// Builds an error of any kind carrying one text; geometry below fixes the kind at InvalidGeometry.
PolygonizeError reason(ErrorKind kind, std::string text) { return PolygonizeError::with_text(kind, std::move(text)); }

PolygonizeError geometry(std::string text) { return reason(ErrorKind::InvalidGeometry, std::move(text)); }

class DebugText : public ::testing::TestWithParam<DebugTextCase> {};

// Only the one-line form has a string-returning counterpart to compare against.
TEST_P(DebugText, WritesTheExactText) {
  std::ostringstream sink;
  EXPECT_TRUE(ringloom::write_error_debug(sink, GetParam().error, GetParam().alternate));
  EXPECT_EQ(sink.str(), GetParam().text);
  if (!GetParam().alternate) {
    EXPECT_EQ(ringloom::error_debug_text(GetParam().error), GetParam().text);
  }
}

// InvalidArgumentType writes three named fields. Panic, ArrowError and NullPointer write a
// parenthesised string, and the other kinds shown write a braced reason field. Text that already
// looks like debug output is escaped again like any other. The alternate form puts each field on
// its own line, indented four spaces with a trailing comma, and still escapes line feeds. In the
// malformed case the encoded surrogate gives three U+FFFD and the cut sequence gives two.
INSTANTIATE_TEST_SUITE_P(
    Forms, DebugText,
    ::testing::Values(
        DebugTextCase{"FieldsInOrder", PolygonizeError::invalid_argument_type("x", "Float64", "Utf8"), false,
                      R"(InvalidArgumentType { field: "x", expected: "Float64", actual: "Utf8" })"},
        DebugTextCase{"QuoteBackslashLineFeed", geometry("say \"hi\" \\ and\nmore"), false,
                      R"(InvalidGeometry { reason: "say \"hi\" \\ and\nmore" })"},
        DebugTextCase{"TabCarriageReturnNul", geometry(std::string("a\tb\rc\0d", 7)), false,
                      R"(InvalidGeometry { reason: "a\tb\rc\0d" })"},
        DebugTextCase{"SingleQuoteAndLettersUnchanged", geometry("it's caf\xC3\xA9 \xCE\xA9 \xF0\x9F\x98\x80"), false,
                      "InvalidGeometry { reason: \"it's caf\xC3\xA9 \xCE\xA9 \xF0\x9F\x98\x80\" }"},
        DebugTextCase{"LoneCombiningAccent", geometry("\xCC\x81"), false, R"(InvalidGeometry { reason: "\u{301}" })"},
        DebugTextCase{"NoBreakSpace", geometry("a\xC2\xA0z"), false, R"(InvalidGeometry { reason: "a\u{a0}z" })"},
        // U+007F and U+0085 (Cc), U+200B (Cf), U+2028 (Zl), U+2029 (Zp), U+3000 (Zs), U+E000 (Co),
        // U+0378 and U+10FFFF (unassigned).
        DebugTextCase{"NotPrintable",
                      geometry("\x7F\xC2\x85\xE2\x80\x8B\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80\xEE\x80\x80\xCD\xB8"
                               "\xF4\x8F\xBF\xBF"),
                      false,
                      R"(InvalidGeometry { reason: "\u{7f}\u{85}\u{200b}\u{2028}\u{2029}\u{3000}\u{e000}\u{378}\u{10ffff}" })"},
        // U+09BE (Mc) and U+FF9E (Lm) extend graphemes; U+200C (Cf) is both; U+20DD is Me. U+0903 is
        // Mc without the property and stays.
        DebugTextCase{"GraphemeExtend", geometry("\xE0\xA6\xBE\xEF\xBE\x9E\xE2\x80\x8C\xE2\x83\x9D\xE0\xA4\x83"),
                      false, "InvalidGeometry { reason: \"\\u{9be}\\u{ff9e}\\u{200c}\\u{20dd}\xE0\xA4\x83\" }"},
        // Malformed bytes (a stray continuation byte, an encoded surrogate, a cut sequence) are U+FFFD.
        DebugTextCase{"MalformedUtf8", geometry("\x80|\xED\xA0\x80|\xE2\x82"), false,
                      "InvalidGeometry { reason: \"\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD"
                      "\xEF\xBF\xBD\" }"},
        DebugTextCase{"EmptyPanic", reason(ErrorKind::Panic, ""), false, R"x(Panic(""))x"},
        DebugTextCase{"ArrowError", reason(ErrorKind::ArrowError, "not a list"), false, R"x(ArrowError("not a list"))x"},
        DebugTextCase{"NullPointer", reason(ErrorKind::NullPointer, "array"), false, R"x(NullPointer("array"))x"},
        DebugTextCase{"BufferShape", reason(ErrorKind::InvalidBufferShape, "odd"), false,
                      R"(InvalidBufferShape { reason: "odd" })"},
        DebugTextCase{"Unsupported", reason(ErrorKind::UnsupportedOptionCombination, "u"), false,
                      R"(UnsupportedOptionCombination { reason: "u" })"},
        DebugTextCase{"Invariant", reason(ErrorKind::InternalInvariantViolation, "i"), false,
                      R"(InternalInvariantViolation { reason: "i" })"},
        DebugTextCase{"NestedDebugText",
                      reason(ErrorKind::TopologyFailure, "Polygonization error: Panic(\"fault in core\")"), false,
                      R"x(TopologyFailure { reason: "Polygonization error: Panic(\"fault in core\")" })x"},
        DebugTextCase{"AlternateFields", PolygonizeError::invalid_argument_type("y", "Float64", "Int32"), true,
                      "InvalidArgumentType {\n    field: \"y\",\n    expected: \"Float64\",\n    actual: \"Int32\",\n}"},
        DebugTextCase{"AlternateReasonKeepsLineFeedEscaped", geometry("a\nb"), true,
                      "InvalidGeometry {\n    reason: \"a\\nb\",\n}"},
        DebugTextCase{"AlternateText", reason(ErrorKind::Panic, "boom"), true, "Panic(\n    \"boom\",\n)"}),
    [](const ::testing::TestParamInfo<DebugTextCase>& info) { return std::string(info.param.name); });

// Accepts `capacity` characters, then fails every write.
class LimitedBuffer : public std::streambuf {
 public:
  // Characters are stored until written_ reaches capacity_, and every later write fails.
  explicit LimitedBuffer(std::size_t capacity) : capacity_(capacity) {}
  const std::string& written() const { return written_; }

 protected:
  // An eof argument is a flush request with no character, so it reports success. Returning eof
  // once full makes the ostream treat the write as failed.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (written_.size() >= capacity_) return traits_type::eof();
    written_.push_back(traits_type::to_char_type(c));
    return c;
  }
  // Stores as much of the block as fits and returns that count. A short count tells the ostream
  // the write failed, so a write that crosses the limit still leaves its prefix.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize k = 0;
    while (k < n && written_.size() < capacity_) written_.push_back(s[k++]);
    return k;
  }

 private:
  std::size_t capacity_;
  std::string written_;
};

// The quoted type name makes the text contain escapes. For each form the unlimited write gives the
// reference text. Limits of 0, 5, 30 and one short of the full length must each return false and
// hold exactly the first capacity characters. Exactly enough room must succeed, so no room is
// needed beyond the text itself.
TEST(DebugTextSink, AFailingSinkIsReportedAndWritingStops) {
  const PolygonizeError error = PolygonizeError::invalid_argument_type("x", "Float64", "a \"quoted\" type");
  for (const bool alternate : {false, true}) {
    std::ostringstream full;
    ASSERT_TRUE(ringloom::write_error_debug(full, error, alternate));
    for (std::size_t capacity : {std::size_t{0}, std::size_t{5}, std::size_t{30}, full.str().size() - 1}) {
      LimitedBuffer buffer(capacity);
      std::ostream sink(&buffer);
      EXPECT_FALSE(ringloom::write_error_debug(sink, error, alternate)) << capacity;
      EXPECT_EQ(buffer.written(), full.str().substr(0, capacity)) << capacity;
    }
    LimitedBuffer roomy(full.str().size());
    std::ostream sink(&roomy);
    EXPECT_TRUE(ringloom::write_error_debug(sink, error, alternate));
  }
}

}  // namespace
