#!/bin/sh
# How well the demo arm keeps its shape as the elbow turns from 0 to 180
# degrees, against Blender's armature deformation of the same rest tube by
# two envelope bones (linear blend, and Preserve Volume: dual quaternions).
# Every figure of every system comes from vask_bend_quality (one piece of
# code reading each system's poses as OBJ files); the table replaces the one
# in docs/quality.md and the plot is written to docs/quality.png.
#
#   bench/bend-quality.sh [BUILD_DIR] [VERTICES]
#
# BUILD_DIR holds bin/vask_bend_quality and lib/ (default out/); VERTICES is
# the tube's size (default 50000, as `vask demo`). Installs Blender from the
# system's packages when it is missing (needs root). About 1 GB of poses is
# written to a temporary folder and removed at the end.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../out}
vertices=${2:-50000}
program=$build/bin/vask_bend_quality
# Blender's bones: as thick as the tube, with an envelope as wide again.
bone_radius=0.6
envelope_distance=0.6

if ! command -v blender >/dev/null 2>&1; then
    echo "Blender is missing: installing it (apt-get install -y blender)"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y blender >/dev/null; then
        echo "bend-quality: Blender could not be installed" >&2
        exit 1
    fi
fi
if [ ! -x "$program" ]; then
    echo "bend-quality: no program at $program (build vask_bend_quality first)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Our arm, twice from an empty scene: the sweep fails unless both runs give
# the same vertex buffers bit for bit.
"$program" sweep "$work/ours" --vertices "$vertices" | tee "$work/sweep.log"
elbow=$(sed -n 's/^elbow at x \([^ ,]*\).*/\1/p' "$work/sweep.log")

blender -b --factory-startup --python "$here/bend-quality-blender.py" -- \
    "$work/ours/rest.obj" "$elbow" 181 "$bone_radius" "$envelope_distance" \
    "$work/linear" "$work/dual-quaternion" >"$work/blender.log" 2>&1 ||
    { cat "$work/blender.log" >&2; echo "bend-quality: Blender failed" >&2; exit 1; }
grep '^blender' "$work/blender.log"
version=$(sed -n 's/^blender \([0-9.]*\):.*/\1/p' "$work/blender.log" | head -n 1)

"$program" report \
    --system "V.A.S.K. demo arm=$work/ours" \
    --system "Blender $version linear blend=$work/linear" \
    --system "Blender $version dual quaternions=$work/dual-quaternion" \
    --joint "$elbow" \
    --note "Made by \`bench/bend-quality.sh\` on a tube of $vertices vertices; Blender's bones have radius $bone_radius and envelope distance $envelope_distance." \
    --doc "$here/../docs/quality.md" --plot "$here/../docs/quality.png"
