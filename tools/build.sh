#!/usr/bin/env bash
# Builds the page and the host into build/ (or the folder given): a Release build by default, the
# program stripped. CMAKE_BUILD_TYPE=RelWithDebInfo tools/build.sh build-debug makes a debugging build
# beside it. Targets after the folder build only those (tools/run.sh builds the program alone).
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-build}"
if [ $# -gt 0 ]; then shift; fi
# ccache, where it is installed, makes a rebuild of the same sources (another clone, a move) cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "${launcher[@]}" >/dev/null
# One compiler takes up to 600 MB here: on a machine shared with other builds, as many jobs as the
# free memory holds, so that the kernel's out-of-memory killer never picks a process for us.
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)"
  jobs=$(( available_kb / (600 * 1024) ))
  cores="$(nproc)"
  [ "$jobs" -gt $((cores + 2)) ] && jobs=$((cores + 2))
  [ "$jobs" -lt 1 ] && jobs=1
  export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
fi
cmake --build "$folder" ${1:+--target "$@"}
