#!/usr/bin/python3
"""Writes limb.obj: a closed arm-like limb for docs/rig-your-mesh.md.

An upper arm and a forearm of oval section, tapering, with a biceps swelling,
bent 27 degrees at the elbow at rest and then slanted (turned about z and y)
and moved away from the origin, in millimetres, as a mesh made elsewhere
comes. Both ends are closed, so the mesh is closed. Made for this project;
free to use for any purpose (CC0 1.0).

    make-limb.py [OUT.obj]     (default: limb.obj beside this script)
"""
import math
import os
import sys

UPPER, FORE = 300.0, 270.0    # lengths along the axis, mm
REST_BEND = 27.0              # degrees at the elbow, folding toward +y
BLEND = 45.0                  # the bend is spread over the elbow +- this
AROUND, ALONG = 24, 57        # vertices around, rings along
SLANT_Z, SLANT_Y = -35.0, 20.0
PLACE = (120.0, 900.0, 40.0)


def radius(s):
    r = 46.0 - 14.0 * s / UPPER if s < UPPER else 32.0 - 8.0 * (s - UPPER) / FORE
    return r


def smoothstep(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def bend_at(s):
    return math.radians(REST_BEND) * smoothstep((s - (UPPER - BLEND)) / (2 * BLEND))


def turn(p, axis, degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    x, y, z = p
    if axis == "z":
        return (x * c - y * s, x * s + y * c, z)
    return (x * c + z * s, y, -x * s + z * c)  # about y


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "limb.obj")
    total = UPPER + FORE
    # The axis: walked in small steps so that it curves with the bend.
    centres, angles = [], []
    x = y = 0.0
    steps = 2000
    marks = [total * k / (ALONG - 1) for k in range(ALONG)]
    m = 0
    for i in range(steps + 1):
        s = total * i / steps
        while m < len(marks) and marks[m] <= s + 1e-9:
            centres.append((x, y))
            angles.append(bend_at(s))
            m += 1
        a = bend_at(s + total / steps / 2)
        x += math.cos(a) * total / steps
        y += math.sin(a) * total / steps
    vertices = []
    for k, s in enumerate(marks):
        (cx, cy), a = centres[k], angles[k]
        r = radius(s)
        for j in range(AROUND):
            t = 2 * math.pi * j / AROUND
            # oval: wider across the bend plane (z) than within it (y)
            v, w = math.cos(t) * r * 0.85, math.sin(t) * r
            if s < UPPER:  # the biceps, on the inner (+y) side of the upper arm
                v += 9.0 * math.exp(-((s - 170.0) / 55.0) ** 2) * max(0.0, math.cos(t)) ** 2
            p = (cx - math.sin(a) * v, cy + math.cos(a) * v, w)
            vertices.append(p)
    first_cap = len(vertices)
    vertices.append((centres[0][0], centres[0][1], 0.0))
    last_cap = len(vertices)
    vertices.append(centres[-1] + (0.0,))
    placed = []
    for p in vertices:
        p = turn(turn(p, "z", SLANT_Z), "y", SLANT_Y)
        placed.append(tuple(p[i] + PLACE[i] for i in range(3)))
    faces = []
    for k in range(ALONG - 1):
        for j in range(AROUND):
            a, b = k * AROUND + j, k * AROUND + (j + 1) % AROUND
            faces.append((a, b, b + AROUND, a + AROUND))
    for j in range(AROUND):
        faces.append((first_cap, (j + 1) % AROUND, j))
        base = (ALONG - 1) * AROUND
        faces.append((last_cap, base + j, base + (j + 1) % AROUND))
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("# limb.obj: made by make-limb.py for docs/rig-your-mesh.md; CC0 1.0\n")
        for p in placed:
            f.write("v %.3f %.3f %.3f\n" % p)
        for face in faces:
            f.write("f " + " ".join(str(i + 1) for i in face) + "\n")


if __name__ == "__main__":
    main()
