// The edge ordering, dangle removal and ring tracing done over chains: a node with exactly two edge
// ends (an inner vertex of a line that nothing else touches) only hands a face boundary on from one
// segment to the next, so the work at nodes is done only at the others (junctions), and a chain's
// segments are met again only when its rings or dangles are written out. Chains are runs of
// consecutive segments of the load, as lines cut into segments give them.
#pragma once

#include <optional>
#include <vector>

#include "graph/planar_graph.hpp"
#include "types.hpp"

namespace ringloom::graph {

// What sort_edges, remove_dangles and trace_rings give together.
struct GraphTrace {
  std::vector<std::vector<Coord3D>> dangles;
  TracedFaces faces;
};

enum class ChainUse {
  WhenWorthIt,  // only when the chains have at least four segments on average
  Always,
};

// sort_edges, remove_dangles and trace_rings of a freshly loaded graph in one go, with the same
// results (every ring, cut edge and dangle, their order) and the same marks left on the directed
// edges, degrees and removed nodes; the out-edges of chain nodes are left in creation order. None
// when the chains do not serve: a graph that is not freshly loaded, or (WhenWorthIt) chains too
// short to pay. Then the graph is as loaded but for sorted out-edges at junctions, which
// sort_edges would give them anyway.
std::optional<GraphTrace> trace_by_chains(PlanarGraph& g, ChainUse use);

// trace_by_chains when it serves, else sort_edges, remove_dangles and trace_rings.
GraphTrace trace_graph(PlanarGraph& g);

}  // namespace ringloom::graph
