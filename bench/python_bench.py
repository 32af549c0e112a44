#!/usr/bin/python3
"""The Python module against the same work driven from C++.

    bench/python_bench.py out-perf/bin/vask_bench out-perf/python [repetitions]

pose: the demo's arm on a 1,000,000-vertex tube, one `set_joint("elbow", X)`
and one read of the deformed copy's `vertices`, timed from Python (wall
time, mean over the iterations of a repetition, median of the repetitions)
against vask_bench's module_pose case on the very same scene file, which
that case saves. Goal: Python within 1.1 times C++.

bake: `scene.bake` of 240 frames of the demo's own 50,000-vertex arm into one
(240, N, 3) float32 array, in a fresh process: the process's peak resident
memory during the bake (its peak reset just before) against its resident
memory before it (the scene loaded and posed once) plus the array. Goal:
within 1.1 times.

Each part fails (exit status 1) when its scene is not what it claims: the
copy not about 1,000,000 (or 50,000) vertices, the array not 240 frames of
it, or the C++ case not run.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

COPY = "/arm/[TARGET] 5/arm_tube"
ANGLES = [30.0, 60.0, 90.0, 120.0]
# The elbow and the twist keyed together over 240 frames, as bench/bake_bench.cpp bakes them.
POSES = {
    "fps": 24,
    "frames": [1, 240],
    "joints": {
        "elbow": [[1, 0, "smooth"], [120, 150, "smooth"], [240, 30, "smooth"]],
        "twist": [[1, 0, "linear"], [240, 90, "linear"]],
    },
}


def fail(what):
    print("python_bench: " + what, file=sys.stderr)
    sys.exit(1)


def cpp_pose(binary, folder, reps):
    """Saves the rigs into folder and answers C++'s ms a pose, median of reps."""
    run = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}", "--benchmark_filter=^module_pose/"],
        env=dict(os.environ, VASK_BENCH_SAVE_DIR=folder),
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        fail("vask_bench failed: " + run.stderr.strip())
    times = {}
    iterations = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            fail(b["name"] + ": " + b.get("error_message", "failed"))
        if b.get("run_type") == "iteration":
            times.setdefault(b["run_name"], []).append(b["real_time"])
            iterations[b["run_name"]] = b["iterations"]
    name = "module_pose/vertices:1000000/real_time"
    if name not in times:
        fail("vask_bench ran no " + name)
    return statistics.median(times[name]), iterations[name]


def python_pose(scene_file, reps, iterations):
    import time

    import vask

    scene = vask.Scene.load(scene_file)
    mesh = scene.mesh(COPY)
    count = len(mesh.vertices)
    if not 900_000 <= count <= 1_100_000:
        fail(f"{scene_file}: the copy holds {count} vertices, not about 1,000,000")
    means = []
    step = 0
    for _ in range(reps):
        start = time.perf_counter()
        for _ in range(iterations):
            scene.set_joint("elbow", ANGLES[step % len(ANGLES)])
            step += 1
            V = mesh.vertices
        means.append((time.perf_counter() - start) * 1e3 / iterations)
        del V
    return statistics.median(means), count


def bake_memory(scene_file):
    """Run in a fresh process: prints the figures as JSON."""
    import vask

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        fail("/proc/self/status has no " + field)

    scene = vask.Scene.load(scene_file)
    mesh = scene.mesh(COPY)
    scene.set_joint("elbow", 45)  # the pass's own working memory counts with the scene
    count = len(mesh.vertices)
    # The peak starts again from here: what loading the file took is gone.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    baked = scene.bake(POSES, COPY)
    after = status("VmHWM")
    print(json.dumps({"vertices": count, "shape": list(baked.shape), "dtype": str(baked.dtype),
                      "array": baked.nbytes, "before": before, "after": after}))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--bake-memory":
        return bake_memory(sys.argv[2])
    if len(sys.argv) < 3:
        fail("usage: python_bench.py VASK_BENCH PYTHON_PACKAGE_FOLDER [repetitions]")
    binary, package = sys.argv[1], sys.argv[2]
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    sys.path.insert(0, package)
    with tempfile.TemporaryDirectory(prefix="vask-python-bench-") as folder:
        cpp_ms, iterations = cpp_pose(binary, folder, reps)
        py_ms, count = python_pose(os.path.join(folder, "arm-1000000.json"), reps, iterations)
        print(f"pose of {count} vertices and one read: C++ {cpp_ms:.2f} ms, Python {py_ms:.2f} ms, "
              f"ratio {py_ms / cpp_ms:.3f} (goal <= 1.1)")

        run = subprocess.run([sys.executable, __file__, "--bake-memory", os.path.join(folder, "arm-50000.json")],
                             env=dict(os.environ, PYTHONPATH=package), capture_output=True, text=True)
        if run.returncode != 0:
            fail("the bake failed: " + run.stderr.strip())
        m = json.loads(run.stdout)
        if not 45_000 <= m["vertices"] <= 55_000 or m["shape"] != [240, m["vertices"], 3] or m["dtype"] != "float32":
            fail(f"the bake is not 240 frames of the demo's 50,000-vertex arm: {m}")
        mb = 1024 * 1024
        ratio = m["after"] / (m["before"] + m["array"])
        print(f"bake of 240 frames of {m['vertices']} vertices: array {m['array'] / mb:.1f} MB, resident before "
              f"{m['before'] / mb:.1f} MB, peak during {m['after'] / mb:.1f} MB "
              f"(grew {(m['after'] - m['before']) / mb:.1f} MB), ratio {ratio:.3f} (goal <= 1.1)")


if __name__ == "__main__":
    main()
