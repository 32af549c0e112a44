#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in out-fuzz/, apart from the main
# g++ build) and runs each for SECONDS (default 60), starting from the seeds
# in fuzz/seeds/<target>/. Prints executions and findings per target and exits
# non-zero when any target found a crash, a leak, a timeout or a failed check.
# Crashing inputs are kept in out-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

missing=()
command -v clang++ >/dev/null || missing+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S fuzz -B out-fuzz "${launcher[@]}" >/dev/null
cmake --build out-fuzz -j"$(nproc)" >/dev/null

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in records scene_file script obj; do
  corpus="out-fuzz/corpus/$target"
  findings="out-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="out-fuzz/$target.log"
  rc=0
  out-fuzz/fuzz_"$target" "$corpus" "fuzz/seeds/$target" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "fuzz_$target: ${runs:-?} executions, FINDING (exit $rc), inputs in $findings/, log $log"
    grep -m3 -E "FINDING|ERROR: |runtime error|SUMMARY" "$log" | sed 's/^/  /' || true
  else
    echo "fuzz_$target: ${runs:-?} executions, no findings (${found} kept from earlier runs)"
  fi
done
exit $status
