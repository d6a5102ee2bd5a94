/*
 * Tests the C boundary of the polygonizer: how error kinds map to status codes, how the flat
 * options record becomes engine options, UTF-8 validation, and the internal entry point whose
 * export steps can be swapped out. The Call fixture runs a one-line square through
 * polygonize_ffi_internal with injected exporters, then checks which output structs were written,
 * that the input was released once and that it was left zeroed. HugeRanges edits an exported Arrow
 * input so that a buffer's byte range overflows, and expects an import failure. The thread tests
 * compare many concurrent calls, and calls nested in TBB tasks, against one call made on a single
 * worker.
 */
#include "ffi/ffi_internal.hpp"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "arrow_test_support.hpp"
#include "formats/geoarrow.hpp"
#include "test_support.hpp"

namespace ringloom::ffi {
namespace {

using formats::TypeId;
using testing::count_releases;
using testing::ExportedInput;

TEST(StatusForError, EveryVariantHasItsCode) {
  // Each pair gives an error kind and the status it must map to. NullPointer and Panic share one
  // code, so the mapping cannot be inverted. A failure message names the kind.
  const std::pair<ErrorKind, std::int32_t> table[] = {
      {ErrorKind::InvalidArgumentType, 6}, {ErrorKind::InvalidGeometry, 7},
      {ErrorKind::InvalidBufferShape, 5},  {ErrorKind::UnsupportedOptionCombination, 9},
      {ErrorKind::TopologyFailure, 8},     {ErrorKind::InternalInvariantViolation, 10},
      {ErrorKind::ArrowError, 11},         {ErrorKind::NullPointer, 12},
      {ErrorKind::Panic, 12},
  };
  for (const auto& [kind, code] : table) EXPECT_EQ(status_for_error(kind), code) << error_kind_name(kind);
}

// The parameter is the byte written into every flag field of the record, so each boolean option
// read from it must equal byte != 0. The values 2, 128 and 255 check that any nonzero byte counts
// as true, not just 1.
class RecordFlags : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(RecordFlags, NonzeroByteIsTrue) {
  const std::uint8_t byte = GetParam();
  const bool expected = byte != 0;
  const PolygonizerOptions options = options_from_record(PolygonizeFfiOptions{byte, -1.5, byte, byte});
  EXPECT_EQ(options.node_input, expected);
  EXPECT_EQ(options.extract_only_polygonal, expected);
  EXPECT_EQ(options.diagnostics.enabled, expected);
  EXPECT_EQ(options.diagnostics.report_mode, expected);
  EXPECT_EQ(options.snap_grid_size, -1.5);  // no range test
  // From here on the checks cover options that no field of the record sets; they must keep these
  // values whatever the flags hold.
  EXPECT_EQ(options.pre_snap_tolerance, 0.0);
  EXPECT_EQ(options.snap_strategy, SnapStrategy::Grid);
  EXPECT_EQ(options.noding.backend, NodingBackend::Snap);
  EXPECT_EQ(options.containment.touch_policy, TouchPolicy::AllowPointTouchDisallowEdgeShare);
  EXPECT_TRUE(options.determinism.canonical_sort && options.determinism.canonical_ring_rotation &&
              options.determinism.stable_tie_breaks);
  EXPECT_FALSE(options.provenance.enabled || options.provenance.include_boundary_line_ids);
  EXPECT_FALSE(options.input_profile_id.has_value());
}

INSTANTIATE_TEST_SUITE_P(Bytes, RecordFlags, ::testing::Values(0, 1, 2, 128, 255));

TEST(RecordFlags, NaNGridSizeIsPassedOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The test uses isnan because NaN never compares equal, even to itself; passing the value on
  // unchanged is the only way this holds.
  EXPECT_TRUE(std::isnan(options_from_record(PolygonizeFfiOptions{0, nan, 0, 0}).snap_grid_size));
}

// A byte string, and whether is_valid_utf8 must accept it.
struct Utf8Case {
  std::string bytes;
  bool valid;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, Validates) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"", true}, Utf8Case{"plain {}", true}, Utf8Case{"\xc3\xa9", true},
                      Utf8Case{"\xe2\x82\xac", true}, Utf8Case{"\xf0\x9f\x98\x80", true},
                      Utf8Case{"\xf4\x8f\xbf\xbf", true}, Utf8Case{std::string("a\0b", 3), true},
                      Utf8Case{"\xff", false}, Utf8Case{"\xc3", false}, Utf8Case{"\xc0\xaf", false},
                      Utf8Case{"\xe0\x80\xaf", false}, Utf8Case{"\xed\xa0\x80", false},
                      Utf8Case{"\xf4\x90\x80\x80", false}, Utf8Case{"\xf0\x9f\x98", false},
                      Utf8Case{"\xe2\x28\xa1", false}, Utf8Case{"\x80", false}));

