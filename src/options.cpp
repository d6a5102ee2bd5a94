/*
 * Reads the engine's options document into a PolygonizerOptions record. Each record reader builds
 * a table of Member entries whose closures write into the record by reference, and read_record
 * accepts either an object (keys in any order, unknown keys skipped, duplicates and missing
 * required keys rejected) or an array (values in table order). Nested records are read by calling
 * the next record reader from a member closure. Enum names are matched by position in their name
 * arrays, and parse_options_json presets the optional members before reading, then requires that
 * nothing follows the record.
 */
#include "options.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "formats/json_reader.hpp"

namespace ringloom {

namespace {

using formats::JsonReader;

// The names of an enum's values in declared order.
constexpr std::array<std::string_view, 2> kSnapStrategyNames = {"Grid", "GeosCompat"};
// read_enum casts the matched index straight to the enum, so each array's order must be the enum's
// declaration order.
constexpr std::array<std::string_view, 2> kNodingBackendNames = {"Snap", "Advanced"};
constexpr std::array<std::string_view, 3> kTouchPolicyNames = {"AllowPointTouchDisallowEdgeShare",
                                                               "TreatAnyTouchAsDisjoint", "AllowEdgeShare"};

// One member of a record: its key and how its value is read into the record.
struct Member {
  std::string_view key;
  std::function<bool(JsonReader&)> read;
  bool may_be_absent = false;         // object form: absent keeps the preset value
  bool may_end_array_before = false;  // array form: the array may end before it (preset value kept)
};

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string name_list(std::span<const std::string_view> names) {
  // With exactly two names the only separator is " or ", and with one name neither a prefix nor a
  // separator is added.
  std::string out = names.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " or ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

bool read_bool(JsonReader& reader, bool& out) {
  const int c = reader.peek();
  // The first letter picks the literal; after advancing past it, only the remaining letters are
  // matched.
  if (c == 't' || c == 'f') {
    reader.advance();
    out = c == 't';
    return reader.read_literal_rest(out ? "rue" : "alse");
  }
  return reader.fail_invalid_type("a boolean");
}

bool read_f64(JsonReader& reader, double& out) {
  const int c = reader.peek();
  // Only a minus sign or a digit can start a JSON number, so a quoted number is reported as a type
  // error.
  if (c == '-' || (c >= '0' && c <= '9')) {
    formats::JsonNumber number;
    return reader.scan_number(number) && reader.number_to_double(number, out);
  }
  return reader.fail_invalid_type("f64");
}

bool read_optional_string(JsonReader& reader, std::optional<std::string>& out) {
  const int c = reader.peek();
  // A null clears the optional; the 'n' is consumed and only "ull" is left to match.
  if (c == 'n') {
    reader.advance();
    out.reset();
    return reader.read_literal_rest("ull");
  }
  if (c == '"') {
    reader.advance();
    std::string value;
    if (!reader.read_string(value)) return false;
    out = std::move(value);
    return true;
  }
  return reader.fail_invalid_type("a string");
}

// Reads a value name at the reader's opening quote and finds it among `names`.
bool read_variant_name(JsonReader& reader, std::span<const std::string_view> names, std::size_t& index) {
  // The caller has already peeked the opening quote, which is consumed here before read_string.
  reader.advance();
  std::string name;
  if (!reader.read_string(name)) return false;
  for (index = 0; index < names.size(); ++index) {
    if (names[index] == name) return true;
  }
  // After a failed search, index equals names.size(); for example, "Foo" for a snap strategy gives
  // "unknown variant `Foo`, expected `Grid` or `GeosCompat`".
  return reader.fail_at_previous("unknown variant `" + name + "`, expected " + name_list(names));
}

// An enum value: its name as a string, or an object whose one member is the name with value null.
template <typename Enum, std::size_t N>
bool read_enum(JsonReader& reader, const std::array<std::string_view, N>& names, Enum& out) {
  std::size_t index = 0;
  int c = reader.peek();
  if (c == '"') {
    if (!read_variant_name(reader, names, index)) return false;
  } else if (c == '{') {
    // The object form is exactly {"Name": null}; a comma in place of the closing brace fails below
    // with "expected value".
    reader.advance();
    if (reader.peek() != '"') return reader.fail_invalid_type("variant identifier");
    if (!read_variant_name(reader, names, index) || !reader.read_colon()) return false;
    if (reader.peek() != 'n') return reader.fail_invalid_type("unit");
    reader.advance();
    if (!reader.read_literal_rest("ull")) return false;
    c = reader.peek();
    if (c == -1) return reader.fail_at_next("EOF while parsing an object");
    if (c != '}') return reader.fail_at_previous("expected value");
    reader.advance();
  } else {
    return reader.fail_at_next(c == -1 ? "EOF while parsing a value" : "expected value");
  }
  // read_variant_name succeeded, so index is below N and names a declared value.
  out = static_cast<Enum>(index);
  return true;
}

// One "seen" flag per member of the record: the flag array is sized from the member table itself.
template <std::size_t N>
bool read_object_form(JsonReader& reader, std::span<const Member, N> members) {
  // All flags start false; seen[i] marks that member i has been read.
  std::array<bool, N> seen{};
  std::string key;
  for (bool first = true;; first = false) {
    bool more = false;
    if (!reader.object_next(first, more)) return false;
    if (!more) break;
    if (!reader.read_key(key)) return false;
    std::size_t i = 0;
    while (i < members.size() && members[i].key != key) ++i;
    if (i == members.size()) {
      // A key not in the table is not an error: its value is skipped whole.
      if (!reader.read_colon() || !reader.skip_value()) return false;
      continue;
    }
    // A repeated key fails even when both values are valid.
    if (seen[i]) {
      reader.skip_whitespace();
      return reader.fail_at_previous("duplicate field `" + key + "`");
    }
    seen[i] = true;
    if (!reader.read_colon() || !members[i].read(reader)) return false;
  }
  // object_next has reported the end, so the reader is at the closing brace.
  reader.advance();  // '}'
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Members are checked in table order, so the message names the first required member that is
    // absent.
    if (!seen[i] && !members[i].may_be_absent) {
      return reader.fail_at_previous("missing field `" + std::string(members[i].key) + "`");
    }
  }
  return true;
}

bool read_array_form(JsonReader& reader, std::string_view name, std::span<const Member> members) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    bool more = false;
    if (!reader.array_next(i == 0, more)) return false;
    if (more) {
      if (!members[i].read(reader)) return false;
      continue;
    }
    // A member allowed to be missing does not fail here and keeps its preset value.
    if (members[i].may_end_array_before) continue;
    reader.advance();  // ']'
    // For example, [true] read as DiagnosticsOptions ends at i = 1, whose member is required,
    // giving "invalid length 1, expected struct DiagnosticsOptions with 2 elements".
    return reader.fail_at_previous("invalid length " + std::to_string(i) + ", expected struct " +
                                   std::string(name) + " with " + std::to_string(members.size()) +
                                   (members.size() == 1 ? " element" : " elements"));
  }
  // Every member has been handled, so the array must close here.
  return reader.array_end_after_last();
}

