#!/usr/bin/env python3
"""A large real file from outside, carved by one worker and by four: each build scans
the bytes bench/archive_split.sh keeps (VTR_SPLIT_KEEP=DIR) in new processes, metadata
off, signature scan on. A scan needs a file system, so the image's bytes are written
into the free clusters of an empty FAT32 volume (mkfs.fat, 4 KiB clusters) from its
first free cluster on: the archive lies as far into the free run as it lay in the
image (1 MiB before the end of the first 64 MiB share).

  one worker    `vantrove-cli scan IMAGE` (an image file is carved by one worker);
  four workers  `vantrove-cli invoke probe_image` for the image's volume, then
                `vantrove-cli invoke start_scan_prepared` with that volume marked as a
                solid-state disk (what a scan of an SSD on a machine of four cores or
                more is carved with), `wait_scan` and `export_scan_report` (JSON).

Each scan prints wall time, peak RSS and the most threads its process had, the
candidates, what was listed at the file's offset, whether one of them has the file's
length and the sha256 of the bytes its runs name is the file's, the candidates that
start inside the file, and the stage's warning about hits cut short.

  bench/archive_split_scan.py BUILD_DIR [BUILD_DIR ...] --dir DIR [--repeat N]
  (DIR holds image.raw and archive.zip; the archive lies at 63 MiB, as archive_split.sh
  puts it; --at gives another offset; the volume is made as DIR/fat.img)
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

OPTIONS = {"metadata_scan": False, "raw_mft_scan": False, "signature_scan": True, "max_mft_records": None,
           "max_raw_mft_bytes": None, "max_signature_bytes": None, "full_usn_scan": False}
CUT_SHORT = "sized without finishing their format's structure"


def log(text):
    print(text, file=sys.stderr, flush=True)


def timed(command, env, stdout):
    """Runs `command` under /usr/bin/time -v; wall s, peak RSS MiB, most threads seen."""
    child = subprocess.Popen(["/usr/bin/time", "-v"] + command, stdout=stdout, stderr=subprocess.PIPE, env=env)
    most = [0]

    def watch():
        # The scan is the child of `time`: count its threads while it runs.
        while child.poll() is None:
            try:
                for pid in open(f"/proc/{child.pid}/task/{child.pid}/children").read().split():
                    most[0] = max(most[0], len(os.listdir(f"/proc/{pid}/task")))
            except OSError:
                pass
            time.sleep(0.02)

    watcher = threading.Thread(target=watch)
    watcher.start()
    _, err = child.communicate()
    watcher.join()
    text = err.decode(errors="replace")
    if child.returncode != 0:
        log(text[-2000:])
        raise SystemExit(f"{command[:2]} failed ({child.returncode})")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    return seconds, int(rss.group(1)) / 1024.0, most[0]


def scan_one(cli, image, home, env):
    out = os.path.join(home, "one.json")
    with open(out, "wb") as f:
        measured = timed([cli, "scan", image, "--options", json.dumps(OPTIONS)], env, f)
    with open(out, "rb") as f:
        report = json.load(f)
    os.remove(out)
    return report, measured


def scan_four(cli, image, home, env):
    probed = subprocess.run([cli, "invoke", "probe_image", json.dumps({"path": image})], capture_output=True,
                            env=env, check=True)
    volume = json.loads(probed.stdout.decode().splitlines()[0])[0]
    volume["media_kind"] = "Ssd"
    out = os.path.join(home, "four.json")
    command = [cli, "invoke", "start_scan_prepared", json.dumps({"volume": volume, "options": OPTIONS}),
               "wait_scan", json.dumps({"scanId": "$0"}),
               "export_scan_report", json.dumps({"scanId": "$0", "format": "json", "outputPath": out})]
    measured = timed(command, env, subprocess.DEVNULL)
    with open(out, "rb") as f:
        report = json.load(f)
    os.remove(out)
    return report, measured


def runs_sha256(image, result):
    digest = hashlib.sha256()
    with open(image, "rb") as f:
        for run in result.get("data_runs") or []:
            at, length = run.get("byte_offset"), run.get("byte_len")
            if at is None or length is None:
                return None
            f.seek(at)
            while length > 0:
                piece = f.read(min(length, 64 << 20))
                if not piece:
                    return None
                digest.update(piece)
                length -= len(piece)
    return digest.hexdigest()


def describe(report, image, at, length, digest):
    results = report.get("results", [])
    at_file = [r for r in results if r.get("raw_offset") == at]
    exact = any(r.get("size") == length and runs_sha256(image, r) == digest for r in at_file)
    inside = sorted((r.get("raw_offset"), r.get("extension"), r.get("size")) for r in results
                    if r.get("raw_offset") is not None and at < r["raw_offset"] < at + length)
    warnings = [w for w in report.get("warnings", []) if CUT_SHORT in w]
    return {
        "candidates": len(results),
        "at_file": [(r.get("extension"), r.get("size")) for r in at_file],
        "exact": exact,
        "inside": inside,
        "cut_short": warnings[0] if warnings else "",
    }


def make_volume(raw, image):
    """An empty FAT32 volume holding `raw`'s bytes from its first free cluster on;
    returns where they begin."""
    size = os.path.getsize(raw)
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "8", "-S", "512", "-n", "SPLIT", "-C", image,
                    str(size // 1024 + (8 << 10))], check=True, stdout=subprocess.DEVNULL)
    with open(image, "r+b") as f:
        boot = f.read(512)
        sector = int.from_bytes(boot[11:13], "little")
        per_cluster = boot[13]
        reserved = int.from_bytes(boot[14:16], "little")
        fats = boot[16]
        fat_sectors = int.from_bytes(boot[36:40], "little")
        root = int.from_bytes(boot[44:48], "little")
        data = (reserved + fats * fat_sectors) * sector
        # The root folder's cluster is the only one in use.
        start = data + (root - 2 + 1) * per_cluster * sector
        f.seek(start)
        with open(raw, "rb") as src:
            while piece := src.read(64 << 20):
                f.write(piece)
    assert os.path.getsize(image) >= start + size, "the volume is too small"
    return start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--at", type=int, default=(64 << 20) - (1 << 20))
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    image = os.path.join(args.dir, "fat.img")
    archive = os.path.join(args.dir, "archive.zip")
    args.at += make_volume(os.path.join(args.dir, "image.raw"), image)
    length = os.path.getsize(archive)
    with open(archive, "rb") as f:
        digest = hashlib.file_digest(f, "sha256").hexdigest()
    if runs_sha256(image, {"data_runs": [{"byte_offset": args.at, "byte_len": length}]}) != digest:
        raise SystemExit(f"the archive does not lie whole at {args.at} in {image}")
    print(f"archive {length} bytes at {args.at}, sha256 {digest}")
    home = tempfile.mkdtemp(prefix="vtr-split-home-")
    env = dict(os.environ, APPDATA=home, TMPDIR=home, HOME=home)
    try:
        for _ in range(args.repeat):
            for workers, scan in ((1, scan_one), (4, scan_four)):
                for build in args.builds:
                    cli = os.path.join(build, "tools", "vantrove-cli")
                    report, (seconds, rss, threads) = scan(cli, image, home, env)
                    d = describe(report, image, args.at, length, digest)
                    print(f"{build} {workers} worker(s) [{threads} threads]: {seconds:.2f} s, {rss:.1f} MiB, "
                          f"{d['candidates']} candidates; at the archive: "
                          f"{', '.join(f'{e} {s}' for e, s in d['at_file']) or 'nothing'}; "
                          f"{'EXACT (sha256 matches)' if d['exact'] else 'NOT exact'}; "
                          f"{len(d['inside'])} starting inside: {d['inside']}")
                    if d["cut_short"]:
                        print(f"    warning: {d['cut_short']}")
                    sys.stdout.flush()
                    shutil.rmtree(os.path.join(home, "vantrove"), ignore_errors=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
