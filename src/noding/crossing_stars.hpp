// Crossing stars: many segments whose midpoint is one point C, all crossing there (diameters of a
// circle, a radial pattern drawn through its centre). Every pair of them crosses at C, so the pairs
// grow with the square of the star while each member gets a single split point. A star's pairs are
// left out of the search and each member is given that point at once.
#pragma once

#include <cstdint>
#include <vector>

#include "noding/snap.hpp"
#include "types.hpp"

namespace ringloom::noding {

struct CrossingStar {
  Coord2D centre;                      // the crossing point every pair of members reports
  std::vector<std::uint32_t> members;  // ascending segment indices
};

// The stars of one pass's segments (as the pass gets them: normalised, finite, none of zero length).
// A star is 64 segments or more with one exact midpoint C (start + end computed without rounding,
// halved exactly; C has +0.0 for a zero coordinate), each neither horizontal nor vertical, each with
// its largest |x| or |y| within [2^-100, 2^100], their half-lengths within a factor of 2^40 of each
// other, the directions of any two at least 2^-30 radians apart, and the snapped C an end of none of
// them. For two such segments the intersection arithmetic is exact in every step that matters: with
// both segments symmetric about C the crossing point is computed from the pair's common box centre,
// which is C, and its offsets from C come out as zeros, so every pair reports C itself, bit for bit.
// That is checked for each member against its neighbour in direction (the pairs nearest to
// parallel) and against the star's first member; a star that fails it is no star. Segments in no
// star, and passes of fewer than 256 segments, have none. Stars are in the order of their first
// members.
std::vector<CrossingStar> find_crossing_stars(const std::vector<Line3D>& segments, const SnapNoder& noder);

}  // namespace ringloom::noding
