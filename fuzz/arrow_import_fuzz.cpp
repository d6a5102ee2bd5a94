// libFuzzer target over the C entry points: the fuzz bytes describe an ArrowSchema tree and an
// ArrowArray tree (formats, names, metadata, flags, child and buffer counts, lengths, offsets, null
// counts, validity bitmaps, list offsets and coordinates), then the options of the call; the structs
// go through polygonize_ffi (the options record) or polygonize_with_options_ffi (an options document
// made from the same bytes), so the whole shared body runs: schema import, take-over, array import,
// the reader dispatch, the engine, the export of the output. Each buffer is as large as its array's
// own offset and length imply for any type that is read, which is the premise of the C Data
// Interface; everything else is left to the fuzzer.
//
// Checked on every input: no sanitizer report or leak; a status the input can produce (a fault
// caught at the boundary, an engine fault and a failed schema export are never right); the input's
// release runs exactly once when (and only when) the array was taken over, the caller's struct is
// then zeroed; a successful output is the polygon type and passes the library's own import, and is
// released; an accepted schema survives export and re-import unchanged.
#include <ringloom/ringloom.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "ffi/ffi_internal.hpp"
#include "fuzz_support.hpp"
#include "formats/arrow_c_data.hpp"
#include "formats/geoarrow.hpp"

namespace {

using ringloom::fuzzing::Bytes;

constexpr const char* kFormats[] = {"+l", "+s", "g",  "+L", "+w:2", "+w:3", "+w:4", "+m",  "i",  "u",
                                    "n",  "b",  "l",  "f",  "tss:", "d:10,2", "w:4", "U",  "z"};
constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
constexpr const char* kNames[] = {"", "x", "y", "z", "m", "xy", "xyz", "xym", "xyzm", "item", "vertices", "lon"};
constexpr double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
                                -0.0, 1e-300, 0.5, 1e-13};

enum class Kind { Leaf, Offsets32, Offsets64, Binary32, Binary64, FixedList, Struct, Float64 };

Kind kind_of(const std::string& format) {
  if (format == "+l" || format == "+m") return Kind::Offsets32;
  if (format == "+L") return Kind::Offsets64;
  if (format == "u" || format == "z") return Kind::Binary32;
  if (format == "U") return Kind::Binary64;
  if (format.rfind("+w:", 0) == 0) return Kind::FixedList;
  if (format == "+s") return Kind::Struct;
  if (format == "g") return Kind::Float64;
  return Kind::Leaf;
}

std::int64_t expected_buffers(const std::string& format) {
  switch (kind_of(format)) {
    case Kind::Offsets32:
    case Kind::Offsets64: return 2;
    case Kind::Binary32:
    case Kind::Binary64: return 3;
    case Kind::FixedList:
    case Kind::Struct: return 1;
    default: return format == "n" ? 0 : 2;
  }
}

struct SchemaNode {
  std::string format;
  std::string name;
  std::string metadata;
  std::int64_t flags = 0;
  std::vector<SchemaNode*> children;
  ArrowSchema schema{};
};

// Everything one input builds; freed when the input is done.
struct Arena {
  std::deque<SchemaNode> nodes;
  std::deque<ArrowArray> arrays;
  std::deque<std::vector<ArrowSchema*>> schema_children;
  std::deque<std::vector<ArrowArray*>> array_children;
  std::deque<std::vector<const void*>> buffer_lists;
  std::deque<std::vector<std::uint64_t>> buffers;  // 8-byte aligned storage
  int top_releases = 0;
  // Float64 values still drawn from the bytes; later ones are 0.0. A few hundred coordinates are
  // plenty to reach every reader path, and they keep the engine's work per input small: a thousand
  // lines crossing each other all ways make a million crossings, work the input legitimately asks
  // for but that would only slow the search down.
  std::int64_t float_budget = 384;
  std::int64_t floats_drawn = 0;
};

void no_schema_release(ArrowSchema*) {}
void no_array_release(ArrowArray*) {}
void counting_release(ArrowArray* array) {
  ++*static_cast<int*>(array->private_data);
  array->release = nullptr;
}

