#!/bin/sh
# The animation example as docs/animation.md runs it: the demo's scene, the
# example's pose file and script copied next to it, and every file it
# promises written (a point cache of 120 frames of the demo's arm).
#
#   tests/scripts/animation_example.sh path/to/vask SOURCE_DIR [--build r4|r5]
set -eu
vask=$1
src=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$vask" "$@" demo --vertices 2000 --out "$dir/demo" >/dev/null
cp "$src/examples/animation/elbow-twist.json" "$src/examples/animation/elbow-twist.vask" "$dir/demo/"
"$vask" "$@" run "$dir/demo/elbow-twist.vask" --scene "$dir/demo/scene.json" >/dev/null
for f in elbow-twist.pc2 elbow-twist.glb elbow-twist-1.obj elbow-twist-120.obj elbow-twist-strip.png; do
    test -s "$dir/demo/$f" || { echo "missing: $f"; exit 1; }
done
# 120 frames of every vertex of the arm's copy after the 32-byte header.
vertices=$(grep -c '^v ' "$dir/demo/elbow-twist-1.obj")
size=$(wc -c <"$dir/demo/elbow-twist.pc2")
test "$size" -eq $((32 + 120 * vertices * 12)) || { echo "elbow-twist.pc2 holds $size bytes for $vertices vertices"; exit 1; }
echo "animation example: 120 frames of $vertices vertices"
