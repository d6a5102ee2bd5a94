"""Polygonizes the bundled sample street network and prints a summary.

Run: python examples/demo.py [NETWORK_FILE]   (after `pip install .`)

The network file holds one line string per line of text, `id x0,y0 x1,y1 ...`; `#` starts a comment.
"""
import json
import sys
from pathlib import Path

import numpy as np

import ringloom

DEFAULT_NETWORK = Path(__file__).resolve().parent / "data" / "sample_network.txt"
# Every option of the engine, each at its preset value.
DEFAULT_OPTIONS = Path(__file__).resolve().parent / "data" / "options.json"


def read_network(path):
    """The flat coordinates, line start offsets and line ids of a network file."""
    flat, starts, ids = [], [], []
    for row in Path(path).read_text().splitlines():
        row = row.strip()
        if not row or row.startswith("#"):
            continue
        line_id, *pairs = row.split()
        starts.append(len(flat) // 2)
        ids.append(int(line_id))
        for pair in pairs:
            x, y = pair.split(",")
            flat += [float(x), float(y)]
    return np.array(flat, dtype=np.float64), np.array(starts, dtype=np.uint32), np.array(ids, dtype=np.uint32)


def options_json(profile):
    """The bundled options document with diagnostics and provenance (boundary line ids included) on."""
    document = json.loads(DEFAULT_OPTIONS.read_text())
    document["diagnostics"]["enabled"] = True
    document["provenance"]["enabled"] = True
    document["provenance"]["include_boundary_line_ids"] = True
    document["input_profile_id"] = profile
    return json.dumps(document)


def ring_area(ring):
    """Signed shoelace area: positive for counter-clockwise rings (exteriors), negative for holes."""
    return 0.5 * sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:]))


def main(argv):
    path = argv[1] if len(argv) > 1 else DEFAULT_NETWORK
    coords, offsets, line_ids = read_network(path)
    result = ringloom.polygonize_with_options(coords, offsets, options_json=options_json(Path(path).name),
                                              line_ids=line_ids)
    polygons = result["polygons"]
    holes = sum(len(p.holes) for p in polygons)
    area = sum(ring_area(p.exterior) + sum(ring_area(h) for h in p.holes) for p in polygons)
    d = result["diagnostics"]

    print(f"input: {len(offsets)} lines, {d['input_segment_count']} segments")
    print(f"polygons: {len(polygons)} (with {holes} holes), total area {area:.3f}")
    print(f"flat arrays: {result['flat_coords'].size // result['stride']} vertices in "
          f"{result['ring_offsets'].size} rings")
    print(f"dangles: {len(result['dangles'])}, invalid rings: {len(result['invalid_rings'])}, "
          f"cut edges: {len(result['cut_edges'])}")
    print(f"rings traced: {d['ring_count']} ({d['shell_count']} shells, {d['hole_count']} holes, "
          f"{d['unassigned_hole_count']} unassigned)")
    if polygons:
        largest = max(polygons, key=lambda p: ring_area(p.exterior))
        print(f"largest polygon: area {ring_area(largest.exterior):.3f}, {len(largest.exterior)} vertices, "
              f"bounded by input lines {list(largest.provenance['boundary_line_ids'])} "
              f"(profile {largest.provenance['input_profile_id']!r})")
    seconds = sum(t["secs"] + t["nanos"] * 1e-9 for t in d["phase_times"].values())
    print(f"engine time: {seconds * 1000:.2f} ms over {len(d['phase_times'])} phases")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
