"""The pathological family: line work that drives a naive noder or graph quadratic, beside its fast path.

Each input (nested rings, lines through one point, long collinear overlaps, one segment given many
times, noding that diverges under the sweep or after a pre-snap wider than the line work) runs through the C++ engine (``ringloom_pathological``, built by the release preset) in a
child process of its own, and so does its fast path: the same line work where the quadratic step does
not arise (``node=False``, or without ``extract_only_polygonal``). The table gives seconds of the
engine call, the child's peak resident memory and both ratios.

    python bench/pathological.py                 # the sizes of the README table
    python bench/pathological.py --scale 0.1     # a tenth of them, in seconds
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BINARY = ROOT / "build" / "release" / "ringloom_pathological"

# (input, call, case, fast-path case or None, count at scale 1)
CASES = [
    ("nested rings of 64 vertices", "node=True", "rings", "rings_fast", 10_000),
    ("the same rings", "extract_only_polygonal=True", "rings_only", "rings_fast", 10_000),
    ("spokes sharing one centre", "node=True", "spokes", "spokes_fast", 100_000),
    ("the spokes plus a rim (triangles)", "node=True", "fan", "fan_fast", 100_000),
    ("short spokes at one point among other line work", "node=True", "hub", "hub_fast", 100_000),
    ("diameters crossing at one point", "node=True", "diameters", None, 10_000),
    ("diameters crossing at one point", "node=True", "diameters", None, 50_000),
    ("collinear overlapping segments on one line", "node=True", "collinear", None, 10_000),
    ("the same, crossed by slanted segments, unsnapped", "node=True, snap 0", "collinear_crossed", None, 10_000),
    ("the same on a slanted line", "node=True", "collinear_slanted", None, 10_000),
    ("overlapping segments only nearly on one line (many-bit ends)", "node=True", "near_collinear", None, 1_000),
    ("segments only nearly on one line, sweep", "node=True, Advanced", "sweep_near_collinear", None, 13),
    ("the same kind of segments in a frame, sweep", "node=True, Advanced", "sweep_frame", None, 35),
    ("random segments in [-1e-9, 1e-9]^2, pre-snap wider", "node=True, pre_snap 1e-6, snap 0", "presnap_wide", None, 22),
    ("long grid lines 0.25 apart, pre-snap wider", "node=True, pre_snap 1.0", "presnap_grid", None, 61),
    ("lines through points near one point, pre-snap wider", "node=True, pre_snap 0.1", "presnap_star", None, 29),
    ("copies of one segment", "node=False", "copies", "copies_fast", 1_000_000),
]


def run(case: str, count: int, timeout: float) -> dict | None:
    try:
        out = subprocess.run([str(BINARY), case, str(count)], capture_output=True, text=True,
                             timeout=timeout, check=True)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(out.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=1.0, help="input sizes relative to the table's")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per child")
    parser.add_argument("--cases", default=",".join(c[2] for c in CASES), help="default: all")
    args = parser.parse_args()
    if not BINARY.exists():
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", "ringloom_pathological"],
                       cwd=ROOT, check=True)
    wanted = set(args.cases.split(","))
    print("| input | count | call | s | peak MB | fast path s | fast path MB | time ratio | memory ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for label, call, case, fast, count in CASES:
        if case not in wanted:
            continue
        # The small inputs of a fixed count (the sweep's 13 segments) are not scaled.
        n = count if count < 100 else max(1, round(count * args.scale))
        slow = run(case, n, args.timeout)
        quick = run(fast, n, args.timeout) if fast else None
        if slow is None:
            cells = ["> %g" % args.timeout, "-"]
        elif "error" in slow:
            cells = [f"{slow['seconds']:.3f} (error: {slow['error']})", f"{slow['peak_mb']:.0f}"]
        else:
            cells = [f"{slow['seconds']:.3f}", f"{slow['peak_mb']:.0f}"]
        if quick is None:
            cells += ["-", "-", "-", "-"]
        else:
            cells += [f"{quick['seconds']:.3f}", f"{quick['peak_mb']:.0f}"]
            if slow is None:
                cells += ["-", "-"]
            else:
                cells += [f"{slow['seconds'] / max(quick['seconds'], 1e-6):.1f}x",
                          f"{slow['peak_mb'] / max(quick['peak_mb'], 1e-6):.2f}x"]
        print(f"| {label} | {n:,} | `{call}` | " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