// ---------------------------------------------------------------------------------------------
// The shared body with export seams

struct Call {
  // One line tracing a closed unit square: the smallest input for which a run succeeds and exports
  // one polygon.
  ExportedInput input{formats::make_field("lines", testing::xy_list_type()),
                      testing::xy_lists({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}})};
  // Value-initialized, so release stays null until an array export fills it; the tests read that
  // null as "never written".
  ArrowArray out_array{};
  ArrowSchema out_schema{};
  // As the tests read it, this counts the runs of the input array's release, which must be exactly
  // 1 on every path.
  int releases = 0;

  Call() {
    count_releases(input.array, releases);
    // A set byte pattern makes any partial write visible, which a zero fill could hide when the
    // written value is zero.
    std::memset(&out_schema, 0xAB, sizeof out_schema);  // must stay untouched where the table says so
  }
  bool out_schema_untouched() const {
    // True only while every byte still holds 0xAB.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out_schema);
    for (std::size_t i = 0; i < sizeof out_schema; ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
  std::int32_t run(const OutputExport& output) {
    // Going through guard_c_boundary means the tests see the status the C boundary itself returns,
    // including for an exception thrown by an exporter.
    return guard_c_boundary([&] {
      return polygonize_ffi_internal(&input.array, &input.schema, &out_array, &out_schema, PolygonizerOptions{}, output);
    });
  }
  bool input_zeroed() const {
    // An input counts as taken over when its struct matches a value-initialized ArrowArray byte
    // for byte.
    const ArrowArray zero{};
    return std::memcmp(&input.array, &zero, sizeof zero) == 0;
  }
};

// Here the array export succeeds and only the schema export fails: the status reports the schema,
// out_schema keeps its pattern, and out_array holds the one polygon, which the caller then owns.
TEST(PolygonizeFfiInternal, SchemaExportFailureIs4WithTheArrayFilled) {
  Call call;
  // An OutputExport pairs an array exporter with a schema exporter. This one keeps the real array
  // export and uses a schema exporter that always reports failure.
  const OutputExport failing_schema{&formats::export_array, [](const formats::DataType&, ArrowSchema*) { return false; }};
  EXPECT_EQ(call.run(failing_schema), RINGLOOM_STATUS_SCHEMA_EXPORT_FAILED);
  EXPECT_TRUE(call.out_schema_untouched());
  ASSERT_NE(call.out_array.release, nullptr);
  EXPECT_EQ(call.out_array.length, 1);
  // On this path nothing else releases the exported array, so the test does it itself.
  call.out_array.release(&call.out_array);
  EXPECT_TRUE(call.input_zeroed());
  EXPECT_EQ(call.releases, 1);
}

TEST(PolygonizeFfiInternal, FaultAfterTakeOverIs99AndReleasesTheInputOnce) {
  Call call;
  // The throw happens after the call has taken over the input. The input must still be released
  // exactly once, and neither output may be written.
  const OutputExport throwing_array{[](formats::OwnedArray, ArrowArray*) { throw Fault("export broke"); },
                                    &formats::export_data_type};
  EXPECT_EQ(call.run(throwing_array), RINGLOOM_STATUS_FAULT);
  EXPECT_TRUE(call.input_zeroed());
  EXPECT_EQ(call.releases, 1);
  EXPECT_EQ(call.out_array.release, nullptr);
  EXPECT_TRUE(call.out_schema_untouched());
}

TEST(PolygonizeFfiInternal, SuccessExportsBothAndReleasesTheInputBeforeReturning) {
  Call call;
  EXPECT_EQ(call.run(kOutputExport), RINGLOOM_STATUS_OK);
  EXPECT_EQ(call.releases, 1);
  EXPECT_TRUE(call.input_zeroed());
  const auto field = formats::import_field(call.out_schema);
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->type, formats::polygon_data_type());
  // These owners release the exported array and schema when the test ends, so a passing run leaks
  // nothing.
  formats::UniqueArray array(&call.out_array);
  formats::UniqueSchema schema(&call.out_schema);
}

