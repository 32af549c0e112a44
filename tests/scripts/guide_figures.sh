#!/bin/sh
# Runs the script that makes docs/rig-your-mesh.md's limb, rig, pictures and
# figures into a scratch folder, then holds what it made against the page:
# the limb is the shipped one byte for byte, and every line of `vask
# check-bend`'s table and of `vask info --bounds` stands in the page as made.
#
#   guide_figures.sh VASK r4|r5 SOURCE_DIR
set -eu
vask=$1
build=$2
src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$src/docs/images/rig-your-mesh/make.sh" "$vask" "$tmp" "$build"
cmp "$tmp/limb.obj" "$src/docs/images/rig-your-mesh/limb.obj"
page="$src/docs/rig-your-mesh.md"
missing=0
while IFS= read -r line; do
  if ! grep -qxF -- "$line" "$page"; then
    echo "not in docs/rig-your-mesh.md as made: $line"
    missing=1
  fi
done <<END
$(cat "$tmp/check.txt" "$tmp/info.txt")
END
for f in limb-rest.png elbow-rest.png limb-90.png elbow-90.png check.png limb-90.obj; do
  [ -s "$tmp/$f" ] || { echo "make.sh wrote no $f"; missing=1; }
done
exit $missing
