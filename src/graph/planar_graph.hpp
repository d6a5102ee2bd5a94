// The planar graph the engine traces rings in: parallel lists linked by indices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "types.hpp"

namespace ringloom::graph {

// Edge e is the e-th accepted segment of the loads; its directed edges are 2e (from the segment's
// start to its end) and 2e + 1, each the other's twin.
struct DirectedEdge {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool visited = false;   // set by the ring walk
  bool removed = false;   // set on both halves of a dangle
};

// Working record of the bulk load: one segment endpoint and its Z-order key. `slot` is the
// endpoint's position in the load (2i for the start of segment i, 2i + 1 for its end); it takes no
// part in the order.
struct NodeEntry {
  std::uint64_t key = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::uint64_t slot = 0;
};

// Z-order key of (x, y): each coordinate mapped to an order-preserving unsigned image, its top 32 bits
// interleaved, x on the even bits and y on the odd bits. Points agreeing in the top 32 bits of both
// images share a key. -0.0 and +0.0 have different images.
std::uint64_t morton_key(double x, double y);

// A closed ring traced by the ring walk, as lists: m + 1 vertices (the last repeats the first, same
// node) and the line id of each of its m edges.
struct TracedRing {
  std::vector<Coord3D> vertices;
  std::vector<std::uint32_t> line_ids;
};

// The rings traced by the ring walk, in walk order, stored flat: ring r has the edges
// [begin[r], begin[r + 1]), edge k leaving node nodes[k] with line id line_ids[k], and closes at its
// first node. points holds the graph's node coordinates at tracing, so the rings outlive the graph.
// Flat lists cost a fixed few bytes per edge where a pair of lists per ring costs two allocations
// (millions of rings of two edges are a real input: a segment given many times).
struct TracedRings {
  std::vector<Coord3D> points;
  std::vector<std::uint64_t> begin{0};
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint32_t> line_ids;

  // The vertices of one ring, closed: m + 1 of them, the last the first again. Indexable like a
  // vertex list (size, operator[]), for the ring area.
  class Vertices {
   public:
    Vertices(const TracedRings& rings, std::size_t r)
        : points_(rings.points.data()), nodes_(rings.nodes.data() + rings.begin[r]),
          edges_(rings.begin[r + 1] - rings.begin[r]) {}
    std::size_t size() const { return edges_ + 1; }
    const Coord3D& operator[](std::size_t k) const { return points_[nodes_[k == edges_ ? 0 : k]]; }

   private:
    const Coord3D* points_;
    const std::uint64_t* nodes_;
    std::size_t edges_;
  };

  std::size_t size() const { return begin.size() - 1; }
  bool empty() const { return size() == 0; }
  std::size_t edge_count(std::size_t r) const { return begin[r + 1] - begin[r]; }
  Vertices vertices_of(std::size_t r) const { return {*this, r}; }
  // Ring r's closed vertex list and its line ids, as new lists.
  std::vector<Coord3D> vertex_list(std::size_t r) const;
  std::vector<std::uint32_t> line_id_list(std::size_t r) const;
  TracedRing ring(std::size_t r) const { return {vertex_list(r), line_id_list(r)}; }
};

// What the ring tracing finds: the rings in walk order, and the cut edges, each [start, end] of its
// segment (own orientation and z), in edge order.
struct TracedFaces {
  TracedRings rings;
  std::vector<std::vector<Coord3D>> cut_edges;
};

class PlanarGraph {
 public:
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<double> zs;
  std::vector<std::uint64_t> degree;                  // edge ends at each node
  std::vector<std::uint8_t> removed;                  // node taken away by the dangle removal
  std::vector<DirectedEdge> dir_edges;

  std::size_t node_count() const { return xs.size(); }
  std::size_t edge_count() const { return dir_edges.size() / 2; }

  // The segment of edge e as loaded, with its own z values and line id.
  const Line3D& line_of(std::uint64_t e) const {
    return loaded_[segment_of_edge_.empty() ? e : segment_of_edge_[e]];
  }

  // Every node's coordinates, in node order.
  std::vector<Coord3D> node_points() const;

