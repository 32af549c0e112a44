# Run inside Blender by addon_check.sh, one step a process:
#   blender -b --factory-startup --python addon_check.py -- STEP DIR
# DIR holds the demo scene (demo/scene.json), the add-on's zip and what the
# steps hand to each other. Each failed check prints "addon-check: FAIL ..."
# and the process leaves with status 1.
import os
import subprocess
import sys
import traceback

import bpy
import numpy as np

ARM = "arm_tube"
ARM_PATH = "/arm/[TARGET] 5/arm_tube"
FRAMES = (1, 24, 48)
failures = []


def check(condition, what):
    print(("addon-check: ok " if condition else "addon-check: FAIL ") + what)
    if not condition:
        failures.append(what)


def enable_addon(folder):
    bpy.ops.preferences.addon_install(filepath=os.path.join(folder, "vask_blender.zip"))
    bpy.ops.preferences.addon_enable(module="vask_blender")


def vertices(obj):
    """The object's vertices as Blender evaluates them now (modifiers applied)."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    mesh = obj.evaluated_get(depsgraph).data
    V = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", V)
    return V.reshape(-1, 3)


def vask_run(folder, lines, scene):
    """Runs the vask program on a script and answers its printed lines."""
    script = os.path.join(folder, "step.vask")
    with open(script, "w", encoding="utf-8") as f:
        f.write(lines)
    build = os.environ["VASK_TEST_BUILD"]
    command = [os.environ["VASK_EXE"], "--build", build, "run", script]
    done = subprocess.run(command + (["--scene", scene] if scene else []), cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout


def read_obj_vertices(path):
    rows = [line.split()[1:4] for line in open(path, encoding="utf-8") if line.startswith("v ")]
    return np.array(rows, dtype=np.float32)


def expected(folder, elbow):
    """The copy's vertices by `vask run` for that elbow value."""
    out = os.path.join(folder, f"expected-{elbow!r}.obj")
    vask_run(folder, f'joint elbow {elbow!r}\nexport-obj "{ARM_PATH}" "{out}"\n',
             os.path.join(folder, "demo", "scene.json"))
    return read_obj_vertices(out)


def check_frames(folder, obj, label):
    """At each test frame the mesh holds, as float32 bytes, what vask run gives."""
    scene = bpy.context.scene
    elbows = np.load(os.path.join(folder, "elbows.npy"))
    for frame, elbow in zip(FRAMES, elbows):
        scene.frame_set(frame)
        want = np.load(os.path.join(folder, f"frame-{frame}.npy"))
        got = vertices(obj)
        check(got.shape == want.shape and got.tobytes() == want.tobytes(),
              f"{label}: frame {frame} (elbow {elbow:.4f}) equals vask run")


