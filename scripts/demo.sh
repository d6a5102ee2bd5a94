#!/usr/bin/env bash
# Sets everything up and runs the demo: builds and installs the Python package into .venv, then
# polygonizes the bundled sample network and prints a summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/python_env.sh
.venv/bin/python examples/demo.py examples/data/sample_network.txt
