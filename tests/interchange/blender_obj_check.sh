#!/bin/sh
# Blender's OBJ importer reads our export of a hand-made textured OBJ (CRLF,
# negative indices, several materials, objects and groups switching
# mid-file, faces with and without texture coordinates), moved by a pass of
# the plug-in's host commands, with the same UV layout and materials.
# Exits 77 (skipped) when Blender is not installed (scripts/run-tests.sh
# installs it).
#
#   tests/interchange/blender_obj_check.sh path/to/vask [--build r4|r5]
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
cp "$here/textured.obj" "$dir/textured.obj"
printf 'add mesh body textured.obj\nrotate body Z 30\nexport-obj body ours.obj\n' >"$dir/export.vask"
(cd "$dir" && "$vask" "$@" run export.vask)
blender -b --factory-startup --python "$here/blender_obj_check.py" -- "$dir/textured.obj" "$dir/ours.obj" 2>&1 |
    grep '^blender-check:' >"$dir/report" || true
cat "$dir/report"
grep -q ' 0 faults$' "$dir/report"
