// Polygonizes a line network file (`id x0,y0 x1,y1 ...` per line) and prints what it found.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "polygonizer.hpp"

namespace {

// Reads each line that is neither empty nor starting with '#' as an id followed by comma pairs,
// and turns every pair of consecutive points into one segment carrying that id. For example, "7
// 0,0 1,0 1,1" gives two segments, both with id 7. A line with a single point adds no segment but
// is still counted in line_count. Returns false if the file cannot be opened or a token has no
// comma; std::stod throws on text that is not a number.
bool read_network(const char* path, std::vector<ringloom::Line3D>& segments, std::size_t& line_count) {
  std::ifstream in(path);
  if (!in) return false;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream row(text);
    std::uint32_t id = 0;
    row >> id;
    std::vector<ringloom::Coord3D> points;
    std::string pair;
    while (row >> pair) {
      const auto comma = pair.find(',');
      // One malformed token rejects the whole file, and main then stops without polygonizing.
      if (comma == std::string::npos) return false;
      points.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)), 0.0});
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) segments.push_back({points[i], points[i + 1], id});
    ++line_count;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ringloom_demo NETWORK_FILE\n";
    return 2;
  }
  std::vector<ringloom::Line3D> segments;
  std::size_t lines = 0;
  if (!read_network(argv[1], segments, lines)) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }

  ringloom::PolygonizerOptions options;
  options.diagnostics.enabled = true;
  // Provenance with boundary line ids fills largest.provenance->boundary_line_ids, which the
  // summary below counts.
  options.provenance.enabled = true;
  options.provenance.include_boundary_line_ids = true;
  ringloom::Polygonizer engine(options);
  engine.add_segments(segments);
  auto result = engine.polygonize();
  if (!result) {
    std::cerr << "polygonize failed: " << ringloom::error_debug_text(result.error()) << "\n";
    return 1;
  }
  const ringloom::PolygonizerResult& r = result.value();

  std::size_t holes = 0;
  // Net area: summing signed areas lets each hole subtract its area from its shell's.
  double area = 0.0;
  for (const auto& p : r.polygons) {
    holes += p.interiors.size();
    area += ringloom::signed_ring_area(p.exterior);
    for (const auto& h : p.interiors) area += ringloom::signed_ring_area(h);  // holes are clockwise
  }
  const auto& d = *r.diagnostics;
  std::printf("input: %zu lines, %zu segments\n", lines, segments.size());
  std::printf("polygons: %zu (with %zu holes), total area %.3f\n", r.polygons.size(), holes, area);
  std::printf("dangles: %zu, invalid rings: %zu, cut edges: %zu\n", r.dangles.size(), r.invalid_rings.size(),
              r.cut_edges.size());
  // Unassigned holes are counted apart from the holes attached to polygons above.
  std::printf("rings traced: %llu (%llu shells, %llu holes, %llu unassigned)\n",
              static_cast<unsigned long long>(d.ring_count), static_cast<unsigned long long>(d.shell_count),
              static_cast<unsigned long long>(d.hole_count), static_cast<unsigned long long>(d.unassigned_hole_count));
  if (!r.polygons.empty()) {
    const auto& largest = r.polygons.front();
    std::printf("largest polygon: area %.3f, %zu vertices, bounded by %zu input lines\n",
                ringloom::signed_ring_area(largest.exterior), largest.exterior.size(),
                largest.provenance ? largest.provenance->boundary_line_ids.size() : 0u);
  }
  std::printf("diagnostics: %s\n", ringloom::write_diagnostics_json(d).c_str());
  return 0;
}
