#!/usr/bin/env bash
# Creates the project's virtual environment .venv (once) and builds and installs ringloom into it
# with `pip install .` (scikit-build-core builds the extension module). Extra arguments are further
# packages to install alongside. RINGLOOM_PYTHON picks the interpreter (default: python3, 3.9+).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${RINGLOOM_PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$python" -m venv .venv
fi
.venv/bin/python -c 'import sys; sys.exit(sys.version_info < (3, 9))' || {
  echo "ringloom needs Python 3.9 or later in .venv" >&2
  exit 1
}
.venv/bin/python -m pip install --quiet . "$@"
