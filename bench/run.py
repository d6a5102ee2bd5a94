"""Benchmarks ringloom against shapely (GEOS) on generated line work.

    python bench/run.py [--sizes 10k,100k,1M] [--families grid,jittered,nested,crossing,cells]
                        [--repeat 3] [--budget 10] [--seed 1] [--out bench/results/latest.json]
    python bench/run.py --report bench/results/latest.json      # Markdown table of a result file

For every family and size the line work is generated once and each configuration runs in a
subprocess of its own, so the peak memory is per engine: ringloom with all workers, ringloom on one
CPU (the subprocess restricts its CPU affinity before it loads the module; the worker pool sizes
itself from the affinity mask), and shapely. Each subprocess builds its inputs, makes one tiny
warm-up call, records its peak RSS as the baseline, then times ``--repeat`` calls and reports the
median. ringloom is timed end to end from NumPy arrays (``ringloom_core.polygonize`` with
``report_mode=True``) and by the engine's own phase times; shapely is timed on a prebuilt LineString
array (``shapely.polygonize``; for the crossing family ``shapely.node`` of the prebuilt
MultiLineString and then ``shapely.polygonize``, against ringloom with ``node=True``).
"""

from __future__ import annotations

import argparse
import datetime
import importlib.metadata
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import generators  # noqa: E402

DEFAULT_SIZES = "10k,100k,1M"
DEFAULT_FAMILIES = "grid,jittered,nested,crossing,cells,long_borders"
CONFIGS = ("ringloom", "ringloom-1", "shapely")


# ----------------------------------------------------------------------------------------------
# Inputs shared by the parent and the children


def parse_sizes(text: str) -> list[int]:
    """'10k,1M,2500' -> [10000, 1000000, 2500]."""
    scale = {"k": 1_000, "m": 1_000_000}
    sizes = []
    for item in text.split(","):
        item = item.strip().lower()
        if not item:
            continue
        factor = scale.get(item[-1], 1)
        number = item[:-1] if item[-1] in scale else item
        sizes.append(int(float(number) * factor))
    return sizes


def size_label(size: int) -> str:
    for factor, suffix in ((1_000_000, "M"), (1_000, "k")):
        if size >= factor and size % factor == 0:
            return f"{size // factor}{suffix}"
    return str(size)


def parse_families(text: str) -> list[str]:
    families = []
    for name in (n.strip() for n in text.split(",")):
        for family in generators.ALIASES.get(name, [name]):
            if family not in generators.FAMILIES:
                raise SystemExit(f"unknown family {family!r}; known: "
                                 f"{', '.join([*generators.FAMILIES, *generators.ALIASES])}")
            if family not in families:
                families.append(family)
    return families


def shapely_lines(coords: np.ndarray, offsets: np.ndarray) -> np.ndarray:
    """The LineString array of the line work (lines of fewer than two vertices are left out)."""
    import shapely

    n_points = len(coords) // 2
    ends = np.append(offsets[1:].astype(np.int64), n_points)
    sizes = ends - offsets.astype(np.int64)
    keep = sizes >= 2
    starts, sizes = offsets[keep].astype(np.int64), sizes[keep]
    vertex = np.repeat(starts - np.cumsum(np.concatenate(([0], sizes[:-1]))), sizes) + np.arange(
        sizes.sum())
    return shapely.linestrings(coords.reshape(-1, 2)[vertex],
                               indices=np.repeat(np.arange(len(sizes)), sizes))


def ring_areas_total(flat_coords: np.ndarray, ring_offsets: np.ndarray) -> float:
    """Sum of the signed areas of all rings (shells positive, holes negative): the polygon area."""
    xy = flat_coords.reshape(-1, 2)
    if len(xy) < 2:
        return 0.0
    cross = xy[:-1, 0] * xy[1:, 1] - xy[1:, 0] * xy[:-1, 1]
    # The pair from a ring's last vertex to the next ring's first belongs to no ring.
    ring_last = ring_offsets[1:].astype(np.int64) - 1
    cross[ring_last] = 0.0
    return float(cross.sum() / 2.0)


