"""Our host and the V.A.S.K. plug-in in-process: scenes, host scripts and
mesh arrays, as `vask run` has them. See docs/python.md.

    scene = vask.Scene.load("examples/arm.json")
    scene.set_joint("elbow", 40)
    V = scene.mesh("/arm/elbow/forearm").vertices   # #V by 3 float32

Calls that run the host (run, load, save, set_joint, exports) release the
GIL; the plug-in is entered by one thread at a time.
"""

import os as _os

from ._vask import Error, Mesh, Scene, ScriptError

__all__ = ["Error", "Mesh", "Scene", "ScriptError"]

_load = Scene.load


def _scene_load(path, build="r4"):
    """Scene.load(path, build="r4") -> Scene: a scene file with the plug-in
    build ("r4" or "r5") loaded. vask.Error if the file is refused."""
    return _load(_os.fspath(path), build)


def _save(self, path):
    """Writes the scene file (atomically: a failed save keeps the old file)."""
    self._words(["save", _os.fspath(path)])


def _export_obj(self, shape, path):
    """Writes the polygon mesh SHAPE (name, path or @handle) as OBJ."""
    self._words(["export-obj", shape, _os.fspath(path)])


def _export_gltf(self, shape, path):
    """Writes the meshes of SHAPE, or of the whole scene for "all", as glTF
    2.0 (.glb or .gltf). Returns the host's printed lines (warnings)."""
    return self._words(["export-gltf", shape, _os.fspath(path)])


Scene.load = staticmethod(_scene_load)
Scene.save = _save
Scene.export_obj = _export_obj
Scene.export_gltf = _export_gltf
