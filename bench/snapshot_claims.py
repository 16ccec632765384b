#!/usr/bin/env python3
"""Which candidates keep a scan-time snapshot copy, from outside: each volume scanned
by a new `vantrove-cli scan` process (metadata off, signature scan on), of one or
more builds in turn.

Two FAT volumes are made by real tools (ImageMagick and Pillow for the photos,
img2pdf for the PDFs, which embeds each JPEG unchanged, qpdf, mkfs.fat, mtools):

  two-photos   a 16 MiB FAT16 volume holding a PDF of two photo pages (about
               2.5 MB) between two text files; the PDF deleted (mdel)
  pdfs         a FAT32 volume that held --pdfs PDFs (default 886) of one to three
               photos and up to two small pictures of a few hundred bytes each,
               some of them rewritten by qpdf (linearized, object streams), then
               quick-formatted

For each build it prints: whether the deleted PDF has its own snapshot copy, and on
the PDF volume the whole PDFs with a copy (a "pdf" candidate at a PDF's place with
its length), the pictures inside PDFs with a copy, every copy, the wall time and peak
RSS of the scan, and the stage's warnings about the cache.

  bench/snapshot_claims.py BUILD_DIR [BUILD_DIR ...] [--pdfs 886] [--keep DIR]
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

# img2pdf and Pillow are Debian's, for the system interpreter.
SYSTEM_PYTHON = "/usr/bin/python3"
CACHED = "scan-time snapshot cached "
OPTIONS = json.dumps({"metadata_scan": False, "raw_mft_scan": False, "signature_scan": True,
                      "max_mft_records": None, "max_raw_mft_bytes": None, "max_signature_bytes": None,
                      "full_usn_scan": False})


def log(text):
    print(text, file=sys.stderr, flush=True)


def make_pdfs(folder, count):
    """Run by the system interpreter: COUNT PDFs of photos cut from ImageMagick plasma
    pictures (encoded by Pillow), each written by img2pdf."""
    import img2pdf
    from PIL import Image
    rnd = random.Random(886)
    pictures = []
    for seed in range(4):
        path = os.path.join(folder, "plasma-%d.png" % seed)
        subprocess.run(["convert", "-seed", str(40 + seed), "-size", "2400x1600", "plasma:fractal", path],
                       check=True)
        pictures.append(Image.open(path).convert("RGB"))
    made = []
    for n in range(count):
        jpegs = []
        for k in range(rnd.randint(1, 3)):
            picture = rnd.choice(pictures)
            w, h = rnd.choice([(160, 120), (320, 240), (640, 480), (1024, 768)])
            x, y = rnd.randrange(0, 2400 - w), rnd.randrange(0, 1600 - h)
            path = os.path.join(folder, "p%d-%d.jpg" % (n, k))
            picture.crop((x, y, x + w, y + h)).save(path, quality=rnd.randint(50, 95))
            jpegs.append(path)
        for k in range(rnd.randint(0, 2)):
            picture = rnd.choice(pictures)
            x, y = rnd.randrange(0, 2368), rnd.randrange(0, 1576)
            path = os.path.join(folder, "i%d-%d.jpg" % (n, k))
            picture.crop((x, y, x + 32, y + 24)).save(path, quality=rnd.randint(30, 80))
            jpegs.insert(rnd.randint(0, len(jpegs)), path)
        pdf = os.path.join(folder, "doc-%04d.pdf" % n)
        with open(pdf, "wb") as out:
            out.write(img2pdf.convert(jpegs, title="Document %d" % n))
        made.append((pdf, jpegs))
    return made


def write_volume(path, size_mib, files, label, fat, cluster_sectors, delete=(), quick_format=False):
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["mkfs.fat", "-F", str(fat), "-s", str(cluster_sectors), "-n", label, "-C", path,
                    str(size_mib * 1024)], check=True, stdout=subprocess.DEVNULL)
    for i, f in enumerate(files):
        subprocess.run(["mcopy", "-i", path, f, "::f%04d%s" % (i, os.path.splitext(f)[1])], check=True)
    for i in delete:
        subprocess.run(["mdel", "-i", path, "::f%04d%s" % (i, os.path.splitext(files[i])[1])], check=True)
    if quick_format:
        subprocess.run(["mkfs.fat", "-F", str(fat), "-s", str(cluster_sectors), "-n", label, path], check=True,
                       stdout=subprocess.DEVNULL)


def places(image, files):
    """Where each file's bytes lie in the image, the files written one after another."""
    data = open(image, "rb").read()
    out = {}
    at = 0
    for f in files:
        body = open(f, "rb").read()
        at = data.find(body, at)
        assert at >= 0, f
        out[f] = at
        at += len(body)
    return out


def scan(cli, image, env):
    out = image + ".json"
    with open(out, "wb") as stdout:
        child = subprocess.run(["/usr/bin/time", "-v", cli, "scan", image, "--options", OPTIONS], stdout=stdout,
                               stderr=subprocess.PIPE, env=env)
    text = child.stderr.decode(errors="replace")
    if child.returncode != 0:
        log(text[-2000:])
        raise SystemExit(f"scan of {image} failed ({child.returncode})")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    report = json.load(open(out))
    os.remove(out)
    return report, seconds, int(rss.group(1)) / 1024.0


