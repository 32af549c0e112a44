#!/usr/bin/env python3
"""Runs vask_bench once with repetitions (cases interleaved at random) and
prints the figures the performance notes quote: each ratio is formed per
repetition from CPU times and the median of those is shown.

    bench/ratios.py out-perf/bin/vask_bench [repetitions]
"""
import json
import statistics
import subprocess
import sys


def main():
    binary = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    run = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_filter=^(kernel_floor|pass|drag_step)/"],
        check=True, capture_output=True, text=True)
    data = json.loads(run.stdout)
    times = {}  # name -> {repetition: cpu ms}
    peak = 0.0
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        times.setdefault(b["run_name"], {})[b["repetition_index"]] = b["cpu_time"]
        peak = max(peak, b.get("peak_MB", 0.0))

    def median(name):
        return statistics.median(times[name].values())

    def ratio(a, b):
        common = sorted(set(times.get(a, {})) & set(times.get(b, {})))
        if not common:
            return float("nan")
        return statistics.median(times[a][i] / times[b][i] for i in common)

    paths = [p for p in (0, 1, 2) if f"pass/vertices:1000000/deformers:10/path:{p}/lying:0" in times]
    fastest = max(paths)
    print(f"{reps} repetitions, CPU time, medians; path {fastest} is the fastest here")
    for v, d, lying in ((1000000, 10, 0), (100000, 30, 0), (1000000, 10, 1)):
        case = f"vertices:{v}/deformers:{d}"
        if lying:
            print("muscles lying on the grid (their spans cover part of it):")
        for p in paths:
            ms = median(f"pass/{case}/path:{p}/lying:{lying}")
            print(f"pass {case} path {p}: {ms:.2f} ms, {ms * 1e6 / (v * d):.2f} ns per pair;"
                  f" kernel floor {median(f'kernel_floor/{case}/path:{p}/lying:{lying}'):.2f} ms")
        case = f"{case}/path:{{}}/lying:{lying}"
        print(f"  pass (path {fastest}) / scalar kernel floor:"
              f" {ratio('pass/' + case.format(fastest), 'kernel_floor/' + case.format(0)):.3f}")
        print(f"  scalar pass / scalar kernel floor:"
              f" {ratio('pass/' + case.format(0), 'kernel_floor/' + case.format(0)):.3f}")
        for p in paths[1:]:
            print(f"  scalar pass / path {p} pass:"
                  f" {ratio('pass/' + case.format(0), 'pass/' + case.format(p)):.2f}x")
    for v in (100000, 1000000):
        on, off = f"drag_step/vertices:{v}/turbo:1/spread:0", f"drag_step/vertices:{v}/turbo:0/spread:0"
        print(f"drag step {v} vertices, region 1 %: turbo off {median(off):.2f} ms,"
              f" on {median(on):.3f} ms, on / off {100 * ratio(on, off):.2f} %")
    small, large = (f"drag_step/vertices:{v}/turbo:1/spread:1" for v in (100000, 1000000))
    print(f"drag step, turbo on, same region on a grid grown with the mesh:"
          f" 100k {median(small):.3f} ms, 1M {median(large):.3f} ms,"
          f" 1M / 100k {ratio(large, small):.2f}")
    print(f"peak resident size of the run: {peak:.1f} MB")


if __name__ == "__main__":
    main()