// A record in the object form or the array form. The members' values are read by their own readers;
// nesting is bounded by the record types (two levels), so this recursion is too.
template <std::size_t N>
bool read_record(JsonReader& reader, std::string_view name, const Member (&table)[N]) {
  // The fixed extent N carries into read_object_form, which sizes its seen array from it.
  const std::span<const Member, N> members(table);
  const int c = reader.peek();
  if (c == '{') {
    reader.advance();
    return read_object_form(reader, members);
  }
  if (c == '[') {
    reader.advance();
    return read_array_form(reader, name, members);
  }
  return reader.fail_invalid_type("struct " + std::string(name));
}

bool read_noding(JsonReader& reader, NodingOptions& o) {
  // The closures capture `o` by reference; the table lives only for this call, so no capture
  // outlives the record.
  const Member members[] = {{"backend", [&o](JsonReader& r) { return read_enum(r, kNodingBackendNames, o.backend); }}};
  return read_record(reader, "NodingOptions", members);
}

bool read_containment(JsonReader& reader, ContainmentOptions& o) {
  const Member members[] = {
      {"touch_policy", [&o](JsonReader& r) { return read_enum(r, kTouchPolicyNames, o.touch_policy); }}};
  return read_record(reader, "ContainmentOptions", members);
}

bool read_determinism(JsonReader& reader, DeterminismOptions& o) {
  const Member members[] = {
      {"canonical_sort", [&o](JsonReader& r) { return read_bool(r, o.canonical_sort); }},
      {"canonical_ring_rotation", [&o](JsonReader& r) { return read_bool(r, o.canonical_ring_rotation); }},
      {"stable_tie_breaks", [&o](JsonReader& r) { return read_bool(r, o.stable_tie_breaks); }}};
  return read_record(reader, "DeterminismOptions", members);
}