// ---------------------------------------------------------------------------------------------
// Offsets and lengths whose byte position does not fit in ptrdiff_t

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// One byte of validity bits. A bitmap read at the byte of a huge offset would fault.
const std::uint8_t g_valid_bits = 0xFF;

// Returns a reference so that the mutate lambdas change the exported struct in place.
ArrowArray& child(ArrowArray& array, int i) { return *array.children[i]; }

void give_bitmap(ArrowArray& level) {
  // The bitmap is this one byte. A reader that indexed it at a mutated offset would land far
  // outside it, so the range check has to come before any bitmap read.
  level.buffers[0] = &g_valid_bits;
  level.null_count = -1;  // counted from the bitmap, if it were read
}

// One closed unit square of five vertices, shared by the separated and large-list cases.
const std::vector<std::vector<std::pair<double, double>>> kSquare{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}};

struct HugeRangeCase {
  const char* name;
  formats::Field field;
  formats::OwnedArray data;
  // Applied to the exported top-level array after export and before the call.
  std::function<void(ArrowArray& top)> mutate;
};

// Separated layout. The case names treat child 0 of the top array as the vertex level and its
// child 0 as the x values.
HugeRangeCase separated(const char* name, std::function<void(ArrowArray&)> mutate) {
  return {name, formats::make_field("geom", testing::xy_list_type(), true, testing::kLineStringTag),
          testing::xy_lists(kSquare), std::move(mutate)};
}

// Interleaved layout. The cases treat child 0 as the coordinates and its child 0 as the
// interleaved values.
HugeRangeCase interleaved(const char* name, std::function<void(ArrowArray&)> mutate) {
  return {name, testing::interleaved_field("xy", 2), testing::interleaved_lines(2, {0, 5}, 5), std::move(mutate)};
}

// Large-list offsets are 64-bit, so offsets and lengths at this level are measured in 8-byte
// steps.
HugeRangeCase large_list(const char* name, std::function<void(ArrowArray&)> mutate) {
  return {name, formats::make_field("lines", testing::xy_list_type(TypeId::LargeList)),
          testing::xy_lists<std::int64_t>(kSquare), std::move(mutate)};
}

class HugeRanges : public ::testing::TestWithParam<HugeRangeCase> {};

