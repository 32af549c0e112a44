#!/bin/sh
# Big scene files and OBJ import against Python's json.load and Blender's OBJ
# importer, in one run (bench/files.py says what is measured).
#
#   bench/compare-files.sh [path/to/vask] [repetitions]
#
# Installs Blender from the system's packages when it is missing (needs root).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
vask=${1:-$here/../out-perf/bin/vask}
reps=${2:-5}

if ! command -v blender >/dev/null 2>&1; then
    echo "Blender is missing: installing it (apt-get install -y blender)"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y blender >/dev/null; then
        echo "compare-files: Blender could not be installed" >&2
        exit 1
    fi
fi
if [ ! -x "$vask" ]; then
    echo "compare-files: no vask program at $vask (build it first)" >&2
    exit 1
fi
exec python3 "$here/files.py" "$vask" "$reps"