def step_import(folder):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    enable_addon(folder)
    scene_path = os.path.join(folder, "demo", "scene.json")

    # Bad input: a file that does not load leaves Blender's data unchanged.
    broken = os.path.join(folder, "broken.json")
    with open(broken, "w") as f:
        f.write('{"format": "vask-scene", "version": 1, "root": {"handle": 1, "type": "part", "sons": [}}')
    before = (len(bpy.data.objects), len(bpy.data.meshes))
    try:
        result = bpy.ops.import_scene.vask(filepath=broken)
    except RuntimeError as error:  # the operator's error report
        result = {"CANCELLED"}
        check("broken.json" in str(error), f"a broken scene file is reported naming it ({error})")
    check(result == {"CANCELLED"} and before == (len(bpy.data.objects), len(bpy.data.meshes)),
          "a broken scene file imports nothing")

    bpy.ops.import_scene.vask(filepath=scene_path, build=os.environ["VASK_TEST_BUILD"])
    rig = bpy.data.objects.get("V.A.S.K. rig")
    arm = bpy.data.objects.get(ARM)
    check(rig is not None and arm is not None, "the rig and the arm's copy are imported")
    check(bpy.data.objects.get("#" + ARM) is None, "the reference is not imported")
    check(set(rig.keys()) >= {"elbow", "twist"}, f"the rig has a property per joint ({sorted(rig.keys())})")
    ui = rig.id_properties_ui("elbow").as_dict()
    check(ui["soft_min"] <= rig["elbow"] <= ui["soft_max"], "the elbow's soft limits hold its value")
    check(len(arm.data.vertices) == 50000 and len(arm.data.polygons) == 49875, "the arm has the scene's vertices and faces")

    rig["elbow"] = 0.0
    rig.keyframe_insert('["elbow"]', frame=1)
    rig["elbow"] = 150.0
    rig.keyframe_insert('["elbow"]', frame=48)

    # The elbow's values at the test frames as Blender evaluates them, and vask run's vertices for them.
    scene = bpy.context.scene
    elbows = []
    for frame in FRAMES:
        scene.frame_set(frame)
        elbows.append(rig.evaluated_get(bpy.context.evaluated_depsgraph_get())["elbow"])
    np.save(os.path.join(folder, "elbows.npy"), np.array(elbows))
    for frame, elbow in zip(FRAMES, elbows):
        np.save(os.path.join(folder, f"frame-{frame}.npy"), expected(folder, float(elbow)))
    check_frames(folder, arm, "live")

    # A change of the property itself (no key at play) is followed too.
    rig.animation_data_clear()
    rig["elbow"] = 150.0
    bpy.context.view_layer.update()
    check(vertices(arm).tobytes() == np.load(os.path.join(folder, "frame-48.npy")).tobytes(),
          "a changed joint property moves the mesh")
    rig["elbow"] = 0.0
    rig.keyframe_insert('["elbow"]', frame=1)
    rig["elbow"] = 150.0
    rig.keyframe_insert('["elbow"]', frame=48)

    # A render (Cycles on the CPU, tiny) while the handlers are live.
    scene.frame_set(24)
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 1
    scene.cycles.use_denoising = False
    scene.render.resolution_x = scene.render.resolution_y = 16
    scene.render.filepath = os.path.join(folder, "render.png")
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    scene.camera = camera
    bpy.ops.render.render(write_still=True)
    check(os.path.isfile(scene.render.filepath), "a frame renders while the handlers are live")
    check(vertices(arm).tobytes() == np.load(os.path.join(folder, "frame-24.npy")).tobytes(),
          "after the render the mesh still shows frame 24")

    # A link refused for mismatched vertex counts: a report, nothing changed.
    cube = bpy.data.objects.new("cube", bpy.data.meshes.new("cube"))
    cube.data.from_pydata([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [], [(0, 1, 2)])
    scene.collection.objects.link(cube)
    bpy.context.view_layer.objects.active = cube
    try:
        bpy.ops.vask.link_mesh(shape=ARM_PATH)
        check(False, "a link with mismatched vertex counts is refused")
    except RuntimeError as error:
        check("3 vertices" in str(error) and "50000" in str(error),
              f"a link with mismatched vertex counts is refused naming both ({error})")
    check(not cube.vask.shape and cube.data.vertices[1].co.x == 1.0, "the refused mesh is unchanged")
    bpy.data.objects.remove(cube)

    scene.frame_set(1)
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(folder, "rig.blend"))


def step_reopen(folder):
    """The saved .blend in a new process: handlers back, the scene found again; then the bake."""
    enable_addon(folder)
    bpy.ops.wm.open_mainfile(filepath=os.path.join(folder, "rig.blend"))
    arm = bpy.data.objects[ARM]
    check_frames(folder, arm, "reopened")
    result = bpy.ops.vask.bake_cache(filepath=os.path.join(folder, "arm.pc2"))
    check(result == {"FINISHED"} and os.path.isfile(os.path.join(folder, "arm.pc2")), "the bake writes arm.pc2")
    with open(os.path.join(folder, "arm.pc2"), "rb") as f:
        head = f.read(32)
    check(head[:12] == b"POINTCACHE2\0", "the cache has the point cache header")
    check(arm.modifiers and arm.modifiers[0].type == "MESH_CACHE", "a Mesh Cache modifier reads it")
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(folder, "baked.blend"))


def step_baked(folder):
    """The baked .blend without the add-on: the Mesh Cache modifier gives the same vertices."""
    bpy.ops.wm.open_mainfile(filepath=os.path.join(folder, "baked.blend"))
    check("vask_blender" not in bpy.context.preferences.addons, "the add-on is not enabled")
    check_frames(folder, bpy.data.objects[ARM], "baked")


