#!/bin/sh
# Makes what docs/rig-your-mesh.md shows: the limb mesh, the rig, its pictures
# and its figures. The test suite runs it into a scratch folder and holds the
# figures against the page; run it into this folder to draw the page again:
#
#   docs/images/rig-your-mesh/make.sh out/bin/vask docs/images/rig-your-mesh [r4|r5]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vask=$1
out=$2
build=${3:-r4}
mkdir -p "$out"
out=$(cd "$out" && pwd)
/usr/bin/python3 "$here/make-limb.py" "$out/limb.obj"
if [ "$out" != "$here" ]; then cp "$here/limb.vask" "$out/limb.vask"; fi
"$vask" --build "$build" run "$out/limb.vask" >"$out/limb-run.txt"
"$vask" info --bounds "$out/limb-rest.json" >"$out/info.txt"
"$vask" --build "$build" check-bend "$out/limb-rig.json" bend 0 150 11 "/[TARGET] 4/limb" --plot "$out/check.png" >"$out/check.txt"
# Into this folder, only the pictures are kept (the page holds the figures).
if [ "$out" = "$here" ]; then
  rm -f "$out"/limb-run.txt "$out"/info.txt "$out"/check.txt "$out"/limb-rest.json "$out"/limb-rig.json "$out"/limb-90.obj
fi
