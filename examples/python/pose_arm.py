"""Poses the demo's arm from Python and saves the bent skin as OBJ.

    vask demo --out vask-demo
    python3 examples/python/pose_arm.py vask-demo/scene.json posed.obj
"""

import argparse

import numpy as np

import vask

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("scene", help="the demo's scene.json")
parser.add_argument("obj", help="the OBJ file to write")
parser.add_argument("--build", default="r4", choices=["r4", "r5"])
args = parser.parse_args()

scene = vask.Scene.load(args.scene, build=args.build)
scene.set_joint("elbow", 60)                 # one pass through the plug-in
skin = scene.mesh("/arm/[TARGET] 5/arm_tube")   # the deformed copy
V = skin.vertices                            # #V by 3 float32
counts, indices = skin.face_vertex_counts, skin.face_vertex_indices
with open(args.obj, "w") as out:
    np.savetxt(out, V, fmt="v %.9g %.9g %.9g")
    for face in np.split(indices + 1, np.cumsum(counts)[:-1]):
        out.write("f " + " ".join(map(str, face)) + "\n")
print(f"{len(V)} vertices, {len(counts)} faces; the hand is at x = {V[:, 0].max():.3f}")
