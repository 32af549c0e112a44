"""Our host and the V.A.S.K. plug-in in-process: scenes, host scripts and
mesh arrays, as `vask run` has them. See docs/python.md.

    scene = vask.Scene.load("examples/arm.json")
    scene.set_joint("elbow", 40)
    V = scene.mesh("/arm/elbow/forearm").vertices   # #V by 3 float32

Calls that run the host (run, load, save, set_joint, pose, bake, exports)
release the GIL; the plug-in is entered by one thread at a time.
"""

import json as _json
import numbers as _numbers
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


def _pose_source(pose_file):
    """(path, "") for a pose file, ("", JSON text) for a dict of its form."""
    if isinstance(pose_file, dict):
        def plain(value):
            # NumPy numbers and arrays as the numbers and lists they hold.
            if hasattr(value, "tolist"):
                return value.tolist()
            raise TypeError("a pose dict holds numbers, strings, lists and dicts, not " + type(value).__name__)
        return "", _json.dumps(pose_file, default=plain)
    if isinstance(pose_file, (str, bytes, _os.PathLike)):
        return _os.fsdecode(pose_file), ""
    raise TypeError("pose_file: expected a path or a dict of the pose-file form, got " + type(pose_file).__name__)


def _pose(self, pose_file, frame):
    """Sets the joints of a pose file (a path, or a dict of its form) to their
    values at frame (fractional frames allowed), as `pose`: one pass for the
    whole pose. vask.Error, with the scene as it was, if anything is refused."""
    if isinstance(frame, bool) or not isinstance(frame, _numbers.Real):
        raise TypeError("frame: expected a number, got " + type(frame).__name__)
    path, text = _pose_source(pose_file)
    self._pose(path, text, float(frame))


def _bake(self, pose_file, shape, frames=None):
    """Poses the rig at every whole frame of the pose file (a path, or a dict
    of its form), from frames = (first, last), both included, or else the
    file's own "frames", and records the polygon mesh SHAPE at each, as
    `bake --poses` does. Returns B: #frames by #V by 3 float32, B[i] the
    vertices of frame first + i. The scene is put back as it was."""
    words = ""
    if frames is not None:
        try:
            first, last = frames
        except (TypeError, ValueError):
            raise TypeError("frames: expected (first, last), two whole frame numbers, or None") from None
        for f in (first, last):
            if isinstance(f, bool) or not isinstance(f, _numbers.Integral):
                raise TypeError("frames: expected (first, last), two whole frame numbers, got " + repr(frames))
        words = "%d-%d" % (first, last)
    path, text = _pose_source(pose_file)
    return self._bake(path, text, words, shape)


Scene.pose = _pose
Scene.bake = _bake
Scene.load = staticmethod(_scene_load)
Scene.save = _save
Scene.export_obj = _export_obj
Scene.export_gltf = _export_gltf
