"""Seeded line-work generators for the benchmark suite.

Every generator takes a target segment count and a seed and returns ``(coords, offsets, line_ids)``
in the layout ``ringloom_core.polygonize`` takes: ``coords`` a float64 array of interleaved x, y;
``offsets`` a uint32 array with the start vertex of every line; ``line_ids`` a uint32 array with one
id per line (1-based). The same (target, seed) always gives the same arrays. The segment count hits
the target approximately; ``segment_count`` gives the exact figure.

The noded families (``grid``, ``jittered``, ``concentric``, ``islands``) meet only at shared line
end points, so GEOS's polygonizer (which does not split lines at their inner vertices) and ringloom
see the same graph: every line is either a single segment or a ring or spur whose inner vertices
touch nothing. ``crossing`` is random segments that cross each other and must be noded first.

``expected_polygons`` is the exact number of polygons a polygonizer must find on a noded family
(None for ``crossing``).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np


@dataclass
class LineWork:
    coords: np.ndarray  # float64, interleaved x, y
    offsets: np.ndarray  # uint32, start vertex of each line
    line_ids: np.ndarray  # uint32, one per line
    expected_polygons: int | None
    expected_holes: int | None
    noded: bool
    geos_same_graph: bool = True  # GEOS, which nodes only at line ends, sees ringloom's graph
    # The same line work cut where lines touch, for GEOS to see ringloom's graph (coords, offsets),
    # when the lines themselves touch at inner vertices.
    geos_lines: tuple[np.ndarray, np.ndarray] | None = None

    def as_tuple(self):
        return self.coords, self.offsets, self.line_ids


def segment_count(coords: np.ndarray, offsets: np.ndarray) -> int:
    """Number of segments the lines make (a line of k vertices makes k - 1)."""
    n_points = len(coords) // 2
    if len(offsets) == 0:
        return 0
    ends = np.append(offsets[1:].astype(np.int64), n_points)
    return int(np.maximum(ends - offsets.astype(np.int64) - 1, 0).sum())


def _pack_segments(x0, y0, x1, y1) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """One two-vertex line per segment."""
    n = len(x0)
    coords = np.empty(4 * n, dtype=np.float64)
    coords[0::4], coords[1::4], coords[2::4], coords[3::4] = x0, y0, x1, y1
    offsets = np.arange(0, 2 * n, 2, dtype=np.uint32)
    return coords, offsets, np.arange(1, n + 1, dtype=np.uint32)


def _pack_lines(lines: list[np.ndarray]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Lines given as (k, 2) vertex arrays, in order."""
    if not lines:
        return np.empty(0), np.empty(0, np.uint32), np.empty(0, np.uint32)
    sizes = np.array([len(v) for v in lines], dtype=np.int64)
    offsets = np.concatenate(([0], np.cumsum(sizes)[:-1])).astype(np.uint32)
    coords = np.concatenate(lines).astype(np.float64).ravel()
    return coords, offsets, np.arange(1, len(lines) + 1, dtype=np.uint32)


def _shuffled(rng, x0, y0, x1, y1):
    """Random segment order and direction, so input order carries no locality."""
    order = rng.permutation(len(x0))
    x0, y0, x1, y1 = x0[order], y0[order], x1[order], y1[order]
    flip = rng.random(len(x0)) < 0.5
    return (np.where(flip, x1, x0), np.where(flip, y1, y0),
            np.where(flip, x0, x1), np.where(flip, y0, y1))


def _grid_cells(segments: int, per_cell: float) -> int:
    """Cells per side of a grid with about ``segments`` segments at ``per_cell`` per n (n + 1)."""
    return max(1, int(round((-1 + math.sqrt(1 + 4 * segments / per_cell)) / 2)))


