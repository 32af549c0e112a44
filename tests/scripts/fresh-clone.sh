#!/usr/bin/env bash
# The README's two commands in order on a fresh clone of the committed tree:
# the demo command, then the test command, which must build and run the whole
# suite (one CTest entry per case, both builds) rather than reuse the demo's
# configuration. Slow (two full builds of everything); not part of the suite.
#
#   tests/scripts/fresh-clone.sh [REVISION]     (default HEAD)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
rev="${1:-HEAD}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vask-fresh-XXXXXX")"
trap 'rm -rf "$work"' EXIT
git clone -q "$repo" "$work/tree"
git -C "$work/tree" checkout -q "$rev"
cd "$work/tree"

scripts/run-demo.sh --vertices 2000 --out "$work/demo" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; echo "FAIL: the demo command failed"; exit 1; }

status=0
scripts/run-tests.sh >"$work/tests.log" 2>&1 || status=$?
tail -n 20 "$work/tests.log"
fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "the test command exited with $status"
grep -q "No tests were found" "$work/tests.log" && fail "the test command ran no test"
grep -Eq "Test +#[0-9]+: r4\." "$work/tests.log" || fail "no per-case entry of the R4 build"
grep -Eq "Test +#[0-9]+: r5\." "$work/tests.log" || fail "no per-case entry of the R5 build"
ran=$(sed -nE 's/.*tests passed, [0-9]+ tests failed out of ([0-9]+).*/\1/p' "$work/tests.log")
[ "${ran:-0}" -gt 4 ] || fail "only ${ran:-0} CTest entries ran"

echo "PASS: the demo command then the test command ran $ran entries"
