// The pre-snap with a choice of how candidate reference vertices are found. For src/noding/presnap.cpp
// and the tests, which check that both searches give the same output.
#pragma once

#include <vector>

#include "noding/presnap.hpp"
#include "types.hpp"

namespace ringloom::noding {

enum class ReferenceSearch {
  all_pairs,  // every reference vertex is tested against every endpoint and every segment
  x_window,   // only the reference vertices in an x range that provably holds every candidate
};

// pre_snap_within_bound with the given candidate search, or (not `bounded`) pre_snap's pieces in
// `segments`, however many; the output is the same for both searches.
PreSnapped pre_snap_with(const std::vector<Line3D>& segments, double tolerance, ReferenceSearch search, bool bounded);

}  // namespace ringloom::noding