def _grid_edges(n: int):
    """Edges of the n x n grid of cells as vertex index pairs, with the cells on either side.

    Vertex (i, j) has index i * (n + 1) + j. Cell (i, j) spans [i, i + 1] x [j, j + 1] and has index
    i * n + j; boundary edges have -1 on their outer side.
    """
    i, j = np.meshgrid(np.arange(n), np.arange(n + 1), indexing="ij")  # horizontal: (i,j)-(i+1,j)
    i, j = i.ravel(), j.ravel()
    h_a, h_b = i * (n + 1) + j, (i + 1) * (n + 1) + j
    h_below = np.where(j > 0, i * n + j - 1, -1)
    h_above = np.where(j < n, i * n + j, -1)
    i, j = np.meshgrid(np.arange(n + 1), np.arange(n), indexing="ij")  # vertical: (i,j)-(i,j+1)
    i, j = i.ravel(), j.ravel()
    v_a, v_b = i * (n + 1) + j, i * (n + 1) + j + 1
    v_left = np.where(i > 0, (i - 1) * n + j, -1)
    v_right = np.where(i < n, i * n + j, -1)
    return (np.concatenate([h_a, v_a]), np.concatenate([h_b, v_b]),
            np.concatenate([h_below, v_left]), np.concatenate([h_above, v_right]))


def grid(segments: int, seed: int) -> LineWork:
    """Noded grid of unit cells, one line per edge, in random order and direction."""
    rng = np.random.default_rng(seed)
    n = _grid_cells(segments, 2.0)
    a, b, _, _ = _grid_edges(n)
    px, py = np.divmod(np.arange((n + 1) * (n + 1)), n + 1)
    px, py = px.astype(np.float64), py.astype(np.float64)
    seg = _shuffled(rng, px[a], py[a], px[b], py[b])
    return LineWork(*_pack_segments(*seg), expected_polygons=n * n, expected_holes=0, noded=True)


def jittered(segments: int, seed: int, jitter: float = 0.15, removal: float = 0.1,
             spur_rate: float = 0.2) -> LineWork:
    """Jittered planar subdivision with dangles.

    A grid of unit cells whose vertices move by up to ``jitter`` (well below half a cell, so every
    cell stays a convex quadrilateral and no edges cross). About ``removal`` of the inner edges are
    removed, each cell losing at most one, so faces are single cells or pairs of cells and no edge
    ends up with the same face on both sides. About ``spur_rate`` of the cells get a dangling spur: a
    two-segment line from one of its corners towards the cell's centre, 0.4 of the way, which stays
    inside the cell.
    """
    rng = np.random.default_rng(seed)
    n = _grid_cells(segments, 2.0 * (1.0 - 0.9 * removal) + 2.0 * spur_rate)
    a, b, c0, c1 = _grid_edges(n)
    px, py = np.divmod(np.arange((n + 1) * (n + 1)), n + 1)
    px = px + rng.uniform(-jitter, jitter, px.shape)
    py = py + rng.uniform(-jitter, jitter, py.shape)

    # Remove a matching of inner edges: a candidate goes when it has the lowest priority among the
    # candidates of both its cells.
    inner = np.flatnonzero((c0 >= 0) & (c1 >= 0))
    cand = inner[rng.random(len(inner)) < removal]
    prio = rng.permutation(len(cand))
    best = np.full(n * n, len(cand), dtype=np.int64)
    np.minimum.at(best, c0[cand], prio)
    np.minimum.at(best, c1[cand], prio)
    removed = cand[(best[c0[cand]] == prio) & (best[c1[cand]] == prio)]
    keep = np.ones(len(a), dtype=bool)
    keep[removed] = False
    a, b = a[keep], b[keep]
    seg = _shuffled(rng, px[a], py[a], px[b], py[b])
    coords, offsets, _ = _pack_segments(*seg)

    # Spurs: corner k of cell (i, j) is vertex (i + dx, j + dy).
    cells = np.flatnonzero(rng.random(n * n) < spur_rate)
    ci, cj = np.divmod(cells, n)
    corners = np.stack([ci * (n + 1) + cj, (ci + 1) * (n + 1) + cj,
                        (ci + 1) * (n + 1) + cj + 1, ci * (n + 1) + cj + 1])
    cx, cy = px[corners].mean(axis=0), py[corners].mean(axis=0)
    start = corners[rng.integers(0, 4, len(cells)), np.arange(len(cells))]
    sx, sy = px[start], py[start]
    spur = np.empty((len(cells), 3, 2))
    for k, t in enumerate((0.0, 0.2, 0.4)):
        spur[:, k, 0] = sx + t * (cx - sx)
        spur[:, k, 1] = sy + t * (cy - sy)
    spur_offsets = len(coords) // 2 + 3 * np.arange(len(cells), dtype=np.int64)
    coords = np.concatenate([coords, spur.ravel()])
    offsets = np.concatenate([offsets, spur_offsets.astype(np.uint32)])
    line_ids = np.arange(1, len(offsets) + 1, dtype=np.uint32)
    return LineWork(coords, offsets, line_ids, expected_polygons=n * n - len(removed),
                    expected_holes=0, noded=True)