  // The directed edges leaving node v, in creation order after the load and counter-clockwise after
  // sort_edges.
  std::span<const std::uint64_t> out_edges(std::uint64_t v) const {
    return {out_list_.data() + out_begin_[v], out_list_.data() + out_begin_[v + 1]};
  }
  std::span<std::uint64_t> out_edges(std::uint64_t v) {
    return {out_list_.data() + out_begin_[v], out_list_.data() + out_begin_[v + 1]};
  }

  // Appends nodes at the distinct (x, y) endpoints (numbered in Z-order), one edge and two directed
  // edges per segment, and none for a segment shorter than 1e-12 in both x and y (its endpoints still
  // become nodes). Numbering continues after what is already in the graph; nothing is merged with
  // earlier loads. Endpoints equal in x and y (IEEE ==, so -0.0 equals +0.0) make one node, whose z
  // and sign of zero are those of the endpoint that sorts first; a NaN endpoint is never merged.
  // The graph keeps the segments (moved in) for the edges' own coordinates and line ids.
  void bulk_load(std::vector<Line3D> segments);

  // Empties the graph and frees its storage; returns the segments of its loads, in load order
  // (accepted or not), as bulk_load took them over.
  std::vector<Line3D> release();

  // Puts every node's out-edges in counter-clockwise order of direction from the positive x axis
  // (the nearer of two collinear destinations first). Parallel edges (out-edges to one destination
  // node) are kept in creation order at the end with the lower node index and in reverse creation
  // order at the other end, so the two ends mirror each other and the embedding stays planar: the
  // faces on both sides of a doubled edge are traced as with a single copy, and each pair of
  // neighbouring copies bounds a thin two-edge face.
  void sort_edges();

  // sort_edges for node v alone.
  void sort_out_edges(std::uint64_t v);

  // Repeatedly removes degree-1 nodes with their edge; returns one [start, end] line per removed
  // edge (the segment's own orientation and z), in removal order.
  std::vector<std::vector<Coord3D>> remove_dangles();

  // Traces the boundaries of the faces left after dangle removal: bounded faces counter-clockwise,
  // the unbounded face of each connected part clockwise. An edge with the same face on both sides
  // (a bridge, or a line joining two separate parts) is a cut edge: it is removed (both halves
  // marked removed) and reported, and the faces are traced without it, so the face it ran through
  // still gives its rings. Requires sort_edges to have run. Its steps are in graph/ring_tracing.cpp.
  TracedFaces trace_rings();

 private:
  // The steps of bulk_load. append_nodes adds the load's nodes (coordinates, zero degree, not
  // removed) and returns the node of every endpoint slot (2i start, 2i + 1 end of segment i).
  // append_edges joins the ends of tiny segments in those nodes, adds an edge and its two directed
  // edges for every accepted segment and returns their number; make_room_for_edges sizes the edge
  // storage for them and says whether the edges still map one to one onto the loaded segments.
  // append_out_lists counts the new edges' ends into the degrees and lays out the new nodes'
  // out-edge lists (base: the first new node, d0: the first new directed edge).
  std::vector<std::uint64_t> append_nodes(const std::vector<Line3D>& segments);
  std::uint64_t append_edges(const std::vector<Line3D>& segments, std::vector<std::uint64_t>& node_of_slot);
  bool make_room_for_edges(std::uint64_t accepted_count, std::size_t segment_count);
  void append_out_lists(std::uint64_t base, std::uint64_t d0, std::uint64_t accepted_count);

  std::vector<Line3D> loaded_;                   // every loaded segment, accepted or not, in load order
  std::vector<std::uint64_t> segment_of_edge_;   // edge -> its place in loaded_; empty while the two agree
  std::vector<std::uint64_t> out_begin_{0};      // node v's out-edges are out_list_[out_begin_[v], out_begin_[v + 1])
  std::vector<std::uint64_t> out_list_;
};

// The bulk load's node look-up: binary search of the sorted, merged entries for (x, y); returns
// base + position of the last equal entry, or none. -0.0 and +0.0 are looked up alike, as the merge
// takes them as one point.
std::optional<std::uint64_t> find_node(const std::vector<NodeEntry>& entries, std::uint64_t base, double x,
                                       double y);

}  // namespace ringloom::graph
