"""Keeping the meshes live: on every frame change and every change of a
joint property, the joints go to the module, the plug-in runs its pass and
the copies' vertices are written into their Blender meshes."""

import os
import time

import bpy
import numpy as np
from bpy.app.handlers import persistent

from . import module_path, scene_file

ADDON = __package__


class LiveRig:
    """One loaded scene of the module for one rig, and the joint values it holds."""

    def __init__(self, vask_scene, path, build):
        self.scene = vask_scene
        self.path = path
        self.build = build
        self.applied = dict(vask_scene.joints)


_rigs = {}        # rig's name -> LiveRig
_busy = False     # set while we write meshes: the updates that causes come back to us
_reported = set()  # (rig, message) pairs already reported, so a message is given once
_refused = {}     # rig's name -> (path, build, file's time) of a load that failed: not tried again
handler_seconds = 0.0  # time spent in the handlers' updates, for the benchmark


def preferences():
    addon = bpy.context.preferences.addons.get(ADDON)
    return addon.preferences if addon else None


def vask_module():
    prefs = preferences()
    return module_path.import_vask(prefs.module_folder if prefs else "")


def report(message, level="ERROR"):
    """A line in Blender's report area (and on the console in the background).
    Handlers may run on a render's thread, so the report is left to a timer,
    which Blender runs on its main thread."""
    if bpy.app.background:
        print(f"V.A.S.K.: {message}")
        return

    def show():
        try:
            bpy.ops.vask.report("EXEC_DEFAULT", message=message, level=level)
        except RuntimeError:
            print(f"V.A.S.K.: {message}")
    bpy.app.timers.register(show, first_interval=0.0)


def resolve_scene_path(rig):
    """The rig's scene file; when it is not where it was, found again where a
    .blend moved together with it puts it: below the .blend's folder at the
    end of the old path (`demo/scene.json` of `/old/project/demo/scene.json`)."""
    path = bpy.path.abspath(rig.vask.scene_path)
    if os.path.isfile(path):
        return path
    if bpy.data.filepath:
        folder = os.path.dirname(bpy.data.filepath)
        parts = os.path.normpath(path).split(os.sep)[1:]
        for first in range(len(parts)):  # the longest end first
            moved = os.path.join(folder, *parts[first:])
            if os.path.isfile(moved):
                rig.vask.scene_path = moved
                return moved
    return None


def live_rig(rig):
    """The rig's loaded scene, loading it when needed; None after a report."""
    state = _rigs.get(rig.name)
    path = resolve_scene_path(rig)
    if state is not None and path == state.path and state.build == rig.vask.build:
        return state
    _rigs.pop(rig.name, None)
    if path is not None:
        attempt = (path, rig.vask.build, os.stat(path).st_mtime_ns)
        if _refused.get(rig.name) == attempt:
            return None
    if path is None:
        fail(rig, f'{rig.name}: the scene file "{rig.vask.scene_path}" is not there '
                  "(moved or deleted): set it again in the rig's V.A.S.K. panel")
        return None
    try:
        vask = vask_module()
        state = LiveRig(vask.Scene.load(path, build=rig.vask.build), path, rig.vask.build)
    except Exception as error:  # the module's refusal names the file and the place
        _refused[rig.name] = attempt
        fail(rig, f"{rig.name}: the scene could not be loaded: {error}")
        return None
    _refused.pop(rig.name, None)
    rig.vask.status = ""
    _rigs[rig.name] = state
    return state


def fail(rig, message):
    if rig.vask.status != message:
        rig.vask.status = message
    if (rig.name, message) not in _reported:
        _reported.add((rig.name, message))
        report(message)


def _value(props, key):
    value = props[key]
    return tuple(value) if hasattr(value, "__len__") else float(value)


def joint_values(rig, evaluated, applied, viewport):
    """The joint properties of the rig as they stand: as evaluated (keys and
    drivers applied); in the viewport, a value set on the rig itself that the
    evaluation has not seen yet (a script sets it without tagging) counts too."""
    values = {}
    for key in applied:
        if key not in evaluated:
            continue
        value = _value(evaluated, key)
        if viewport and key in rig:
            mine = _value(rig, key)
            if mine != value and value == applied[key]:
                value = mine
        values[key] = value
    return values


