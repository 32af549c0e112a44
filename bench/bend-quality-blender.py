# Run inside Blender (bench/bend-quality.sh): our rest tube under a two-bone
# armature, the upper bone from the tube's start to the elbow, the forearm
# bone from the elbow to the tube's end, weighted by bone envelopes. The
# forearm bone turns about z through the elbow (x towards y, as our elbow
# joint turns) from 0 to LAST degrees, one pose a degree; each pose is taken
# from the evaluated dependency graph, once with linear blending and once
# with Preserve Volume (dual quaternions), and written as OBJ vertices.
#
#   blender -b --factory-startup --python bend-quality-blender.py -- \
#       REST.obj ELBOW_X LAST RADIUS DISTANCE LINEAR_DIR DUAL_QUATERNION_DIR
import math
import os
import sys

import bpy
from mathutils import Matrix

args = sys.argv[sys.argv.index("--") + 1:]
rest_path, elbow_x, last = args[0], float(args[1]), int(args[2])
radius, distance = float(args[3]), float(args[4])
out_dirs = {"linear": args[5], "dual_quaternion": args[6]}

# The rest tube, vertex for vertex and face for face as our OBJ has it.
verts, faces = [], []
with open(rest_path) as f:
    for line in f:
        w = line.split()
        if not w:
            continue
        if w[0] == "v":
            verts.append((float(w[1]), float(w[2]), float(w[3])))
        elif w[0] == "f":
            faces.append([int(i.split("/")[0]) - 1 for i in w[1:]])

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
mesh = bpy.data.meshes.new("tube")
mesh.from_pydata(verts, [], faces)
mesh.update()
tube = bpy.data.objects.new("tube", mesh)
scene.collection.objects.link(tube)
length = max(v[0] for v in verts)
start = min(v[0] for v in verts)

arm_data = bpy.data.armatures.new("arm")
arm = bpy.data.objects.new("arm", arm_data)
scene.collection.objects.link(arm)
bpy.context.view_layer.objects.active = arm
bpy.ops.object.mode_set(mode="EDIT")
upper = arm_data.edit_bones.new("upper")
upper.head, upper.tail = (start, 0.0, 0.0), (elbow_x, 0.0, 0.0)
fore = arm_data.edit_bones.new("fore")
fore.head, fore.tail = (elbow_x, 0.0, 0.0), (length, 0.0, 0.0)
fore.parent = upper
fore.use_connect = True
for b in (upper, fore):
    b.roll = 0.0
    b.head_radius = radius
    b.tail_radius = radius
    b.envelope_distance = distance
    b.envelope_weight = 1.0
    b.use_deform = True
bpy.ops.object.mode_set(mode="OBJECT")

modifier = tube.modifiers.new("arm", "ARMATURE")
modifier.object = arm
modifier.use_vertex_groups = False
modifier.use_bone_envelopes = True

pose_bone = arm.pose.bones["fore"]
pose_bone.rotation_mode = "QUATERNION"
to_bone = pose_bone.bone.matrix_local.to_3x3()


def write_pose(path):
    evaluated = tube.evaluated_get(bpy.context.evaluated_depsgraph_get())
    co = [0.0] * (3 * len(evaluated.data.vertices))
    evaluated.data.vertices.foreach_get("co", co)
    with open(path + ".tmp", "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % (co[i], co[i + 1], co[i + 2]) for i in range(0, len(co), 3)))
    os.replace(path + ".tmp", path)


for mode, out in out_dirs.items():
    os.makedirs(out, exist_ok=True)
    modifier.use_deform_preserve_volume = mode == "dual_quaternion"
    with open(os.path.join(out, "rest.obj"), "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % v for v in verts))
        f.write("".join("f " + " ".join(str(i + 1) for i in face) + "\n" for face in faces))
    for degrees in range(last + 1):
        # The turn about world z, in the bone's own axes.
        turn = Matrix.Rotation(math.radians(degrees), 3, "Z")
        pose_bone.rotation_quaternion = (to_bone.inverted() @ turn @ to_bone).to_quaternion()
        bpy.context.view_layer.update()
        write_pose(os.path.join(out, "bend-%03d.obj" % degrees))
    print("blender %s: %s, %d poses of %d vertices" % (bpy.app.version_string, mode, last + 1, len(verts)))