SchemaNode* build_schema(Bytes& in, Arena& arena, int depth) {
  SchemaNode& node = arena.nodes.emplace_back();
  const std::uint8_t format = in.next();
  if (format % (kFormatCount + 1) == kFormatCount) {
    const std::size_t length = in.next() % 8;
    for (std::size_t i = 0; i < length; ++i) node.format += static_cast<char>(in.next());
  } else {
    node.format = kFormats[format % (kFormatCount + 1)];
  }
  node.name = kNames[in.next() % (sizeof kNames / sizeof kNames[0])];
  node.flags = in.next() & 7;
  ringloom::formats::Metadata metadata;
  switch (in.next() % 5) {
    case 0: break;
    case 1: metadata = {{"ARROW:extension:name", "geoarrow.linestring"}}; break;
    case 2: metadata = {{"ARROW:extension:name", "geoarrow.linestring"}, {"ARROW:extension:metadata", "{}"}}; break;
    case 3: {
      std::string text;
      const std::size_t length = in.next() % 24;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(in.next());
      metadata = {{"ARROW:extension:name", "geoarrow.linestring"}, {"ARROW:extension:metadata", text}};
      break;
    }
    default: metadata = {{"ARROW:extension:name", "geoarrow.linestring"}, {"ARROW:extension:metadata", "not json"}};
  }
  node.metadata = ringloom::formats::encode_metadata(metadata);

  const std::uint8_t count_byte = in.next();
  std::size_t children = 0;
  const Kind kind = kind_of(node.format);
  if (count_byte >= 240) children = count_byte % 4;
  else if (kind == Kind::Struct) children = count_byte % 5;
  else if (kind == Kind::Offsets32 || kind == Kind::Offsets64 || kind == Kind::FixedList) children = 1;
  if (depth >= 6 || arena.nodes.size() > 24) children = 0;
  for (std::size_t i = 0; i < children; ++i) node.children.push_back(build_schema(in, arena, depth + 1));

  auto& pointers = arena.schema_children.emplace_back();
  for (SchemaNode* child : node.children) pointers.push_back(&child->schema);
  node.schema = ArrowSchema{node.format.c_str(), node.name.c_str(), node.metadata.empty() ? nullptr : node.metadata.data(),
                            node.flags, static_cast<std::int64_t>(pointers.size()),
                            pointers.empty() ? nullptr : pointers.data(), nullptr, &no_schema_release, nullptr};
  return &node;
}

// A buffer of `bytes` bytes at least, zero-filled.
std::uint8_t* new_buffer(Arena& arena, std::size_t bytes) {
  auto& storage = arena.buffers.emplace_back((bytes + 7) / 8 + 1, 0);
  return reinterpret_cast<std::uint8_t*>(storage.data());
}

