#!/bin/sh
# Blender's glTF importer reads our .glb files (blender_gltf_check.py): a
# textured mesh, the example arm and the demo's arm at their sizes in metres, and a bake of a
# rigged mesh as one shape key a frame with their weights animated.
# Exits 77 (skipped) when Blender is not installed; nothing installs it.
#
#   tests/interchange/blender_gltf_check.sh path/to/vask [--build r4|r5]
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
cp "$here/textured.obj" "$here/../../examples/arm.json" "$dir/"
cat >"$dir/export.vask" <<'SCRIPT'
set length-unit 1
add mesh body textured.obj
export-gltf body body.glb
select body
tool sphere 0.5 0.5 0 0.6
add joint lift slider 0 in "[VASK] 4"
select lift
tool sphere 1.5 3.5 0 0.8
select "[VASK] 4"
answer ok 0=1
invoke
bake lift 0 1 12 "/[TARGET] 4/body" bake.glb
load arm.json
export-gltf all arm.glb
SCRIPT
(cd "$dir" && "$vask" "$@" run export.vask >/dev/null)
# The demo's arm, at rest in the first frame of its sweep's bake.
"$vask" "$@" demo --out "$dir/demo" --vertices 2000 >/dev/null
# textured.obj spans 2 by 4 by 0.5 units, in centimetres here; the example
# arm is 4 by 0.6 by 0.6 inches, the demo's 12 by 1.2 by 1.2.
blender -b --factory-startup --python "$here/blender_gltf_check.py" -- \
    --size "$dir/body.glb" 0.02,0.04,0.005 \
    --bake "$dir/bake.glb" 12 \
    --size "$dir/arm.glb" 0.1016,0.01524,0.01524 \
    --size "$dir/demo/elbow-strip.glb" 0.3048,0.03048,0.03048 \
    --bake "$dir/demo/elbow-strip.glb" 6 2>&1 |
    grep '^blender-check:' >"$dir/report" || true
cat "$dir/report"
grep -q ' 0 faults$' "$dir/report"
