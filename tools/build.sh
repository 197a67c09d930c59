#!/usr/bin/env bash
# Builds the page and the host into build/ (or the folder given): a Release build by default, the
# program stripped. CMAKE_BUILD_TYPE=RelWithDebInfo tools/build.sh build-debug makes a debugging build
# beside it. Targets after the folder build only those (tools/run.sh builds the program alone).
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-build}"
if [ $# -gt 0 ]; then shift; fi
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" >/dev/null
cmake --build "$folder" ${1:+--target "$@"}