ArrowArray* build_array(Bytes& in, Arena& arena, const SchemaNode* node, std::int64_t suggested, int depth) {
  static const SchemaNode kNullNode{"n", "", "", 0, {}, {}};
  if (node == nullptr) node = &kNullNode;
  ArrowArray& array = arena.arrays.emplace_back();
  const std::uint8_t length_byte = in.next();
  std::int64_t length = suggested;
  if (length_byte >= 250) length = length_byte == 255 ? std::numeric_limits<std::int64_t>::max() : -1;
  else if (length_byte >= 128) length = (length_byte - 128) % 24;
  const std::int64_t offset = in.next() % 4;
  const std::uint8_t null_byte = in.next();
  // The elements the buffers cover. A length no buffer could cover gets only null buffers: a real
  // array of that length would have buffers that large.
  const bool coverable = length >= 0 && length < 1024;
  const std::int64_t span = coverable ? offset + length : 0;
  std::int64_t null_count = null_byte == 0 ? 0 : null_byte == 1 ? -1 : (null_byte % (span + 2)) - 1;

  const std::uint8_t buffers_byte = in.next();
  std::int64_t n_buffers = buffers_byte >= 240 ? buffers_byte % 4 : expected_buffers(node->format);
  auto& buffer_list = arena.buffer_lists.emplace_back(static_cast<std::size_t>(n_buffers), nullptr);
  const std::size_t generous = static_cast<std::size_t>(8 * (span + 2) + 64);
  const Kind kind = kind_of(node->format);
  std::int64_t last_offset = 0;
  for (std::int64_t b = 0; b < n_buffers; ++b) {
    const std::uint8_t presence = in.next();
    if (presence >= 224 || !coverable) continue;  // a null buffer
    std::uint8_t* data = new_buffer(arena, generous);
    buffer_list[static_cast<std::size_t>(b)] = data;
    if (b == 0) {
      if (presence == 0) {
        buffer_list[0] = nullptr;  // no bitmap is the common case
        continue;
      }
      for (std::int64_t i = 0; i < (span + 7) / 8; ++i) data[i] = in.next();
      continue;
    }
    if (b == 1 && (kind == Kind::Offsets32 || kind == Kind::Offsets64 || kind == Kind::Binary32 ||
                   kind == Kind::Binary64)) {
      std::int64_t at = in.next() % 4;
      const std::uint8_t corrupt = in.next();
      for (std::int64_t i = 0; i <= span; ++i) {
        if (i > 0) at += in.next() % 8;
        std::int64_t value = at;
        if (corrupt >= 250 && i == corrupt % (span + 1)) value = static_cast<std::int8_t>(in.next());
        if (kind == Kind::Offsets64 || kind == Kind::Binary64) {
          std::memcpy(data + 8 * i, &value, 8);
        } else {
          const auto narrow = static_cast<std::int32_t>(value);
          std::memcpy(data + 4 * i, &narrow, 4);
        }
        if (i == span) last_offset = value;
      }
      continue;
    }
    if (b == 1 && kind == Kind::Float64) {
      for (std::int64_t i = 0; i < span; ++i) {
        const std::uint8_t v = arena.float_budget-- > 0 ? in.next() : 100;  // 100: the value 0.0
        ++arena.floats_drawn;
        const double value = v < 200 ? static_cast<double>(v) - 100.0 : kSpecials[v % 8];
        std::memcpy(data + 8 * i, &value, 8);
      }
    }
  }

  const std::uint8_t children_byte = in.next();
  const std::size_t children = children_byte >= 240 || depth >= 7 ? children_byte % 3 : node->children.size();
  auto& child_pointers = arena.array_children.emplace_back();
  for (std::size_t i = 0; i < children; ++i) {
    const SchemaNode* child = i < node->children.size() ? node->children[i] : nullptr;
    std::int64_t child_length = span;
    if (kind == Kind::Offsets32 || kind == Kind::Offsets64) child_length = last_offset;
    if (kind == Kind::FixedList) child_length = span * (node->format.size() > 3 ? node->format[3] - '0' : 1);
    child_pointers.push_back(build_array(in, arena, child, child_length < 0 ? 0 : child_length, depth + 1));
  }
  static ArrowArray dictionary{};
  const bool with_dictionary = in.next() == 255;
  array = ArrowArray{length, null_count, offset, n_buffers, static_cast<std::int64_t>(child_pointers.size()),
                     buffer_list.empty() ? nullptr : buffer_list.data(),
                     child_pointers.empty() ? nullptr : child_pointers.data(), with_dictionary ? &dictionary : nullptr,
                     &no_array_release, nullptr};
  return &array;
}

// The options document of a polygonize_with_options_ffi call, every member from the bytes; a
// non-finite grid size or tolerance (which a document cannot hold) falls back to the default.
// A pre-snap bends every segment through every reference vertex (crossings included) within the
// tolerance, so a tolerance wider than the line work turns n segments into about n^3 pieces: work the
// input asks for, but seconds per input for a few dozen segments. Line work of more than
// kPreSnapFloats coordinate values is therefore called without a pre-snap.
constexpr std::int64_t kPreSnapFloats = 48;
std::string options_document(Bytes& in, std::int64_t floats_drawn) {
  const std::uint8_t flags = in.next();
  const std::uint8_t more = in.next();
  double snap = ringloom::fuzzing::pick_value(in.next(), in);
  double pre_snap = ringloom::fuzzing::pick_value(in.next(), in);
  if (!std::isfinite(snap)) snap = 1e-10;
  if (!std::isfinite(pre_snap) || floats_drawn > kPreSnapFloats) pre_snap = 0.0;
  constexpr const char* kTouch[] = {"AllowPointTouchDisallowEdgeShare", "TreatAnyTouchAsDisjoint", "AllowEdgeShare",
                                    "AllowPointTouchDisallowEdgeShare"};
  auto flag = [](bool on) { return on ? "true" : "false"; };
  char text[1024];
  std::snprintf(text, sizeof text,
                "{\"node_input\":%s,\"snap_grid_size\":%.17g,\"pre_snap_tolerance\":%.17g,"
                "\"extract_only_polygonal\":%s,\"snap_strategy\":\"%s\",\"noding\":{\"backend\":\"%s\"},"
                "\"containment\":{\"touch_policy\":\"%s\"},\"determinism\":{\"canonical_sort\":%s,"
                "\"canonical_ring_rotation\":%s,\"stable_tie_breaks\":%s},\"diagnostics\":{\"enabled\":%s,"
                "\"report_mode\":%s},\"provenance\":{\"enabled\":%s,\"include_boundary_line_ids\":%s},"
                "\"input_profile_id\":%s}",
                flag(flags & 1), snap, pre_snap, flag(flags & 2), (flags & 4) ? "GeosCompat" : "Grid",
                (flags & 8) ? "Advanced" : "Snap", kTouch[more & 3], flag(!(flags & 16)), flag(!(flags & 32)),
                flag(!(flags & 64)), flag(flags & 128), flag(more & 4), flag(more & 8), flag(more & 16),
                (more & 32) ? "\"profile\"" : "null");
  return text;
}

