#!/usr/bin/env bash
# Runs the benchmark suite: installs the Debian packages the build needs, builds and installs ringloom
# into .venv (`pip install .`) with shapely and NumPy beside it, then runs bench/run.py with this
# script's arguments, for example: bash scripts/bench.sh --sizes 10k,100k,1M,4M --repeat 5
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/python_env.sh shapely numpy
exec .venv/bin/python bench/run.py "$@"
