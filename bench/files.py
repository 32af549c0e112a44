#!/usr/bin/env python3
"""Big scene files and OBJ import against Python's json.load and Blender's OBJ
importer, measured side by side in one run.

    bench/files.py [path/to/vask] [repetitions] [--no-blender]

Makes, in a temporary folder, the scene saved by `add grid g 1000 1000 10` +
`save` (1M vertices, 1M quads, 77 MB) and the same grid exported as OBJ, then
runs, interleaved, REPETITIONS times each:
  - `vask info` of the scene file,
  - `vask run` of a script that loads it and saves it again,
  - `python3 -c "json.load(...)"` of the same file,
  - `vask run` of a script that imports the OBJ (`add mesh`),
  - the same for the grid with a texture coordinate a vertex, one shared
    normal, two materials and two groups (faces `f a/a/1 ...`),
and Blender's OBJ importer (bpy.ops.wm.obj_import) on both OBJ files inside
one Blender process each (bench/obj_import_blender.py), timed around the
operator alone. Prints medians of wall time and of CPU time (user + system, from the
kernel's accounting of each process), the peak resident size of each vask run,
and the ratios the goals are stated in. The vask and Python figures are whole
processes, start-up included.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(args, cwd):
    """Wall seconds, CPU seconds and peak resident MB of one process."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"files.py: {' '.join(args)} failed: {err}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def write_textured_grid(path, n=1000):
    """The grid of `add grid g n n 10` with a texture coordinate a vertex, one
    normal, the left and right halves in two materials and groups."""
    side = n + 1
    with open(path, "w") as f:
        f.write("mtllib grid.mtl\no textured\n")
        step = 10.0 / n
        f.writelines(f"v {-5 + step * i:.6g} {-5 + step * j:.6g} 0\n" for j in range(side) for i in range(side))
        f.writelines(f"vt {i / n:.6g} {j / n:.6g}\n" for j in range(side) for i in range(side))
        f.write("vn 0 0 1\n")
        for half, (group, material) in enumerate((("left", "skin"), ("right", "cloth"))):
            f.write(f"g {group}\nusemtl {material}\ns 1\n")
            lo, hi = (0, n // 2) if half == 0 else (n // 2, n)
            for j in range(n):
                row = j * side
                f.writelines(
                    "f {0}/{0}/1 {1}/{1}/1 {2}/{2}/1 {3}/{3}/1\n".format(
                        row + i + 1, row + i + 2, row + side + i + 2, row + side + i + 1)
                    for i in range(lo, hi))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    here = os.path.dirname(os.path.abspath(__file__))
    vask = os.path.abspath(args[0]) if args else os.path.join(here, "..", "out-perf", "bin", "vask")
    reps = int(args[1]) if len(args) > 1 else 5
    blender = "--no-blender" not in sys.argv and shutil.which("blender")

    with tempfile.TemporaryDirectory(prefix="vask-files-") as d:
        def script(name, text):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        script("make.vask", "add grid g 1000 1000 10\nsave big.json\nexport-obj g big.obj\n")
        run([vask, "run", "make.vask"], d)
        script("roundtrip.vask", "load big.json\nsave again.json\n")
        script("import.vask", "add mesh g big.obj\n")
        write_textured_grid(os.path.join(d, "textured.obj"))
        script("import-textured.vask", "add mesh g textured.obj\n")
        size_mb = os.path.getsize(os.path.join(d, "big.json")) / 1e6
        obj_mb = os.path.getsize(os.path.join(d, "big.obj")) / 1e6
        textured_mb = os.path.getsize(os.path.join(d, "textured.obj")) / 1e6

        cases = {
            "info": [vask, "info", "big.json"],
            "load+save": [vask, "run", "roundtrip.vask"],
            "python json.load": [sys.executable, "-c", "import json; json.load(open('big.json'))"],
            "obj import": [vask, "run", "import.vask"],
            "obj import, vt/vn": [vask, "run", "import-textured.vask"],
        }
        results = {name: [] for name in cases}
        for _ in range(reps):
            for name, command in cases.items():
                results[name].append(run(command, d))
        with open(os.path.join(d, "big.json"), "rb") as a, open(os.path.join(d, "again.json"), "rb") as b:
            same = a.read() == b.read()

        blender_times = {}
        if blender:
            for name, obj in (("plain", "big.obj"), ("vt/vn", "textured.obj")):
                proc = subprocess.run(
                    [blender, "-b", "--factory-startup", "--python", os.path.join(here, "obj_import_blender.py"),
                     "--", os.path.join(d, obj), str(reps)],
                    capture_output=True, text=True)
                times = [float(line.split()[1]) for line in proc.stdout.splitlines()
                         if line.startswith("blender-obj-import-s ")]
                if not times:
                    sys.exit("files.py: Blender did not report its import times:\n" + proc.stdout + proc.stderr)
                blender_times[name] = times
            version = subprocess.run([blender, "-v"], capture_output=True, text=True).stdout.splitlines()[0]

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"scene file {size_mb:.1f} MB (1M vertices, 1M quads), OBJ {obj_mb:.1f} MB, "
          f"with vt/vn {textured_mb:.1f} MB; "
          f"{reps} repetitions, medians; load+save gives the same bytes: {same}")
    for name in cases:
        print(f"{name:18} wall {med(name, 0):6.3f} s   CPU {med(name, 1):6.3f} s   peak {med(name, 2):4.0f} MB")
    print(f"load+save / json.load:  wall {med('load+save', 0) / med('python json.load', 0):.3f}"
          f"   CPU {med('load+save', 1) / med('python json.load', 1):.3f}   (goal <= 0.25)")
    print(f"load+save peak memory: {med('load+save', 2):.0f} MB (goal <= 150 MB)")
    print(f"info: wall {med('info', 0):.3f} s, CPU {med('info', 1):.3f} s (goal <= 0.3 s)")
    for name, case in (("plain", "obj import"), ("vt/vn", "obj import, vt/vn")):
        if name in blender_times:
            b = statistics.median(blender_times[name])
            print(f"{version}, OBJ import operator alone, {name}: {b:.3f} s (median of {len(blender_times[name])})")
            print(f"{case} / Blender's: wall {med(case, 0) / b:.3f}   (goal <= 0.5)")

if __name__ == "__main__":
    main()
