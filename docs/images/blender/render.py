# The pictures of docs/blender.md, rendered by Blender itself (Cycles on the
# CPU, a few samples) from the add-on's test scene: the demo's arm imported,
# the elbow keyed 0 at frame 1 and 150 at frame 48, frames 1, 24 and 48.
#
#   vask demo --out vask-demo
#   VASK_PYTHON_PATH=out/python blender -b --factory-startup \
#       --python docs/images/blender/render.py -- vask-demo/scene.json docs/images/blender
import os
import sys

import addon_utils
import bpy

scene_file, out = sys.argv[sys.argv.index("--") + 1:][:2]
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "blender"))
bpy.ops.wm.read_factory_settings(use_empty=True)
addon_utils.enable("vask_blender", default_set=True)
bpy.ops.import_scene.vask(filepath=os.path.abspath(scene_file))
rig, arm = bpy.data.objects["V.A.S.K. rig"], bpy.data.objects["arm_tube"]
rig["elbow"] = 0.0
rig.keyframe_insert('["elbow"]', frame=1)
rig["elbow"] = 150.0
rig.keyframe_insert('["elbow"]', frame=48)

skin = bpy.data.materials.new("skin")
skin.use_nodes = True
skin.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.8, 0.45, 0.3, 1)
arm.data.materials.append(skin)
for polygon in arm.data.polygons:
    polygon.use_smooth = True

scene = bpy.context.scene
camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
camera.data.type = "ORTHO"
camera.data.ortho_scale = 15
camera.location = (5.5, 2.5, 40)
scene.collection.objects.link(camera)
scene.camera = camera
sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
sun.data.energy = 4
sun.rotation_euler = (0.5, -0.4, 0.3)
scene.collection.objects.link(sun)
scene.world = bpy.data.worlds.new("world")
scene.world.color = (0.9, 0.9, 0.9)
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 16
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y = 400, 300
scene.render.film_transparent = False
for frame in (1, 24, 48):
    scene.frame_set(frame)
    scene.render.filepath = os.path.join(os.path.abspath(out), f"frame-{frame}.png")
    bpy.ops.render.render(write_still=True)
