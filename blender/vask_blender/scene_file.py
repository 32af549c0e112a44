"""Building Blender objects from a V.A.S.K. scene file: polygon meshes (a
[TARGET]'s reference left out), parts as empties where they carry a
transformation or a joint's motion, and the rig empty with one float
property per joint."""

import json
import math
import os

import bpy
import numpy as np
from mathutils import Matrix

RIG_NAME = "V.A.S.K. rig"
SLIDER_JOINT, ROTATION_JOINT, CUSTOM_JOINT, FOUR_NUMBER_JOINT = 3, 5, 9, 10

# The host's length units: index -> (unit system, metres per unit, Blender's length unit).
LENGTH_UNITS = {
    0: ("METRIC", 0.001, "MILLIMETERS"),
    1: ("METRIC", 0.01, "CENTIMETERS"),
    2: ("METRIC", 1.0, "METERS"),
    3: ("METRIC", 1000.0, "KILOMETERS"),
    4: ("IMPERIAL", 0.0254, "INCHES"),
    5: ("IMPERIAL", 0.3048, "FEET"),
    6: ("IMPERIAL", 0.9144, "ADAPTIVE"),
    7: ("IMPERIAL", 1609.344, "MILES"),
}

IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]


def is_target(shape):
    return (shape.get("type") == "part" and shape.get("part_kind") == CUSTOM_JOINT
            and shape.get("name", "").startswith("[TARGET]"))


def blender_matrix(row_major):
    """The scene's row-major matrix for row vectors as Blender's (column vectors)."""
    return Matrix([row_major[0:4], row_major[4:8], row_major[8:12], row_major[12:16]]).transposed()


def joint_motion(kind, value):
    """A joint's own motion of its inside, as a Blender matrix."""
    if kind == ROTATION_JOINT:
        return Matrix.Rotation(math.radians(value), 4, "Z")
    if kind == SLIDER_JOINT:
        return Matrix.Translation((0.0, 0.0, value))
    return Matrix.Identity(4)


def soft_limits(kind, current, default):
    """Soft limits for a joint's slider in Blender: a turn either way for a
    rotation joint, otherwise a range around the values the joint holds."""
    if kind == ROTATION_JOINT:
        low, high = -180.0, 180.0
    else:
        span = max(1.0, abs(current), abs(default))
        low, high = -span, span
        if kind == CUSTOM_JOINT:
            low, high = -1.0, max(1.0, current, default)
    return min(low, current), max(high, current)


