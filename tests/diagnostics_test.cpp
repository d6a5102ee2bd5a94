/*
 * Checks the exact text that write_diagnostics_json makes from a PolygonizerDiagnostics record.
 * Whole-string tests fix the keys, their order and the compact layout for a zero record and for a
 * filled one. Substring tests then pin single parts: the commas around a one-element iteration
 * array, how the unassigned hole area is written, and how the snap strategy string is escaped.
 * Each substring search includes the neighbouring keys, so the expected piece must be the whole
 * value and not just a prefix of it.
 */
#include "diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using ringloom::PolygonizerDiagnostics;
using ringloom::write_diagnostics_json;

// A default record writes each count as 0 and the area as 0.0, keeping its decimal point. Each
// phase time is a secs/nanos object, the iterations array is empty and the strategy is an empty
// string. Whole-string equality means any added whitespace fails.
TEST(DiagnosticsJson, ZeroRecordIsTheFixedCompactText) {
  EXPECT_EQ(write_diagnostics_json(PolygonizerDiagnostics{}),
            "{\"input_segment_count\":0,\"noded_segment_count\":0,\"dangle_count\":0,\"cut_edge_count\":0,"
            "\"ring_count\":0,\"shell_count\":0,\"hole_count\":0,\"unassigned_hole_count\":0,"
            "\"unassigned_hole_area\":0.0,\"invalid_ring_count\":0,\"flat_line_count\":0,"
            "\"phase_times\":{\"ingest_and_node\":{\"secs\":0,\"nanos\":0},\"graph_build\":{\"secs\":0,\"nanos\":0},"
            "\"ring_extraction\":{\"secs\":0,\"nanos\":0},\"containment\":{\"secs\":0,\"nanos\":0},"
            "\"output_flatten\":{\"secs\":0,\"nanos\":0}},\"noding_iterations\":[],"
            "\"snap_stats\":{\"total_snapped_vertices\":0,\"snap_strategy\":\"\"},"
            "\"intersection_stats\":{\"exact_intersections\":0,\"interpolated_intersections\":0}}");
}

// Every member holds a distinct value, so a member written under another's key or out of order shows.
TEST(DiagnosticsJson, FilledRecordWritesEveryMemberInDeclaredOrder) {
  PolygonizerDiagnostics d;
  d.input_segment_count = 1;
  d.noded_segment_count = 2;
  d.dangle_count = 3;
  d.cut_edge_count = 4;
  d.ring_count = 5;
  d.shell_count = 6;
  d.hole_count = 7;
  d.unassigned_hole_count = 8;
  // Expected as 1.5e-6: a short exponent form with no plus sign and no padded exponent digits.
  d.unassigned_hole_area = 1.5e-6;
  d.invalid_ring_count = 9;
  d.flat_line_count = 10;
  d.phase_times.ingest_and_node = {1, 500000000};
  // A nanos value of 999999999 must appear unchanged, so nothing may carry it into secs.
  d.phase_times.graph_build = {0, 999999999};
  d.phase_times.ring_extraction = {12, 13};
  // The largest 64-bit value must come out as all 20 digits. A pass through double or a signed
  // type would change it.
  d.phase_times.containment = {std::numeric_limits<std::uint64_t>::max(), 14};
  d.phase_times.output_flatten = {15, 16};
  // Each brace triple fills iteration_index, intersections_found and nodes_added in that order, as
  // the expected text shows.
  d.noding_iterations = {{0, 17, 18}, {1, 19, 20}};
  d.snap_stats = {21, "Grid"};
  d.intersection_stats = {22, 23};
  EXPECT_EQ(write_diagnostics_json(d),
            "{\"input_segment_count\":1,\"noded_segment_count\":2,\"dangle_count\":3,\"cut_edge_count\":4,"
            "\"ring_count\":5,\"shell_count\":6,\"hole_count\":7,\"unassigned_hole_count\":8,"
            "\"unassigned_hole_area\":1.5e-6,\"invalid_ring_count\":9,\"flat_line_count\":10,"
            "\"phase_times\":{\"ingest_and_node\":{\"secs\":1,\"nanos\":500000000},"
            "\"graph_build\":{\"secs\":0,\"nanos\":999999999},\"ring_extraction\":{\"secs\":12,\"nanos\":13},"
            "\"containment\":{\"secs\":18446744073709551615,\"nanos\":14},"
            "\"output_flatten\":{\"secs\":15,\"nanos\":16}},"
            "\"noding_iterations\":[{\"iteration_index\":0,\"intersections_found\":17,\"nodes_added\":18},"
            "{\"iteration_index\":1,\"intersections_found\":19,\"nodes_added\":20}],"
            "\"snap_stats\":{\"total_snapped_vertices\":21,\"snap_strategy\":\"Grid\"},"
            "\"intersection_stats\":{\"exact_intersections\":22,\"interpolated_intersections\":23}}");
}

