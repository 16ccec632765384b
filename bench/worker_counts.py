#!/usr/bin/env python3
"""Whether one worker and four give the same candidates, from outside: each flood of
bench/flood_scans.py (with real files planted 30 MiB into it, as its --plant-all puts
them) as a FAT volume of --size-mib (128 MiB or more: smaller scans use one worker;
mkfs.fat refuses some sizes near 256 MiB with 4 KiB clusters), scanned by each build
in new processes as bench/archive_split_scan.py does: once as an image file (one
worker), once with its volume marked as a solid-state disk (four workers on a
machine of four cores or more).

For each flood and build it prints the candidate counts, whether the two lists are
the same (each candidate's id, offset, size, runs and notes, the snapshot notes
aside: the copies' room is shared by stage), the first differences, and whether the
planted files are listed whole by each.

  bench/worker_counts.py BUILD_DIR [BUILD_DIR ...] --plant FILE,FILE [--size-mib 160]
                         [--only a,b]
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_split_scan  # noqa: E402
import flood_scans  # noqa: E402


def key(result):
    notes = tuple(n for n in result.get("notes", []) if not n.startswith("scan-time snapshot"))
    runs = tuple((r.get("byte_offset"), r.get("byte_len")) for r in result.get("data_runs") or [])
    return (result.get("raw_offset"), result.get("id"), result.get("size"), runs, notes)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--plant", default="")
    parser.add_argument("--size-mib", type=int, default=160)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    names = [n for n in args.only.split(",") if n] or ["random"] + list(flood_scans.FLOODS)
    plant = [p for p in args.plant.split(",") if p]
    folder = tempfile.mkdtemp(prefix="vtr-workers-")
    home = tempfile.mkdtemp(prefix="vtr-workers-home-")
    env = dict(os.environ, APPDATA=home, TMPDIR=home, HOME=home)
    try:
        for name in names:
            image = os.path.join(folder, f"{name}.img")
            placed = flood_scans.make_image(image, name, args.size_mib << 20, 2 << 20, plant)
            for build in args.builds:
                cli = os.path.join(build, "tools", "vantrove-cli")
                lists = []
                for scan in (archive_split_scan.scan_one, archive_split_scan.scan_four):
                    report, (seconds, rss, threads) = scan(cli, image, home, env)
                    results = report.get("results", [])
                    whole = {(r.get("raw_offset"), r.get("size")) for r in results}
                    missed = [n for n, at, length in placed if (at, length) not in whole]
                    lists.append((sorted(map(key, results), key=repr), seconds, threads, missed))
                    shutil.rmtree(os.path.join(home, "vantrove"), ignore_errors=True)
                (one, s1, t1, m1), (four, s4, t4, m4) = lists
                same = one == four
                print(f"{name:16} {build}: 1 worker {len(one)} candidates {s1:.2f} s [{t1} threads], "
                      f"4 workers {len(four)} candidates {s4:.2f} s [{t4} threads]: "
                      f"{'same' if same else 'DIFFERENT'}; planted not whole: 1 worker {' '.join(m1) or '-'}, "
                      f"4 workers {' '.join(m4) or '-'}")
                if not same:
                    only_one = [k for k in one if k not in set(four)]
                    only_four = [k for k in four if k not in set(one)]
                    print(f"    only with 1 worker ({len(only_one)}): {[k[:3] for k in only_one[:4]]}")
                    print(f"    only with 4 workers ({len(only_four)}): {[k[:3] for k in only_four[:4]]}")
                sys.stdout.flush()
            os.remove(image)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
