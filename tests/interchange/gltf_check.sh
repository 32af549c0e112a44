#!/bin/sh
# Our glTF files read by two readers that are not ours (gltf_check.mjs): a
# textured mesh as .glb and .gltf, the example arm with its parts as nodes in
# centimetres, and a bake of a rigged textured mesh with its morph targets.
#
#   tests/interchange/gltf_check.sh path/to/vask NODE_MODULES [--build r4|r5]
#
# NODE_MODULES holds three and gltf-validator (scripts/install-deps.sh
# installs them from the lock file).
set -eu
vask=$1
modules=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for m in three gltf-validator; do
    if [ ! -d "$modules/$m" ]; then
        echo "gltf-check: $modules/$m is missing: run scripts/install-deps.sh" >&2
        exit 1
    fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$here/textured.obj" "$dir/"
cp "$here/../../examples/arm.json" "$dir/"
cat >"$dir/export.vask" <<'SCRIPT'
add mesh body textured.obj
export-obj body body.obj
export-gltf body body.glb
export-gltf body body.gltf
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
set length-unit 1
joint /arm/elbow 40
export-gltf all arm.glb
export-obj upper upper.obj
export-obj forearm forearm.obj
SCRIPT
(cd "$dir" && "$vask" "$@" run export.vask >/dev/null)
check() {
    node "$here/gltf_check.mjs" "$modules" "$@"
}
status=0
check "$dir/body.glb" --obj "$dir/body.obj" || status=1
check "$dir/body.gltf" --obj "$dir/body.obj" || status=1
check "$dir/bake.glb" --obj "$dir/body.obj" --morph-targets 12 || status=1
check "$dir/arm.glb" --obj "$dir/upper.obj" --obj "$dir/forearm.obj" --nodes arm,elbow,upper,forearm || status=1
exit $status
