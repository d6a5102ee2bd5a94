"""Writes the bundled sample network: a jittered street grid with parks, ponds and cul-de-sacs.

One line string per line of text, as `id x0,y0 x1,y1 ...`. Run: python3 examples/make_sample_network.py
"""
import random

random.seed(20261215)
N = 24
SPACING = 100.0
pts = [[(i * SPACING + random.uniform(-20, 20), j * SPACING + random.uniform(-20, 20)) for j in range(N)] for i in range(N)]
lines = []
next_id = 1
for i in range(N):
    for j in range(N):
        if i + 1 < N and random.random() < 0.9:
            lines.append((next_id, [pts[i][j], pts[i + 1][j]]))
            next_id += 1
        if j + 1 < N and random.random() < 0.9:
            lines.append((next_id, [pts[i][j], pts[i][j + 1]]))
            next_id += 1
        if i + 1 < N and j + 1 < N:
            cx = (pts[i][j][0] + pts[i + 1][j + 1][0]) / 2
            cy = (pts[i][j][1] + pts[i + 1][j + 1][1]) / 2
            r = random.random()
            if r < 0.15:  # a park with a pond in it
                park = [(cx - 20, cy - 20), (cx + 20, cy - 20), (cx + 20, cy + 20), (cx - 20, cy + 20), (cx - 20, cy - 20)]
                lines.append((next_id, park))
                next_id += 1
                if random.random() < 0.5:
                    pond = [(cx - 8, cy - 5), (cx + 9, cy - 6), (cx + 7, cy + 8), (cx - 6, cy + 7), (cx - 8, cy - 5)]
                    lines.append((next_id, pond))
                    next_id += 1
            elif r < 0.25:  # a cul-de-sac hanging off the block corner
                lines.append((next_id, [pts[i][j], (pts[i][j][0] + 30, pts[i][j][1] + 25)]))
                next_id += 1

with open("examples/data/sample_network.txt", "w") as f:
    f.write("# ringloom sample network: id x0,y0 x1,y1 ...\n")
    for lid, coords in lines:
        f.write(str(lid) + " " + " ".join(f"{x!r},{y!r}" for x, y in coords) + "\n")
