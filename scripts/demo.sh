#!/usr/bin/env bash
# Sets everything up and runs the demo: polygonizes the bundled sample network and prints a summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ringloom_demo
./build/release/ringloom_demo examples/data/sample_network.txt
