#!/bin/sh
# Blender's Mesh Cache modifier reads our point cache: a rig of two keyed
# joints baked over 240 frames to .pc2, played on the mesh as it was before
# the bake, shows at frames 1, 120 and 240 the vertices that `pose` and
# `export-obj` give at those frames.
# Exits 77 (skipped) when Blender is not installed; nothing installs it.
#
#   tests/interchange/blender_pc2_check.sh path/to/vask [--build r4|r5]
set -eu
vask=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v blender >/dev/null 2>&1; then
    echo "skipped: Blender is not installed"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/keys.json" <<'JSON'
{"fps": 24, "frames": [1, 240], "joints": {
  "lift": [[1, 0, "smooth"], [100, 1.5, "smooth"], [240, 0.5, "linear"]],
  "bend": [[1, 0, "linear"], [120, -1, "step"], [200, 0.75, "smooth"], [240, 0, "smooth"]]}}
JSON
cat >"$dir/bake.vask" <<'SCRIPT'
add grid sheet 12 4 12
select sheet
tool sphere -4 0 0 2
add joint lift slider 0 in "[VASK] 4"
add joint bend slider 0 in "[VASK] 4"
select lift
tool sphere 4 0 0 2.5
select bend
tool sphere 0 0 0 2
select "[VASK] 4"
answer ok 0=1
invoke
export-obj "/[TARGET] 4/sheet" rest.obj
bake --poses keys.json "/[TARGET] 4/sheet" sheet.pc2
pose keys.json 1
export-obj "/[TARGET] 4/sheet" frame-1.obj
pose keys.json 120
export-obj "/[TARGET] 4/sheet" frame-120.obj
pose keys.json 240
export-obj "/[TARGET] 4/sheet" frame-240.obj
SCRIPT
(cd "$dir" && "$vask" "$@" run bake.vask >/dev/null)
blender -b --factory-startup --python "$here/blender_pc2_check.py" -- "$dir" 2>&1 |
    grep '^blender-check:' >"$dir/report" || true
cat "$dir/report"
grep -q ' 0 faults$' "$dir/report"
