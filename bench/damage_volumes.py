#!/usr/bin/env python3
"""The base volumes of the damage campaign (bench/damage_campaign.py): made once by the
real tools, with the same files of known content on each, most of them deleted, and a
manifest of their SHA-256, where each file's bytes lie and what fls lists."""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SECTOR = 512


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    kw.setdefault("check", True)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(cmd, **kw)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---------------------------------------------------------------- file contents

def file_set():
    """(path, bytes, deleted) of the files every volume holds. Names differ past their
    first character, so a FAT name whose first character the deletion overwrote still
    matches one original. Contents are random (never carved by signature) or text."""
    def text(name, size):
        out = bytearray()
        i = 0
        while len(out) < size:
            out += f"{name} line {i:05d}: the quick brown fox jumps over the lazy dog\n".encode()
            i += 1
        return bytes(out[:size])

    def rnd(name, size):
        return random.Random("content:" + name).randbytes(size)

    return [
        ("keep_alpha.txt", text("keep_alpha", 1200), False),
        ("sub/keep_bravo.bin", rnd("keep_bravo", 40 * 1024), False),
        ("del_small.txt", text("del_small", 300), True),
        ("del_3k.bin", rnd("del_3k", 3 * 1024), True),
        ("del_20k.bin", rnd("del_20k", 20 * 1024), True),
        ("del_70k.bin", rnd("del_70k", 70 * 1024 + 123), True),
        ("sub/del_sub.bin", rnd("del_sub", 9 * 1024), True),
    ]


KERNEL_DELETED = "del_70k.bin"  # on journalled ext volumes: deleted through the mount


def write_tree(root):
    os.makedirs(os.path.join(root, "sub"), exist_ok=True)
    for path, data, _ in file_set():
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)


def write_and_delete(mnt):
    """The files written through a mount, then the deleted ones removed the way the
    file system's own driver removes them."""
    write_tree(mnt)
    os.sync()
    for p, _, deleted in file_set():
        if deleted:
            os.remove(os.path.join(mnt, p))


# ---------------------------------------------------------------- mounts (ours, by name)

class LoopMount:
    """A loop device attached to `image` and mounted on `mnt` (by `mount_cmd`); both
    undone by their own names."""

    def __init__(self, image, mnt, mount_cmd):
        self.image, self.mnt, self.mount_cmd = image, mnt, mount_cmd
        self.loop = None

    def __enter__(self):
        self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
        try:
            run(self.mount_cmd(self.loop, self.mnt))
            for _ in range(200):
                if os.path.ismount(self.mnt):
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("not mounted: " + self.mnt)
        except Exception:
            run(["losetup", "-d", self.loop], check=False)
            raise
        return self

    def __exit__(self, *exc):
        os.sync()
        if os.path.ismount(self.mnt):
            run(["umount", self.mnt], check=False)
        for _ in range(100):
            if not os.path.ismount(self.mnt):
                break
            time.sleep(0.05)
        run(["losetup", "-d", self.loop], check=False)


def mount_ntfs(image, mnt):
    daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mnt],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.ismount(mnt):
            return daemon
        time.sleep(0.05)
    daemon.kill()
    raise RuntimeError("ntfs-3g did not mount " + image)


def unmount_ntfs(mnt, daemon):
    os.sync()
    run(["umount", mnt])
    daemon.wait(timeout=60)


# ---------------------------------------------------------------- base volumes

def make_fat(path, fat_bits, kib, extra=()):
    if os.path.exists(path):
        os.remove(path)
    run(["mkfs.fat", "-F", str(fat_bits), "-i", "4404D44D", "-n", "DAMAGE", *extra, "-C", path, str(kib)])
    with tempfile.TemporaryDirectory() as src:
        write_tree(src)
        run(["mmd", "-i", path, "::/sub"])
        for p, _, _ in file_set():
            run(["mcopy", "-i", path, os.path.join(src, p), "::/" + p])
    for p, _, deleted in file_set():
        if deleted:
            run(["mdel", "-i", path, "::/" + p])


def make_exfat(path, mib, mnt):
    with open(path, "wb") as f:
        f.truncate(mib << 20)
    run(["mkfs.exfat", "-L", "DAMAGE", path])
    with LoopMount(path, mnt, lambda dev, m: ["mount.exfat-fuse", dev, m]):
        write_and_delete(mnt)


