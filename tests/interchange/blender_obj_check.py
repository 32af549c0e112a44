# Run inside Blender (tests/interchange/blender_obj_check.sh): imports OUR.obj
# with Blender's OBJ importer and checks that every face that has texture
# coordinates in SOURCE.obj has, in Blender, the same texture coordinates at
# the same corners and the same material, object by object.
#
#   blender -b --factory-startup --python blender_obj_check.py -- SOURCE.obj OUR.obj
import sys

import bpy


def faces_of(path):
    """{object name: [(material, [(u, v) or None per corner]), ...]} from an OBJ file."""
    vt, objects = [], {}
    obj, material = None, ""
    for raw in open(path, encoding="utf-8"):
        words = raw.split("#")[0].split()
        if not words:
            continue
        if words[0] == "vt":
            vt.append((float(words[1]), float(words[2])))
        elif words[0] == "o":
            obj = " ".join(words[1:])
        elif words[0] == "usemtl":
            material = " ".join(words[1:])
        elif words[0] == "f":
            corners = []
            for item in words[1:]:
                parts = item.split("/")
                if len(parts) > 1 and parts[1]:
                    i = int(parts[1])
                    corners.append(vt[i - 1] if i > 0 else vt[len(vt) + i])
                else:
                    corners.append(None)
            objects.setdefault(obj, []).append((material, corners))
    return objects


def main():
    source, ours = sys.argv[sys.argv.index("--") + 1:][:2]
    expected = faces_of(source)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.wm.obj_import(filepath=ours)
    faults, checked = [], 0
    for name, faces in expected.items():
        obj = bpy.data.objects.get(name)
        if obj is None:
            faults.append(f"no object {name!r} in Blender's import")
            continue
        mesh = obj.data
        if len(mesh.polygons) != len(faces):
            faults.append(f"{name}: {len(mesh.polygons)} faces in Blender, {len(faces)} in the file")
            continue
        uv = mesh.uv_layers.active.data if mesh.uv_layers.active else None
        for f, (poly, (material, corners)) in enumerate(zip(mesh.polygons, faces)):
            got_material = obj.material_slots[poly.material_index].name if obj.material_slots else ""
            if got_material != material:
                faults.append(f"{name} face {f}: material {got_material!r}, expected {material!r}")
            if corners[0] is None:
                continue
            if uv is None:
                faults.append(f"{name}: no texture coordinates in Blender")
                break
            got = [tuple(uv[i].uv) for i in poly.loop_indices]
            if len(got) != len(corners) or any(abs(a[0] - b[0]) > 1e-6 or abs(a[1] - b[1]) > 1e-6
                                               for a, b in zip(got, corners)):
                faults.append(f"{name} face {f}: texture coordinates {got}, expected {corners}")
            checked += 1
    for fault in faults:
        print("blender-check: " + fault)
    print(f"blender-check: {checked} textured faces compared, {len(faults)} faults")
    sys.exit(1 if faults or checked == 0 else 0)


try:
    main()
except SystemExit as e:
    # Blender carries on after a script's sys.exit; leave with its status.
    import os
    sys.stdout.flush()
    os._exit(e.code or 0)
