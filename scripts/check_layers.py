#!/usr/bin/env python3
"""Checks that includes between the library's sources run one way: from a layer down to the ones
below it, never up. The layers, lowest first, are listed below by path pattern; every file under src/
must belong to exactly one, and a file may include its own layer's files and any lower layer's.
Prints each include that runs up and exits with 1 when there is one. Usage: check_layers.py [ROOT]."""
import fnmatch
import pathlib
import re
import sys

# Lowest first. A layer's patterns are matched against the path below src/.
LAYERS = [
    ("text escapes", ["formats/utf8.*", "formats/text_escape.*", "formats/unicode_tables.inc"]),
    ("value types and errors", ["types.*", "float_order.hpp", "error.*"]),
    ("text formats and platform adapters", ["formats/float_text.*", "formats/json_reader.*", "platform/*"]),
    ("kernels and parallel helpers", ["utils/*"]),
    ("options, diagnostics, rectangle index", ["options.*", "diagnostics.*", "index.*"]),
    ("graph, noders, ring geometry", ["graph/*", "noding/*", "containment/*"]),
    ("shell containment", ["containment.*"]),
    ("engine driver and its steps", ["polygonizer.*", "polygonizer/*"]),
    ("fault guard", ["engine_guard.hpp"]),
    ("Arrow layers", ["formats/arrow_c_data*", "formats/geoarrow.*"]),
    ("bindings", ["arrow_api/*", "python/*"]),
    ("C exports", ["ffi/*"]),
]
SOURCE_SUFFIXES = {".cpp", ".hpp", ".inc"}


def layer_of(relative):
    found = [i for i, (_, patterns) in enumerate(LAYERS) if any(fnmatch.fnmatch(relative, p) for p in patterns)]
    return found[0] if len(found) == 1 else None if not found else -1


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    src = root / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src).as_posix()
        own = layer_of(relative)
        if own is None or own == -1:
            problems.append(f"{relative}: in {'no' if own is None else 'more than one'} layer")
            continue
        for included in re.findall(r'^\s*#\s*include\s+"([^"]+)"', path.read_text(), flags=re.M):
            target = src / included
            if not target.exists():
                continue  # a header of the public include/ folder or of another project
            other = layer_of(pathlib.Path(included).as_posix())
            if other is not None and other > own:
                problems.append(f"{relative} ({LAYERS[own][0]}) includes {included} ({LAYERS[other][0]})")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
