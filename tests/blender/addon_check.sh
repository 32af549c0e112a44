#!/bin/sh
# The Blender add-on in Blender itself (blender -b --factory-startup), from
# its zip: the demo scene imported and keyed, its vertices against `vask run`
# at three frames, again after saving and reopening the .blend, after a bake
# with the add-on disabled, a render while live, bad input, and a Blender mesh
# of its own linked to a copy after the round trip through OBJ and `add mesh`;
# an OBJ's texture coordinates, materials and smoothing through import; parts
# and joints as empties.
# Exits 77 (skipped) when Blender is not installed.
#
#   tests/blender/addon_check.sh VASK_EXE PYTHON_DIR ZIP r4|r5
set -eu
vask=$1 python_dir=$2 zip=$3 build=$4
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v blender >/dev/null 2>&1; then
    echo "skipped: Blender is not installed"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Blender's own settings and installed add-ons go into the test's folder.
export BLENDER_USER_CONFIG="$dir/config" BLENDER_USER_SCRIPTS="$dir/scripts"
export VASK_PYTHON_PATH="$python_dir" VASK_EXE="$vask" VASK_TEST_BUILD="$build"
export VASK_SOURCE_DIR="$here/../.."
cp "$zip" "$dir/vask_blender.zip"
"$vask" --build "$build" demo --out "$dir/demo" >/dev/null
status=0
for step in import reopen baked moved link textured parts; do
    blender -b --factory-startup --python "$here/addon_check.py" -- "$step" "$dir" >"$dir/$step.log" 2>&1 || status=1
    grep -E '^(addon-check|V\.A\.S\.K\.|Traceback|  File|[A-Za-z]*Error)' "$dir/$step.log" || true
    [ $status -eq 0 ] || break
done
exit $status