def nested_ring_count(segments: int) -> int:
    """Rings in the nesting families: 1k at 10k segments growing to 16k at 4M."""
    return int(min(16000, max(1000, round(8 * math.sqrt(segments)))))


def _square_ring(x0: float, y0: float, side: float, per_side: int, rotate: int) -> np.ndarray:
    """Closed axis-aligned square, counter-clockwise, each side cut into per_side segments.

    The ring starts at side ``rotate % 4``, so rings do not all start at the same corner.
    """
    t = np.arange(per_side) / per_side
    sides = [np.stack([x0 + side * t, np.full(per_side, y0)], 1),
             np.stack([np.full(per_side, x0 + side), y0 + side * t], 1),
             np.stack([x0 + side - side * t, np.full(per_side, y0 + side)], 1),
             np.stack([np.full(per_side, x0), y0 + side - side * t], 1)]
    r = rotate % 4
    ring = np.concatenate(sides[r:] + sides[:r])
    return np.concatenate([ring, ring[:1]])


def concentric(segments: int, seed: int) -> LineWork:
    """One stack of nested, non-touching squares (1k to 16k rings), one closed line each.

    Square k has half-side k + 1 around the origin, so every ring holds all the smaller ones: each
    ring bounds one polygon whose hole is the next ring in, and the innermost has no hole.
    """
    rng = np.random.default_rng(seed)
    rings = nested_ring_count(segments)
    per_side = max(1, round(segments / (4 * rings)))
    order = rng.permutation(rings)
    lines = [_square_ring(-(k + 1.0), -(k + 1.0), 2.0 * (k + 1), per_side, int(rng.integers(4)))
             for k in order]
    return LineWork(*_pack_lines(lines), expected_polygons=rings, expected_holes=rings - 1,
                    noded=True)


def islands(segments: int, seed: int, branching: int = 2, depth: int = 4) -> LineWork:
    """Island-in-lake nesting: islands holding lakes holding islands, ``depth`` levels deep.

    A square grid of top-level squares; each square holds ``branching`` x ``branching`` smaller
    squares inset in its cells, recursively. About nested_ring_count(segments) rings in all; every
    ring bounds one polygon whose holes are its children.
    """
    rng = np.random.default_rng(seed)
    per_tree = sum(branching ** (2 * level) for level in range(depth))
    trees_per_side = max(1, math.ceil(math.sqrt(nested_ring_count(segments) / per_tree)))
    rings = per_tree * trees_per_side ** 2
    per_side = max(1, round(segments / (4 * rings)))
    squares = []  # (x0, y0, side)

    def add(x0: float, y0: float, side: float, level: int) -> None:
        squares.append((x0, y0, side))
        if level + 1 < depth:
            cell = side / branching
            for i in range(branching):
                for j in range(branching):
                    add(x0 + i * cell + 0.1 * cell, y0 + j * cell + 0.1 * cell, 0.8 * cell, level + 1)

    for ti in range(trees_per_side):
        for tj in range(trees_per_side):
            add(ti * 1000.0, tj * 1000.0, 900.0, 0)
    order = rng.permutation(len(squares))
    lines = [_square_ring(*squares[k], per_side, int(rng.integers(4))) for k in order]
    holes = rings - trees_per_side ** 2
    return LineWork(*_pack_lines(lines), expected_polygons=rings, expected_holes=holes, noded=True)