def has_copy(result):
    return any(n.startswith(CACHED) for n in result.get("notes", []))


def cache_warnings(report):
    return [w for w in report.get("warnings", []) if "snapshot" in w]


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--make-pdfs":
        json.dump(make_pdfs(sys.argv[2], int(sys.argv[3])), sys.stdout)
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--pdfs", type=int, default=886)
    parser.add_argument("--keep", help="build the volumes in this folder and keep them")
    args = parser.parse_args()
    clis = [os.path.join(b, "tools", "vantrove-cli") for b in args.builds]
    for cli in clis:
        if not os.access(cli, os.X_OK):
            raise SystemExit(f"no {cli}")
    folder = args.keep or tempfile.mkdtemp(prefix="vtr-claims-")
    os.makedirs(folder, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vtr-claims-home-")
    # Sessions and snapshot copies go to private folders, removed at the end.
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=home)
    try:
        work = os.path.join(folder, "files")
        os.makedirs(work, exist_ok=True)
        log("making the PDFs")
        made = json.loads(subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), "--make-pdfs", work,
                                          str(args.pdfs)], check=True, stdout=subprocess.PIPE).stdout)
        # The PDF of two large photos, and some of the others rewritten by qpdf.
        big = os.path.join(work, "two-photos.pdf")
        pictures = []
        for seed, quality in ((11, 97), (12, 93)):
            path = os.path.join(work, "photo-%d.jpg" % seed)
            subprocess.run(["convert", "-seed", str(seed), "-size", "1400x1050", "plasma:fractal", "-quality",
                            str(quality), path], check=True)
            pictures.append(path)
        subprocess.run(["img2pdf", "--title", "Two photos", *pictures, "-o", big], check=True)
        pdfs = []
        for i, (pdf, jpegs) in enumerate(made):
            if i % 7 in (3, 5):
                rewritten = pdf[:-4] + "-q.pdf"
                extra = ["--linearize"] if i % 7 == 3 else ["--object-streams=generate"]
                subprocess.run(["qpdf", *extra, pdf, rewritten], check=True)
                pdf = rewritten
            pdfs.append((pdf, jpegs))
        text = [os.path.join(work, n) for n in ("before.txt", "after.txt")]
        for path, size in zip(text, (30000, 50000)):
            with open(path, "w") as f:
                f.write("".join("line %d of the text around the PDF\n" % i for i in range(size // 34)))

        two = os.path.join(folder, "two-photos-fat.img")
        write_volume(two, 16, [text[0], big, text[1]], "TWO", 16, 4, delete=[1])
        big_at = places(two, [big])[big]
        total = sum(os.path.getsize(p) for p, _ in pdfs)
        size_mib = max(64, (total * 5 // 4 >> 20) + 16)
        vol = os.path.join(folder, "pdfs-fat.img")
        write_volume(vol, size_mib, [p for p, _ in pdfs], "PDFS", 32, 1, quick_format=True)
        at = places(vol, [p for p, _ in pdfs])
        inner = {}  # offset -> length of each picture inside a PDF
        for pdf, jpegs in pdfs:
            body = open(pdf, "rb").read()
            for j in jpegs:
                data = open(j, "rb").read()
                k = body.find(data)
                assert k >= 0, (pdf, j)
                inner[at[pdf] + k] = len(data)
        whole = {at[p]: os.path.getsize(p) for p, _ in pdfs}
        log(f"{len(pdfs)} PDFs, {total / 1e6:.1f} MB, {len(inner)} pictures inside them, on {size_mib} MiB")

        for build, cli in zip(args.builds, clis):
            report, seconds, rss = scan(cli, two, env)
            pdf = [r for r in report["results"] if r.get("raw_offset") == big_at and r["id"].startswith("sig-pdf")]
            notes = [n for r in pdf for n in r["notes"] if n.startswith("scan-time snapshot")]
            print(f"{build}: two-photos: PDF of {os.path.getsize(big):,} bytes: {notes or 'no candidate'}; "
                  f"{sum(map(has_copy, report['results']))} copies in all")
            report, seconds, rss = scan(cli, vol, env)
            results = report["results"]
            whole_kept = sum(1 for r in results if r["id"].startswith("sig-pdf") and has_copy(r)
                             and whole.get(r.get("raw_offset")) == r["size"])
            inner_kept = sum(1 for r in results if r["id"].startswith("sig-jpg") and has_copy(r)
                             and inner.get(r.get("raw_offset")) == r["size"])
            kept_at = [r["raw_offset"] for r in results if r["id"].startswith("sig-pdf") and has_copy(r)
                       and whole.get(r.get("raw_offset")) == r["size"]]
            inside_kept = sum(1 for o in inner if any(k <= o < k + whole[k] for k in kept_at))
            copies = sum(map(has_copy, results))
            print(f"{build}: pdfs: {len(results)} candidates; whole PDFs with a copy {whole_kept}; pictures inside "
                  f"PDFs with a copy {inner_kept} (of {inside_kept} inside those PDFs); copies {copies}; "
                  f"{seconds:.2f} s, {rss:.0f} MiB; {cache_warnings(report)}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
