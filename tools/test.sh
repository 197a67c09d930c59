#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the host's unit tests, the page's unit tests,
# the page in Chromium, and the whole program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --with-tests
tools/build.sh

# One D-Bus session and one X display for the tests that need them (the end-to-end tests start their
# own displays).
if [ -z "${QUILLBOX_TEST_SESSION:-}" ]; then
  export QUILLBOX_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
display=":$((50 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY="$display"
export NO_AT_BRIDGE=1

status=0
run() {
  echo "== $*"
  "$@" || status=1
}
# The Debian package, from the same build: lintian checks it, and the end-to-end tests install it with
# apt-get, run it and remove it again (as root only: elsewhere that test says why it is skipped).
if deb="$(tools/package.sh)"; then
  run lintian --fail-on error,warning "$deb"
  [ "$(id -u)" -eq 0 ] && export QUILLBOX_PACKAGE="$deb"
else
  echo "== tools/package.sh failed"
  status=1
fi
# Time limits well above a normal run, so that a hung test fails the run instead of stalling it.
run ctest --test-dir build --output-on-failure --timeout 300
run npx tsc --noEmit
run timeout --kill-after=30 900 npx vitest run
shopt -s nullglob
browser_tests=(tests/browser/*.test.mjs)
[ ${#browser_tests[@]} -gt 0 ] && run timeout --kill-after=30 600 node --test --test-concurrency=1 --test-timeout=120000 --test-force-exit "${browser_tests[@]}"
run timeout --kill-after=30 3000 node --test --test-concurrency=1 --test-timeout=300000 --test-force-exit tests/e2e/*.test.mjs
# Store files under kill -9: fewer rounds than the script's own default.
run env ROUNDS=20 timeout --kill-after=30 600 node tests/bench/reliability.mjs
exit $status
