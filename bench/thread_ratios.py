#!/usr/bin/env python3
"""Runs the pass on 1 and 2 worker threads (vask_bench's pass_threads cases,
interleaved at random) and prints, for each mesh size, the speed-up of two
threads in wall time: the ratio is formed per repetition (one thread's time
over two threads' time) and the median of those is shown, since this VM's
speed drifts from one minute to the next.

    bench/thread_ratios.py out-perf/bin/vask_bench [repetitions]
"""
import json
import statistics
import subprocess
import sys


def main():
    binary = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    run = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.5",
         "--benchmark_filter=^pass_threads/"],
        check=True, capture_output=True, text=True)
    times = {}  # (vertices, threads) -> {repetition: wall ms}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        fields = dict(part.split(":") for part in b["run_name"].split("/")[1:] if ":" in part)
        key = (int(fields["vertices"]), int(fields["threads"]))
        times.setdefault(key, {})[b["repetition_index"]] = b["real_time"]
    print("| vertices | 1 thread | 2 threads | speed-up (median of per-repetition ratios) |")
    print("|---|---|---|---|")
    for vertices in sorted({v for v, _ in times}):
        one, two = times.get((vertices, 1), {}), times.get((vertices, 2), {})
        common = sorted(set(one) & set(two))
        if not common:
            continue
        speedup = statistics.median(one[i] / two[i] for i in common)
        print(f"| {vertices:,} | {statistics.median(one.values()):.3f} ms | "
              f"{statistics.median(two.values()):.3f} ms | {speedup:.2f}x |")


if __name__ == "__main__":
    main()
