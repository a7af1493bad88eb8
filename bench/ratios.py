#!/usr/bin/env python3
"""Runs the benchmarks that carry a limit beside their measure several times, each run a process of
its own, and prints every ratio with its spread over the runs (smallest, median, greatest of the
runs' medians).

    python3 bench/ratios.py <build dir> [runs, default 5] [benchmark filter, default all]
"""
import json
import statistics
import subprocess
import sys

PROGRAMS = [
    ("bench_storage_save", "Save"),
    ("bench_fresh_save", "FirstSave"),
    ("bench_commands_projects", "ToggleFavorite/|ListProjects/|Scaling"),
    ("bench_discover_sessions", "Discover"),
    ("bench_call_harness", "Harness"),
    ("bench_unlock_backups", "Unlock"),
    ("bench_launch_answers", "LaunchAnswers"),
    ("bench_registry_entries", "Rename"),
]
# The counters that are ratios, and the ones shown beside them (medians of the runs, ms).
RATIOS = ["ratio", "per_project_ratio", "limit_per_project_ratio", "fresh_answer_ratio", "writing_ratio",
          "fresh_memory_ratio", "bare_listing_ratio", "bare_stored_ratio", "answer_copy_ratio"]


def run(build, program, pattern):
    out = subprocess.run([f"{build}/{program}", f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    only = sys.argv[3] if len(sys.argv) > 3 else None
    rows = {}  # (benchmark, counter) -> values over the runs
    times = {}  # benchmark -> (measure ms, limit ms) medians over the runs
    for program, pattern in PROGRAMS:
        if only and only not in program:
            continue
        for _ in range(runs):
            for b in run(build, program, pattern):
                name = b["name"].replace("/manual_time", "").replace("/min_time:3.000", "")
                for counter in RATIOS:
                    if counter in b:
                        rows.setdefault((name, counter), []).append(b[counter])
                prefix = "per_project_" if "per_project_ms" in b else ""
                if prefix + "ms" in b:
                    times.setdefault(name, []).append((b[prefix + "ms"], b[prefix + "limit_ms"]))
                elif "us_per_project" in b:
                    times.setdefault(name, []).append((b["us_per_project"], float("nan")))
    print(f"{'benchmark':48} {'counter':24} {'min':>6} {'median':>7} {'max':>6}   measure / limit (medians)")
    for (name, counter), values in rows.items():
        t = times.get(name, [])
        shown = ""
        if t and counter in ("ratio", "per_project_ratio"):
            shown = f"{statistics.median(m for m, _ in t):.3f} / {statistics.median(l for _, l in t):.3f}"
        print(f"{name:48} {counter:24} {min(values):6.2f} {statistics.median(values):7.2f} {max(values):6.2f}   {shown}")
    for name, t in times.items():
        if not any(n == name for n, _ in rows):
            print(f"{name:48} {'us_per_project':24} {min(m for m, _ in t):6.2f} "
                  f"{statistics.median(m for m, _ in t):7.2f} {max(m for m, _ in t):6.2f}")


if __name__ == "__main__":
    main()
