# Run inside Blender (tests/interchange/blender_pc2_check.sh): builds the
# mesh of DIR/rest.obj in its vertex order, plays DIR/sheet.pc2 on it with the
# Mesh Cache modifier and compares the vertices Blender shows at frames 1, 120
# and 240 with DIR/frame-N.obj.
#
#   blender -b --factory-startup --python blender_pc2_check.py -- DIR
import os
import sys

import bpy


def obj_mesh(path):
    vertices, faces = [], []
    for raw in open(path, encoding="utf-8"):
        words = raw.split("#")[0].split()
        if not words:
            continue
        if words[0] == "v":
            vertices.append(tuple(float(w) for w in words[1:4]))
        elif words[0] == "f":
            faces.append([int(w.split("/")[0]) - 1 for w in words[1:]])
    return vertices, faces


def main():
    folder = sys.argv[sys.argv.index("--") + 1]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    rest, faces = obj_mesh(os.path.join(folder, "rest.obj"))
    mesh = bpy.data.meshes.new("sheet")
    mesh.from_pydata(rest, [], faces)
    obj = bpy.data.objects.new("sheet", mesh)
    bpy.context.scene.collection.objects.link(obj)
    cache = obj.modifiers.new("cache", "MESH_CACHE")
    cache.cache_format = "PC2"
    cache.filepath = os.path.join(folder, "sheet.pc2")
    # The cache's first sample shows at the scene's frame 1.
    cache.frame_start = 1.0
    faults, checked = [], 0
    for frame in (1, 120, 240):
        expected, _ = obj_mesh(os.path.join(folder, f"frame-{frame}.obj"))
        bpy.context.scene.frame_set(frame)
        shown = obj.evaluated_get(bpy.context.evaluated_depsgraph_get()).data.vertices
        if len(shown) != len(expected):
            faults.append(f"frame {frame}: {len(shown)} vertices, expected {len(expected)}")
            continue
        moved = any(abs(a - b) > 1e-4 for v, r in zip(expected, rest) for a, b in zip(v, r))
        if frame != 1 and not moved:
            faults.append(f"frame {frame}: the baked frame does not differ from the rest pose")
        for i, (v, e) in enumerate(zip(shown, expected)):
            checked += 1
            if any(abs(a - b) > 1e-5 for a, b in zip(v.co, e)):
                faults.append(f"frame {frame}: vertex {i} at {tuple(v.co)}, baked {e}")
                break
    for f in faults:
        print("blender-check: " + f)
    print(f"blender-check: {checked} vertices checked, {len(faults)} faults")


main()