// Each input puts a buffer's end past PTRDIFF_MAX bytes, so the import or a reader would form a
// pointer far outside every buffer; the call refuses it as an import failure before any read there.
TEST_P(HugeRanges, AreImportFailuresAndReleaseTheInputOnce) {
  const HugeRangeCase& c = GetParam();
  ExportedInput input(c.field, c.data);
  c.mutate(input.array);
  int releases = 0;
  count_releases(input.array, releases);
  ArrowArray out_array{};
  ArrowSchema out_schema{};
  // All flags are off with a grid size of 1e-10, so only the import step can fail.
  const PolygonizeFfiOptions options{0, 1e-10, 0, 0};
  // The public entry point is called here, not the internal one, so the status is the one a C
  // caller sees.
  EXPECT_EQ(polygonize_ffi(&input.array, &input.schema, &out_array, &out_schema, &options),
            RINGLOOM_STATUS_IMPORT_FAILED);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(out_array.release, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeRanges,
    ::testing::Values(
        separated("x_offset", [](ArrowArray& a) { child(child(a, 0), 0).offset = kInt64Max / 8; }),
        separated("x_offset_with_bitmap",
                  [](ArrowArray& a) {
                    child(child(a, 0), 0).offset = kInt64Max / 8;
                    give_bitmap(child(child(a, 0), 0));
                  }),
        separated("x_length_near_max", [](ArrowArray& a) { child(child(a, 0), 0).length = kInt64Max - 1; }),
        separated("vertices_offset_with_bitmap",
                  [](ArrowArray& a) {
                    child(a, 0).offset = kInt64Max / 8;
                    give_bitmap(child(a, 0));
                  }),
        separated("list_offsets_offset", [](ArrowArray& a) { a.offset = kInt64Max / 4; }),
        separated("list_length_near_max", [](ArrowArray& a) { a.length = kInt64Max - 1; }),
        separated("list_offset_with_bitmap",
                  [](ArrowArray& a) {
                    a.offset = kInt64Max / 4;
                    give_bitmap(a);
                  }),
        interleaved("values_offset", [](ArrowArray& a) { child(child(a, 0), 0).offset = kInt64Max / 8; }),
        interleaved("coordinates_offset_with_bitmap",
                    [](ArrowArray& a) {
                      child(a, 0).offset = kInt64Max / 8;
                      give_bitmap(child(a, 0));
                    }),
        large_list("offsets_offset", [](ArrowArray& a) { a.offset = kInt64Max / 8; }),
        large_list("offsets_length_just_past_the_range", [](ArrowArray& a) { a.length = kInt64Max / 8; })),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Calls from many threads at once, and from inside the caller's own parallel tasks

// The polygon array of one call, read back from the exported structs.
struct PolygonOutput {
  // Stays -1 unless the call's status is stored.
  std::int32_t status = -1;
  std::vector<std::int32_t> polygon_offsets;
  std::vector<std::int32_t> ring_offsets;
  std::vector<double> xs;
  std::vector<double> ys;
  // The defaulted comparison checks the status and every element of every buffer, so two outputs
  // match only when all offsets and coordinates agree exactly.
  bool operator==(const PolygonOutput&) const = default;
};


template <typename T>
std::vector<T> first_values(const formats::ArrayView& level, std::int64_t count) {
  const T* values = level.values<T>();
  // A level without that buffer gives an empty vector instead of a read through null.
  return values == nullptr ? std::vector<T>{} : std::vector<T>(values, values + count);
}

// A network of a few thousand noded segments (two-vertex lines): big enough that every parallel
// stage of the engine, the ring tracing included, is split into tasks.
const std::vector<Line3D>& shared_network() {
  // Built once on first use (function-local statics are initialized thread-safely), so every
  // thread and task polygonizes the same input.
  static const std::vector<Line3D> network = testing::random_noded_network(17, 30);
  return network;
}

PolygonOutput polygonize_through_the_c_abi(const std::vector<Line3D>& segments) {
  std::vector<std::vector<std::pair<double, double>>> lines;
  lines.reserve(segments.size());
  // Each segment becomes a two-vertex line in x and y; z is dropped.
  for (const Line3D& s : segments) lines.push_back({{s.start.x, s.start.y}, {s.end.x, s.end.y}});
  ExportedInput input(formats::make_field("lines", testing::xy_list_type()), testing::xy_lists(lines));
  const PolygonizeFfiOptions options{0, 1e-10, 0, 0};
  ArrowArray out_array{};
  ArrowSchema out_schema{};
  PolygonOutput out;
  out.status = polygonize_ffi(&input.array, &input.schema, &out_array, &out_schema, &options);
  // On failure only the status is kept and the buffers stay empty, so differing reports a wrong
  // status as a difference.
  if (out.status != RINGLOOM_STATUS_OK) return out;
  // The schema is only read through its release here; the owner frees it on every later return.
  formats::UniqueSchema schema(&out_schema);
  auto imported = formats::import_array(formats::UniqueArray(&out_array), formats::polygon_data_type());
  if (!imported) return out;
  const formats::ArrayView& polygons = imported->view();
  const formats::ArrayView& rings = polygons.children[0];
  const formats::ArrayView& vertices = rings.children[0];
  // An offsets buffer holds length + 1 entries: polygon i's rings run from entry i to entry i + 1,
  // and the same holds one level down.
  out.polygon_offsets = first_values<std::int32_t>(polygons, polygons.length + 1);
  out.ring_offsets = first_values<std::int32_t>(rings, rings.length + 1);
  // The vertex level's two children hold the x and y values, one per vertex.
  out.xs = first_values<double>(vertices.children[0], vertices.length);
  out.ys = first_values<double>(vertices.children[1], vertices.length);
  return out;
}

// The outputs that differ from `expected` (each shown with its status), none when all are equal.
std::vector<std::string> differing(const std::vector<PolygonOutput>& outputs, const PolygonOutput& expected) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (!(outputs[i] == expected)) found.push_back("call " + std::to_string(i) + ": status " + std::to_string(outputs[i].status));
  return found;
}

// The call made alone, on a single worker.
const PolygonOutput& single_threaded_output() {
  static const PolygonOutput output = [] {
    // A one-worker arena keeps the reference free of any parallel split. Later tests compare
    // against this stored copy.
    tbb::task_arena one(1);
    return one.execute([] { return polygonize_through_the_c_abi(shared_network()); });
  }();
  return output;
}

TEST(CAbiThreads, TheReferenceCallFindsPolygons) {
  ASSERT_EQ(single_threaded_output().status, RINGLOOM_STATUS_OK);
  // More than 100 offsets means at least 100 polygons, so the network is large enough to take
  // every parallel path.
  EXPECT_GT(single_threaded_output().polygon_offsets.size(), 100U);
}

TEST(CAbiThreads, ConcurrentCallsFromManyThreadsGiveTheSingleThreadedResult) {
  const PolygonOutput& expected = single_threaded_output();
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 3;
  // Slot t * kCallsPerThread + k belongs to one thread alone, so the writes need no lock.
  std::vector<PolygonOutput> outputs(kThreads * kCallsPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&outputs, t] {
      for (int k = 0; k < kCallsPerThread; ++k) outputs[t * kCallsPerThread + k] = polygonize_through_the_c_abi(shared_network());
    });
  }
  // All threads must join before outputs is read.
  for (std::thread& thread : threads) thread.join();
  // Comparing the list against an empty one makes a failure print every differing call.
  EXPECT_EQ(differing(outputs, expected), std::vector<std::string>{});
}

// Each call runs as one task of the caller's own arena. The calls wait in the deque of the thread
// that spawned them, so a worker that waits inside one call's parallel stage (its work was stolen by
// another call's worker) is offered the next queued call.
TEST(CAbiThreads, CallsFromTasksOfTheCallersOwnArenaGiveTheSingleThreadedResult) {
  const PolygonOutput& expected = single_threaded_output();
  constexpr int kCalls = 64;
  std::vector<PolygonOutput> outputs(kCalls);
  tbb::task_arena arena(8);
  arena.execute([&] {
    tbb::task_group calls;
    // Each task writes only its own outputs[i].
    for (int i = 0; i < kCalls; ++i) calls.run([&outputs, i] { outputs[i] = polygonize_through_the_c_abi(shared_network()); });
    // The waiting thread also runs queued tasks, which keeps the nested calls from starving.
    calls.wait();
  });
  EXPECT_EQ(differing(outputs, expected), std::vector<std::string>{});
}

}  // namespace
}  // namespace ringloom::ffi
