# Run inside Blender (bench/files.py): imports the OBJ file REPETITIONS times
# with Blender's OBJ importer, timing the operator alone, and removes what it
# made after each import.
#
#   blender -b --factory-startup --python bench/obj_import_blender.py -- FILE.obj [REPETITIONS]
import sys
import time

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
path = args[0]
reps = int(args[1]) if len(args) > 1 else 5

bpy.ops.wm.read_factory_settings(use_empty=True)
for _ in range(reps):
    start = time.perf_counter()
    bpy.ops.wm.obj_import(filepath=path)
    elapsed = time.perf_counter() - start
    print(f"blender-obj-import-s {elapsed:.4f}", flush=True)
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)
