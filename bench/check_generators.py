"""Checks the generators against GEOS (through shapely) at small sizes.

For every noded family: noding the line work with ``shapely.node`` adds no segment, and
``shapely.polygonize`` finds exactly the expected numbers of polygons and holes, with a total area
equal to the area the line work encloses. For the crossing family: noding gives about the intended
number of segments. Exits non-zero on the first failure.

    python bench/check_generators.py [--sizes 2k,10k] [--seed 1]
"""

from __future__ import annotations

import argparse
import sys

import numpy as np
import shapely

import generators
from run import parse_sizes, shapely_lines


def noded_segments(lines: np.ndarray) -> int:
    parts = shapely.get_parts(shapely.node(shapely.multilinestrings(lines)))
    return int((shapely.get_num_coordinates(parts) - 1).sum())


def check(family: str, size: int, seed: int) -> list[str]:
    work = generators.FAMILIES[family](size, seed)
    lines = shapely_lines(work.coords, work.offsets)
    before = generators.segment_count(work.coords, work.offsets)
    after = noded_segments(lines)
    problems = []
    line = f"{family} {size}: {before} segments, {after} after shapely.node"
    if work.noded:
        if after != before:
            problems.append(f"{family} {size}: noding changed {before} segments into {after}")
        polygons = shapely.get_parts(shapely.polygonize(lines))
        holes = int(shapely.get_num_interior_rings(polygons).sum())
        line += f", {len(polygons)} polygons, {holes} holes"
        if (len(polygons), holes) != (work.expected_polygons, work.expected_holes):
            problems.append(f"{family} {size}: {len(polygons)} polygons and {holes} holes, expected "
                            f"{work.expected_polygons} and {work.expected_holes}")
        # The polygons of a noded family tile the union of the outermost rings.
        outer = shapely.union_all(shapely.polygons(shapely.linearrings(
            shapely.get_coordinates(shapely.get_exterior_ring(polygons)),
            indices=np.repeat(np.arange(len(polygons)),
                              shapely.get_num_coordinates(shapely.get_exterior_ring(polygons))))))
        area, expected = float(shapely.area(polygons).sum()), float(shapely.area(outer))
        if not np.isclose(area, expected, rtol=1e-9):
            problems.append(f"{family} {size}: polygon area {area}, enclosed area {expected}")
    else:
        ratio = after / before
        line += f" ({ratio:.2f} x)"
        if not 3.0 < ratio < 7.0:
            problems.append(f"{family} {size}: noding multiplied segments by {ratio:.2f}, expected ~5")
    print(line)
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="2k,10k")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    problems = []
    for size in parse_sizes(args.sizes):
        for family in generators.FAMILIES:
            problems += check(family, size, args.seed)
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
