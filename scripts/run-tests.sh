#!/usr/bin/env bash
# Fresh Debian 12 machine to a tested build: installs what is missing,
# configures, builds both plug-in builds (R4 and R5) and runs the whole suite
# for both. With --sanitize the same under AddressSanitizer and
# UndefinedBehaviorSanitizer (in out-sanitize/).
#
# The tests are switched on whatever an earlier configure of the folder chose
# (scripts/run-demo.sh shares out/), and a run in which no test ran fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --blender
dir=out
args=(-DVASK_TESTS=ON -DVASK_TOOLS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=out-sanitize
  args+=(-DVASK_SANITIZE=ON -DVASK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/run-tests.sh [--sanitize]" >&2
  exit 2
else
  args+=(-DVASK_BENCH=ON)
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" "${launcher[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One entry per test case, both builds; cases run side by side, one per core.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)"
