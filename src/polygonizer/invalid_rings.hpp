// Filtering of the invalid rings before they are reported.
#pragma once

#include <vector>

#include "types.hpp"

namespace ringloom {

// Keeps, by ascending bounding-box area, every finite invalid ring whose polygon contains (DE-9IM
// T*****FF*) neither an already kept ring nor any shell exterior; rings with a non-finite x or y pass
// through untouched after them, in input order, and are never handed to the geometry library.
// Returns the kept exteriors. Shells are read only by their exteriors, and converted only when some
// finite ring is tested. Rings of equal bounding-box area are taken in input order (stable sort).
std::vector<std::vector<Coord3D>> process_invalid_rings(std::vector<Polygon3D> invalid_rings,
                                                        const std::vector<Polygon3D>& shells);

}  // namespace ringloom