def max_rss_mb() -> float:
    """Peak resident set of this process image in MB.

    VmHWM belongs to the address space made by exec, whereas getrusage's ru_maxrss also carries the
    peak of the parent that forked this process, which would hide a child smaller than the parent.
    """
    try:
        for line in Path("/proc/self/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0  # kilobytes on Linux


def thread_count() -> int:
    return len(os.listdir("/proc/self/task"))


# ----------------------------------------------------------------------------------------------
# Children: one configuration each, reporting a JSON object on their last line of output


def seconds(duration: dict) -> float:
    return duration["secs"] + duration["nanos"] * 1e-9


def runs(repeat: int, budget: float):
    """Run indices: at least one run, at most ``repeat``, none started once ``budget`` seconds
    have gone by since the first began."""
    start = time.perf_counter()
    for i in range(max(1, repeat)):
        if i > 0 and time.perf_counter() - start >= budget:
            return
        yield i


def child_ringloom(data: dict, repeat: int, budget: float, node: bool) -> dict:
    import ringloom_core

    coords, offsets, line_ids = data["coords"], data["offsets"], data["line_ids"]
    square = np.array([0, 0, 1, 0, 1, 1, 0, 1, 0, 0], dtype=np.float64)
    ringloom_core.polygonize(square, np.zeros(1, np.uint32), node=node, report_mode=True)
    baseline = max_rss_mb()
    times, engine, phases = [], [], []
    counts = {}
    for i in runs(repeat, budget):
        start = time.perf_counter()
        result = ringloom_core.polygonize(coords, offsets, node=node, line_ids=line_ids,
                                          report_mode=True)
        times.append(time.perf_counter() - start)
        phase = {k: seconds(v) for k, v in result["diagnostics"]["phase_times"].items()}
        phases.append(phase)
        engine.append(sum(phase.values()))
        if i == 0:
            counts = {
                "polygons": len(result["polygon_offsets"]),
                "holes": len(result["ring_offsets"]) - len(result["polygon_offsets"]),
                "dangles": len(result["dangles"]),
                "invalid_rings": len(result["invalid_rings"]),
                "noded_segments": result["diagnostics"].get("noded_segment_count"),
                "area": ring_areas_total(result["flat_coords"], result["ring_offsets"]),
                "threads": thread_count(),
            }
        del result
    peak = max_rss_mb()
    median = statistics.median(engine)
    return {
        "seconds": times,
        "median": statistics.median(times),
        "engine_seconds": engine,
        "engine_median": median,
        "phases": phases[engine.index(min(engine, key=lambda e: abs(e - median)))],
        "baseline_mb": baseline,
        "peak_mb": peak,
        "delta_mb": peak - baseline,
        "cpus": len(os.sched_getaffinity(0)),
        **counts,
    }


def child_shapely(data: dict, repeat: int, budget: float, node: bool) -> dict:
    import shapely

    # Line work whose lines touch at inner vertices comes to GEOS cut there, so it sees the same graph.
    if "geos_coords" in data:
        lines = shapely_lines(data["geos_coords"], data["geos_offsets"])
    else:
        lines = shapely_lines(data["coords"], data["offsets"])
    network = shapely.multilinestrings(lines) if node else None
    tiny = shapely.linestrings([[0, 0], [1, 0], [1, 1], [0, 0]])
    shapely.polygonize([shapely.node(tiny)] if node else [tiny])
    baseline = max_rss_mb()
    times, node_times = [], []
    counts = {}
    for i in runs(repeat, budget):
        start = time.perf_counter()
        if node:
            noded = shapely.node(network)
            node_times.append(time.perf_counter() - start)
            result = shapely.polygonize([noded])
        else:
            result = shapely.polygonize(lines)
        times.append(time.perf_counter() - start)
        if node and i == 0:
            parts = shapely.get_parts(noded)
            counts["noded_segments"] = int((shapely.get_num_coordinates(parts) - 1).sum())
            del parts
        if node:
            del noded
        if i == 0:
            parts = shapely.get_parts(result)
            counts |= {
                "polygons": len(parts),
                "holes": int(shapely.get_num_interior_rings(parts).sum()),
                "area": float(shapely.area(parts).sum()),
                "threads": thread_count(),
            }
            del parts
        del result
    peak = max_rss_mb()
    out = {
        "seconds": times,
        "median": statistics.median(times),
        "baseline_mb": baseline,
        "peak_mb": peak,
        "delta_mb": peak - baseline,
        **counts,
    }
    if node:
        out["node_seconds"] = node_times
        out["node_median"] = statistics.median(node_times)
    return out


def child_main(args) -> int:
    if args.child == "ringloom-1":
        # Before the module loads: its worker pool takes its size from the affinity mask.
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    with np.load(args.data) as archive:
        data = {k: archive[k] for k in archive.files}
    run = child_shapely if args.child == "shapely" else child_ringloom
    print(json.dumps(run(data, args.repeat, args.budget, args.node)))
    return 0


def run_child(config: str, data_path: str, args, node: bool) -> dict:
    command = [sys.executable, str(Path(__file__).resolve()), "--child", config, "--data", data_path,
               "--repeat", str(args.repeat), "--budget", str(args.budget)]
    timeout = args.timeout
    if node:
        command.append("--node")
    # NumPy's BLAS pool would otherwise add idle threads to the thread count the children report.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout:g} s"}
    if done.returncode != 0:
        tail = (done.stderr.strip().splitlines() or ["no output"])[-1]
        return {"error": f"exit status {done.returncode}: {tail}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


# ----------------------------------------------------------------------------------------------
# Parent: machine description, runs, tables


def machine_info() -> dict:
    cpu_model, cores = platform.processor() or "unknown", set()
    try:
        physical = core = None
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = (part.strip() for part in line.partition(":"))
            if key == "model name":
                cpu_model = value
            elif key == "physical id":
                physical = value
            elif key == "core id":
                core = value
                cores.add((physical, core))
    except OSError:
        pass
    memory_gb = None
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                memory_gb = round(int(line.split()[1]) / 1024 / 1024, 1)
    except OSError:
        pass

    def version(package: str) -> str | None:
        try:
            return importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            return None

    try:
        import shapely

        geos = shapely.geos_version_string
    except ImportError:
        geos = None
    try:
        commit = subprocess.run(["git", "-C", str(HERE), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = None
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "cpu_model": cpu_model,
        "logical_cpus": os.cpu_count(),
        "physical_cores": len(cores) or None,
        "usable_cpus": len(os.sched_getaffinity(0)),
        "memory_gb": memory_gb,
        "os": f"{platform.system()} {platform.release()}",
        "python": platform.python_version(),
        "numpy": np.__version__,
        "shapely": version("shapely"),
        "geos": geos,
        "ringloom": version("ringloom"),
        "git_commit": commit,
    }


def ratio(entry: dict, config: str) -> float | None:
    runs = entry["runs"]
    if "median" not in runs.get("shapely", {}) or "median" not in runs.get(config, {}):
        return None
    return runs["shapely"]["median"] / runs[config]["median"]


def compared_runs(entry: dict) -> list[dict]:
    """The runs whose counts and areas must agree: all of them, but shapely's where GEOS (which
    nodes only at line ends) sees another graph than ringloom."""
    same_graph = entry.get("geos_same_graph", True)
    return [r for config, r in entry["runs"].items() if same_graph or config != "shapely"]


def counts_agree(entry: dict) -> bool | None:
    """Whether every compared configuration found the same polygons and holes (None: nothing to
    compare)."""
    found = [(r["polygons"], r["holes"]) for r in compared_runs(entry) if "polygons" in r]
    return None if len(found) < 2 else len(set(found)) == 1


def area_difference(entry: dict) -> float | None:
    """Largest relative difference between the total polygon areas the compared configurations
    found."""
    areas = [r["area"] for r in compared_runs(entry) if "area" in r]
    if len(areas) < 2:
        return None
    return (max(areas) - min(areas)) / max(abs(a) for a in areas) if any(areas) else 0.0


def summarise(entry: dict) -> None:
    entry["ratio"] = {c: ratio(entry, c) for c in CONFIGS if c != "shapely"}
    entry["counts_agree"] = counts_agree(entry)
    entry["area_difference"] = area_difference(entry)
    if entry["expected_polygons"] is not None:
        entry["counts_as_expected"] = all(
            (r["polygons"], r["holes"]) == (entry["expected_polygons"], entry["expected_holes"])
            for r in compared_runs(entry) if "polygons" in r)


def label(config: str, entry: dict) -> str:
    if config == "shapely":
        return "shapely node+polygonize" if entry["node"] else "shapely polygonize"
    cpus = entry["runs"].get(config, {}).get("cpus")
    name = "ringloom node=True" if entry["node"] else "ringloom"
    return f"{name}, {cpus or '?'} worker{'s' if cpus != 1 else ''}"


def fmt(value, spec: str) -> str:
    return "-" if value is None else format(value, spec)


def print_entry(entry: dict) -> None:
    expected = "" if entry["expected_polygons"] is None else (
        f"; expected {entry['expected_polygons']:,} polygons, {entry['expected_holes']:,} holes")
    print(f"\n{entry['family']} {size_label(entry['size'])}: {entry['segments']:,} segments in "
          f"{entry['lines']:,} lines{expected}")
    print(f"  {'configuration':<31}{'seconds':>9}{'engine s':>10}{'peak MB':>9}{'delta MB':>10}"
          f"{'polygons':>10}{'holes':>8}{'threads':>9}{'runs':>6}")
    for config in CONFIGS:
        r = entry["runs"].get(config)
        if r is None:
            continue
        if "error" in r:
            print(f"  {label(config, entry):<31}{r['error']}")
            continue
        print(f"  {label(config, entry):<31}{r['median']:>9.3f}{fmt(r.get('engine_median'), '.3f'):>10}"
              f"{r['peak_mb']:>9.0f}{r['delta_mb']:>10.0f}{r['polygons']:>10,}{r['holes']:>8,}"
              f"{r['threads']:>9}{len(r['seconds']):>6}")
    notes = [f"GEOS/ringloom {fmt(entry['ratio'].get(c), '.2f')} x ({label(c, entry).split(', ')[1]})"
             for c in CONFIGS if c != "shapely" and entry["ratio"].get(c) is not None]
    if entry["counts_agree"] is not None:
        if entry["counts_agree"]:
            notes.append("polygon counts agree")
        else:  # expected after noding by two different noders, a fault on noded input
            notes.append("polygon counts differ" if entry["node"] else "POLYGON COUNTS DIFFER")
    if entry["area_difference"] is not None:
        notes.append("areas agree" if entry["area_difference"] <= 1e-9 else
                     f"areas differ by {entry['area_difference']:.1e}")
    if not entry.get("geos_same_graph", True):
        notes.append("GEOS nodes only at line ends and sees another graph: its counts are not compared")
    invalid = entry["runs"].get("ringloom", {}).get("invalid_rings")
    if invalid:
        notes.append(f"ringloom invalid rings {invalid:,}")
    if entry.get("counts_as_expected") is False:
        notes.append("COUNTS DIFFER FROM THE GENERATOR'S")
    if notes:
        print("  " + "; ".join(notes))
    phases = entry["runs"].get("ringloom", {}).get("phases")
    if phases:
        print("  engine phases: " + ", ".join(f"{k} {v:.3f}" for k, v in phases.items()))
    node_median = entry["runs"].get("shapely", {}).get("node_median")
    if node_median is not None:
        print(f"  shapely.node {node_median:.3f} s of {entry['runs']['shapely']['median']:.3f} s")
    noded = [f"{label(c, entry).split(',')[0]} {r['noded_segments']:,}"
             for c, r in entry["runs"].items() if entry["node"] and r.get("noded_segments")]
    if noded:
        print("  segments after noding: " + ", ".join(dict.fromkeys(noded)))


def markdown(report: dict) -> str:
    m = report["machine"]
    out = [f"Measured {m['date'][:10]} on {m['cpu_model']} ({m['usable_cpus']} usable CPUs of "
           f"{m['logical_cpus']}, {m['memory_gb']} GB), {m['os']}, Python {m['python']}, "
           f"NumPy {m['numpy']}, shapely {m['shapely']} (GEOS {m['geos']}), ringloom "
           f"{m['ringloom']} at {m['git_commit']}; median of up to {report['repeat']} runs "
           f"({report['budget']:g} s budget per configuration), seed {report['seed']}.", "",
           "| family | size | segments | ringloom s | engine s | ringloom 1 worker s | GEOS s "
           "| GEOS/ringloom | GEOS/ringloom 1 worker | peak MB ringloom / 1 worker / GEOS "
           "| polygons ringloom / GEOS |",
           "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for e in report["results"]:
        runs = e["runs"]

        def get(config, key, spec):
            return fmt(runs.get(config, {}).get(key), spec)

        segments = f"{e['segments']:,}"
        noded = [r["noded_segments"] for r in runs.values() if r.get("noded_segments")]
        if e["node"] and noded:
            segments += f" ({max(noded):,} noded)"
        counts = f"{get('ringloom', 'polygons', ',')} / {get('shapely', 'polygons', ',')}"
        if e.get("counts_agree") is False:
            counts += " (differ)"
        elif not e.get("geos_same_graph", True):
            counts += " (GEOS: another graph)"
        out.append(
            f"| {e['family']} | {size_label(e['size'])} | {segments} "
            f"| {get('ringloom', 'median', '.3f')} | {get('ringloom', 'engine_median', '.3f')} "
            f"| {get('ringloom-1', 'median', '.3f')} | {get('shapely', 'median', '.3f')} "
            f"| {fmt(e['ratio'].get('ringloom'), '.1f')} | {fmt(e['ratio'].get('ringloom-1'), '.1f')} "
            f"| {get('ringloom', 'peak_mb', '.0f')} / {get('ringloom-1', 'peak_mb', '.0f')} / "
            f"{get('shapely', 'peak_mb', '.0f')} | {counts} |")
    out.extend(growth_notes(report))
    return "\n".join(out)


def growth_notes(report: dict) -> list[str]:
    """How time per segment grows from the smallest to the largest size of each family."""
    notes = []
    families = dict.fromkeys(e["family"] for e in report["results"])
    for family in families:
        entries = sorted((e for e in report["results"] if e["family"] == family), key=lambda e: e["size"])
        if len(entries) < 2 or entries[0]["size"] < 100_000:
            entries = [e for e in entries if e["size"] >= 100_000]
        if len(entries) < 2:
            continue
        small, large = entries[0], entries[-1]
        parts = []
        for config, name in (("ringloom", "ringloom"), ("ringloom-1", "ringloom 1 worker"), ("shapely", "GEOS")):
            a, b = small["runs"].get(config, {}), large["runs"].get(config, {})
            if a.get("median") and b.get("median"):
                growth = (b["median"] / large["segments"]) / (a["median"] / small["segments"])
                parts.append(f"{name} {growth:.2f}x")
        if parts:
            notes.append(f"- {family}: time per segment from {size_label(small['size'])} to "
                         f"{size_label(large['size'])} grows " + ", ".join(parts) + ".")
    return ["", *notes] if notes else []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help=f"default {DEFAULT_SIZES}")
    parser.add_argument("--families", default=DEFAULT_FAMILIES,
                        help=f"default {DEFAULT_FAMILIES} (nested = concentric,islands; cells = cells_doubled,cells_once)")
    parser.add_argument("--configs", default=",".join(CONFIGS), help="default %(default)s")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per configuration")
    parser.add_argument("--budget", type=float, default=10.0,
                        help="seconds after which a configuration starts no further run "
                             "(at least one run is made; default %(default)s)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds per configuration")
    parser.add_argument("--out", default=str(HERE / "results" / "latest.json"))
    parser.add_argument("--append", action="store_true",
                        help="keep the results already in --out (but those this run measures again) "
                             "and add this run's after them")
    parser.add_argument("--report", metavar="JSON", help="print the Markdown table of a result file")
    parser.add_argument("--child", choices=CONFIGS, help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    parser.add_argument("--node", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child_main(args)
    if args.report:
        print(markdown(json.loads(Path(args.report).read_text())))
        return 0

    configs = [c for c in args.configs.split(",") if c]
    if unknown := set(configs) - set(CONFIGS):
        raise SystemExit(f"unknown configuration(s) {sorted(unknown)}; known: {', '.join(CONFIGS)}")
    report = {"machine": machine_info(), "repeat": args.repeat, "budget": args.budget,
              "seed": args.seed, "results": []}
    m = report["machine"]
    print(f"{m['cpu_model']}, {m['usable_cpus']} usable CPUs; Python {m['python']}, NumPy "
          f"{m['numpy']}, shapely {m['shapely']}, GEOS {m['geos']}, ringloom {m['ringloom']}")
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    if args.append and out.exists():
        report["results"] = json.loads(out.read_text())["results"]
    with tempfile.TemporaryDirectory(prefix="ringloom-bench-") as tmp:
        for family in parse_families(args.families):
            for size in parse_sizes(args.sizes):
                work = generators.FAMILIES[family](size, args.seed)
                data_path = os.path.join(tmp, "data.npz")
                geos = {} if work.geos_lines is None else {"geos_coords": work.geos_lines[0],
                                                            "geos_offsets": work.geos_lines[1]}
                np.savez(data_path, coords=work.coords, offsets=work.offsets,
                         line_ids=work.line_ids, **geos)
                entry = {
                    "family": family, "size": size, "node": not work.noded,
                    "segments": generators.segment_count(work.coords, work.offsets),
                    "lines": len(work.offsets), "expected_polygons": work.expected_polygons,
                    "expected_holes": work.expected_holes,
                    "geos_same_graph": work.geos_same_graph or work.geos_lines is not None,
                    "runs": {},
                }
                del work
                for config in configs:
                    entry["runs"][config] = run_child(config, data_path, args, entry["node"])
                summarise(entry)
                print_entry(entry)
                report["results"] = [e for e in report["results"]
                                     if (e["family"], e["size"]) != (family, size)]
                report["results"].append(entry)
                out.write_text(json.dumps(report, indent=1) + "\n")  # partial results survive
    print(f"\nwrote {out}")
    noded_mismatch = [e for e in report["results"]
                      if not e["node"] and (e["counts_agree"] is False
                                            or e.get("counts_as_expected") is False
                                            or (e["area_difference"] or 0.0) > 1e-9)]
    failed = [e for e in report["results"] if any("error" in r for r in e["runs"].values())]
    for e in noded_mismatch:
        print(f"polygon counts or areas differ on {e['family']} {size_label(e['size'])}",
              file=sys.stderr)
    for e in failed:
        print(f"a configuration failed on {e['family']} {size_label(e['size'])}", file=sys.stderr)
    return 1 if noded_mismatch or failed else 0


if __name__ == "__main__":
    sys.exit(main())
