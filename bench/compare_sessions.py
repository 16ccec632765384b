#!/usr/bin/env python3
"""Saved session reports of two builds, compared byte for byte.

A change meant to keep the scan's results as they are is checked by scanning the same
images with the build before it and the build after it, each in a new `vantrove-cli
scan` process with a private sessions folder, and comparing the session files each
saved. What differs between any two runs of one build is masked first: the report's
id and its start and end times, and the scan's start time inside the snapshot
folder's name (cached copy paths and their notes). Everything else, the candidates'
ids included, must be equal.

  bench/compare_sessions.py BEFORE_CLI AFTER_CLI IMAGE... [--steps metadata,all]

Each image is scanned once per step set: "metadata" is Step 1 alone, "all" every
step. Prints one line per comparison and exits 1 when any differs (the first
differing bytes are shown).
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

STEP_SETS = {
    "metadata": {"metadata_scan": True, "raw_mft_scan": False, "signature_scan": False},
    "all": {"metadata_scan": True, "raw_mft_scan": True, "signature_scan": True},
}
UNBOUNDED = {"max_mft_records": None, "max_raw_mft_bytes": None, "max_signature_bytes": None,
             "full_usn_scan": False}


def saved_session(cli, image, options):
    """The session file one scan saved, as bytes."""
    with tempfile.TemporaryDirectory(prefix="compare-sessions.") as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        env.pop("APPDATA", None)
        env.pop("VTR_DEBUG_TIMING", None)
        done = subprocess.run([cli, "scan", image, "--options", json.dumps(options)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise RuntimeError(f"{cli} scan {image} failed ({done.returncode}): {done.stderr[-1000:]!r}")
        files = glob.glob(f"{home}/vantrove/sessions/*.json")
        if len(files) != 1:
            raise RuntimeError(f"{cli} scan {image}: {len(files)} session files saved")
        with open(files[0], "rb") as f:
            return f.read()


def masked(raw):
    report = json.loads(raw)
    started = str(report.get("started_ms"))
    for key in ("id", "started_ms", "completed_ms"):
        report[key] = "*"
    text = json.dumps(report, ensure_ascii=False, separators=(",", ":"))
    # The snapshot folder is named after the scan's start.
    return text.replace(started, "<started>")


def first_difference(a, b):
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return f"at byte {at}:\n  before ...{a[max(0, at - 120):at + 120]}\n  after  ...{b[max(0, at - 120):at + 120]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("images", nargs="+")
    parser.add_argument("--steps", default="metadata,all")
    args = parser.parse_args()
    failed = 0
    for image in args.images:
        for steps in args.steps.split(","):
            options = dict(STEP_SETS[steps], **UNBOUNDED)
            before = masked(saved_session(args.before, image, options))
            after = masked(saved_session(args.after, image, options))
            same = before == after
            count = len(json.loads(after)["results"])
            print(f"{'same' if same else 'DIFFERENT'}  {steps:8} {count:7} results  {image}", flush=True)
            if not same:
                failed += 1
                print(first_difference(before, after), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
