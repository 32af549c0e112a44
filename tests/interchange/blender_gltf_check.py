# Run inside Blender (tests/interchange/blender_gltf_check.sh): imports our
# .glb files with Blender's glTF importer and checks what it made:
#   --size FILE.glb X,Y,Z   the file's meshes together (a bake's in its first
#                           frame) are X by Y by Z metres (sorted, so Blender's turn
#                           of the axes to z up does not matter), within 1 %
#                           of the largest
#   --bake FILE.glb N       one mesh with N shape keys besides its basis (a
#                           frame each), their weights animated: key k is 1
#                           at its own frame and 0 at the others
#
#   blender -b --factory-startup --python blender_gltf_check.py -- [--size ...] [--bake ...]
#
# Blender 3.4's importer fails on every file with its default shading choice
# when numpy has no `numpy.bool` (numpy 1.24 and later, as Debian 12 ships);
# import_shading='SMOOTH' takes another path (docs/interchange.md).
import sys

import bpy


def import_glb(path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.gltf(filepath=path, import_shading='SMOOTH')
    return [o for o in bpy.context.scene.objects if o.type == 'MESH']


def first_frame(mesh):
    """A bake's first frame (its first shape key after the basis, which is
    the pose before the bake), else the mesh as it is."""
    keys = mesh.shape_keys
    if keys and len(keys.key_blocks) > 1:
        return [p.co for p in keys.key_blocks[1].data]
    return [v.co for v in mesh.vertices]


def check_size(path, expected, faults):
    meshes = import_glb(path)
    if not meshes:
        faults.append(f"{path}: no mesh in Blender's import")
        return
    corners = [o.matrix_world @ co for o in meshes for co in first_frame(o.data)]
    size = sorted(max(c[i] for c in corners) - min(c[i] for c in corners) for i in range(3))
    want = sorted(expected)
    if any(abs(a - b) > 1e-2 * max(want) for a, b in zip(size, want)):
        faults.append(f"{path}: {size[0]:.6g} x {size[1]:.6g} x {size[2]:.6g} m in Blender, "
                      f"expected {want[0]:.6g} x {want[1]:.6g} x {want[2]:.6g} m")


def check_bake(path, frames, faults):
    meshes = [o for o in import_glb(path) if o.data.shape_keys]
    if len(meshes) != 1:
        faults.append(f"{path}: {len(meshes)} meshes with shape keys in Blender, expected 1")
        return
    keys = meshes[0].data.shape_keys
    blocks = [k for k in keys.key_blocks if k != keys.reference_key]
    if len(blocks) != frames:
        faults.append(f"{path}: {len(blocks)} shape keys besides the basis, expected {frames}")
        return
    action = keys.animation_data.action if keys.animation_data else None
    if action is None:
        faults.append(f"{path}: the shape keys' weights are not animated")
        return
    curves = {}
    for fc in action.fcurves:
        curves[fc.data_path] = fc
    times = sorted({kp.co[0] for fc in action.fcurves for kp in fc.keyframe_points})
    if len(times) != frames:
        faults.append(f"{path}: keyframes at {len(times)} times, expected {frames}")
        return
    for k, block in enumerate(blocks):
        fc = curves.get(f'key_blocks["{block.name}"].value')
        if fc is None:
            faults.append(f"{path}: shape key {block.name!r} is not animated")
            continue
        for j, t in enumerate(times):
            want = 1.0 if j == k else 0.0
            if abs(fc.evaluate(t) - want) > 1e-6:
                faults.append(f"{path}: shape key {k} ({block.name!r}) is {fc.evaluate(t):.6g} "
                              f"at frame {j}, expected {want}")
                break
    moved = sum(1 for b in blocks if any((p.co - q.co).length > 0
                                         for p, q in zip(b.data, keys.reference_key.data)))
    if moved == 0:
        faults.append(f"{path}: no shape key moves a vertex")


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    faults, checked = [], 0
    i = 0
    while i < len(args):
        what, path, value = args[i], args[i + 1], args[i + 2]
        i += 3
        if what == "--size":
            check_size(path, [float(v) for v in value.split(",")], faults)
        elif what == "--bake":
            check_bake(path, int(value), faults)
        else:
            faults.append(f"unknown check {what}")
        checked += 1
    for fault in faults:
        print("blender-check: " + fault)
    print(f"blender-check: {checked} glTF files imported, {len(faults)} faults")
    sys.exit(1 if faults or checked == 0 else 0)


try:
    main()
except SystemExit as e:
    # Blender carries on after a script's sys.exit; leave with its status.
    import os
    sys.stdout.flush()
    os._exit(e.code or 0)
except Exception as e:
    import os
    import traceback
    traceback.print_exc()
    print(f"blender-check: the import failed: {e}")
    sys.stdout.flush()
    os._exit(1)
