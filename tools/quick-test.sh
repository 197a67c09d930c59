#!/usr/bin/env bash
# The short loop while working: the host's unit tests and the page's unit tests on an existing build.
# Builds only the host's test binary (it embeds a fixture page, so the page is not rebuilt), starts
# neither Chromium nor the program, and installs nothing.
# GTEST_FILTER picks host tests; arguments go to vitest (a file, -t NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  echo "No build/ yet: run tools/build.sh (or tools/test.sh) once first." >&2
  exit 1
fi
status=0
cmake --build build --target quillbox_tests quillbox_x11_tests quillbox_reader_asan_tests
build/quillbox_tests || status=1
build/quillbox_x11_tests || status=1
build/quillbox_reader_asan_tests || status=1
tools/check-platform-seam.sh || status=1
npx tsc --noEmit || status=1
npx vitest run "$@" || status=1
exit $status
