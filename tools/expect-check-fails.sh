#!/usr/bin/env bash
# Runs a check on a tree with faults planted in it and passes only when the check fails as it should:
# with status 1 and, on its output, exactly the expected lines. A check that exits 0 with the right
# lines, that crashes, or that names other lines or more of them, fails here.
#   expect-check-fails.sh EXPECTED_FILE CHECK [ARGS...]
set -uo pipefail
expected="$1"
shift
output="$("$@" 2>/dev/null)"
status=$?
fault=0
if [ "$status" -ne 1 ]; then
  echo "$* exited with $status, not 1" >&2
  fault=1
fi
if ! diff -u --label expected --label output "$expected" <(printf '%s\n' "$output") >&2; then
  echo "$* named other lines than $expected" >&2
  fault=1
fi
exit $fault
