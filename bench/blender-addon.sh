#!/bin/sh
# The add-on's share of a frame against the module's pose and vertex read
# alone, stepping the demo's 50,000-vertex arm in Blender (bench/blender_addon.py).
#
#   bench/blender-addon.sh [out] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "${1:-$here/../out}" && pwd)
rounds=${2:-5}
if ! command -v blender >/dev/null 2>&1; then
    echo "blender-addon: Blender is not installed (scripts/install-deps.sh --blender)" >&2
    exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$out/bin/vask" demo --out "$dir/demo" >/dev/null
VASK_PYTHON_PATH="$out/python" blender -b --factory-startup --python "$here/blender_addon.py" -- \
    "$dir/demo/scene.json" "$rounds" >"$dir/log" 2>&1 || status=$?
grep '^blender-addon' "$dir/log" || cat "$dir/log"
exit "${status:-0}"