def step_moved(folder):
    """The scene file moved away: a report when the .blend opens, Blender's data
    unchanged; moved together with the .blend: found again."""
    enable_addon(folder)
    os.rename(os.path.join(folder, "demo"), os.path.join(folder, "demo-moved"))
    try:
        bpy.ops.wm.open_mainfile(filepath=os.path.join(folder, "rig.blend"))
        rig, arm = bpy.data.objects["V.A.S.K. rig"], bpy.data.objects[ARM]
        check("is not there" in rig.vask.status, f"a moved scene file is reported ({rig.vask.status})")
        before = vertices(arm)
        bpy.context.scene.frame_set(48)
        check(vertices(arm).tobytes() == before.tobytes(), "the mesh stays as it was")
    finally:
        os.rename(os.path.join(folder, "demo-moved"), os.path.join(folder, "demo"))

    # The scene file replaced by one that does not load: a report, the mesh as it was.
    scene_file = os.path.join(folder, "demo", "scene.json")
    os.rename(scene_file, scene_file + ".kept")
    with open(scene_file, "w") as f:
        f.write('{"format": "vask-scene", "version": 7}')
    try:
        bpy.ops.wm.open_mainfile(filepath=os.path.join(folder, "rig.blend"))
        rig, arm = bpy.data.objects["V.A.S.K. rig"], bpy.data.objects[ARM]
        check("could not be loaded" in rig.vask.status and "version" in rig.vask.status,
              f"a scene file that no longer loads is reported ({rig.vask.status})")
        before = vertices(arm)
        bpy.context.scene.frame_set(48)
        check(vertices(arm).tobytes() == before.tobytes(), "the mesh stays as it was")
    finally:
        os.replace(scene_file + ".kept", scene_file)

    # The .blend and its scene file moved together: the file is found beside it.
    import shutil
    elsewhere = os.path.join(folder, "elsewhere")
    shutil.copytree(os.path.join(folder, "demo"), os.path.join(elsewhere, "demo"))
    shutil.copy(os.path.join(folder, "rig.blend"), elsewhere)
    os.rename(os.path.join(folder, "demo"), os.path.join(folder, "demo-moved"))
    try:
        bpy.ops.wm.open_mainfile(filepath=os.path.join(elsewhere, "rig.blend"))
        rig = bpy.data.objects["V.A.S.K. rig"]
        check(rig.vask.status == "" and rig.vask.scene_path.startswith(elsewhere),
              f"moved together with the .blend, the scene file is found ({rig.vask.scene_path})")
        check_frames(folder, bpy.data.objects[ARM], "moved together")
    finally:
        os.rename(os.path.join(folder, "demo-moved"), os.path.join(folder, "demo"))


RIG_SCRIPT = """add mesh arm tube.obj
select arm
tool tendon 0 0 0 0 0.5 0 2
add joint bend rotation 0 in "[VASK] 4"
translate bend 2 0 0
select "V.A.S.K.(tendon) 3"
tool tendon 2 0 0 2 0.5 0 2
select bend
tool tendon 4 0 0 4 0.5 0 2
select "V.A.S.K.(tendon) 3" "V.A.S.K.(tendon) 6" "V.A.S.K.(tendon) 7"
tool muscle
answer ok 0=1
invoke "[VASK] 4"
save rigged.json
"""


def step_link(folder):
    """The round trip: Blender's OBJ export of a mesh of its own, `add mesh`
    and a rig in vask, the scene imported, and the Blender mesh linked to the
    copy follows the elbow."""
    import math
    from bpy_extras.io_utils import axis_conversion
    bpy.ops.wm.read_factory_settings(use_empty=True)
    enable_addon(folder)
    rings, around = 21, 12
    verts = [(4 * i / (rings - 1), 0.3 * math.cos(2 * math.pi * j / around), 0.3 * math.sin(2 * math.pi * j / around))
             for i in range(rings) for j in range(around)]
    faces = [(i * around + j, i * around + (j + 1) % around, (i + 1) * around + (j + 1) % around, (i + 1) * around + j)
             for i in range(rings - 1) for j in range(around)]
    tube = bpy.data.objects.new("tube", bpy.data.meshes.new("tube"))
    tube.data.from_pydata(verts, [], faces)
    tube.rotation_euler = (math.pi / 2, 0, 0)  # an object matrix of its own, the axis along x kept
    bpy.context.scene.collection.objects.link(tube)
    bpy.context.view_layer.objects.active = tube
    tube.select_set(True)
    bpy.ops.wm.obj_export(filepath=os.path.join(folder, "tube.obj"), export_selected_objects=True,
                          export_materials=False, apply_modifiers=False)
    vask_run(folder, RIG_SCRIPT, None)
    bpy.ops.import_scene.vask(filepath=os.path.join(folder, "rigged.json"), build=os.environ["VASK_TEST_BUILD"])
    rig, copy = bpy.data.objects["V.A.S.K. rig"], bpy.data.objects["arm"]
    bpy.context.view_layer.objects.active = tube
    bpy.ops.vask.link_mesh(shape="/[TARGET] 4/arm")
    check(tube.vask.linked, "the tube is linked to the copy")
    conversion = axis_conversion(to_forward="-Z", to_up="Y").to_4x4()
    rest = vertices(tube)
    for bend in (60.0, 120.0):
        rig["bend"] = bend
        rig.update_tag()  # as the property editor does on a change
        bpy.context.view_layer.update()
        local = vertices(tube)
        M = np.array(conversion @ tube.matrix_world)
        in_scene = local.astype(np.float64) @ M[:3, :3].T + M[:3, 3]
        error = float(np.abs(in_scene - vertices(copy)).max())
        moved = float(np.abs(local - rest).max())
        check(error < 1e-5 and moved > 0.5, f"bend {bend}: the linked tube follows the copy "
                                            f"(off by {error:.2g}, moved {moved:.2f})")


