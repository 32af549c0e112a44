#!/usr/bin/env bash
# Fresh Debian 12 machine to a tested build: installs what is missing,
# configures, builds both plug-in builds (R4 and R5) and runs the whole suite
# for both. With --sanitize the same under AddressSanitizer and
# UndefinedBehaviorSanitizer (in out-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=out
args=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=out-sanitize
  args+=(-DVASK_SANITIZE=ON -DVASK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" "${launcher[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure
