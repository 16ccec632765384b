#!/usr/bin/env python3
"""Where each base volume of the damage campaign keeps its metadata (named fields and
areas, checksums that can be made right again, the damage issue 44 named) and the
seeded edits made of them (bench/damage_campaign.py)."""
import json
import os
import random
import struct
import sys
import zlib

from damage_volumes import SECTOR, log

# The ext metadata checksum, shared with the fixture builders that redo it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "fixtures"))
from ext_checksum import crc32c  # noqa: E402

# ---------------------------------------------------------------- structure maps

class Image:
    """The base's bytes with a case's writes laid over them."""

    def __init__(self, data):
        self.data = data
        self.writes = {}

    def read(self, off, n):
        buf = bytearray(self.data[off:off + n])
        for o, b in self.writes.items():
            lo, hi = max(o, off), min(o + len(b), off + n)
            if lo < hi:
                buf[lo - off:hi - off] = b[lo - o:hi - o]
        return bytes(buf)

    def write(self, off, b):
        # Kept as one byte per offset so later writes overlay earlier ones simply.
        for i, x in enumerate(b):
            self.writes[off + i] = bytes([x])

    def u(self, off, n):
        return int.from_bytes(self.read(off, n), "little")


class Layout:
    """Named fields (offset, size) and areas (offset, length) of one volume's metadata,
    and checksum fixers: name -> function(Image) -> list of (offset, bytes)."""

    def __init__(self):
        self.fields = []   # (name, off, size)
        self.areas = []    # (name, off, length)
        self.fixers = {}   # name -> fn(img) -> [(off, bytes)]
        self.fixes_for = []  # (prefix of field/area name, fixer name)
        self.scenarios = []  # (name, fn(img, rnd) -> [(where, off, bytes)])

    def field(self, name, off, size):
        self.fields.append((name, off, size))

    def area(self, name, off, length):
        self.areas.append((name, off, length))


def fat_layout(img, o, lay, prefix=""):
    bps = img.u(o + 11, 2)
    rsvd = img.u(o + 14, 2)
    nfats = img.u(o + 16, 1)
    root_ents = img.u(o + 17, 2)
    fatsz = img.u(o + 22, 2) or img.u(o + 36, 4)
    spc = img.u(o + 13, 1)
    fat32 = img.u(o + 22, 2) == 0
    common = [("jmp", 0, 3), ("oem", 3, 8), ("BytsPerSec", 11, 2), ("SecPerClus", 13, 1), ("RsvdSecCnt", 14, 2),
              ("NumFATs", 16, 1), ("RootEntCnt", 17, 2), ("TotSec16", 19, 2), ("Media", 21, 1), ("FATSz16", 22, 2),
              ("HiddSec", 28, 4), ("TotSec32", 32, 4), ("sig", 510, 2)]
    f32 = [("FATSz32", 36, 4), ("ExtFlags", 40, 2), ("FSVer", 42, 2), ("RootClus", 44, 4), ("FSInfo", 48, 2),
           ("BkBootSec", 50, 2), ("BootSig", 66, 1), ("FilSysType", 82, 8)]
    f16 = [("BootSig", 38, 1), ("FilSysType", 54, 8)]
    for n, off, sz in common + (f32 if fat32 else f16):
        lay.field(f"{prefix}bs.{n}", o + off, sz)
    lay.area(f"{prefix}bs", o, 512)
    fat_start = o + rsvd * bps
    lay.area(f"{prefix}fat1.start", fat_start, 1024)
    lay.area(f"{prefix}fat2.start", fat_start + fatsz * bps, 1024)
    data_start = fat_start + nfats * fatsz * bps
    if fat32:
        for n, off, sz in common + f32:
            lay.field(f"{prefix}bk.{n}", o + 6 * bps + off, sz)
        lay.area(f"{prefix}bk", o + 6 * bps, 512)
        lay.area(f"{prefix}fsinfo", o + bps, 512)
        root = data_start + (img.u(o + 44, 4) - 2) * spc * bps
        lay.area(f"{prefix}rootdir", root, 512)
        lay.scenarios.append((f"{prefix}FATSz16 nonzero on FAT32",
                              lambda im, r: [(f"{prefix}bs.FATSz16", o + 22, struct.pack("<H", r.choice([1, fatsz & 0xFFFF or 1, 0x100])))]))
        lay.scenarios.append((f"{prefix}RootClus past the volume",
                              lambda im, r: [(f"{prefix}bs.RootClus", o + 44, struct.pack("<I", r.choice([0x0FFFFFF0, img.u(o + 32, 4), 0x7FFFFFFF])))]))
        lay.scenarios.append((f"{prefix}primary boot sector zeroed, backup intact",
                              lambda im, r: [(f"{prefix}bs", o, bytes(512))]))
    else:
        root = data_start
        lay.area(f"{prefix}rootdir", root, root_ents * 32)
        lay.scenarios.append((f"{prefix}FATSz16 one sector short",
                              lambda im, r: [(f"{prefix}bs.FATSz16", o + 22, struct.pack("<H", fatsz - 1))]))
    lay.area(f"{prefix}subdir-or-data", data_start + (root_ents * 32 if not fat32 else 0), 1024)


