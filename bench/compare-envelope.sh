#!/bin/sh
# Our pass over a 1M-vertex grid with 10 line deformers against Blender's
# armature deformation of the same grid by 10 envelope bones placed the same
# way, in one run. Blender runs with two threads; our pass with one.
#
#   bench/compare-envelope.sh [path/to/vask_bench] [repetitions]
#
# Installs Blender from the system's packages when it is missing (needs root).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../out-perf/bin/vask_bench}
reps=${2:-7}

if ! command -v blender >/dev/null 2>&1; then
    echo "Blender is missing: installing it (apt-get install -y blender)"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y blender >/dev/null; then
        echo "compare-envelope: Blender could not be installed" >&2
        exit 1
    fi
fi
if [ ! -x "$bench" ]; then
    echo "compare-envelope: no benchmark program at $bench (build vask_bench first)" >&2
    exit 1
fi

log=$(mktemp)
ours=$(mktemp)
trap 'rm -f "$log" "$ours"' EXIT

blender -b -t 2 --factory-startup --python "$here/envelope_blender.py" -- 1000 "$reps" \
    >"$log" 2>&1 || { cat "$log" >&2; echo "compare-envelope: Blender failed" >&2; exit 1; }
grep '^blender' "$log"
blender_ms=$(sed -n 's/^blender-deform-ms //p' "$log")

# The benchmark ends with status 1 when its scene is not what it claims.
"$bench" --benchmark_filter='^pass_of_lines/vertices:1000000$' \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$ours" 2>&1 || { cat "$ours" >&2; echo "compare-envelope: our benchmark failed" >&2; exit 1; }
ours_ms=$(awk -F, '/_median"/ { print $3 }' "$ours")

echo "ours: pass over the grid with 10 lines, one thread: $ours_ms ms (median of $reps)"
echo "blender: envelope deformation, two threads: $blender_ms ms (median of $reps, net of re-evaluation)"
awk -v a="$ours_ms" -v b="$blender_ms" 'BEGIN { printf "ratio ours / blender: %.3f\n", a / b }'
