#!/usr/bin/env python3
"""Files holding files, from outside: a stored ZIP of eight PDFs, each PDF four photo
pages, deleted from a FAT volume with 512-byte clusters, so the archive and 1 MiB of
free space after it are the whole free run. Each build's `vantrove-cli scan IMAGE`
(metadata off, signature scan on, a new process) must list the archive, every PDF
inside it and every photo inside those, each at its place with its own length. The
photos' EXIF thumbnails (JPEGs inside JPEGs) are counted apart: listing them is not
asked for.

The files are made as scripts/fixtures/make-nested-files.sh makes them: photos by
ImageMagick (`convert -seed N -size WxH plasma:fractal`), each given an EXIF
thumbnail by exiftool, PDFs by img2pdf (which keeps each JPEG's bytes), each passing
`qpdf --check`, the archive by `zip -0`. The volume: mkfs.fat (FAT16 or FAT32 by
size, 512-byte sectors and clusters), the archive, a 1 MiB file and a filler of random bytes
filling the rest copied by mcopy, then the archive and the 1 MiB file deleted (mdel).

For each build it prints the time and peak RSS of the scan, whether each file is
listed whole (a candidate at its offset with its size whose runs' bytes have the
file's sha256), what was listed instead at the offsets of those that are not, and the
stage's warning about hits cut short.

  bench/nested_files.py BUILD_DIR [BUILD_DIR ...] [--size 640x480] [--quality 90]
                        [--no-thumbnails] [--keep DIR]
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_split_scan import CUT_SHORT, scan_one  # noqa: E402
GAP = 1 << 20


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(*command, **kw):
    return subprocess.run(list(command), check=True, **kw)


def make_files(folder, size, quality, thumbnails):
    """The photos, PDFs and the archive; returns {name: bytes}."""
    files = {}
    for i in range(1, 33):
        photo = os.path.join(folder, f"photo{i}.jpg")
        run("convert", "-seed", str(i), "-size", size, "plasma:fractal", "-quality", str(quality), photo)
        if thumbnails:
            thumb = os.path.join(folder, "thumb.jpg")
            run("convert", photo, "-resize", "160x120", thumb)
            run("exiftool", "-q", "-overwrite_original", f"-ThumbnailImage<={thumb}", photo)
            os.remove(thumb)
    for d in range(1, 9):
        pdf = os.path.join(folder, f"doc{d}.pdf")
        run("img2pdf", *[os.path.join(folder, f"photo{(d - 1) * 4 + k}.jpg") for k in range(1, 5)], "-o", pdf)
        run("qpdf", "--check", pdf, stdout=subprocess.DEVNULL)
    run("zip", "-q", "-0", "-X", "archive.zip", *[f"doc{d}.pdf" for d in range(1, 9)], cwd=folder)
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def thumbnail_of(photo):
    """The EXIF thumbnail's bytes inside a photo (the second SOI up to its EOI)."""
    at = photo.find(b"\xff\xd8\xff", 2)
    if at < 0:
        return None
    end = photo.find(b"\xff\xd9", at)
    return photo[at:end + 2] if end > 0 else None


def make_volume(folder, image, archive):
    """A FAT32 volume whose only free run is the deleted archive and 1 MiB after it;
    returns the archive's offset in the image."""
    if os.path.exists(image):
        os.remove(image)
    clusters = (len(archive) + GAP) // 512 + 4096
    # FAT16 holds up to 65,524 clusters (32 MiB of 512 bytes); FAT32 needs 65,525 or more.
    bits = "16" if clusters < 60000 else "32"
    kib = max(clusters // 2, 40 << 10) + 4096 if bits == "32" else clusters // 2 + 512
    run("mkfs.fat", "-F", bits, "-s", "1", "-S", "512", "-n", "NESTED", "-C", image, str(kib),
        stdout=subprocess.DEVNULL)
    gap = os.path.join(folder, "gap.bin")
    with open(gap, "wb") as f:
        f.write(os.urandom(GAP))
    run("mcopy", "-i", image, os.path.join(folder, "archive.zip"), "::/ARCHIVE.ZIP")
    run("mcopy", "-i", image, gap, "::/GAP.BIN")
    info = run("minfo", "-i", image, capture_output=True, text=True).stdout
    free = int(re.search(r"free clusters=(\d+)", info).group(1)) * 512 if "free clusters=" in info else None
    if free is None:
        listing = run("mdir", "-i", image, "::/", capture_output=True, text=True).stdout
        free = int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))
    filler = os.path.join(folder, "filler.bin")
    with open(filler, "wb") as f:
        f.write(os.urandom(free))
    run("mcopy", "-i", image, filler, "::/FILLER.BIN")
    run("mdel", "-i", image, "::/ARCHIVE.ZIP", "::/GAP.BIN")
    os.remove(gap)
    os.remove(filler)
    with open(image, "rb") as f:
        data = f.read()
    at = data.find(archive[:4096])
    assert at >= 0 and data[at:at + len(archive)] == archive, "the archive is not whole in the image"
    return at, data


