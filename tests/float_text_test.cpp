/*
 * Tests format_float. The parameterized cases fix the exact text for chosen doubles, and the
 * round-trip test checks that strtod reads each text back as the identical double.
 */
#include "formats/float_text.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

struct FloatTextCase {
  double value;
  const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatText, WritesTheShortestFormInTheFixedLayout) {
  EXPECT_EQ(ringloom::formats::format_float(GetParam().value), GetParam().text);
}

// The cases fix where the layout switches: 1e-5 and 1e15 still print in fixed form, while 1.5e-6
// and 1e16 use an exponent, which has a sign and no padding. Whole numbers in fixed form end in
// ".0", and negative zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Examples, FloatText,
    ::testing::Values(FloatTextCase{0.5, "0.5"}, FloatTextCase{1.0, "1.0"}, FloatTextCase{100.0, "100.0"},
                      FloatTextCase{1e-5, "0.00001"}, FloatTextCase{1.5e-6, "1.5e-6"},
                      FloatTextCase{1e-10, "1e-10"}, FloatTextCase{1e15, "1000000000000000.0"},
                      FloatTextCase{1e16, "1e+16"}, FloatTextCase{0.0, "0.0"}, FloatTextCase{-0.0, "-0.0"},
                      FloatTextCase{-2.5, "-2.5"}, FloatTextCase{123.456, "123.456"},
                      FloatTextCase{0.1 + 0.2, "0.30000000000000004"},
                      FloatTextCase{1.0000000000000001e-20, "1.0000000000000001e-20"},
                      FloatTextCase{123456789012345680.0, "1.2345678901234568e+17"},
                      FloatTextCase{1234567890123456.0, "1234567890123456.0"},
                      FloatTextCase{0.000012345, "0.000012345"}, FloatTextCase{5e-324, "5e-324"},
                      FloatTextCase{2.2250738585072014e-308, "2.2250738585072014e-308"},
                      FloatTextCase{DBL_MAX, "1.7976931348623157e+308"}));

TEST(FloatTextRoundTrip, EveryTextReadsBackAsTheSameBits) {
  // The samples include the subnormal 3e-310 and a literal beyond 2^53 that rounds to a
  // neighbouring double; the test asks only that the stored value round-trips.
  const double samples[] = {1.0 / 3.0, 2.0 / 3.0, 1e300 / 7.0, 3e-310, 6.02214076e23, 9007199254740993.0};
  for (double v : samples) {
    const std::string text = ringloom::formats::format_float(v);
    // EXPECT_EQ on doubles compares exactly, so a single lost digit fails.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

}  // namespace
