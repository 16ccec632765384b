#!/usr/bin/env python3
"""Requests and wall time of a whole scan through a source with unreadable stretches,
each case in a new process timed from outside.

Runs bench_unreadable_ranges (bench/unreadable_ranges.cpp) of one or more builds once
per case under /usr/bin/time, on the FAT16 fixture image (32 MiB; its first deleted
file starts at 480 KiB), and prints for each build and case: the requests the scan
made of the source, how many failed, the files found, the wall time and the peak
resident memory. Cases:
  clean          nothing fails
  8MiB           8 MiB from the first deleted file fail
  8MiB-slow      the same, every failed request taking --delay-ms (default 5)
  past64K        everything past 64 KiB fails
  past64K-slow   the same, every failed request taking --delay-ms

  bench/unreadable_ranges.py --build after=build/release-check [--build before=DIR ...]
      [--image fat16.img] [--cases clean,8MiB,...] [--delay-ms 5]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

MIB = 1 << 20
FIRST_DELETED_FILE = 480 * 1024


def cases(delay_ms):
    eight = f"{FIRST_DELETED_FILE}-{FIRST_DELETED_FILE + 8 * MIB}"
    return {
        "clean": ("", 0),
        "8MiB": (eight, 0),
        "8MiB-slow": (eight, delay_ms),
        "past64K": ("65536-", 0),
        "past64K-slow": ("65536-", delay_ms),
    }


def run_case(binary, image, bad, delay_ms):
    env = dict(os.environ, VTR_BENCH_IMAGE=image, VTR_BENCH_BAD=bad, VTR_BENCH_FAILED_READ_MS=str(delay_ms))
    with tempfile.NamedTemporaryFile("r") as timing:
        done = subprocess.run(["/usr/bin/time", "-o", timing.name, "-f", "%e %M", binary,
                               "--benchmark_format=console"], env=env, capture_output=True, text=True, check=False)
        wall, rss_kib = timing.read().split()[-2:]
    found = re.search(r"vtr unreadable: requests=(\d+) failed=(\d+) results=(\d+)", done.stdout)
    if done.returncode != 0 or not found:
        sys.exit(f"{binary} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return int(found[1]), int(found[2]), int(found[3]), float(wall), int(rss_kib) // 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="LABEL=BUILD_DIR (Release, VTR_BENCH=ON)")
    parser.add_argument("--image", help="the FAT16 fixture (default: build/test/fixtures/fat16.img beside the first build)")
    parser.add_argument("--cases", default="clean,8MiB,8MiB-slow,past64K")
    parser.add_argument("--delay-ms", type=int, default=5)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.build]
    image = args.image or os.path.join(os.path.dirname(os.path.abspath(builds[0][1])), "test", "fixtures", "fat16.img")
    if not os.path.exists(image):
        sys.exit(f"no image at {image}: build the test fixtures (ctest -R fixture_fat) or pass --image")
    table = cases(args.delay_ms)
    print(f"{'build':<8} {'case':<14} {'requests':>9} {'failed':>9} {'files':>6} {'wall s':>9} {'peak MB':>8}")
    for name in args.cases.split(","):
        bad, delay = table[name]
        for label, build in builds:
            binary = os.path.join(build, "bench", "bench_unreadable_ranges")
            requests, failed, files, wall, rss = run_case(binary, image, bad, delay)
            print(f"{label:<8} {name:<14} {requests:>9} {failed:>9} {files:>6} {wall:>9.2f} {rss:>8}", flush=True)


if __name__ == "__main__":
    main()
