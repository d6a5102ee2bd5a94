/*
 * Checks ringloom::parse_options_json against a table of documents, each paired with either the
 * PolygonizerOptions record it should yield or its exact failure message, position included. Valid
 * documents are mostly derived from the options fixture by editing members with with_member and
 * without_member, so they follow the fixture's layout, while the array form is written out by
 * hand. The parse result and the expectation are both rendered to text by describe and compared as
 * strings, so a mismatch prints every member side by side. Where an expected position depends on
 * the full documents' text, at_byte computes it as a line and a byte column.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "options_fixture.hpp"

namespace {

using ringloom::PolygonizerOptions;

using ringloom::testing::options_fixture;
using ringloom::testing::with_member;
using ringloom::testing::without_member;

// The fixture with every member changed from the record's preset values except
// canonical_ring_rotation, report_mode and provenance.enabled.
const std::string kFullObject = [] {
  // Each with_member call searches the current text afresh, so earlier replacements of a different
  // length do not shift later ones, and the edits may come in any order.
  std::string doc = options_fixture();
  // Every value written here differs from the fixture's preset, so a reader that skipped one of
  // these members would keep the preset and fail the ObjectForm case.
  doc = with_member(doc, {"node_input"}, "true");
  // 0.5 and 0.25 are exact binary fractions, so full_record can state them as double literals with
  // no rounding in question.
  doc = with_member(doc, {"snap_grid_size"}, "0.5");
  doc = with_member(doc, {"pre_snap_tolerance"}, "0.25");
  doc = with_member(doc, {"extract_only_polygonal"}, "true");
  // The replacement is raw JSON text, so string values carry their own quotes while booleans and
  // numbers go in bare.
  doc = with_member(doc, {"snap_strategy"}, R"("GeosCompat")");
  // A two-name path looks for "backend" only inside the value of "noding", so an equally spelled
  // key elsewhere in the document cannot be taken instead.
  doc = with_member(doc, {"noding", "backend"}, R"("Advanced")");
  doc = with_member(doc, {"containment", "touch_policy"}, R"("AllowEdgeShare")");
  doc = with_member(doc, {"determinism", "canonical_sort"}, "false");
  doc = with_member(doc, {"determinism", "stable_tie_breaks"}, "false");
  // Diagnostics and provenance both hold an "enabled" key, so the outer name picks the right one;
  // a bare {"enabled"} path would take whichever comes first in the text.
  doc = with_member(doc, {"diagnostics", "enabled"}, "true");
  doc = with_member(doc, {"provenance", "include_boundary_line_ids"}, "true");
  // The lambda runs once, while kFullObject is initialised, and its last edit is returned
  // directly.
  return with_member(doc, {"input_profile_id"}, R"("profile-7")");
}();
// The same record in the array form, and the same array without its closing bracket.
const std::string kFullArray =
    R"([true,0.5,0.25,true,"GeosCompat",["Advanced"],["AllowEdgeShare"],[false,true,false],[true,false],)"
    R"([false,true],"profile-7"])";
// Dropping the final ']' leaves all eleven elements open: a base for cases that append a surplus
// element, a trailing comma, or nothing at all.
const std::string kFullArrayUnclosed = kFullArray.substr(0, kFullArray.size() - 1);
// rfind(',') finds the comma before "profile-7", the last element, which holds no comma of its
// own. The cut therefore keeps the first ten elements and closes the array, so the text ends in
// ...[false,true]].
const std::string kArrayWithoutProfileId = kFullArray.substr(0, kFullArray.rfind(',')) + "]";

// The record both full documents describe.
PolygonizerOptions full_record() {
  // Starting from a default record leaves each member not assigned below at its preset value, as
  // kFullObject leaves them in its text.
  PolygonizerOptions o;
  o.node_input = true;
  o.snap_grid_size = 0.5;
  o.pre_snap_tolerance = 0.25;
  o.extract_only_polygonal = true;
  o.snap_strategy = ringloom::SnapStrategy::GeosCompat;
  o.noding.backend = ringloom::NodingBackend::Advanced;
  o.containment.touch_policy = ringloom::TouchPolicy::AllowEdgeShare;
  // The brace lists give the values in the same order as the matching arrays of kFullArray:
  // [false,true,false], [true,false] and [false,true].
  o.determinism = {false, true, false};
  o.diagnostics = {true, false};
  o.provenance = {false, true};
  o.input_profile_id = "profile-7";
  return o;
}

// A case that differs from the full record states only the difference, which change applies to a
// fresh copy.
PolygonizerOptions full_record_with(const std::function<void(PolygonizerOptions&)>& change) {
  PolygonizerOptions o = full_record();
  change(o);
  return o;
}

// `doc` with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string doc, const std::string& from, const std::string& to) {
  // A missing `from` is reported as a failed expectation that names it, and the document comes
  // back unchanged instead of throwing.
  const std::size_t at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? doc : doc.replace(at, from.size(), to);
}

// Edits one member of kFullObject and leaves every other member at its full-record value.
std::string full_object_with(std::initializer_list<std::string_view> member, std::string_view value) {
  return with_member(kFullObject, member, value);
}

// Takes the number as JSON text, so a case can give spellings such as "-0", "1e-400" or a long
// mantissa exactly as the reader will see them.
std::string full_object_with_grid_size(const std::string& number) { return full_object_with({"snap_grid_size"}, number); }

// The position the reader names for a failure it finds at byte `offset` of `doc`: the line, and the
// bytes read on it, that byte included.
std::string at_byte(std::string_view doc, std::size_t offset) {
  const std::string_view read = doc.substr(0, offset + 1);
  const std::size_t last_break = read.rfind('\n');
  // With no newline before the byte, the column is the whole prefix length. A failing newline ends
  // its own prefix, so it reads as column 0 of the next line.
  const std::size_t column = last_break == std::string_view::npos ? read.size() : read.size() - last_break - 1;
  // Lines count from 1, one more than the newlines in the prefix.
  return "line " + std::to_string(1 + std::count(read.begin(), read.end(), '\n')) + " column " +
         std::to_string(column);
}

// Every member of a record as text; doubles in hexadecimal so -0.0 and the last bit show.
std::string describe(const PolygonizerOptions& o) {
  // %a prints every bit, so 0.0 and -0.0 or two neighbouring doubles get different text, where a
  // short decimal form could round them alike. The longest %a double, twice, plus both labels fits
  // in 96 bytes.
  char floats[96];
  std::snprintf(floats, sizeof floats, "snap_grid_size=%a pre_snap_tolerance=%a", o.snap_grid_size,
                o.pre_snap_tolerance);
  // std::to_string turns each bool into 0 or 1 and each enum into its underlying integer, so the
  // three determinism flags read as one digit string such as 010.
  std::string out = "node_input=" + std::to_string(o.node_input) + " " + floats +
                    " extract_only_polygonal=" + std::to_string(o.extract_only_polygonal) +
                    " snap_strategy=" + std::to_string(static_cast<int>(o.snap_strategy)) +
                    " backend=" + std::to_string(static_cast<int>(o.noding.backend)) +
                    " touch_policy=" + std::to_string(static_cast<int>(o.containment.touch_policy)) +
                    " determinism=" + std::to_string(o.determinism.canonical_sort) +
                    std::to_string(o.determinism.canonical_ring_rotation) +
                    std::to_string(o.determinism.stable_tie_breaks) +
                    " diagnostics=" + std::to_string(o.diagnostics.enabled) +
                    std::to_string(o.diagnostics.report_mode) +
                    " provenance=" + std::to_string(o.provenance.enabled) +
                    std::to_string(o.provenance.include_boundary_line_ids) + " input_profile_id=";
  // The brackets keep an empty id apart from none, and string concatenation keeps an embedded NUL
  // byte, so the escapes case compares all of its bytes.
  out += o.input_profile_id ? "[" + *o.input_profile_id + "]" : "none";
  return out;
}

// A document and what reading it gives: the record, or the full message of the failure.
struct Case {
  // Becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so each name
  // must be unique and use only letters, digits or underscores.
  const char* name;
  std::string document;
  // A string here is the bare message, without the "error: " prefix that describe adds.
  std::variant<PolygonizerOptions, std::string> expected;
};

// Renders the parser's result the same way as an expectation, so one EXPECT_EQ compares records
// and messages alike. The "error: " prefix keeps any message from matching a record's text.
std::string describe(const std::variant<PolygonizerOptions, ringloom::OptionsJsonError>& result) {
  // get_if gives null when the result holds a record, so only a failure returns here.
  if (const auto* error = std::get_if<ringloom::OptionsJsonError>(&result)) return "error: " + error->message;
  return describe(std::get<PolygonizerOptions>(result));
}

// The expectation's counterpart, which must render each alternative exactly as the result overload
// does for the two strings to be equal.
std::string describe(const std::variant<PolygonizerOptions, std::string>& expected) {
  if (const auto* message = std::get_if<std::string>(&expected)) return "error: " + *message;
  return describe(std::get<PolygonizerOptions>(expected));
}

// Parameterised over Case; the suite keeps no state of its own.
class OptionsJson : public ::testing::TestWithParam<Case> {};

TEST_P(OptionsJson, ReadsTheRecordOrReportsTheMessage) {
  // Compares whole descriptions, so a wrong record, a wrong message, or a record where a failure
  // was expected each show up as one string mismatch.
  EXPECT_EQ(describe(ringloom::parse_options_json(GetParam().document)), describe(GetParam().expected));
}

std::vector<Case> record_cases() {
  // Inserting at index 1, just after the opening brace, puts the unknown members before every
  // known one, and the literal's trailing comma joins them to the first known member. They include
  // a repeated key, a number beyond double range, a key that differs only in case and an empty
  // key, and none of these may change the record.
  std::string unknown_keys = kFullObject;
  unknown_keys.insert(1, R"("extra":{"a":[1,-2.5e3,true,false,null,"s\"\\\u00e9",{"b":[[],{}]}],"c":{}},)"
                         R"("extra":1e999,"Node_Input":"case differs","":[[[[{"d":[null]}]]]],)");
  // The unknown member "deep" holds 100000 nested empty arrays, and "deeper" opens 50000 nested
  // objects each keyed "k".
  std::string deep = R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"deeper":)";
  // Each pass appends an opening brace and a key with no closing brace; the next line closes them
  // all together.
  for (int i = 0; i < 50000; ++i) deep += R"({"k":)";
  // The innermost value is 0. Once all the objects are closed, substr(1) drops kFullObject's
  // opening brace, so its members continue the same top-level object after the two deep ones.
  deep += "0" + std::string(50000, '}') + "," + kFullObject.substr(1);
  // The cases whose documents read to a record.
  return {
      {"Fixture", options_fixture(), PolygonizerOptions{}},
      {"ObjectForm", kFullObject, full_record()},
      {"ArrayForm", kFullArray, full_record()},
      {"OptionalMembersAbsent",
       without_member(without_member(kFullObject, {"pre_snap_tolerance"}), {"input_profile_id"}),
       full_record_with([](PolygonizerOptions& o) {
         // When absent, pre_snap_tolerance reads as 0.0 and input_profile_id as none. Node_input
         // and snap_grid_size are different: the message cases report them as missing fields, and
         // PreSnapNullIsNoDefault shows that null is not treated as absence.
         o.pre_snap_tolerance = 0.0;
         o.input_profile_id.reset();
       })},
      {"ProfileIdNull", full_object_with({"input_profile_id"}, "null"),
       full_record_with([](PolygonizerOptions& o) { o.input_profile_id.reset(); })},
      {"ArrayProfileIdNull", kArrayWithoutProfileId.substr(0, kArrayWithoutProfileId.size() - 1) + ",null]",
       full_record_with([](PolygonizerOptions& o) { o.input_profile_id.reset(); })},
      {"AnyOrderWhitespaceMixedFormsEnumObjects",
       " \t{\r\n \"provenance\" : [false , true] ,\n\t\"input_profile_id\":\"profile-7\", "
       R"("diagnostics":{"report_mode":false,"enabled":true},"determinism":[false,true,false],)"
       R"("containment":[{"AllowEdgeShare":null}],"noding":{"backend":{ "Advanced" : null }},)"
       R"("snap_strategy":{"GeosCompat":null},"extract_only_polygonal":true,"pre_snap_tolerance":25e-2,)"
       "\"snap_grid_size\":5E-1,\"node_input\":true}\n\t \r",
       full_record()},
      {"UnknownKeysSkipped", unknown_keys, full_record()},
      {"DeeplyNestedUnknownValuesSkipped", deep, full_record()},
      {"KeysMatchAfterUnescaping", replaced(kFullObject, R"("node_input")", R"("node\u005finput")"), full_record()},
      {"ProfileIdEscapesResolved",
       full_object_with({"input_profile_id"}, R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")"),
       full_record_with([](PolygonizerOptions& o) {
         o.input_profile_id = std::string("a\"b\\c/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", 17) + '\0';
       })},
      {"IntegerGridSize", full_object_with_grid_size("1"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 1.0; })},
      {"NegativeGridSize", full_object_with_grid_size("-2"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = -2.0; })},
      {"ZeroGridSize", full_object_with_grid_size("0"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 0.0; })},
      {"MinusZeroGridSize", full_object_with_grid_size("-0"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = -0.0; })},
      {"UnderflowGivesZero", full_object_with_grid_size("1e-400"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 0.0; })},
      {"NegativeUnderflowGivesMinusZero", full_object_with_grid_size("-1e-400"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = -0.0; })},
      {"Subnormal", full_object_with_grid_size("4.9e-324"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 4.9406564584124654e-324; })},
      {"ShortDecimal", full_object_with_grid_size("1e-10"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 1e-10; })},
      {"HardRounding", full_object_with_grid_size("2.2250738585072011e-308"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 2.2250738585072011e-308; })},
      {"LongMantissa", full_object_with_grid_size("0.1000000000000000055511151231257827021181583404541015625"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 0.1; })},
      {"IntegerTieToEven", full_object_with_grid_size("9007199254740993"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 9007199254740992.0; })},
      {"IntegerAboveU64", full_object_with_grid_size("18446744073709551616"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = 18446744073709551616.0; })},
      {"LargestFloat", full_object_with_grid_size("1.7976931348623157e308"),
       full_record_with([](PolygonizerOptions& o) { o.snap_grid_size = DBL_MAX; })},
      {"NegativePreSnapTolerance", full_object_with({"pre_snap_tolerance"}, "-1.5"),
       full_record_with([](PolygonizerOptions& o) { o.pre_snap_tolerance = -1.5; })},
  };
}

// Every failure, with the byte it is reported at.
const std::vector<Case> kMessageCases = {
    {"EmptyText", "",
     "EOF while parsing a value at line 1 column 0"},
    {"WhitespaceOnly", " \t\n  ",
     "EOF while parsing a value at line 2 column 2"},
    {"TopLevelNull", "null",
     "invalid type: null, expected struct PolygonizerOptions at line 1 column 4"},
    {"TopLevelTrue", " true",
     "invalid type: boolean `true`, expected struct PolygonizerOptions at line 1 column 5"},
    {"TopLevelString", "\"a\\\"b\"",
     "invalid type: string \"a\\\"b\", expected struct PolygonizerOptions at line 1 column 6"},
    {"TopLevelInteger", "12 ",
     "invalid type: integer `12`, expected struct PolygonizerOptions at line 1 column 2"},
    {"TopLevelLetter", "x",
     "expected value at line 1 column 1"},
    {"ByteOrderMark", "\357\273\277{}",
     "expected value at line 1 column 1"},
    {"TopLevelClosingBracket", "]",
     "expected value at line 1 column 1"},
    {"TrailingCharactersOnNextLine", kFullArrayUnclosed + std::string("]\n}"),
     "trailing characters at line 2 column 1"},
    {"EmptyObject", "{}",
     "missing field `node_input` at line 1 column 2"},
    {"FirstAbsentFieldInDeclaredOrder", "{\"node_input\":true,\"extract_only_polygonal\":true}",
     "missing field `snap_grid_size` at line 1 column 49"},
    {"DuplicateField", "{\"node_input\":true,\"node_input\":true}",
     "duplicate field `node_input` at line 1 column 31"},
    {"DuplicateFieldAfterWhitespace", "{\"node_input\":true,\"node_input\" \t:false}",
     "duplicate field `node_input` at line 1 column 33"},
    {"RepeatedUnknownKeyIsNoError", "{\"x\":1,\"x\":2,\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 27"},
    {"UnknownKeyStillNeedsItsValue", "{\"x\":}",
     "expected value at line 1 column 6"},
    {"EofAfterOpeningBrace", "{",
     "EOF while parsing an object at line 1 column 1"},
    {"EofInsideKey", "{\"nod",
     "EOF while parsing a string at line 1 column 5"},
    {"EofAfterKey", "{\"node_input\" ",
     "EOF while parsing an object at line 1 column 14"},
    {"KeyWithoutColon", "{\"node_input\"}",
     "expected `:` at line 1 column 14"},
    {"EofAfterColon", "{\"node_input\":",
     "EOF while parsing a value at line 1 column 14"},
    {"EofAfterMember", "{\"node_input\":true",
     "EOF while parsing an object at line 1 column 18"},
    {"EofAfterComma", "{\"node_input\":true,",
     "EOF while parsing a value at line 1 column 19"},
    {"TrailingCommaInObject", "{\"node_input\":true,}",
     "trailing comma at line 1 column 20"},
    {"MissingComma", "{\"node_input\":true \"x\":1}",
     "expected `,` or `}` at line 1 column 20"},
    {"NumberKey", "{1:true}",
     "key must be a string at line 1 column 2"},
    {"CommaInsteadOfKey", "{,}",
     "key must be a string at line 1 column 2"},
    {"EmptyArray", "[]",
     "invalid length 0, expected struct PolygonizerOptions with 11 elements at line 1 column 2"},
    {"ArrayOfOne", "[true]",
     "invalid length 1, expected struct PolygonizerOptions with 11 elements at line 1 column 6"},
    {"ArrayOfTwo", "[true,1]",
     "invalid length 3, expected struct PolygonizerOptions with 11 elements at line 1 column 8"},
    {"ArrayOfThree", "[true,1,2]",
     "invalid length 3, expected struct PolygonizerOptions with 11 elements at line 1 column 10"},
    {"ArrayOfFour", "[true,1,2,false]",
     "invalid length 4, expected struct PolygonizerOptions with 11 elements at line 1 column 16"},
    {"EofInArray", "[true",
     "EOF while parsing a list at line 1 column 5"},
    {"EofAfterOpeningBracket", "[",
     "EOF while parsing a list at line 1 column 1"},
    {"ArrayMissingComma", "[true 1]",
     "expected `,` or `]` at line 1 column 7"},
    {"TrailingCommaInArray", "[true,]",
     "trailing comma at line 1 column 7"},
    {"EofAfterArrayComma", "[true,",
     "EOF while parsing a value at line 1 column 6"},
    {"ArrayLeadingComma", "[,]",
     "expected value at line 1 column 2"},
    {"BoolGivenInteger", "{\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 15"},
    {"BoolGivenString", "{\"node_input\":\"yes\"}",
     "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
    {"BoolGivenArray", "{\"node_input\": [true]}",
     "invalid type: sequence, expected a boolean at line 1 column 15"},
    {"BoolGivenObject", "{\"node_input\":{}}",
     "invalid type: map, expected a boolean at line 1 column 14"},
    {"BoolGivenNull", "{\"node_input\":null}",
     "invalid type: null, expected a boolean at line 1 column 18"},
    {"BrokenLiteral", "{\"node_input\":tru}",
     "expected ident at line 1 column 18"},
    {"BrokenLiteralFirstWrongByte", "{\"node_input\":fase}",
     "expected ident at line 1 column 17"},
    {"TruncatedLiteral", "{\"node_input\":nul",
     "EOF while parsing a value at line 1 column 17"},
    {"ArrayBoolGivenInteger", "[1]",
     "invalid type: integer `1`, expected a boolean at line 1 column 2"},
    {"FloatGivenString", "{\"snap_grid_size\":\"1\"}",
     "invalid type: string \"1\", expected f64 at line 1 column 21"},
    {"FloatGivenBool", "{\"snap_grid_size\":true}",
     "invalid type: boolean `true`, expected f64 at line 1 column 22"},
    {"PreSnapNullIsNoDefault", "{\"pre_snap_tolerance\":null}",
     "invalid type: null, expected f64 at line 1 column 26"},
    {"FloatGivenObject", "{\"snap_grid_size\":\n{}}",
     "invalid type: map, expected f64 at line 1 column 19"},
    {"FloatOutOfRange", "{\"snap_grid_size\":1e400}",
     "number out of range at line 1 column 23"},
    {"NegativeFloatOutOfRange", "{\"snap_grid_size\":-1e400 }",
     "number out of range at line 1 column 24"},
    {"LongIntegerOutOfRange", "{\"snap_grid_size\":1" + std::string(400, '0') + "}",
     "number out of range at line 1 column 419"},
    {"JustAboveLargestFloat", "{\"snap_grid_size\":1.7976931348623159e308}",
     "number out of range at line 1 column 40"},
    {"NaN", "{\"snap_grid_size\":NaN}",
     "expected value at line 1 column 19"},
    {"Infinity", "{\"snap_grid_size\":Infinity}",
     "expected value at line 1 column 19"},
    {"MinusInfinity", "{\"snap_grid_size\":-Infinity}",
     "invalid number at line 1 column 20"},
    {"LeadingZero", "{\"snap_grid_size\":01}",
     "invalid number at line 1 column 20"},
    {"LoneMinus", "{\"snap_grid_size\":-}",
     "invalid number at line 1 column 20"},
    {"PointWithoutDigits", "{\"snap_grid_size\":1.}",
     "invalid number at line 1 column 21"},
    {"PointBeforeExponent", "{\"snap_grid_size\":1.e5}",
     "invalid number at line 1 column 21"},
    {"ExponentWithoutDigits", "{\"snap_grid_size\":1e}",
     "invalid number at line 1 column 21"},
    {"SignedExponentWithoutDigits", "{\"snap_grid_size\":1E+}",
     "invalid number at line 1 column 22"},
    {"LeadingPoint", "{\"snap_grid_size\":.5}",
     "expected value at line 1 column 19"},
    {"LeadingPlus", "{\"snap_grid_size\":+1}",
     "expected value at line 1 column 19"},
    {"SecondPoint", "{\"snap_grid_size\":1.5.2}",
     "expected `,` or `}` at line 1 column 22"},
    {"EofInsideNumber", "{\"snap_grid_size\":1.",
     "EOF while parsing a value at line 1 column 20"},
    {"EofAfterMinus", "{\"snap_grid_size\":-",
     "EOF while parsing a value at line 1 column 19"},
    {"FoundFloat", "{\"node_input\":1.5}",
     "invalid type: floating point `1.5`, expected a boolean at line 1 column 17"},
    {"FoundExponentInteger", "{\"node_input\":1E2}",
     "invalid type: floating point `100.0`, expected a boolean at line 1 column 17"},
    {"FoundLargeFloat", "{\"node_input\":1e20}",
     "invalid type: floating point `1e+20`, expected a boolean at line 1 column 18"},
    {"FoundSmallFloat", "{\"node_input\":0.0000015}",
     "invalid type: floating point `1.5e-6`, expected a boolean at line 1 column 23"},
    {"FoundMinusZero", "{\"node_input\":-0}",
     "invalid type: floating point `-0.0`, expected a boolean at line 1 column 16"},
    {"FoundUnderflow", "{\"node_input\":-1e-400}",
     "invalid type: floating point `-0.0`, expected a boolean at line 1 column 21"},
    {"FoundLargestU64", "{\"node_input\":18446744073709551615}",
     "invalid type: integer `18446744073709551615`, expected a boolean at line 1 column 34"},
    {"FoundAboveU64", "{\"node_input\":18446744073709551616}",
     "invalid type: floating point `1.8446744073709552e+19`, expected a boolean at line 1 column 34"},
    {"FoundSmallestI64", "{\"node_input\":-9223372036854775808}",
     "invalid type: integer `-9223372036854775808`, expected a boolean at line 1 column 34"},
    {"FoundBelowI64", "{\"node_input\":-9223372036854775809}",
     "invalid type: floating point `-9.223372036854776e+18`, expected a boolean at line 1 column 34"},
    {"FoundOutOfRange", "{\"node_input\":1e400}",
     "number out of range at line 1 column 19"},
    {"FoundStringEscapes", "{\"node_input\":\"q\\\"b\\\\t\\t\\r\\n\\u0000'\303\251\\u0301\302\240\\u200b\\u0007\"}",
     "invalid type: string \"q\\\"b\\\\t\\t\\r\\n\\0'\303\251\\u{301}\\u{a0}\\u{200b}\\u{7}\", expected a boolean at line 1 column 58"},
    {"StringValueWithSyntaxError", "{\"node_input\":\"a\\x\"}",
     "invalid escape at line 1 column 18"},
    {"ProfileIdGivenInteger", "{\"input_profile_id\":5}",
     "invalid type: integer `5`, expected a string at line 1 column 21"},
    {"ProfileIdGivenArray", "{\"input_profile_id\":[\"a\"]}",
     "invalid type: sequence, expected a string at line 1 column 20"},
    {"ProfileIdGivenFalse", "{\"input_profile_id\":false}",
     "invalid type: boolean `false`, expected a string at line 1 column 25"},
    {"InvalidEscape", "{\"input_profile_id\":\"\\x\"}",
     "invalid escape at line 1 column 23"},
    {"ShortHexEscape", "{\"input_profile_id\":\"\\u12G4\"}",
     "invalid escape at line 1 column 26"},
    {"EofInHexEscape", "{\"input_profile_id\":\"\\u12",
     "EOF while parsing a string at line 1 column 25"},
    {"EofAfterBackslash", "{\"input_profile_id\":\"\\",
     "EOF while parsing a string at line 1 column 22"},
    {"EofInString", "{\"input_profile_id\":\"abc",
     "EOF while parsing a string at line 1 column 24"},
    {"RawTabInString", "{\"input_profile_id\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
    {"RawLineFeedInString", "{\"input_profile_id\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
    {"LoneTrailingSurrogate", "{\"input_profile_id\":\"\\udc00\"}",
     "lone leading surrogate in hex escape at line 1 column 27"},
    {"LeadingSurrogateAlone", "{\"input_profile_id\":\"\\ud800\"}",
     "unexpected end of hex escape at line 1 column 28"},
    {"LeadingSurrogateThenOtherEscape", "{\"input_profile_id\":\"\\ud800\\n\"}",
     "unexpected end of hex escape at line 1 column 29"},
    {"LeadingSurrogateThenNonSurrogate", "{\"input_profile_id\":\"\\ud800\\u0041\"}",
     "lone leading surrogate in hex escape at line 1 column 33"},
    {"TwoLeadingSurrogates", "{\"input_profile_id\":\"\\ud800\\ud800\"}",
     "lone leading surrogate in hex escape at line 1 column 33"},
    {"EofAfterLeadingSurrogate", "{\"input_profile_id\":\"\\ud800",
     "EOF while parsing a string at line 1 column 27"},
    {"LoneSurrogateInUnknownKey", "{\"\\udc00\":1}",
     "lone leading surrogate in hex escape at line 1 column 8"},
    {"SkippedStringsAreNotPaired", "{\"x\":[\"\\udc00\\ud800\",{\"\\ud800\":\"\\ud800x\"}],\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 57"},
    {"SkippedLargeNumber", "{\"x\":[1e999,-0.5E-999999999999999999999],\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 55"},
    {"SkippedInvalidEscape", "{\"x\":{\"a\":\"\\q\"}}",
     "invalid escape at line 1 column 13"},
    {"SkippedControlCharacter", "{\"x\":\"\001\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    {"SkippedArrayMissingComma", "{\"x\":[1,2}",
     "expected `,` or `]` at line 1 column 10"},
    {"SkippedObjectMissingColon", "{\"x\":{\"a\" 1}}",
     "expected `:` at line 1 column 11"},
    {"SkippedObjectMissingComma", "{\"x\":{\"a\":1 \"b\":2}}",
     "expected `,` or `}` at line 1 column 13"},
    {"SkippedTrailingCommaInArray", "{\"x\":[1,]}",
     "trailing comma at line 1 column 9"},
    {"SkippedTrailingCommaInObject", "{\"x\":{\"a\":1,}}",
     "trailing comma at line 1 column 13"},
    {"SkippedNumberKey", "{\"x\":{1:2}}",
     "key must be a string at line 1 column 7"},
    {"SkippedBrokenLiteral", "{\"x\":[tru]}",
     "expected ident at line 1 column 10"},
    {"SkippedLeadingZero", "{\"x\":[01]}",
     "invalid number at line 1 column 8"},
    {"SkippedEofInNestedArrays", "{\"x\":[[[",
     "EOF while parsing a list at line 1 column 8"},
    {"SkippedEofAfterColon", "{\"x\":{\"a\":",
     "EOF while parsing a value at line 1 column 10"},
    {"SkippedEmptyValue", "{\"x\":[1,{}],\"y\":[[]],\"z\":{\"a\":{}},\"node_input\":0}",
     "invalid type: integer `0`, expected a boolean at line 1 column 48"},
    {"MultiLinePosition", "{\n  \"node_input\": 1\n}",
     "invalid type: integer `1`, expected a boolean at line 2 column 17"},
    {"CarriageReturnIsAnOrdinaryByte", "{\r\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 16"},
    {"CrLfLineBreak", "{\r\n\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 2 column 14"},
    {"MultiByteCharactersCountPerByte", "{\"\303\251\342\202\254\":0,\"node_input\":1}",
     "invalid type: integer `1`, expected a boolean at line 1 column 25"},
    {"EnumLowerCase", "{\"snap_strategy\":\"grid\"}",
     "unknown variant `grid`, expected `Grid` or `GeosCompat` at line 1 column 23"},
    {"EnumNull", "{\"snap_strategy\":null}",
     "expected value at line 1 column 18"},
    {"EnumInteger", "{\"snap_strategy\": 1}",
     "expected value at line 1 column 19"},
    {"EnumTrue", "{\"snap_strategy\":true}",
     "expected value at line 1 column 18"},
    {"EnumArray", "{\"snap_strategy\":[\"Grid\"]}",
     "expected value at line 1 column 18"},
    {"EnumEof", "{\"snap_strategy\":",
     "EOF while parsing a value at line 1 column 17"},
    {"EnumEmptyObject", "{\"snap_strategy\":{}}",
     "expected value at line 1 column 19"},
    {"EnumObjectNonNull", "{\"snap_strategy\":{\"Grid\":1}}",
     "invalid type: integer `1`, expected unit at line 1 column 26"},
    {"EnumObjectArrayValue", "{\"snap_strategy\":{\"Grid\":[]}}",
     "invalid type: sequence, expected unit at line 1 column 25"},
    {"EnumObjectSecondMember", "{\"snap_strategy\":{\"Grid\":null,\"Grid\":null}}",
     "expected value at line 1 column 29"},
    {"EnumObjectSecondMemberNoComma", "{\"snap_strategy\":{\"Grid\":null \"x\":null}}",
     "expected value at line 1 column 30"},
    {"EnumObjectNumberKey", "{\"snap_strategy\":{1:null}}",
     "invalid type: integer `1`, expected variant identifier at line 1 column 19"},
    {"EnumObjectMissingColon", "{\"snap_strategy\":{\"Grid\" null}}",
     "expected `:` at line 1 column 26"},
    {"EnumObjectUnknownName", "{\"snap_strategy\":{\"Grrid\":null}}",
     "unknown variant `Grrid`, expected `Grid` or `GeosCompat` at line 1 column 25"},
    {"EnumObjectEof", "{\"snap_strategy\":{\"Grid\":null",
     "EOF while parsing an object at line 1 column 29"},
    {"EnumObjectEofAfterBrace", "{\"snap_strategy\":{",
     "EOF while parsing a value at line 1 column 18"},
    {"BackendUnknown", "{\"noding\":{\"backend\":\"snap\"}}",
     "unknown variant `snap`, expected `Snap` or `Advanced` at line 1 column 27"},
    {"TouchPolicyUnknown", "{\"containment\":[\"X\"]}",
     "unknown variant `X`, expected one of `AllowPointTouchDisallowEdgeShare`, `TreatAnyTouchAsDisjoint`, `AllowEdgeShare` at line 1 column 19"},
    {"EnumNameWithEscapes", "{\"snap_strategy\":\"G\\u0072id\\n\"}",
     "unknown variant `Grid\n`, expected `Grid` or `GeosCompat` at line 1 column 30"},
    {"NodingEmptyObject", "{\"noding\":{}}",
     "missing field `backend` at line 1 column 12"},
    {"NodingEmptyArray", "{\"noding\":[]}",
     "invalid length 0, expected struct NodingOptions with 1 element at line 1 column 12"},
    {"ContainmentEmptyArray", "{\"containment\":[ ]}",
     "invalid length 0, expected struct ContainmentOptions with 1 element at line 1 column 18"},
    {"DeterminismShortArray", "{\"determinism\":[true,true]}",
     "invalid length 2, expected struct DeterminismOptions with 3 elements at line 1 column 26"},
    {"DiagnosticsShortArray", "{\"diagnostics\":[true]}",
     "invalid length 1, expected struct DiagnosticsOptions with 2 elements at line 1 column 21"},
    {"ProvenanceMissingField", "{\"provenance\":{\"enabled\":true}}",
     "missing field `include_boundary_line_ids` at line 1 column 30"},
    {"NodingSurplusElement", "{\"noding\":[\"Snap\",\"Snap\"]}",
     "trailing characters at line 1 column 19"},
    {"NodingTrailingComma", "{\"noding\":[\"Snap\",]}",
     "trailing comma at line 1 column 19"},
    {"NodingGivenString", "{\"noding\":\"Snap\"}",
     "invalid type: string \"Snap\", expected struct NodingOptions at line 1 column 16"},
    {"ProvenanceGivenNull", "{\"provenance\":null}",
     "invalid type: null, expected struct ProvenanceOptions at line 1 column 18"},
    {"DiagnosticsGivenInteger", "{\"diagnostics\":5}",
     "invalid type: integer `5`, expected struct DiagnosticsOptions at line 1 column 16"},
    {"DeterminismGivenBool", "{\"determinism\":true}",
     "invalid type: boolean `true`, expected struct DeterminismOptions at line 1 column 19"},
    {"ContainmentGivenFloat", "{\"containment\":2.5}",
     "invalid type: floating point `2.5`, expected struct ContainmentOptions at line 1 column 18"},
    {"NestedDuplicateField", "{\"noding\":{\"backend\":\"Snap\",\"backend\":\"Snap\"}}",
     "duplicate field `backend` at line 1 column 37"},
    {"NestedBoolGivenString", "{\"determinism\":[true,\"no\"]}",
     "invalid type: string \"no\", expected a boolean at line 1 column 25"},
};

// Failures in the two full documents, each reported at a position found in the document's text.
std::vector<Case> full_document_cases() {
  // Fails on the last `byte` of `doc`.
  const auto failing_at_last = [](const char* name, std::string doc, char byte, const std::string& message) {
    // rfind takes the byte's last occurrence, which is the appended or closing one. In
    // SurplusElement, the 5 inside 0.5 comes earlier, so the appended 5 is the byte reported.
    std::string expected = message + " at " + at_byte(doc, doc.rfind(byte));
    // The expected message is built on the line above because doc is moved from here.
    return Case{name, std::move(doc), std::move(expected)};
  };
  // Runs out of text.
  const auto failing_at_end = [](const char* name, std::string doc, const std::string& message) {
    // The reader runs out at the last byte. Each document given here is non-empty, so size() - 1
    // cannot wrap.
    std::string expected = message + " at " + at_byte(doc, doc.size() - 1);
    return Case{name, std::move(doc), std::move(expected)};
  };
  // Failures placed in the full documents' own text, where a hand-counted column would go stale
  // whenever the fixture changed.
  return {
      failing_at_last("TrailingCharacters", kFullObject + " x", 'x', "trailing characters"),
      failing_at_last("SecondDocument", kFullObject + "{}", '{', "trailing characters"),
      failing_at_last("ArrayWithoutProfileId", kArrayWithoutProfileId, ']',
                      "invalid length 10, expected struct PolygonizerOptions with 11 elements"),
      failing_at_last("SurplusElement", kFullArrayUnclosed + ",5]", '5', "trailing characters"),
      failing_at_last("SurplusElementWithoutComma", kFullArrayUnclosed + " 5]", '5', "trailing characters"),
      failing_at_last("TrailingCommaAfterLastElement", kFullArrayUnclosed + ", ]", ']', "trailing comma"),
      failing_at_end("EofAfterLastElement", kFullArrayUnclosed, "EOF while parsing a list"),
      failing_at_end("EofAfterLastElementAndComma", kFullArrayUnclosed + ",", "EOF while parsing a value"),
  };
}

// Gathers record cases, then full-document failures, then the fixed messages. Each test is
// identified by its name, so the order only sets the listing.
std::vector<Case> all_cases() {
  std::vector<Case> cases = record_cases();
  const std::vector<Case> full_document_failures = full_document_cases();
  cases.insert(cases.end(), full_document_failures.begin(), full_document_failures.end());
  // kMessageCases is a shared constant, so its cases are copied rather than moved.
  cases.insert(cases.end(), kMessageCases.begin(), kMessageCases.end());
  return cases;
}

// The name generator makes each test's name its Case name, so a duplicate name would be rejected
// when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Documents, OptionsJson, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