// One call of a C entry point over the structs, the entry and its options read from the bytes that
// follow the structs (none: polygonize_ffi with the default record). Returns the status.
std::int32_t polygonize_through_ffi(Bytes& in, ArrowArray* input, const ArrowSchema& schema,
                                    std::int64_t floats_drawn) {
  ArrowArray out_array{};
  ArrowSchema out_schema{};
  std::int32_t status = 0;
  // The exports are the fault guard around these bodies; the bodies also hand out the error behind
  // a status, which tells an engine error from an engine fault (both are status 8).
  ringloom::PolygonizeError failure;
  namespace ffi = ringloom::ffi;
  if (in.next() % 2 == 0) {
    PolygonizeFfiOptions options{};
    options.node_input = in.next();
    options.snap_grid_size = ringloom::fuzzing::pick_value(in.next(), in);
    options.extract_only_polygonal = in.next();
    options.report_mode = in.next();
    status = ffi::guard_c_boundary(
        [&] { return ffi::polygonize_ffi_body(input, &schema, &out_array, &out_schema, &options, &failure); });
  } else {
    const std::string document = options_document(in, floats_drawn);
    status = ffi::guard_c_boundary([&] {
      return ffi::polygonize_with_options_body(input, &schema, &out_array, &out_schema, document.data(),
                                               document.size(), &failure);
    });
  }
  switch (status) {
    case RINGLOOM_STATUS_OK: ringloom::fuzzing::check_polygon_output(out_array, out_schema); return status;
    case RINGLOOM_STATUS_TOPOLOGY_FAILURE:
      // An engine error the input can cause (line work the engine cannot compute with), wrapped for
      // the Arrow path; an engine fault (Panic) is never right.
      if (failure.kind != ringloom::ErrorKind::TopologyFailure ||
          failure.text.rfind("Polygonization error: InvalidGeometry", 0) != 0)
        __builtin_trap();
      [[fallthrough]];
    case RINGLOOM_STATUS_IMPORT_FAILED:
    case RINGLOOM_STATUS_INVALID_BUFFER_SHAPE:
    case RINGLOOM_STATUS_INVALID_ARGUMENT_TYPE:
    case RINGLOOM_STATUS_INVALID_GEOMETRY:
    case RINGLOOM_STATUS_ARROW_ERROR:
      if (out_array.release != nullptr || out_schema.release != nullptr) __builtin_trap();
      return status;
    default: __builtin_trap();  // 1 cannot happen here (valid arguments); 4, 9, 10, 12 and 99 are faults
  }
}

// An accepted schema survives export and re-import unchanged.
void check_schema_round_trip(const ArrowSchema& schema) {
  namespace formats = ringloom::formats;
  const std::optional<formats::Field> field = formats::import_field(schema);
  if (!field) return;
  ArrowSchema exported{};
  if (!formats::export_field(*field, &exported)) __builtin_trap();
  formats::UniqueSchema owner(&exported);
  const std::optional<formats::Field> again = formats::import_field(owner.get());
  if (!again || !(*again == *field)) __builtin_trap();
  (void)formats::field_debug_text(*field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Arena arena;
  SchemaNode* top_schema = build_schema(in, arena, 0);
  ArrowArray* top = build_array(in, arena, top_schema, in.next() % 8, 0);
  top->release = &counting_release;
  top->private_data = &arena.top_releases;

  const std::int32_t status = polygonize_through_ffi(in, top, top_schema->schema, arena.floats_drawn);
#ifdef ARROW_IMPORT_FUZZ_PRINT_STATUS  // for writing seeds: shows where an input ends up
  std::fprintf(stderr, "status %d\n", status);
#endif
  const bool taken_over = top->release == nullptr;
  if (taken_over) {
    const ArrowArray zero{};
    if (arena.top_releases != 1 || std::memcmp(top, &zero, sizeof zero) != 0) __builtin_trap();
  } else if (arena.top_releases != 0 || status != RINGLOOM_STATUS_IMPORT_FAILED) {
    __builtin_trap();
  }
  check_schema_round_trip(top_schema->schema);
  return 0;
}
