# Run inside Blender by bench/blender-addon.sh: the demo's arm (50,000
# vertices) imported with the add-on, the elbow keyed 0 at frame 1 and 150
# at frame 48, stepped frame by frame; against the module alone setting the
# same elbow values on a scene of its own and reading the vertices, in the
# same run. Prints the medians and the ratio; fails when the scene is not
# the 50,000-vertex arm or the add-on's frame costs more than 1.3 times the
# module's.
#
#   blender -b --factory-startup --python bench/blender_addon.py -- SCENE.json ROUNDS
import os
import statistics
import sys
import time

import addon_utils
import bpy

scene_file, rounds = sys.argv[sys.argv.index("--") + 1:][:2]
rounds = int(rounds)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blender"))
bpy.ops.wm.read_factory_settings(use_empty=True)
addon_utils.enable("vask_blender", default_set=True)
bpy.ops.import_scene.vask(filepath=os.path.abspath(scene_file))
rig, arm = bpy.data.objects["V.A.S.K. rig"], bpy.data.objects["arm_tube"]
if len(arm.data.vertices) != 50000:
    print(f"blender-addon: FAIL the arm has {len(arm.data.vertices)} vertices, not 50,000")
    sys.stdout.flush()
    os._exit(1)
rig["elbow"] = 0.0
rig.keyframe_insert('["elbow"]', frame=1)
rig["elbow"] = 150.0
rig.keyframe_insert('["elbow"]', frame=48)
scene = bpy.context.scene
elbows = []
for frame in range(1, 49):
    scene.frame_set(frame)
    elbows.append(rig.evaluated_get(bpy.context.evaluated_depsgraph_get())["elbow"])

import vask  # noqa: E402  (found by the add-on)
alone = vask.Scene.load(os.path.abspath(scene_file))
alone_mesh = alone.mesh("/arm/[TARGET] 5/arm_tube")

live = sys.modules["vask_blender.live"]
# Frame by frame, the add-on's frame and the module's pose of the same elbow
# in turn, so that the load of the machine falls on both alike.
addon_ms, frame_ms, module_ms = [], [], []
for _ in range(rounds):
    for frame, elbow in zip(range(1, 49), elbows):
        before = live.handler_seconds
        start = time.perf_counter()
        scene.frame_set(frame)
        frame_ms.append((time.perf_counter() - start) * 1000)
        addon_ms.append((live.handler_seconds - before) * 1000)
        start = time.perf_counter()
        alone.set_joint("elbow", elbow)
        alone_mesh.vertices
        module_ms.append((time.perf_counter() - start) * 1000)
addon, module = statistics.median(addon_ms), statistics.median(module_ms)
ratio = addon / module
print(f"blender-addon: the add-on's share of a frame {addon:.1f} ms (the whole frame in Blender "
      f"{statistics.median(frame_ms):.1f} ms), the module's pose and vertex read alone {module:.1f} ms, "
      f"ratio {ratio:.2f} (medians of {rounds} rounds of 48 frames, frame by frame)")
ok = ratio <= 1.3
print("blender-addon: " + ("ok" if ok else "FAIL the add-on's frame costs more than 1.3 times the module's"))
sys.stdout.flush()
os._exit(0 if ok else 1)