def step_textured(folder):
    """An OBJ's texture coordinates, materials and smoothing come into Blender
    as the scene file holds them, face by face and corner by corner."""
    import json
    bpy.ops.wm.read_factory_settings(use_empty=True)
    enable_addon(folder)
    source = os.path.join(os.environ["VASK_SOURCE_DIR"], "tests", "interchange", "textured.obj")
    vask_run(folder, f'add mesh body "{source}"\nsave textured.json\n', None)
    bpy.ops.import_scene.vask(filepath=os.path.join(folder, "textured.json"))
    shape = next(s for s in json.load(open(os.path.join(folder, "textured.json")))["root"]["sons"]
                 if s["name"] == "body")
    mesh = bpy.data.objects["body"].data

    def per_face(runs, fill):
        values = [fill] * len(shape["faces"])
        for i, (first, value) in enumerate(runs):
            end = runs[i + 1][0] if i + 1 < len(runs) else len(values)
            values[first:end] = [value] * (end - first)
        return values

    materials = per_face(shape["materials"], None)
    smoothing = per_face(shape.get("smoothing", []), 0)
    uv = mesh.uv_layers.active.data
    faults = []
    for f, polygon in enumerate(mesh.polygons):
        if materials[f] is not None and mesh.materials[polygon.material_index].name != materials[f]:
            faults.append(f"face {f}: material {mesh.materials[polygon.material_index].name}, not {materials[f]}")
        if polygon.use_smooth != (smoothing[f] != 0):
            faults.append(f"face {f}: smooth {polygon.use_smooth}, group {smoothing[f]}")
        for k, corner in enumerate(shape["face_texcoords"][f]):
            got = tuple(uv[polygon.loop_start + k].uv)
            want = tuple(np.float32(shape["texcoords"][corner]))
            if got != want:
                faults.append(f"face {f} corner {k}: uv {got}, not {want}")
    check(len(mesh.polygons) == len(shape["faces"]) and not faults,
          f"texture coordinates, materials and smoothing as the scene holds them ({faults[:3]})")
    check(sorted(m.name for m in mesh.materials) == sorted({m for _, m in shape["materials"]}),
          "one material slot per material name")


def step_parts(folder):
    """Parts that carry a transformation or a joint's motion become empties:
    a vertex lands in Blender's world where the host puts it, and turning the
    joint's property turns the mesh inside it."""
    import json
    import math
    bpy.ops.wm.read_factory_settings(use_empty=True)
    enable_addon(folder)
    vask_run(folder, "add part p\ntranslate p 1 2 3\nrotate p Z 30\nadd joint j rotation 30 in p\n"
                     "translate j 0 1 0\nadd grid g 2 2 1 in j\nsave parts.json\n", None)
    bpy.ops.import_scene.vask(filepath=os.path.join(folder, "parts.json"))
    p = next(s for s in json.load(open(os.path.join(folder, "parts.json")))["root"]["sons"] if s["name"] == "p")
    j = p["sons"][0]
    grid = bpy.data.objects["g"]
    rig = bpy.data.objects["V.A.S.K. rig"]
    T_p = np.array(p["transformation"], dtype=np.float64).reshape(4, 4)
    T_j = np.array(j["transformation"], dtype=np.float64).reshape(4, 4)
    local = np.hstack([vertices(grid), np.ones((len(grid.data.vertices), 1), dtype=np.float32)])
    for value in (30.0, 75.0):
        rig["j"] = value
        rig.update_tag()
        bpy.context.view_layer.update()
        c, s = math.cos(math.radians(value)), math.sin(math.radians(value))
        motion = np.array([[c, s, 0, 0], [-s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        host = local @ motion @ T_j @ T_p  # the host's order, for row vectors
        blender = local @ np.array(grid.matrix_world).T
        error = float(np.abs(host - blender).max())
        check(error < 1e-5, f"joint {value}: the grid's vertices land where the host puts them (off by {error:.2g})")


def main():
    step, folder = sys.argv[sys.argv.index("--") + 1:][:2]
    try:
        globals()["step_" + step](folder)
    except Exception:
        traceback.print_exc()
        failures.append("an exception")
    print(f"addon-check: {step}: {len(failures)} failures")
    sys.stdout.flush()
    os._exit(1 if failures else 0)  # Blender carries on after sys.exit; leave with the status


main()
