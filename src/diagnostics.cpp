#include "diagnostics.hpp"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/float_text.hpp"

namespace ringloom {

namespace {

// A compact JSON writer: no whitespace anywhere; the commas between object members and between array
// elements are inserted here, so the caller only states keys and values in order.
class JsonWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    separate();
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    after_key_ = true;
  }

  void unsigned_number(std::uint64_t value) {
    start_value();
    out_.append(std::to_string(value));
  }

  // A finite float in the float text form; NaN and the infinities have no JSON form and become null.
  void float_or_null(double value) {
    start_value();
    out_.append(std::isfinite(value) ? formats::format_float(value) : std::string("null"));
  }

  // Byte-wise escaping: `"` and `\` get a backslash, 0x08 0x09 0x0A 0x0C 0x0D become \b \t \n \f \r,
  // other bytes below 0x20 \u00xx with lower-case hex; every other byte (0x7F and non-ASCII included)
  // is copied unchanged.
  void string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    start_value();
    out_.push_back('"');
    for (const char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      switch (byte) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case 0x08: out_.append("\\b"); break;
        case 0x09: out_.append("\\t"); break;
        case 0x0A: out_.append("\\n"); break;
        case 0x0C: out_.append("\\f"); break;
        case 0x0D: out_.append("\\r"); break;
        default:
          if (byte < 0x20) {
            out_.append("\\u00");
            out_.push_back(kHex[byte >> 4]);
            out_.push_back(kHex[byte & 0x0F]);
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }

  std::string take() { return std::move(out_); }

 private:
  // A value right after its key needs no comma; an array element after another one does.
  void start_value() {
    if (after_key_) {
      after_key_ = false;
    } else {
      separate();
    }
  }
  void separate() {
    if (!first_in_container_.empty()) {
      if (!first_in_container_.back()) out_.push_back(',');
      first_in_container_.back() = false;
    }
  }
  void open(char bracket) {
    start_value();
    out_.push_back(bracket);
    first_in_container_.push_back(true);
  }
  void close(char bracket) {
    out_.push_back(bracket);
    first_in_container_.pop_back();
  }

  std::string out_;
  std::vector<bool> first_in_container_;
  bool after_key_ = false;
};

void write_count(JsonWriter& j, std::string_view name, std::uint64_t value) {
  j.key(name);
  j.unsigned_number(value);
}

void write_duration(JsonWriter& j, std::string_view name, const Duration& d) {
  j.key(name);
  j.begin_object();
  write_count(j, "secs", d.secs);
  write_count(j, "nanos", d.nanos);
  j.end_object();
}

}  // namespace

std::string write_diagnostics_json(const PolygonizerDiagnostics& d) {
  JsonWriter j;
  j.begin_object();
  write_count(j, "input_segment_count", d.input_segment_count);
  write_count(j, "noded_segment_count", d.noded_segment_count);
  write_count(j, "dangle_count", d.dangle_count);
  write_count(j, "cut_edge_count", d.cut_edge_count);
  write_count(j, "ring_count", d.ring_count);
  write_count(j, "shell_count", d.shell_count);
  write_count(j, "hole_count", d.hole_count);
  write_count(j, "unassigned_hole_count", d.unassigned_hole_count);
  j.key("unassigned_hole_area");
  j.float_or_null(d.unassigned_hole_area);
  write_count(j, "invalid_ring_count", d.invalid_ring_count);
  write_count(j, "flat_line_count", d.flat_line_count);

  j.key("phase_times");
  j.begin_object();
  write_duration(j, "ingest_and_node", d.phase_times.ingest_and_node);
  write_duration(j, "graph_build", d.phase_times.graph_build);
  write_duration(j, "ring_extraction", d.phase_times.ring_extraction);
  write_duration(j, "containment", d.phase_times.containment);
  write_duration(j, "output_flatten", d.phase_times.output_flatten);
  j.end_object();

  j.key("noding_iterations");
  j.begin_array();
  for (const NodingIteration& it : d.noding_iterations) {
    j.begin_object();
    write_count(j, "iteration_index", it.iteration_index);
    write_count(j, "intersections_found", it.intersections_found);
    write_count(j, "nodes_added", it.nodes_added);
    j.end_object();
  }
  j.end_array();

  j.key("snap_stats");
  j.begin_object();
  write_count(j, "total_snapped_vertices", d.snap_stats.total_snapped_vertices);
  j.key("snap_strategy");
  j.string(d.snap_stats.snap_strategy);
  j.end_object();

  j.key("intersection_stats");
  j.begin_object();
  write_count(j, "exact_intersections", d.intersection_stats.exact_intersections);
  write_count(j, "interpolated_intersections", d.intersection_stats.interpolated_intersections);
  j.end_object();

  j.end_object();
  return j.take();
}

}  // namespace ringloom
