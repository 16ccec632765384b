#!/usr/bin/env python3
"""The scan driver's phases of two builds side by side, from their timing lines.

Runs a new `vantrove-cli scan` process (Step 1 only, as bench/whole_scan.py does)
per build and image, alternating the builds, each with VTR_DEBUG_TIMING=1 and a
private sessions folder, and prints the median of every "vtr timing:" line named
below per build, with the ratio AFTER/BEFORE. Wall times of one process each: run
it on a quiet machine, or read the ratios.

  bench/phase_timing.py BEFORE_CLI AFTER_CLI IMAGE... [--rounds N]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import tempfile

PHASES = ["current MFT scan", "directory index scan", "collect final metadata", "scanner filter/risk",
          "scanner content kinds", "scanner settled duplicates", "scanner interim report", "scanner finish",
          "job session save", "cli scan job"]
OPTIONS = {"metadata_scan": True, "raw_mft_scan": False, "signature_scan": False, "max_mft_records": None,
           "max_raw_mft_bytes": None, "max_signature_bytes": None, "full_usn_scan": False}
UNITS = {"ns": 1e-6, "µs": 1e-3, "ms": 1.0, "s": 1e3}


def phase_times(cli, image):
    """Milliseconds of each phase of one scan process."""
    with tempfile.TemporaryDirectory(prefix="phase-timing.") as home:
        env = dict(os.environ, XDG_DATA_HOME=home, VTR_DEBUG_TIMING="1")
        env.pop("APPDATA", None)
        run = subprocess.run([cli, "scan", image, "--options", json.dumps(OPTIONS)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    times = {}
    for line in run.stderr.splitlines():
        m = re.match(r"vtr timing: (.+?) ([0-9.]+)(ns|µs|ms|s)\b", line)
        if m and m.group(1) in PHASES:
            times[m.group(1)] = float(m.group(2)) * UNITS[m.group(3)]
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("images", nargs="+")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    for image in args.images:
        seen = {args.before: {}, args.after: {}}
        for r in range(args.rounds):
            order = [args.before, args.after] if r % 2 == 0 else [args.after, args.before]
            for cli in order:
                for phase, ms in phase_times(cli, image).items():
                    seen[cli].setdefault(phase, []).append(ms)
        print(os.path.basename(image))
        for phase in PHASES:
            before = seen[args.before].get(phase)
            after = seen[args.after].get(phase)
            if not before or not after:
                continue
            b, a = statistics.median(before), statistics.median(after)
            print(f"  {phase:28s} {b:9.1f} ms -> {a:9.1f} ms  ({a / b:5.2f})")


if __name__ == "__main__":
    main()
