"""Checks the generators against GEOS (through shapely) at small sizes.

For every noded family: noding the line work with ``shapely.node`` adds no segment, and
``shapely.polygonize`` finds exactly the expected numbers of polygons and holes, with a total area
equal to the area the line work encloses. For a family GEOS sees as another graph (lines sharing
inner vertices, borders given twice), the noded line work must be the distinct segments of the input
and it is the noded line work that is polygonized. For the crossing family: noding gives about the intended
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


def noded(lines: np.ndarray) -> np.ndarray:
    return shapely.get_parts(shapely.node(shapely.multilinestrings(lines)))


def segments_of(parts: np.ndarray) -> int:
    return int((shapely.get_num_coordinates(parts) - 1).sum())


def distinct_segments(coords: np.ndarray, offsets: np.ndarray) -> int:
    """Segments of the line work counted once whatever their direction and multiplicity."""
    xy = coords.reshape(-1, 2)
    ends = np.append(offsets[1:].astype(np.int64), len(xy))
    first = np.concatenate([np.arange(o, e - 1) for o, e in zip(offsets.astype(np.int64), ends)])
    a, b = xy[first], xy[first + 1]
    swap = (a[:, 0] > b[:, 0]) | ((a[:, 0] == b[:, 0]) & (a[:, 1] > b[:, 1]))
    a[swap], b[swap] = b[swap], a[swap].copy()
    return len(np.unique(np.hstack([a, b]), axis=0))


def check(family: str, size: int, seed: int) -> list[str]:
    work = generators.FAMILIES[family](size, seed)
    lines = shapely_lines(work.coords, work.offsets)
    before = generators.segment_count(work.coords, work.offsets)
    noded_lines = noded(lines)
    after = segments_of(noded_lines)
    problems = []
    line = f"{family} {size}: {before} segments, {after} after shapely.node"
    if work.noded:
        distinct = before if work.geos_same_graph else distinct_segments(work.coords, work.offsets)
        if after != distinct:
            problems.append(f"{family} {size}: noding changed {distinct} distinct segments into {after}")
        polygons = shapely.get_parts(shapely.polygonize(lines if work.geos_same_graph else noded_lines))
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
