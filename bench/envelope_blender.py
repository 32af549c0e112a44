# Run inside Blender (bench/compare-envelope.sh): the benchmark's 1M-vertex
# grid (10 wide, centred on the origin, in the xy plane) under an armature of
# 10 envelope bones placed like the benchmark's 10 line deformers, each posed
# by the same shift. Times a pose change re-evaluated with envelopes on and
# the same with envelopes off; prints the medians and their difference.
import math
import statistics
import sys
import time

import bpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
side = int(args[0]) if args else 1000      # vertices per side
reps = int(args[1]) if len(args) > 1 else 7

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene

# The grid: side x side vertices, quads between them.
mesh = bpy.data.meshes.new("grid")
n = side * side
step = 10.0 / (side - 1)
co = []
for j in range(side):
    y = -5.0 + j * step
    for i in range(side):
        co += (-5.0 + i * step, y, 0.0)
quads = (side - 1) * (side - 1)
loops = []
for j in range(side - 1):
    for i in range(side - 1):
        a = j * side + i
        loops += (a, a + 1, a + 1 + side, a + side)
mesh.vertices.add(n)
mesh.vertices.foreach_set("co", co)
mesh.loops.add(4 * quads)
mesh.loops.foreach_set("vertex_index", loops)
mesh.polygons.add(quads)
mesh.polygons.foreach_set("loop_start", list(range(0, 4 * quads, 4)))
mesh.polygons.foreach_set("loop_total", [4] * quads)
mesh.update()
grid = bpy.data.objects.new("grid", mesh)
scene.collection.objects.link(grid)

# Ten bones from c to c + (2, 1, 0), c on a circle of radius 3.5 at z 0.5;
# envelopes wide enough to reach the whole grid, as the lines (no outer limit) do.
arm_data = bpy.data.armatures.new("bones")
arm = bpy.data.objects.new("bones", arm_data)
scene.collection.objects.link(arm)
bpy.context.view_layer.objects.active = arm
bpy.ops.object.mode_set(mode="EDIT")
for k in range(10):
    a = 0.7 * k
    c = (3.5 * math.cos(a), 3.5 * math.sin(a), 0.5)
    b = arm_data.edit_bones.new(f"b{k}")
    b.head = c
    b.tail = (c[0] + 2.0, c[1] + 1.0, c[2])
    b.envelope_distance = 20.0
    b.head_radius = 0.2
    b.tail_radius = 0.2
    b.envelope_weight = 1.0
    b.use_deform = True
bpy.ops.object.mode_set(mode="OBJECT")

modifier = grid.modifiers.new("bones", "ARMATURE")
modifier.object = arm
modifier.use_vertex_groups = False
modifier.use_bone_envelopes = True

depsgraph = bpy.context.evaluated_depsgraph_get()
depsgraph.update()


def pose(shift):
    # The lines' shift (0, 0.3, 0.2), in each bone's own axes. The grid is
    # tagged too, so that it is evaluated again also with envelopes off
    # (Blender would otherwise skip it): the difference is the deformation.
    for pb in arm.pose.bones:
        m = pb.bone.matrix_local.to_3x3().inverted()
        pb.location = m @ Vector((0.0, 0.3 * shift, 0.2 * shift))
    grid.update_tag()


def timed_steps():
    out = []
    for r in range(reps):
        pose(1.0 if r % 2 == 0 else 0.5)
        t0 = time.perf_counter()
        depsgraph.update()
        out.append(time.perf_counter() - t0)
    return out


def first_vertex():
    return tuple(grid.evaluated_get(depsgraph).data.vertices[0].co)


timed_steps()  # warm up
with_envelopes = timed_steps()
moved = first_vertex()
modifier.use_bone_envelopes = False
depsgraph.update()
without = timed_steps()
still = first_vertex()

print(f"blender {bpy.app.version_string}: {n} vertices, {len(mesh.polygons)} faces,"
      f" threads {scene.render.threads}")
print(f"blender: first vertex with envelopes {moved}, without {still}")
on = statistics.median(with_envelopes) * 1000.0
off = statistics.median(without) * 1000.0
print(f"blender: pose change with envelopes {on:.2f} ms, without {off:.2f} ms (medians of {reps})")
print(f"blender-deform-ms {on - off:.3f}")