// The pattern starts with the comma before the key and ends at the next key. A separator missing
// before the array, or left after its only element, makes the search fail.
TEST(DiagnosticsJson, SingleNodingIterationHasNoStrayComma) {
  PolygonizerDiagnostics d;
  d.noding_iterations = {{4, 5, 6}};
  EXPECT_NE(write_diagnostics_json(d).find(
                ",\"noding_iterations\":[{\"iteration_index\":4,\"intersections_found\":5,\"nodes_added\":6}],"
                "\"snap_stats\":"),
            std::string::npos);
}

struct AreaCase {
  double area;
  const char* text;
};

class DiagnosticsArea : public ::testing::TestWithParam<AreaCase> {};

// The failure message prints the whole JSON, so a mismatch shows what was written instead.
TEST_P(DiagnosticsArea, IsTheFloatTextFormOrNull) {
  PolygonizerDiagnostics d;
  d.unassigned_hole_area = GetParam().area;
  const std::string expected =
      std::string(",\"unassigned_hole_area\":") + GetParam().text + ",\"invalid_ring_count\":0,";
  EXPECT_NE(write_diagnostics_json(d).find(expected), std::string::npos) << write_diagnostics_json(d);
}

// Integral values keep a trailing .0, and 1e16 switches to exponent form with a plus sign.
// Negative zero keeps its sign. Infinities and NaN of either sign become null, since JSON has no
// literal for them.
INSTANTIATE_TEST_SUITE_P(
    Values, DiagnosticsArea,
    ::testing::Values(AreaCase{1.0, "1.0"}, AreaCase{0.5, "0.5"}, AreaCase{1e16, "1e+16"},
                      AreaCase{1e-10, "1e-10"}, AreaCase{-0.0, "-0.0"},
                      AreaCase{std::numeric_limits<double>::infinity(), "null"},
                      AreaCase{-std::numeric_limits<double>::infinity(), "null"},
                      AreaCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                      AreaCase{-std::numeric_limits<double>::quiet_NaN(), "null"}));

struct EscapeCase {
  std::string raw;
  std::string escaped;
};

class DiagnosticsStrategyText : public ::testing::TestWithParam<EscapeCase> {};

// The expected piece runs through the closing quote and brace, so a character added after the
// escaped text also fails.
TEST_P(DiagnosticsStrategyText, IsEscapedByteByByte) {
  PolygonizerDiagnostics d;
  d.snap_stats.snap_strategy = GetParam().raw;
  const std::string expected = "\"snap_strategy\":\"" + GetParam().escaped + "\"},\"intersection_stats\":";
  EXPECT_NE(write_diagnostics_json(d).find(expected), std::string::npos) << write_diagnostics_json(d);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DiagnosticsStrategyText,
    ::testing::Values(EscapeCase{"a\"b\\c", "a\\\"b\\\\c"}, EscapeCase{"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
                      EscapeCase{std::string("\0\x01\x0b\x1f", 4), "\\u0000\\u0001\\u000b\\u001f"},
                      EscapeCase{"/ \x7f'", "/ \x7f'"},
                      EscapeCase{"\xc3\xa9\xff", "\xc3\xa9\xff"}));

}  // namespace
