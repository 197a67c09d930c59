#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the host's unit tests, the page's unit tests,
# the page in Chromium, and the whole program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
# One D-Bus session for the tests that need it; the session's run of this script installs nothing more.
if [ -z "${QUILLBOX_TEST_SESSION:-}" ]; then
  tools/install-deps.sh --with-tests
  export QUILLBOX_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

status=0
run() {
  echo "== $*"
  "$@" || status=1
}
# The cheap checks first: a fault in the platform seam or the page's types is told in seconds, before
# the build and the long tests.
run tools/check-platform-seam.sh
run tools/check-include-loops.mjs
run tools/check-host-floors.mjs
run npx tsc --noEmit
tools/build.sh

# One X display for the tests that need it (the end-to-end tests start their own). Xvfb picks a free
# display and writes its number once it takes clients, so DISPLAY never names another X server.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 600); do
  [ "$(wc -l <"$display_file")" -ge 1 ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display_number="$(head -n 1 "$display_file")"
if ! [[ "$display_number" =~ ^[0-9]+$ ]] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "Xvfb did not start (tools/install-deps.sh --with-tests installs it)" >&2
  exit 1
fi
export DISPLAY=":$display_number"
export NO_AT_BRIDGE=1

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
run timeout --kill-after=30 900 npx vitest run
shopt -s nullglob
browser_tests=(tests/browser/*.test.mjs)
[ ${#browser_tests[@]} -gt 0 ] && run timeout --kill-after=30 600 node --test --test-concurrency=1 --test-timeout=120000 --test-force-exit "${browser_tests[@]}"
run timeout --kill-after=30 3000 node --test --test-concurrency=1 --test-timeout=300000 --test-force-exit tests/e2e/*.test.mjs
# Store files under kill -9: fewer rounds than the script's own default.
run env ROUNDS=20 timeout --kill-after=30 600 node tests/bench/reliability.mjs
exit $status
