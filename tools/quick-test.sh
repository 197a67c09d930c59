#!/usr/bin/env bash
# The short loop while working: the host's unit tests and the page's unit tests on an existing build.
# Builds only the host's test binaries (they embed a fixture page, so the page is not rebuilt), starts
# neither Chromium nor the program, and installs nothing.
#   tools/quick-test.sh           the page's tests that the changed page files reach (vitest related)
#   tools/quick-test.sh --all     every page test
#   tools/quick-test.sh ARGS...   ARGS go to `vitest run` (a file, -t NAME)
# The changed files are those changed against HEAD (new ones included), or else the branch's own
# changes since main. A change the whole page depends on (its configuration, packages, markup, styles,
# the build's plugins) runs every page test; a change outside the page runs none.
# GTEST_FILTER picks host tests. The host's tests build and run beside the page's checks, the cheap
# checks (the platform seam, the types) first; the host's output follows at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  echo "No build/ yet: run tools/build.sh (or tools/test.sh) once first." >&2
  exit 1
fi
status=0

host_log="$(mktemp)"
trap 'rm -f "$host_log"' EXIT
(
  cmake --build build --target quillbox_tests quillbox_x11_tests quillbox_reader_asan_tests || exit 1
  host=0
  for tests in build/quillbox_tests build/quillbox_x11_tests build/quillbox_reader_asan_tests; do
    echo "== $tests"
    "$tests" --gtest_brief=1 || host=1
  done
  exit $host
) >"$host_log" 2>&1 &
host_pid=$!

echo "== platform seam"
tools/check-platform-seam.sh || status=1
echo "== include loops"
tools/check-include-loops.mjs || status=1
echo "== host floors"
tools/check-host-floors.mjs || status=1
echo "== types"
# Incremental: a second run checks again only what changed since the last.
npx tsc --noEmit --incremental --tsBuildInfoFile build/page-types.tsbuildinfo || status=1

changed_files() {
  { git diff --name-only HEAD; git ls-files --others --exclude-standard; } | sort -u
}
vitest=()
if [ "${1:-}" = --all ]; then
  vitest=(run)
elif [ $# -gt 0 ]; then
  vitest=(run "$@")
else
  changed="$(changed_files)"
  if [ -z "$changed" ] && git rev-parse -q --verify main >/dev/null; then
    changed="$(git diff --name-only main...HEAD)"
  fi
  related=()
  whole=0
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    case "$file" in
      src/*.ts | src/*.mts | src/*.js | src/*.mjs | tests/standins/*.ts | tests/standins/*.mjs)
        if [ -f "$file" ]; then related+=("$file"); fi ;;
      src/* | index.html | styles.css | package.json | package-lock.json | tsconfig.json | vite.config.ts | tools/*.mjs)
        whole=1 ;;
    esac
  done <<<"$changed"
  if [ "$whole" -eq 1 ]; then
    vitest=(run)
  elif [ ${#related[@]} -gt 0 ]; then
    vitest=(related --run --passWithNoTests "${related[@]}")
  else
    echo "== vitest: no page file changed (tools/quick-test.sh --all runs every page test)"
  fi
fi
if [ ${#vitest[@]} -gt 0 ]; then
  echo "== vitest ${vitest[*]}"
  npx vitest "${vitest[@]}" || status=1
fi

wait "$host_pid" || status=1
cat "$host_log"
exit $status
