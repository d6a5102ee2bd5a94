"""The demo polygonizes the bundled sample network; its polygon count matches shapely's."""
import re
import subprocess
import sys
from pathlib import Path

import shapely
from shapely.geometry import LineString

ROOT = Path(__file__).resolve().parents[2]


def test_demo_summary_matches_shapely_on_the_sample_network():
    network = ROOT / "examples" / "data" / "sample_network.txt"
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), str(network)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    found = re.search(r"^polygons: (\d+) \(with (\d+) holes\)", run.stdout, re.MULTILINE)
    assert found, run.stdout

    lines = []
    for row in network.read_text().splitlines():
        if row.strip() and not row.startswith("#"):
            lines.append(LineString([tuple(map(float, pair.split(","))) for pair in row.split()[1:]]))
    polygons = [p for p in shapely.polygonize(lines).geoms if p.area > 1e-6]
    assert int(found.group(1)) == len(polygons)
    assert int(found.group(2)) == sum(len(p.interiors) for p in polygons)
