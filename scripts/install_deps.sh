#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (skips apt when all are present).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libtbb-dev libgeos-dev libgeos++-dev libboost-dev
          libgtest-dev clang python3 python3-venv python3-dev)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ((updated == 0)); then
    $SUDO apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
}
install_missing "${packages[@]}"
# The sanitizer and fuzzer runtimes of the clang the release ships (libclang-rt-14-dev on Debian 12).
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