def make_ext(path, kind, mib, opts, mnt):
    with open(path, "wb") as f:
        f.truncate(mib << 20)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1797000000")
    run([f"mkfs.{kind}", "-q", "-F", "-U", "44444444-4444-4444-8444-444444444444",
         "-E", "hash_seed=44444444-4444-4444-8444-444444444444", *opts, path], env=env)
    journalled = kind != "ext2" and "^has_journal" not in " ".join(opts)
    with LoopMount(path, mnt, lambda dev, m: ["mount", dev, m]):
        write_tree(mnt)
        os.sync()
        if journalled:
            os.remove(os.path.join(mnt, KERNEL_DELETED))
            os.sync()
    for p, _, deleted in file_set():
        if deleted and not (journalled and p == KERNEL_DELETED):
            run(["debugfs", "-w", "-R", "rm /" + p, path])


def make_ntfs(path, mib, cluster, mnt, extra=()):
    with open(path, "wb") as f:
        f.truncate(mib << 20)
    run(["mkntfs", "-Q", "-F", "-f", "-c", str(cluster), *extra, "-L", "DAMAGE", path])
    daemon = mount_ntfs(path, mnt)
    try:
        write_and_delete(mnt)
    finally:
        unmount_ntfs(mnt, daemon)


def place(disk, fs_image, start_sector):
    with open(fs_image, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(start_sector * SECTOR)
        shutil.copyfileobj(src, dst)


def make_mbr_disk(path, work, mnt):
    # FAT16 at 1 MiB (16 MiB), NTFS at 18 MiB (16 MiB), 6 MiB left unpartitioned and zero.
    with open(path, "wb") as f:
        f.truncate(40 << 20)
    run(["sfdisk", "-q", path], input=b"label: dos\nstart=2048, size=32768, type=e\nstart=36864, size=32768, type=7\n")
    fat = os.path.join(work, "mbr-p1.img")
    make_fat(fat, 16, 16384, extra=["-h", "2048"])
    ntfs = os.path.join(work, "mbr-p2.img")
    make_ntfs(ntfs, 16, 4096, mnt, extra=["-p", "36864"])  # -p: the partition's start, as the boot sector says
    place(path, fat, 2048)
    place(path, ntfs, 36864)


def make_gpt_disk(path, work, mnt):
    # ext4 (1 KiB blocks) at 1 MiB (16 MiB), exFAT at 17 MiB (16 MiB).
    with open(path, "wb") as f:
        f.truncate(36 << 20)
    run(["sgdisk", "-o", "-n", "1:2048:+16M", "-t", "1:8300", "-n", "2:34816:+16M", "-t", "2:0700", path])
    ext = os.path.join(work, "gpt-p1.img")
    make_ext(ext, "ext4", 16, [], mnt)
    exf = os.path.join(work, "gpt-p2.img")
    make_exfat(exf, 16, mnt)
    place(path, ext, 2048)
    place(path, exf, 34816)


# name -> (family, builder(path, work, mnt), [(fs_type, start_sector)] volumes)
BASES = {
    "fat12": ("fat12", lambda p, w, m: make_fat(p, 12, 4096), [("fat", 0)]),
    "fat16": ("fat16", lambda p, w, m: make_fat(p, 16, 16384), [("fat", 0)]),
    "fat32": ("fat32", lambda p, w, m: make_fat(p, 32, 49152, extra=["-s", "1"]), [("fat", 0)]),
    "exfat": ("exfat", lambda p, w, m: make_exfat(p, 8, m), [("exfat", 0)]),
    "ext2-1k": ("ext2", lambda p, w, m: make_ext(p, "ext2", 12, ["-b", "1024"], m), [("ext", 0)]),
    "ext3-1k": ("ext3", lambda p, w, m: make_ext(p, "ext3", 16, ["-b", "1024"], m), [("ext", 0)]),
    "ext4-1k": ("ext4", lambda p, w, m: make_ext(p, "ext4", 16, ["-b", "1024", "-O", "^metadata_csum"], m),
                [("ext", 0)]),
    "ext4-4k-csum": ("ext4", lambda p, w, m: make_ext(p, "ext4", 32, ["-b", "4096", "-g", "2048", "-O", "metadata_csum"], m),
                     [("ext", 0)]),
    "ext4-4k-nojournal": ("ext4", lambda p, w, m: make_ext(p, "ext4", 16, ["-b", "4096", "-g", "1024", "-O", "^has_journal"], m),
                          [("ext", 0)]),
    "ntfs-4k": ("ntfs", lambda p, w, m: make_ntfs(p, 16, 4096, m), [("ntfs", 0)]),
    "ntfs-512": ("ntfs", lambda p, w, m: make_ntfs(p, 8, 512, m), [("ntfs", 0)]),
    "mbr": ("mbr", make_mbr_disk, [("fat", 2048), ("ntfs", 36864)]),
    "gpt": ("gpt", make_gpt_disk, [("ext", 2048), ("exfat", 34816)]),
}


def fls_list(image, start_sector, deleted_only=True, timeout=60):
    cmd = ["fls", "-r", "-p"] + (["-d"] if deleted_only else []) + (["-o", str(start_sector)] if start_sector else []) + [image]
    try:
        out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    # Records with no name (mkntfs's spare ones, an inode whose entry the kernel wiped)
    # are listed under $OrphanFiles: they are no file a user would look for by name.
    return [line for line in out.stdout.decode(errors="replace").splitlines()
            if line.strip() and "$OrphanFiles" not in line]


def build(build_dir):
    bases = os.path.join(build_dir, "damage-campaign", "bases")
    os.makedirs(bases, exist_ok=True)
    manifest_path = os.path.join(bases, "manifest.json")
    manifest = json.load(open(manifest_path)) if os.path.exists(manifest_path) else {}
    mnt = os.path.join(build_dir, "damage-campaign", "mnt")
    os.makedirs(mnt, exist_ok=True)
    for name, (family, builder, volumes) in BASES.items():
        path = os.path.join(bases, name + ".img")
        if name in manifest and os.path.exists(path) and sha256_file(path) == manifest[name]["sha256"]:
            continue
        log(f"building {name}")
        with tempfile.TemporaryDirectory(dir=bases) as work:
            builder(path, work, mnt)
        vols = []
        for fs, start in volumes:
            vols.append({"fs": fs, "start_sector": start,
                         "fls_deleted": fls_list(path, start) or [],
                         "fls_all": fls_list(path, start, deleted_only=False) or []})
        manifest[name] = {"family": family, "image": name + ".img", "sha256": sha256_file(path),
                          "size": os.path.getsize(path), "volumes": vols,
                          "files": [{"path": p, "sha256": hashlib.sha256(d).hexdigest(), "size": len(d),
                                     "deleted": dl} for p, d, dl in file_set()]}
        with open(manifest_path, "w") as f:
            json.dump(manifest, f, indent=1)
    for name, entry in manifest.items():
        log(f"{name:18} {entry['family']:6} {entry['size'] >> 20:3} MiB  "
            + "  ".join(f"{v['fs']}@{v['start_sector']}: fls {len(v['fls_deleted'])} deleted / {len(v['fls_all'])} all"
                        for v in entry["volumes"]))
    return manifest



def content_extents(data, start, end, content, piece=64):
    """The byte ranges of `data[start:end]` that hold `content`, found piece by piece
    (a piece is looked for where the previous one ended first, then anywhere). Pieces
    not found (an NTFS record's update sequence number overwrites two bytes of each
    sector of resident data) are taken to lie right after the piece before them."""
    ranges = []
    at = None
    for k in range(0, len(content), piece):
        chunk = content[k:k + piece]
        if at is not None and data[at:at + len(chunk)] == chunk:
            pos = at
        else:
            pos = data.find(chunk, start, end)
            if pos < 0:
                pos = at if at is not None else None
        if pos is None:
            continue
        if ranges and ranges[-1][1] == pos:
            ranges[-1][1] = pos + len(chunk)
        else:
            ranges.append([pos, pos + len(chunk)])
        at = pos + len(chunk)
    return ranges


def volume_extents(manifest_entry, data):
    """path -> ranges, for each volume of a base (keyed by its start sector)."""
    out = {}
    starts = sorted(v["start_sector"] * SECTOR for v in manifest_entry["volumes"])
    contents = {p: d for p, d, _ in file_set()}
    for v in manifest_entry["volumes"]:
        lo = v["start_sector"] * SECTOR
        hi = min([s for s in starts if s > lo] + [len(data)])
        out[v["start_sector"]] = {p: content_extents(data, lo, hi, d) for p, d in contents.items()}
    return out