def rigs_in(scene):
    return [obj for obj in scene.objects if obj.vask.is_rig]


def followers(rig, scene):
    return [obj for obj in scene.objects
            if obj.vask.rig == rig and obj.type == "MESH" and obj.vask.shape and obj.vask.live]


def converted(obj, V):
    """The copy's vertices in the object's own frame: as they are for an
    imported mesh, through the link's conversion for a linked one."""
    if not obj.vask.linked:
        return V
    M = np.asarray(obj.vask.link_matrix, dtype=np.float64).reshape(4, 4)
    return (V.astype(np.float64) @ M[:3, :3].T + M[:3, 3]).astype(np.float32)


def write_vertices(obj, V):
    V = converted(obj, V)
    mesh = obj.data
    if len(mesh.vertices) != len(V):
        return False
    mesh.vertices.foreach_set("co", V.ravel())
    mesh.update()
    return True


def update_rig(rig, scene, depsgraph, force=False):
    state = live_rig(rig)
    if state is None:
        return
    evaluated = rig.evaluated_get(depsgraph) if depsgraph is not None else rig
    viewport = depsgraph is None or depsgraph.mode == "VIEWPORT"
    try:
        values, changed = apply_joints(rig, state, evaluated, viewport)
        if not changed and not force:
            return
        for empty in scene.objects:
            if empty.type == "EMPTY" and empty.vask.rig == rig and empty.vask.joint_kind:
                value = values.get(empty.vask.joint)
                if isinstance(value, float):
                    empty.matrix_basis = scene_file.part_matrix(empty, value)
        for obj in followers(rig, scene):
            V = state.scene.mesh(obj.vask.shape).vertices
            if not write_vertices(obj, V):
                fail(rig, f"{obj.name}: the mesh has {len(obj.data.vertices)} vertices, "
                          f"the shape {obj.vask.shape_path} {len(V)}: not updated")
    except Exception as error:
        fail(rig, f"{rig.name}: {error}")


def apply_joints(rig, state, evaluated, viewport=False):
    """Sets the joints whose properties changed through the module (a pass
    each). Answers (all values, whether any changed)."""
    values = joint_values(rig, evaluated, state.applied, viewport)
    changed = False
    for key, value in values.items():
        if state.applied.get(key) != value:
            state.scene.set_joint(key, value)
            state.applied[key] = value
            changed = True
    return values, changed


def pause(busy):
    """Sets whether the handlers stand still (while a bake steps the frames);
    answers the setting before."""
    global _busy
    was, _busy = _busy, busy
    return was


def update_scene(scene, depsgraph, force=False):
    global _busy, handler_seconds
    if _busy:
        return
    _busy = True
    start = time.perf_counter()
    try:
        for rig in rigs_in(scene):
            update_rig(rig, scene, depsgraph, force)
    finally:
        _busy = False
        handler_seconds += time.perf_counter() - start


@persistent
def on_frame_change(scene, depsgraph=None):
    update_scene(scene, depsgraph)


@persistent
def on_depsgraph_update(scene, depsgraph=None):
    update_scene(scene, depsgraph)


@persistent
def on_load(_dummy=None):
    """A .blend opened: its rigs load their scenes again (or say why not) and
    the meshes show the joints as they stand."""
    _rigs.clear()
    _reported.clear()
    _refused.clear()
    for scene in bpy.data.scenes:
        if rigs_in(scene):
            scene.render.use_lock_interface = True
            update_scene(scene, None, force=True)


def forget(rig_name):
    _rigs.pop(rig_name, None)
    _refused.pop(rig_name, None)


def adopt(rig, vask_scene, path):
    """A scene just loaded by the importer becomes the rig's live scene."""
    _rigs[rig.name] = LiveRig(vask_scene, path, rig.vask.build)


HANDLERS = (
    (bpy.app.handlers.frame_change_post, on_frame_change),
    (bpy.app.handlers.depsgraph_update_post, on_depsgraph_update),
    (bpy.app.handlers.load_post, on_load),
)


def register():
    for handlers, function in HANDLERS:
        if function not in handlers:
            handlers.append(function)


def unregister():
    for handlers, function in HANDLERS:
        while function in handlers:
            handlers.remove(function)
    _rigs.clear()