def expected_files(files, data, archive_at):
    """(kind, name, offset, length, sha256) of every file that lies whole in the run."""
    archive = files["archive.zip"]
    out = [("zip", "archive.zip", archive_at, len(archive))]
    for d in range(1, 9):
        pdf = files[f"doc{d}.pdf"]
        pdf_at = archive.find(pdf)
        assert pdf_at >= 0
        out.append(("pdf", f"doc{d}.pdf", archive_at + pdf_at, len(pdf)))
        for k in range(1, 5):
            name = f"photo{(d - 1) * 4 + k}.jpg"
            photo = files[name]
            photo_at = pdf.find(photo)
            assert photo_at >= 0, f"{name} is not whole in doc{d}.pdf"
            at = archive_at + pdf_at + photo_at
            out.append(("jpg", name, at, len(photo)))
            thumb = thumbnail_of(photo)
            if thumb:
                out.append(("jpg", name + " thumbnail", at + photo.find(thumb), len(thumb)))
    return [(kind, name, at, length, hashlib.sha256(data[at:at + length]).hexdigest()) for kind, name, at, length
            in out]


def candidate_sha256(data, result):
    """The sha256 of the bytes a candidate's runs name, in order."""
    digest = hashlib.sha256()
    for run_ in result.get("data_runs") or []:
        at, length = run_.get("byte_offset"), run_.get("byte_len")
        if at is None or length is None:
            return None
        digest.update(data[at:at + length])
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--size", default="640x480", help="each photo's size in pixels")
    parser.add_argument("--quality", type=int, default=90)
    parser.add_argument("--no-thumbnails", action="store_true")
    parser.add_argument("--keep", help="make the files and the image in this folder and keep them")
    args = parser.parse_args()
    clis = [os.path.join(build, "tools", "vantrove-cli") for build in args.builds]
    for cli in clis:
        if not os.access(cli, os.X_OK):
            raise SystemExit(f"no {cli}")
    folder = args.keep or tempfile.mkdtemp(prefix="vtr-nested-")
    os.makedirs(folder, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vtr-nested-home-")
    env = dict(os.environ, APPDATA=home, TMPDIR=home, HOME=home)
    try:
        files_dir = os.path.join(folder, "files")
        os.makedirs(files_dir, exist_ok=True)
        files = make_files(files_dir, args.size, args.quality, not args.no_thumbnails)
        image = os.path.join(folder, "nested.img")
        archive_at, data = make_volume(files_dir, image, files["archive.zip"])
        expected = expected_files(files, data, archive_at)
        log(f"archive {len(files['archive.zip'])} bytes at {archive_at}, {len(expected)} files, "
            f"photos {min(len(files[f'photo{i}.jpg']) for i in range(1, 33))}-"
            f"{max(len(files[f'photo{i}.jpg']) for i in range(1, 33))} bytes")
        for k, cli in enumerate(clis):
            report, (seconds, rss, _) = scan_one(cli, image, home, env)
            results = report.get("results", [])
            by_start = {}
            for r in results:
                by_start.setdefault(r.get("raw_offset"), []).append(r)
            whole = {}
            lines = []
            for kind, name, at, length, digest in expected:
                group = "thumbnail" if name.endswith(" thumbnail") else kind
                listed = by_start.get(at, [])
                exact = any(r.get("size") == length and candidate_sha256(data, r) == digest for r in listed)
                counts = whole.setdefault(group, [0, 0])
                counts[0] += exact
                counts[1] += 1
                if exact:
                    continue
                got = ", ".join(f"{r.get('extension', '?')} {r.get('size')} bytes" for r in listed) or "nothing"
                if group != "thumbnail":
                    lines.append(f"    NOT whole: {name} ({length} bytes at {at}): listed {got}")
            warnings = [w for w in report.get("warnings", []) if CUT_SHORT in w]
            print(f"[{k}] {args.builds[k]}: {seconds:.2f} s, {rss:.1f} MiB, {len(results)} candidates; whole: "
                  + ", ".join(f"{group} {n}/{of}" for group, (n, of) in whole.items()))
            for line in lines:
                print(line)
            print(f"    cut-short warning: {warnings[0] if warnings else 'none'}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