def read_scene_file(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _runs_per_face(runs, face_count, fill):
    """[[FIRST_FACE, VALUE], ...] runs as one value a face (`fill` before the first run)."""
    values = [fill] * face_count
    for i, (first, value) in enumerate(runs):
        end = runs[i + 1][0] if i + 1 < len(runs) else face_count
        for f in range(first, min(end, face_count)):
            values[f] = value
    return values


def _walk(shape, path, parent_part, out):
    """Collects (shape, path, nearest enclosing part record) for meshes and
    the parts on the way; a [TARGET]'s first son (the reference) is skipped."""
    sons = shape.get("sons", [])
    if is_target(shape):
        sons = sons[1:]
    for son in sons:
        son_path = path.rstrip("/") + "/" + son.get("name", "")
        if son.get("type") == "mesh":
            out.append(("mesh", son, son_path, parent_part))
        elif son.get("type") == "part":
            record = {"shape": son, "parent": parent_part, "path": son_path, "needed": False}
            out.append(("part", record, son_path, parent_part))
            _walk(son, son_path, record, out)


def part_moves(record):
    shape = record["shape"]
    return (shape.get("transformation", IDENTITY) != IDENTITY
            or (shape.get("part_kind") in (ROTATION_JOINT, SLIDER_JOINT) and "joint" in shape))


def build_mesh(name, module_mesh, shape):
    """A Blender mesh from the module's mesh (vertices and faces exactly as the
    scene holds them) and the scene file's texture coordinates, smoothing and
    materials."""
    V = module_mesh.vertices
    counts = module_mesh.face_vertex_counts
    indices = module_mesh.face_vertex_indices
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(len(V))
    mesh.vertices.foreach_set("co", V.ravel())
    if len(counts):
        starts = np.zeros(len(counts), dtype=np.int32)
        np.cumsum(counts[:-1], out=starts[1:])
        mesh.loops.add(len(indices))
        mesh.loops.foreach_set("vertex_index", indices)
        mesh.polygons.add(len(counts))
        mesh.polygons.foreach_set("loop_start", starts)
        mesh.polygons.foreach_set("loop_total", counts)
    face_count = len(counts)

    texcoords = shape.get("texcoords")
    face_texcoords = shape.get("face_texcoords")
    if texcoords and face_texcoords:
        table = np.asarray(texcoords, dtype=np.float32).reshape(-1, 2)
        uv = np.zeros((len(indices), 2), dtype=np.float32)
        corner = 0
        for f, corners in enumerate(face_texcoords):
            n = int(counts[f])
            if len(corners) == n:
                uv[corner:corner + n] = table[corners]
            corner += n
        layer = mesh.uv_layers.new(name="UVMap")
        layer.data.foreach_set("uv", uv.ravel())

    if "smoothing" in shape:
        smooth = [group != 0 for group in _runs_per_face(shape["smoothing"], face_count, 0)]
    else:
        smooth = [bool(shape.get("normals"))] * face_count
    if face_count:
        mesh.polygons.foreach_set("use_smooth", smooth)

    material_runs = shape.get("materials")
    if material_runs:
        names = []
        for _, material in material_runs:
            if material not in names:
                names.append(material)
        for material in names:
            mesh.materials.append(bpy.data.materials.get(material) or bpy.data.materials.new(material))
        slot = {material: i for i, material in enumerate(names)}
        per_face = _runs_per_face(material_runs, face_count, names[0])
        mesh.polygons.foreach_set("material_index", [slot[m] for m in per_face])
    mesh.update()
    return mesh


def set_units(scene, length_unit):
    unit = LENGTH_UNITS.get(length_unit)
    if unit is None:
        return False
    system, scale, name = unit
    scene.unit_settings.system = system
    scene.unit_settings.scale_length = scale
    scene.unit_settings.length_unit = name
    return True


def import_scene(context, path, build, vask_scene, document):
    """Creates the rig, the empties and the meshes in the active collection.
    Answers (rig, [warnings])."""
    warnings = []
    collection = context.collection
    scene = context.scene
    if not set_units(scene, document.get("host", {}).get("length_unit", 0)):
        warnings.append("unknown length unit: Blender's unit settings left as they were")
    scene.render.use_lock_interface = True

    rig = bpy.data.objects.new(RIG_NAME, None)
    rig.empty_display_type = "PLAIN_AXES"
    collection.objects.link(rig)
    rig.vask.scene_path = os.path.abspath(path)
    rig.vask.build = build
    rig.vask.is_rig = True

    for key, value in vask_scene.joints.items():
        if len(key.encode("utf-8")) > 63:
            warnings.append(f"joint {key!r}: the name is too long for a Blender property, left out")
            continue
        rig[key] = list(value) if isinstance(value, tuple) else float(value)
        if not isinstance(value, tuple):
            low, high = soft_limits(_kind_of_joint(document, key), value, value)
            rig.id_properties_ui(key).update(soft_min=low, soft_max=high, default=float(value),
                                             description=f"the V.A.S.K. joint {key}")
        rig.property_overridable_library_set(f'["{key}"]', True)

    entries = []
    _walk(document["root"], "/", None, entries)
    for kind, item, _, parent in entries:
        if kind == "mesh":
            p = parent
            while p is not None:
                p["needed"] = True
                p = p["parent"]

    empties = {}

    def empty_of(record):
        while record is not None and not (record["needed"] and part_moves(record)):
            record = record["parent"]
        if record is None:
            return rig
        if id(record) not in empties:
            shape = record["shape"]
            empty = bpy.data.objects.new(shape.get("name") or f"part @{shape['handle']}", None)
            empty.empty_display_type = "PLAIN_AXES"
            empty.empty_display_size = 0.1
            collection.objects.link(empty)
            empty.parent = empty_of(record["parent"])
            empty.vask.rig = rig
            empty.vask.transformation = shape.get("transformation", IDENTITY)
            joint = shape.get("joint")
            if joint is not None and shape.get("part_kind") in (ROTATION_JOINT, SLIDER_JOINT):
                empty.vask.joint_kind = shape["part_kind"]
                name = shape.get("name", "")
                empty.vask.joint = name if name in vask_scene.joints else record["path"]
            empty.matrix_basis = part_matrix(empty, joint["current"] if joint else 0.0)
            empties[id(record)] = empty
        return empties[id(record)]

    meshes = []
    for kind, item, item_path, parent in entries:
        if kind != "mesh":
            continue
        handle = f"@{item['handle']}"
        name = item.get("name") or f"mesh {handle}"
        obj = bpy.data.objects.new(name, build_mesh(name, vask_scene.mesh(handle), item))
        collection.objects.link(obj)
        obj.parent = empty_of(parent)
        obj.vask.rig = rig
        obj.vask.shape = handle
        obj.vask.shape_path = item_path
        meshes.append(obj)
    return rig, meshes, warnings


def _kind_of_joint(document, key):
    """The part kind of the joint named KEY (a name or a path) in the file."""
    found = []

    def visit(shape, path):
        for son in shape.get("sons", []):
            son_path = path.rstrip("/") + "/" + son.get("name", "")
            if "joint" in son and (son.get("name") == key or son_path == key):
                found.append(son.get("part_kind", 0))
            visit(son, son_path)
    visit(document["root"], "/")
    return found[0] if found else 0


def part_matrix(empty, joint_value):
    """The empty's matrix in its parent's frame: the joint's motion, then the
    part's transformation (the scene's order for row vectors)."""
    return blender_matrix(list(empty.vask.transformation)) @ joint_motion(empty.vask.joint_kind, joint_value)