def crossing(segments: int, seed: int, crossings_per_segment: float = 4.0) -> LineWork:
    """Uniform random segments in a 1000 x 1000 box that cross each other.

    Segments have random direction and a common length chosen so that each crosses about
    ``crossings_per_segment`` others; noding then gives about (1 + crossings_per_segment) times as
    many segments, so the input has segments / (1 + crossings_per_segment) segments and the noded
    network about ``segments``.
    """
    rng = np.random.default_rng(seed)
    n = max(2, int(round(segments / (1 + crossings_per_segment))))
    box = 1000.0
    # Two isotropic segments of length l in area A cross with probability 2 l^2 / (pi A).
    length = box * math.sqrt(crossings_per_segment * math.pi / (2 * n))
    x0, y0 = rng.uniform(0, box, n), rng.uniform(0, box, n)
    angle = rng.uniform(0, math.pi, n)
    x1, y1 = x0 + length * np.cos(angle), y0 + length * np.sin(angle)
    return LineWork(*_pack_segments(x0, y0, x1, y1), expected_polygons=None, expected_holes=None,
                    noded=False)


def _cell_borders(segments_per_cell: int, seed: int, per_border: int, wiggle: float):
    """The jittered grid's cells with wiggly borders, for the cell families.

    Returns n, the border vertex arrays (one (per_border + 1, 2) polyline per grid edge, from the
    edge's first grid vertex to its second) and the edges' cells on either side (-1 outside). Every
    corner moves by up to 0.15 as in ``jittered``; the inner points of a border lie on the straight
    edge, evenly spaced, then move sideways by up to ``wiggle``, little enough that no two borders
    meet but at the corners (the cells' angles stay above 40 degrees, a border's first leg turns by
    under 15).
    """
    rng = np.random.default_rng(seed)
    n = max(1, int(round(math.sqrt(segments_per_cell))))
    a, b, c0, c1 = _grid_edges(n)
    px, py = np.divmod(np.arange((n + 1) * (n + 1)), n + 1)
    px = px + rng.uniform(-0.15, 0.15, px.shape)
    py = py + rng.uniform(-0.15, 0.15, py.shape)
    t = np.arange(per_border + 1) / per_border
    x = px[a][:, None] + (px[b] - px[a])[:, None] * t
    y = py[a][:, None] + (py[b] - py[a])[:, None] * t
    length = np.hypot(px[b] - px[a], py[b] - py[a])
    side = rng.uniform(-wiggle, wiggle, (len(a), per_border + 1))
    side[:, 0] = side[:, -1] = 0.0
    x -= side * ((py[b] - py[a]) / length)[:, None]
    y += side * ((px[b] - px[a]) / length)[:, None]
    x[:, -1], y[:, -1] = px[b], py[b]  # a + (b - a) * 1.0 need not round to b
    return rng, n, np.stack([x, y], axis=2), c0, c1