bool read_diagnostics(JsonReader& reader, DiagnosticsOptions& o) {
  const Member members[] = {{"enabled", [&o](JsonReader& r) { return read_bool(r, o.enabled); }},
                            {"report_mode", [&o](JsonReader& r) { return read_bool(r, o.report_mode); }}};
  return read_record(reader, "DiagnosticsOptions", members);
}

bool read_provenance(JsonReader& reader, ProvenanceOptions& o) {
  const Member members[] = {
      {"enabled", [&o](JsonReader& r) { return read_bool(r, o.enabled); }},
      {"include_boundary_line_ids", [&o](JsonReader& r) { return read_bool(r, o.include_boundary_line_ids); }}};
  return read_record(reader, "ProvenanceOptions", members);
}

bool read_options(JsonReader& reader, PolygonizerOptions& o) {
  // Table order is the array form's element order and follows the declaration order of
  // PolygonizerOptions.
  const Member members[] = {
      {"node_input", [&o](JsonReader& r) { return read_bool(r, o.node_input); }},
      {"snap_grid_size", [&o](JsonReader& r) { return read_f64(r, o.snap_grid_size); }},
      {"pre_snap_tolerance", [&o](JsonReader& r) { return read_f64(r, o.pre_snap_tolerance); }, true, true},
      {"extract_only_polygonal", [&o](JsonReader& r) { return read_bool(r, o.extract_only_polygonal); }},
      {"snap_strategy", [&o](JsonReader& r) { return read_enum(r, kSnapStrategyNames, o.snap_strategy); }},
      {"noding", [&o](JsonReader& r) { return read_noding(r, o.noding); }},
      {"containment", [&o](JsonReader& r) { return read_containment(r, o.containment); }},
      {"determinism", [&o](JsonReader& r) { return read_determinism(r, o.determinism); }},
      {"diagnostics", [&o](JsonReader& r) { return read_diagnostics(r, o.diagnostics); }},
      {"provenance", [&o](JsonReader& r) { return read_provenance(r, o.provenance); }},
      // Absent or null in the object form both give none; the array form needs the element.
      {"input_profile_id", [&o](JsonReader& r) { return read_optional_string(r, o.input_profile_id); }, true}};
  return read_record(reader, "PolygonizerOptions", members);
}

}  // namespace

std::variant<PolygonizerOptions, OptionsJsonError> parse_options_json(std::string_view text) {
  JsonReader reader(text);
  PolygonizerOptions options;
  // The values absent optional members take; every other member is read from the document.
  options.pre_snap_tolerance = 0.0;
  options.input_profile_id.reset();
  // expect_end rejects any text after the record; on either failure the reader's stored message is
  // returned.
  if (!read_options(reader, options) || !reader.expect_end()) return OptionsJsonError{reader.error_message()};
  return options;
}

}  // namespace ringloom
