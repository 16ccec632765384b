#!/usr/bin/env python3
"""A whole NTFS scan as a user gets it, timed from outside beside `fls -r -d -p`.

Builds (once, cached in BUILD/bench-images/) NTFS volumes holding 30,000, 100,000 and
300,000 files through mkntfs and ntfs-3g: folders of 1,000 files of 100 bytes (every
fiftieth 8 KiB, outside its record), a third of them deleted. Needs root and FUSE
for the build only.

Each round runs, on every image and in alternating order, a new `vantrove-cli scan`
process (Step 1 only: the MFT and its directory indexes, the job to Completed with
its session saved, the report on standard output) and `fls -r -d -p` on the same
image, both writing to /dev/null from the page cache. It reports medians of:
  whole   the vantrove-cli process, start to exit (wall time)
  job     scan started to Completed with the session saved ("vtr timing: cli scan job")
  mft     the job's own MFT pass ("vtr timing: current MFT scan")
  fls     fls -r -d -p
  rss     the vantrove-cli process's peak resident memory (getrusage of the child)
and the ratios whole/mft, whole/fls and MB of peak memory per million MFT records.
The timing lines come from VTR_DEBUG_TIMING; the sessions go to a private folder.

  bench/whole_scan.py BUILD_DIR [--rounds N] [--sizes 30000,100000,300000] [--images DIR] [--no-fls]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FOLDER_FILES = 1000


def log(text):
    print(text, file=sys.stderr, flush=True)


def image_bytes(files):
    # The MFT (1 KiB a record), the indexes and the 8 KiB files, with room to spare.
    return max(256, (files * 4096 // (1 << 20)) + 128) << 20


def write_tree(root, files):
    for d in range(files // FOLDER_FILES):
        folder = f"{root}/d{d:04d}"
        os.mkdir(folder)
        for i in range(FOLDER_FILES):
            with open(f"{folder}/file{i:04d}.txt", "wb") as f:
                f.write(b"x" * (8192 if i % 50 == 0 else 100))
    for d in range(files // FOLDER_FILES):
        for i in range(0, FOLDER_FILES, 3):
            os.remove(f"{root}/d{d:04d}/file{i:04d}.txt")


def build_image(path, files):
    """mkntfs, then the tree written and a third deleted through ntfs-3g. The mount
    is ours: it is synced, unmounted by its own name and its daemon waited for."""
    work = path + ".work"
    mnt = tempfile.mkdtemp(prefix="whole-scan-mnt.", dir=os.path.dirname(path))
    daemon = None
    try:
        with open(work, "wb") as f:
            f.truncate(image_bytes(files))
        subprocess.run(["mkntfs", "-Q", "-F", "-f", "-c", "4096", "-L", "bench", work], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach,big_writes", work, mnt],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.ismount(mnt):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("ntfs-3g did not mount " + work)
        started = time.monotonic()
        write_tree(mnt, files)
        log(f"  wrote {files} files in {time.monotonic() - started:.1f} s")
        os.sync()
        subprocess.run(["umount", mnt], check=True)
        daemon.wait(timeout=120)
        daemon = None
        os.rename(work, path)
    finally:
        if daemon is not None:
            os.sync()
            if os.path.ismount(mnt):
                subprocess.run(["umount", mnt])
            try:
                daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        os.rmdir(mnt)
        if os.path.exists(work):
            os.remove(work)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def run_child(argv, env=None):
    """Wall seconds, peak RSS in bytes, exit status and standard error of a child."""
    with tempfile.TemporaryFile() as err, open(os.devnull, "wb") as null:
        started = time.monotonic()
        child = subprocess.Popen(argv, stdout=null, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - started
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return wall, usage.ru_maxrss * 1024, child.returncode, err.read().decode("utf-8", "replace")


UNITS = {"s": 1.0, "ms": 1e-3, "\u00b5s": 1e-6, "ns": 1e-9}


def timing(stderr, label):
    m = re.search(r"^vtr timing: " + re.escape(label) + r" ([0-9.]+)(s|ms|\u00b5s|ns)", stderr, re.M)
    return float(m.group(1)) * UNITS[m.group(2)] if m else None


def scanned_records(stderr):
    m = re.search(r"^vtr timing: current MFT scan .*scanned_records=(\d+)", stderr, re.M)
    return int(m.group(1)) if m else None


OPTIONS = ('{"metadata_scan":true,"raw_mft_scan":false,"signature_scan":false,"max_mft_records":null,'
           '"max_raw_mft_bytes":null,"max_signature_bytes":null,"full_usn_scan":false}')


def run_vantrove(cli, image, sessions):
    env = dict(os.environ, VTR_DEBUG_TIMING="1", XDG_DATA_HOME=sessions)
    env.pop("APPDATA", None)
    wall, rss, code, err = run_child([cli, "scan", image, "--options", OPTIONS], env)
    if code != 0:
        raise RuntimeError(f"vantrove-cli scan {image} failed ({code}):\n{err[-2000:]}")
    return {"whole": wall, "job": timing(err, "cli scan job"), "mft": timing(err, "current MFT scan"),
            "index": timing(err, "directory index scan"), "final": timing(err, "collect final metadata"),
            "output": timing(err, "cli report output"), "rss": rss, "records": scanned_records(err)}


def run_fls(image):
    wall, _, code, _ = run_child(["fls", "-r", "-d", "-p", image])
    if code != 0:
        raise RuntimeError(f"fls failed on {image} ({code})")
    return wall


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="a Release build folder holding tools/vantrove-cli/vantrove-cli")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sizes", default="30000,100000,300000")
    parser.add_argument("--images", help="the folder of the cached images (default BUILD_DIR/bench-images)")
    parser.add_argument("--no-fls", action="store_true", help="skip fls (its ratios are then left out)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = next((p for p in (f"{build}/tools/vantrove-cli", f"{build}/tools/vantrove-cli/vantrove-cli")
                if os.path.isfile(p) and os.access(p, os.X_OK)), None)
    if cli is None and args.rounds > 0:
        sys.exit(f"no vantrove-cli under {build}/tools")
    images = os.path.abspath(args.images) if args.images else os.path.join(build, "bench-images")
    os.makedirs(images, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    paths = {}
    for files in sizes:
        path = os.path.join(images, f"ntfs-whole-{files}.img")
        if not os.path.exists(path):
            log(f"building {path}")
            build_image(path, files)
        paths[files] = path
        warm(path)
    if args.rounds == 0:
        return

    sessions = tempfile.mkdtemp(prefix="whole-scan-sessions.")
    runs = {files: [] for files in sizes}
    fls = {files: [] for files in sizes}
    try:
        for r in range(args.rounds):
            for files in sizes:
                # Alternating order: neither tool always runs right after the other.
                order = ("vtr", "fls") if r % 2 == 0 else ("fls", "vtr")
                for tool in order:
                    if tool == "vtr":
                        runs[files].append(run_vantrove(cli, paths[files], sessions))
                    elif not args.no_fls:
                        fls[files].append(run_fls(paths[files]))
            log(f"round {r + 1}/{args.rounds} done")
    finally:
        shutil.rmtree(sessions, ignore_errors=True)

    print(f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}; "
          f"{args.rounds} rounds, medians")
    print(f"{'files':>7} {'records':>8} {'whole s':>8} {'job s':>7} {'mft s':>7} {'index s':>7} "
          f"{'final s':>7} {'out s':>7} {'fls s':>7} {'job/mft':>7} {'whole/mft':>9} {'whole/fls':>9} {'rss MiB':>8} {'MB/M rec':>8}")
    for files in sizes:
        got = runs[files]
        m = {k: median([g[k] for g in got]) for k in ("whole", "job", "mft", "index", "final", "output", "rss")}
        records = got[0]["records"] or 0
        f = median(fls[files])
        per_million = m["rss"] / 1e6 / (records / 1e6) if records else float("nan")
        print(f"{files:>7} {records:>8} {m['whole']:>8.3f} {m['job']:>7.3f} {m['mft']:>7.3f} {m['index']:>7.3f} "
              f"{m['final']:>7.3f} {m['output']:>7.3f} {f:>7.3f} {m['job'] / m['mft']:>7.2f} {m['whole'] / m['mft']:>9.2f} "
              f"{m['whole'] / f:>9.4f} {m['rss'] / (1 << 20):>8.1f} {per_million:>8.0f}")
    print("targets: whole/mft <= 2; whole/fls <= 0.05 at 100,000 files and <= 0.02 at 300,000; "
          "<= 600 MB per million MFT records")


if __name__ == "__main__":
    main()
