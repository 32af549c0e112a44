"""V.A.S.K. inside Blender: imports a V.A.S.K. scene, keeps its deformed
meshes live on Blender's timeline through the Python module `vask`, links
a user's own mesh to a deformed copy and bakes point caches. docs/blender.md.
"""

bl_info = {
    "name": "V.A.S.K.",
    "author": "V.A.S.K. developers",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > V.A.S.K. scene (.json); Object properties > V.A.S.K.",
    "description": "Deforms meshes live with the V.A.S.K. plug-in, keyed on Blender's timeline",
    "category": "Import-Export",
}

if "bpy" in locals():
    import importlib
    for _m in (module_path, scene_file, live, operators):  # noqa: F821
        importlib.reload(_m)
else:
    from . import module_path, scene_file, live, operators

import bpy  # noqa: E402


def register():
    operators.register()
    live.register()


def unregister():
    live.unregister()
    operators.unregister()