EXFAT_FIELDS = [("JumpBoot", 0, 3), ("FileSystemName", 3, 8), ("MustBeZero", 11, 53), ("PartitionOffset", 64, 8),
                ("VolumeLength", 72, 8), ("FatOffset", 80, 4), ("FatLength", 84, 4), ("ClusterHeapOffset", 88, 4),
                ("ClusterCount", 92, 4), ("FirstClusterOfRootDirectory", 96, 4), ("VolumeSerialNumber", 100, 4),
                ("FileSystemRevision", 104, 2), ("VolumeFlags", 106, 2), ("BytesPerSectorShift", 108, 1),
                ("SectorsPerClusterShift", 109, 1), ("NumberOfFats", 110, 1), ("PercentInUse", 112, 1),
                ("BootSignature", 510, 2)]


def exfat_checksum(img, region):
    s = 0
    data = img.read(region, 11 * SECTOR)
    for i, b in enumerate(data):
        if i in (106, 107, 112):
            continue
        s = (((s << 31) | (s >> 1)) + b) & 0xFFFFFFFF
    return struct.pack("<I", s) * (SECTOR // 4)


def exfat_layout(img, o, lay, prefix=""):
    for n, off, sz in EXFAT_FIELDS:
        lay.field(f"{prefix}bs.{n}", o + off, sz)
        lay.field(f"{prefix}bk.{n}", o + 12 * SECTOR + off, sz)
    lay.area(f"{prefix}bs", o, SECTOR)
    lay.area(f"{prefix}bk", o + 12 * SECTOR, SECTOR)
    lay.area(f"{prefix}bs.checksum", o + 11 * SECTOR, SECTOR)
    lay.area(f"{prefix}bk.checksum", o + 23 * SECTOR, SECTOR)
    lay.area(f"{prefix}bs.extended", o + SECTOR, 8 * SECTOR)
    spc_shift = img.u(o + 109, 1)
    heap = o + img.u(o + 88, 4) * SECTOR
    cluster = SECTOR << spc_shift
    lay.area(f"{prefix}fat", o + img.u(o + 80, 4) * SECTOR, SECTOR)
    lay.area(f"{prefix}rootdir", heap + (img.u(o + 96, 4) - 2) * cluster, min(cluster, 1024))
    lay.fixers[f"{prefix}bs.checksum"] = lambda im: [(o + 11 * SECTOR, exfat_checksum(im, o))]
    lay.fixers[f"{prefix}bk.checksum"] = lambda im: [(o + 23 * SECTOR, exfat_checksum(im, o + 12 * SECTOR))]
    lay.fixes_for += [(f"{prefix}bs", f"{prefix}bs.checksum"), (f"{prefix}bk", f"{prefix}bk.checksum")]
    lay.scenarios.append((f"{prefix}primary boot region zeroed, backup intact",
                          lambda im, r: [(f"{prefix}bs", o, bytes(12 * SECTOR))]))
    lay.scenarios.append((f"{prefix}boot checksum mismatch only",
                          lambda im, r: [(f"{prefix}bs.checksum", o + 11 * SECTOR, bytes([r.randrange(256)]) * 4)]))


EXT_SB = [("s_inodes_count", 0, 4), ("s_blocks_count_lo", 4, 4), ("s_r_blocks_count_lo", 8, 4),
          ("s_free_blocks_count_lo", 12, 4), ("s_free_inodes_count", 16, 4), ("s_first_data_block", 20, 4),
          ("s_log_block_size", 24, 4), ("s_log_cluster_size", 28, 4), ("s_blocks_per_group", 32, 4),
          ("s_clusters_per_group", 36, 4), ("s_inodes_per_group", 40, 4), ("s_magic", 56, 2), ("s_state", 58, 2),
          ("s_errors", 60, 2), ("s_rev_level", 76, 4), ("s_first_ino", 84, 4), ("s_inode_size", 88, 2),
          ("s_block_group_nr", 90, 2), ("s_feature_compat", 92, 4), ("s_feature_incompat", 96, 4),
          ("s_feature_ro_compat", 100, 4), ("s_uuid", 104, 16), ("s_journal_inum", 224, 4),
          ("s_desc_size", 254, 2), ("s_blocks_count_hi", 0x150, 4), ("s_log_groups_per_flex", 0x174, 1),
          ("s_checksum_type", 0x175, 1), ("s_checksum", 0x3FC, 4)]


def ext_layout(img, o, lay, prefix=""):
    sb = o + 1024
    bs = 1024 << img.u(sb + 24, 4)
    first = img.u(sb + 20, 4)
    bpg = img.u(sb + 32, 4)
    ipg = img.u(sb + 40, 4)
    isz = img.u(sb + 88, 2)
    csum = bool(img.u(sb + 100, 4) & 0x400)
    incompat = img.u(sb + 96, 4)
    desc = img.u(sb + 254, 2) if incompat & 0x80 else 32
    backup = o + (first + bpg) * bs  # group 1 always holds a backup (sparse_super keeps 0, 1, 3^n...)
    for n, off, sz in EXT_SB:
        lay.field(f"{prefix}sb.{n}", sb + off, sz)
        lay.field(f"{prefix}bk.{n}", backup + off, sz)
    lay.area(f"{prefix}sb", sb, 1024)
    lay.area(f"{prefix}bk", backup, 1024)
    gdt = o + (first + 1) * bs
    for n, off, sz in [("bg_block_bitmap", 0, 4), ("bg_inode_bitmap", 4, 4), ("bg_inode_table", 8, 4),
                       ("bg_flags", 18, 2), ("bg_checksum", 30, 2)]:
        lay.field(f"{prefix}gd0.{n}", gdt + off, sz)
    lay.area(f"{prefix}gdt", gdt, desc * 2)
    itable = o + img.u(gdt + 8, 4) * bs

    def inode_off(ino):
        return itable + (ino - 1) * isz  # every inode used here lies in group 0 (checked below)

    lay.area(f"{prefix}inode.root", inode_off(2), isz)
    lay.field(f"{prefix}inode.root.i_block", inode_off(2) + 40, 60)
    lay.field(f"{prefix}inode.root.i_size", inode_off(2) + 4, 4)
    lay.field(f"{prefix}inode.root.i_flags", inode_off(2) + 32, 4)
    jino = img.u(sb + 224, 4)
    if jino:
        lay.area(f"{prefix}inode.journal", inode_off(jino), isz)
    lay.area(f"{prefix}itable.first-file-inodes", inode_off(12), isz * 8)
    for n, off, sz in [("i_size", 4, 4), ("i_links_count", 26, 2), ("i_flags", 32, 4), ("i_block", 40, 60),
                       ("i_dtime", 20, 4)]:
        lay.field(f"{prefix}inode.12.{n}", inode_off(12) + off, sz)
    if csum:
        def fix(im, at):
            data = bytearray(im.read(at, 1024))
            return [(at + 0x3FC, struct.pack("<I", crc32c(0xFFFFFFFF, bytes(data[:0x3FC]))))]
        lay.fixers[f"{prefix}sb.csum"] = lambda im: fix(im, sb)
        lay.fixers[f"{prefix}bk.csum"] = lambda im: fix(im, backup)
        lay.fixes_for += [(f"{prefix}sb", f"{prefix}sb.csum"), (f"{prefix}bk", f"{prefix}bk.csum")]

    def with_fix(edits, which):
        if not csum:
            return edits
        im2 = Image(img.data)
        im2.writes = dict(img.writes)
        for _, off, b in edits:
            im2.write(off, b)
        return edits + [(f"{prefix}{which}.s_checksum (recomputed)", off, b) for off, b in lay.fixers[f"{prefix}{which}.csum"](im2)]

    lay.scenarios.append((f"{prefix}backup s_inode_size changed only",
                          lambda im, r: [(f"{prefix}bk.s_inode_size", backup + 88, struct.pack("<H", 128 if isz != 128 else 256))]))
    lay.scenarios.append((f"{prefix}backup s_inode_size changed, backup checksum recomputed",
                          lambda im, r: with_fix([(f"{prefix}bk.s_inode_size", backup + 88, struct.pack("<H", 128 if isz != 128 else 256))], "bk")))
    lay.scenarios.append((f"{prefix}bigalloc with clusters of one block in both copies",
                          lambda im, r: with_fix([(f"{prefix}sb.s_feature_ro_compat", sb + 100, struct.pack("<I", img.u(sb + 100, 4) | 0x200)),
                                                  (f"{prefix}sb.s_log_cluster_size", sb + 28, img.read(sb + 24, 4))], "sb")
                          + with_fix([(f"{prefix}bk.s_feature_ro_compat", backup + 100, struct.pack("<I", img.u(backup + 100, 4) | 0x200)),
                                      (f"{prefix}bk.s_log_cluster_size", backup + 28, img.read(backup + 24, 4))], "bk")))
    lay.scenarios.append((f"{prefix}primary superblock zeroed",
                          lambda im, r: [(f"{prefix}sb", sb, bytes(1024))]))
    lay.scenarios.append((f"{prefix}primary magic/uuid/incompat damaged, backup intact",
                          lambda im, r: [r.choice([(f"{prefix}sb.s_magic", sb + 56, b"\x00\x00"),
                                                   (f"{prefix}sb.s_uuid", sb + 104, r.randbytes(16)),
                                                   (f"{prefix}sb.s_feature_incompat", sb + 96, struct.pack("<I", img.u(sb + 96, 4) ^ (1 << r.randrange(20))))])]))
    if jino:
        jsb = lay_journal_block(img, o, bs, jino)
        if jsb is not None:
            for n, off, sz in [("magic", 0, 4), ("blocktype", 4, 4), ("sequence", 8, 4), ("blocksize", 12, 4),
                               ("maxlen", 16, 4), ("first", 20, 4), ("s_sequence", 24, 4), ("s_start", 28, 4),
                               ("feature_incompat", 40, 4)]:
                lay.field(f"{prefix}jsb.{n}", jsb + off, sz)
            lay.area(f"{prefix}jsb", jsb, 1024)
            lay.scenarios.append((f"{prefix}journal superblock block size 0",
                                  lambda im, r: [(f"{prefix}jsb.blocksize", jsb + 12, bytes(4))]))
        lay.scenarios.append((f"{prefix}has_journal cleared",
                              lambda im, r: with_fix([(f"{prefix}sb.s_feature_compat", sb + 92, struct.pack("<I", img.u(sb + 92, 4) & ~0x4))], "sb")))
        lay.scenarios.append((f"{prefix}wrong journal inode",
                              lambda im, r: with_fix([(f"{prefix}sb.s_journal_inum", sb + 224, struct.pack("<I", r.choice([0, 2, 7, 11, 12, ipg + 1])))], "sb")))


def lay_journal_block(img, o, bs, jino):
    """The journal's first block, read from its inode's extent tree (or block map)."""
    sb = o + 1024
    isz = img.u(sb + 88, 2)
    first = img.u(sb + 20, 4)
    gdt = o + (first + 1) * bs
    itable = o + img.u(gdt + 8, 4) * bs
    ino = itable + (jino - 1) * isz
    iblock = img.read(ino + 40, 60)
    if iblock[:2] == b"\x0a\xf3":  # extent header
        depth = int.from_bytes(iblock[6:8], "little")
        if depth != 0:
            return None
        start = int.from_bytes(iblock[12 + 6:12 + 8], "little") << 32 | int.from_bytes(iblock[12 + 8:12 + 12], "little")
        return o + start * bs
    return o + int.from_bytes(iblock[0:4], "little") * bs


NTFS_BS = [("oem", 3, 8), ("BytesPerSector", 11, 2), ("SectorsPerCluster", 13, 1), ("Reserved", 14, 2),
           ("Media", 21, 1), ("TotalSectors", 40, 8), ("MftLcn", 48, 8), ("MftMirrLcn", 56, 8),
           ("ClustersPerRecord", 64, 1), ("ClustersPerIndex", 68, 1), ("Serial", 72, 8), ("sig", 510, 2)]


def ntfs_records(img, mft, count):
    """(record number, offset, name) of the first `count` records with their first name."""
    out = []
    for n in range(count):
        r = mft + n * 1024
        if img.read(r, 4) != b"FILE":
            continue
        a = r + img.u(r + 20, 2)
        name = None
        while a < r + 1024 and img.u(a, 4) not in (0xFFFFFFFF, 0):
            if img.u(a, 4) == 0x30 and img.u(a + 8, 1) == 0:
                v = a + img.u(a + 20, 2)
                ln = img.u(v + 64, 1)
                name = img.read(v + 66, ln * 2).decode("utf-16-le", errors="replace")
                break
            ln = img.u(a + 4, 4)
            if ln == 0:
                break
            a += ln
        out.append((n, r, name))
    return out


def ntfs_attr(img, rec, atype):
    a = rec + img.u(rec + 20, 2)
    while a < rec + 1024 and img.u(a, 4) not in (0xFFFFFFFF, 0):
        if img.u(a, 4) == atype:
            return a
        ln = img.u(a + 4, 4)
        if ln == 0:
            return None
        a += ln
    return None


def ntfs_layout(img, o, lay, prefix=""):
    for n, off, sz in NTFS_BS:
        lay.field(f"{prefix}bs.{n}", o + off, sz)
    total = img.u(o + 40, 8)
    bps = img.u(o + 11, 2)
    cs = bps * img.u(o + 13, 1)
    backup = o + total * bps
    for n, off, sz in NTFS_BS:
        lay.field(f"{prefix}bk.{n}", backup + off, sz)
    lay.area(f"{prefix}bs", o, 512)
    lay.area(f"{prefix}bk", backup, 512)
    mft = o + img.u(o + 48, 8) * cs
    mirr = o + img.u(o + 56, 8) * cs
    lay.area(f"{prefix}mft.rec0", mft, 1024)
    lay.area(f"{prefix}mftmirr.rec0", mirr, 1024)
    for n, off, sz in [("magic", 0, 4), ("usa_ofs", 4, 2), ("usa_count", 6, 2), ("attrs_ofs", 20, 2), ("flags", 22, 2),
                       ("bytes_used", 24, 4), ("usn_fixup", 48, 2), ("sector_end_1", 510, 2)]:
        lay.field(f"{prefix}mft.rec0.{n}", mft + off, sz)
    data = ntfs_attr(img, mft, 0x80)
    if data is not None and img.u(data + 8, 1) == 1:
        for n, off, sz in [("start_vcn", 16, 8), ("last_vcn", 24, 8), ("runs_ofs", 32, 2), ("alloc_size", 40, 8),
                           ("data_size", 48, 8), ("init_size", 56, 8)]:
            lay.field(f"{prefix}mft.rec0.data.{n}", data + off, sz)
        runs = data + img.u(data + 32, 2)
        lay.field(f"{prefix}mft.rec0.data.runlist", runs, 8)
        lay.scenarios.append((f"{prefix}$MFT data size shrunk (runs and $MFTMirr intact)",
                              lambda im, r: [(f"{prefix}mft.rec0.data.data_size", data + 48, struct.pack("<Q", r.randint(1, 16384)))]))
    lay.scenarios.append((f"{prefix}sectors per cluster 0xFF, backup intact",
                          lambda im, r: [(f"{prefix}bs.SectorsPerCluster", o + 13, b"\xff")]))
    lay.scenarios.append((f"{prefix}primary boot sector zeroed, backup intact",
                          lambda im, r: [(f"{prefix}bs", o, bytes(512))]))
    for n, rec, name in ntfs_records(img, mft, 128):
        if name in ("del_70k.bin", "del_small.txt", "del_20k.bin"):
            key = f"{prefix}rec{n}({name})"
            lay.area(key, rec, 1024)
            d = ntfs_attr(img, rec, 0x80)
            if d is None:
                continue
            if img.u(d + 8, 1) == 1:
                for fn, off, sz in [("start_vcn", 16, 8), ("last_vcn", 24, 8), ("runs_ofs", 32, 2),
                                    ("data_size", 48, 8), ("init_size", 56, 8)]:
                    lay.field(f"{key}.data.{fn}", d + off, sz)
                lay.field(f"{key}.data.runlist", d + img.u(d + 32, 2), 8)
            else:
                for fn, off, sz in [("value_len", 16, 4), ("value_ofs", 20, 2)]:
                    lay.field(f"{key}.data.{fn}", d + off, sz)


MBR_ENTRY = [("status", 0, 1), ("type", 4, 1), ("lba", 8, 4), ("sectors", 12, 4)]


def mbr_layout(img, lay, manifest_entry):
    for i in range(4):
        e = 446 + 16 * i
        for n, off, sz in MBR_ENTRY:
            lay.field(f"mbr.p{i + 1}.{n}", e + off, sz)
        lay.area(f"mbr.p{i + 1}", e, 16)
    lay.field("mbr.sig", 510, 2)
    free = 69632  # first sector past the second partition: zero to the disk's end
    for t in (0x07, 0x0C, 0x83, 0x0E):
        lay.scenarios.append((f"empty partition of type {t:#04x} added",
                              lambda im, r, t=t: [("mbr.p3", 446 + 32, bytes([0, 0, 0, 0, t, 0, 0, 0]) + struct.pack("<II", free, 4096))]))


def gpt_fix(img, at, disk_sectors):
    """The header at `at` with its entries' CRC and its own CRC recomputed."""
    size = img.u(at + 12, 4)
    entries = img.u(at + 72, 8) * SECTOR
    count, esize = img.u(at + 80, 4), img.u(at + 84, 4)
    edits = []
    if entries + count * esize <= disk_sectors * SECTOR and count * esize <= 1 << 20:
        ecrc = zlib.crc32(img.read(entries, count * esize))
        edits.append((at + 88, struct.pack("<I", ecrc)))
    hdr = bytearray(img.read(at, max(92, min(size, 512))))
    for off, b in edits:
        hdr[off - at:off - at + 4] = b
    hdr[16:20] = b"\0\0\0\0"
    edits.append((at + 16, struct.pack("<I", zlib.crc32(bytes(hdr[:min(size, 512)] if 92 <= size <= 512 else hdr[:92])))))
    return edits


def gpt_layout(img, lay, size):
    sectors = size // SECTOR
    prim = SECTOR
    back = (sectors - 1) * SECTOR
    hdr = [("signature", 0, 8), ("revision", 8, 4), ("header_size", 12, 4), ("header_crc", 16, 4),
           ("my_lba", 24, 8), ("alternate_lba", 32, 8), ("first_usable", 40, 8), ("last_usable", 48, 8),
           ("disk_guid", 56, 16), ("entries_lba", 72, 8), ("entry_count", 80, 4), ("entry_size", 84, 4),
           ("entries_crc", 88, 4)]
    for n, off, sz in hdr:
        lay.field(f"gpt.hdr.{n}", prim + off, sz)
        lay.field(f"gpt.bk.{n}", back + off, sz)
    lay.area("gpt.hdr", prim, 92)
    lay.area("gpt.bk", back, 92)
    entries = img.u(prim + 72, 8) * SECTOR
    bentries = img.u(back + 72, 8) * SECTOR
    for i in range(2):
        for n, off, sz in [("type", 0, 16), ("unique", 16, 16), ("first_lba", 32, 8), ("last_lba", 40, 8)]:
            lay.field(f"gpt.entry{i + 1}.{n}", entries + 128 * i + off, sz)
            lay.field(f"gpt.bk.entry{i + 1}.{n}", bentries + 128 * i + off, sz)
        lay.area(f"gpt.entry{i + 1}", entries + 128 * i, 128)
    lay.field("pmbr.p1.type", 446 + 4, 1)
    lay.area("pmbr", 446, 16)
    lay.fixers["gpt.hdr.crc"] = lambda im: gpt_fix(im, prim, sectors)
    lay.fixers["gpt.bk.crc"] = lambda im: gpt_fix(im, back, sectors)
    lay.fixes_for += [("gpt.hdr", "gpt.hdr.crc"), ("gpt.entry", "gpt.hdr.crc"), ("gpt.bk", "gpt.bk.crc")]
    lay.scenarios.append(("primary header entry count 1, CRC stale",
                          lambda im, r: [("gpt.hdr.entry_count", prim + 80, struct.pack("<I", 1))]))
    lay.scenarios.append(("primary header zeroed, backup intact",
                          lambda im, r: [("gpt.hdr", prim, bytes(92))]))


def layout_for(name, entry, img):
    lay = Layout()
    fam = entry["family"]
    if fam.startswith("fat"):
        fat_layout(img, 0, lay)
    elif fam == "exfat":
        exfat_layout(img, 0, lay)
    elif fam.startswith("ext"):
        ext_layout(img, 0, lay)
    elif fam == "ntfs":
        ntfs_layout(img, 0, lay)
    elif fam == "mbr":
        mbr_layout(img, lay, entry)
        fat_layout(img, 2048 * SECTOR, lay, "p1.")
        ntfs_layout(img, 36864 * SECTOR, lay, "p2.")
    elif fam == "gpt":
        gpt_layout(img, lay, entry["size"])
        ext_layout(img, 2048 * SECTOR, lay, "p1.")
        exfat_layout(img, 34816 * SECTOR, lay, "p2.")
    # A structure the base does not hold (no journal, one group) has no place to damage.
    lay.fields = [f for f in lay.fields if f[1] + f[2] <= len(img.data)]
    lay.areas = [a for a in lay.areas if a[1] + a[2] <= len(img.data) and a[2] > 0]
    return lay


# ---------------------------------------------------------------- edits

def field_value(r, old, size):
    v = int.from_bytes(old, "little")
    top = (1 << (8 * size)) - 1
    kind = r.choice(["zero", "max", "plus1", "minus1", "random", "bitflip", "half", "double"])
    if kind == "zero":
        n = 0
    elif kind == "max":
        n = top
    elif kind == "plus1":
        n = (v + 1) & top
    elif kind == "minus1":
        n = (v - 1) & top
    elif kind == "random":
        n = r.getrandbits(8 * size)
    elif kind == "bitflip":
        n = v ^ (1 << r.randrange(8 * size))
    elif kind == "half":
        n = v // 2
    else:
        n = (v * 2) & top
    return kind, n.to_bytes(size, "little")


def area_value(r, old):
    kind = r.choice(["zero", "random", "bitflips", "zero-span", "random-span"])
    b = bytearray(old)
    if kind == "zero":
        return kind, bytes(len(b)), 0
    if kind == "random":
        return kind, r.randbytes(len(b)), 0
    if kind == "bitflips":
        for _ in range(r.randint(1, 8)):
            i = r.randrange(len(b))
            b[i] ^= 1 << r.randrange(8)
        return kind, bytes(b), 0
    start = r.randrange(len(b))
    ln = min(len(b) - start, r.choice([1, 2, 4, 8, 16, 64]))
    if kind == "zero-span":
        return kind, bytes(ln), start
    return kind, r.randbytes(ln), start


def make_case(name, entry, base_data, lay, seed):
    r = random.Random(f"{name}:{seed}")
    img = Image(base_data)
    edits = []

    def apply(where, op, off, new):
        old = img.read(off, len(new))
        img.write(off, new)
        edits.append({"where": where, "op": op, "offset": off, "old": old.hex(), "new": new.hex()})

    # The damage the issue named is drawn now and then (more often where a base has
    # more of it); the rest is random edits of fields and areas.
    if lay.scenarios and r.random() < min(0.25, 0.05 * len(lay.scenarios)):
        label, fn = r.choice(lay.scenarios)
        for where, off, new in fn(img, r):
            apply(where, "scenario: " + label, off, new)
    else:
        for _ in range(r.choices([1, 2, 3], [0.6, 0.3, 0.1])[0]):
            if r.random() < 0.7 and lay.fields:
                where, off, size = r.choice(lay.fields)
                kind, new = field_value(r, img.read(off, size), size)
                apply(where, "field " + kind, off, new)
            else:
                where, off, length = r.choice(lay.areas)
                kind, new, at = area_value(r, img.read(off, length))
                apply(where, "area " + kind, off + at, new)
        # Some damage keeps its copy's checksum right, so only the content can tell.
        touched = {e["where"] for e in edits}
        for prefix, fixer in lay.fixes_for:
            if any(t.startswith(prefix) for t in touched) and r.random() < 0.5:
                for off, new in lay.fixers[fixer](img):
                    if img.read(off, len(new)) != new:
                        apply(fixer + " (recomputed)", "checksum", off, new)
    return {"case": f"{name}#{seed}", "base": name, "family": entry["family"], "seed": seed, "edits": edits}


def make_cases(build_dir, per_base, master_seed):
    bases = os.path.join(build_dir, "damage-campaign", "bases")
    manifest = json.load(open(os.path.join(bases, "manifest.json")))
    out_path = os.path.join(build_dir, "damage-campaign", "cases.jsonl")
    n = 0
    with open(out_path, "w") as out:
        for name, entry in manifest.items():
            data = open(os.path.join(bases, entry["image"]), "rb").read()
            lay = layout_for(name, entry, Image(data))
            log(f"{name}: {len(lay.fields)} fields, {len(lay.areas)} areas, {len(lay.scenarios)} scenarios")
            for i in range(per_base):
                seed = master_seed * 100000 + i
                case = make_case(name, entry, data, lay, seed)
                case["base_sha256"] = entry["sha256"]
                out.write(json.dumps(case) + "\n")
                n += 1
    log(f"{n} cases -> {out_path}")
    return out_path