def cells_doubled(segments: int, seed: int, per_border: int = 8, wiggle: float = 0.02) -> LineWork:
    """Boundary-like line work: every cell of a jittered grid as its own closed ring.

    What a user passes who takes the rings of adjacent polygons as line work without noding: each
    inner border comes twice, once in the ring of either cell, and neighbouring rings share their
    vertices (not only line ends). Each border is a polyline of ``per_border`` segments; about
    ``segments`` segments in all. The rings run counter-clockwise from a random corner, in random
    order. A polygonizer that splits lines at every vertex finds the n^2 cells; GEOS, which nodes only
    at line ends, sees another graph (``geos_same_graph`` False).
    """
    rng, n, borders, c0, c1 = _cell_borders(segments / (4 * per_border), seed, per_border, wiggle)
    # Cell (i, j)'s sides, counter-clockwise: bottom (edge along x at j), right (along y at i + 1),
    # top (along x at j + 1, reversed), left (along y at i, reversed).
    h = n * (n + 1)  # horizontal edges come first in _grid_edges, then vertical ones
    i, j = np.divmod(np.arange(n * n), n)
    sides = np.stack([i * (n + 1) + j, h + (i + 1) * n + j, i * (n + 1) + j + 1, h + i * n + j], 1)
    reverse = np.array([False, False, True, True])
    lines = []
    for cell in rng.permutation(n * n):
        start = int(rng.integers(4))
        legs = [borders[sides[cell, k]][::-1] if reverse[k] else borders[sides[cell, k]]
                for k in (np.arange(4) + start) % 4]
        lines.append(np.concatenate([leg[:-1] for leg in legs] + [legs[0][:1]]))
    return LineWork(*_pack_lines(lines), expected_polygons=n * n, expected_holes=0, noded=True,
                    geos_same_graph=False)


def cells_once(segments: int, seed: int, per_border: int = 8, wiggle: float = 0.02) -> LineWork:
    """The network of ``cells_doubled`` at the same size, every border given once.

    One line per border (``per_border`` segments, corner to corner), in random order and direction:
    the same cells, from half the segments. Lines meet only at their ends, so GEOS sees the same graph.
    """
    rng, n, borders, _, _ = _cell_borders(segments / (4 * per_border), seed, per_border, wiggle)
    order = rng.permutation(len(borders))
    flip = rng.random(len(borders)) < 0.5
    lines = [borders[k][::-1] if f else borders[k] for k, f in zip(order, flip)]
    return LineWork(*_pack_lines(lines), expected_polygons=n * n, expected_holes=0, noded=True)


def long_borders(segments: int, seed: int, per_border: int = 8, wiggle: float = 0.02) -> LineWork:
    """The cells of ``cells_once`` from long lines: every grid row and every grid column of borders
    joined into one wiggly polyline across the whole network; about ``segments`` segments (twice the
    cells of ``cells_once`` at the same size).

    Lines touch each other at their inner vertices (the grid corners, shared bit for bit), as borders,
    contours and coastlines meeting other lines do, so a polygonizer must node at inner vertices that
    another line touches and nowhere else. GEOS, which nodes only at line ends, gets the same borders
    cut at the corners (``geos_lines``), which is the graph ringloom sees.
    """
    rng, n, borders, _, _ = _cell_borders(segments / (2 * per_border), seed, per_border, wiggle)
    h = n * (n + 1)
    rows = [np.concatenate([borders[i * (n + 1) + j][:-1] for i in range(n)] + [borders[(n - 1) * (n + 1) + j][-1:]])
            for j in range(n + 1)]
    columns = [np.concatenate([borders[h + i * n + j][:-1] for j in range(n)] + [borders[h + i * n + n - 1][-1:]])
               for i in range(n + 1)]
    lines = rows + columns
    order = rng.permutation(len(lines))
    flip = rng.random(len(lines)) < 0.5
    lines = [lines[k][::-1] if f else lines[k] for k, f in zip(order, flip)]
    geos_coords, geos_offsets, _ = _pack_lines(list(borders))
    return LineWork(*_pack_lines(lines), expected_polygons=n * n, expected_holes=0, noded=True,
                    geos_same_graph=False, geos_lines=(geos_coords, geos_offsets))


FAMILIES = {
    "grid": grid,
    "jittered": jittered,
    "concentric": concentric,
    "islands": islands,
    "crossing": crossing,
    "cells_doubled": cells_doubled,
    "cells_once": cells_once,
    "long_borders": long_borders,
}

# Family groups accepted on the command line.
ALIASES = {"nested": ["concentric", "islands"], "cells": ["cells_doubled", "cells_once"]}
