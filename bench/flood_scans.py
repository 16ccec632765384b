#!/usr/bin/env python3
"""Hostile images from outside: each flood as a whole scan in a new process, against
an image of the same size holding random bytes.

Every image is a FAT volume (mkfs.fat) holding no file, with the flood written into
its free clusters from 1 MiB on, so the signature step carves all of it and the
snapshot cache then copies what the carving gave. Each flood repeats one
structure whose bytes claim more than the image holds (lengths, sizes, offsets) or
that never ends:

  jpeg-dense    a JPEG start and scan segment every 512 bytes, no end marker
  jpeg-fill     a JPEG start and scan segment every 64 KiB, then 0xFF fill bytes
  id3           ID3 tags of the largest size every 512 bytes
  ole           compound-file headers every 512 bytes
  overlap       every format's start in turn, 64 bytes apart
  zip-huge      ZIP local headers stating 4 GiB sizes every 512 bytes
  pdf           "%PDF-1.4" and an object every 512 bytes, no %%EOF
  7z            7z headers whose next header lies far past the image, every 512 bytes
  rar           RAR 4 archive starts every 512 bytes
  png-zero      PNG signatures followed by zero bytes every 512 bytes
  zip64-end     one ZIP local header, then ZIP64-marked end records (--zip64-bytes
                of them) and random bytes
  jpeg-frame    a well-formed JPEG start (frame header before the scan) every 512
                bytes: each is a candidate, so this measures the cost of a listed one
  pdf-stream    a PDF header and a stream object every 512 bytes, likewise
  jpeg-hop      a JPEG start and frame header every 512 bytes, then a comment segment
                whose length hops over the next start onto its frame header: one
                chain of segments through the run that never meets a scan
  gif-hop       a GIF header and an extension every 512 bytes whose sub-blocks hop
                over the next header into the next extension's sub-blocks: one chain
                through the run, broken only in the last 512 bytes
  png-hop       a PNG signature and a chunk every 512 bytes whose data covers the next
                signature: one chain of chunks, broken every 16 MiB - 4 KiB
  rar5-huge     a RAR 5 start with a sound main header, then a header claiming
                2 MiB - 1 bytes with a wrong CRC, every 512 bytes
  rar4-crc      a RAR 4 start with a sound archive header, then a 65,535-byte file
                block with a wrong CRC, every 512 bytes
  rar5-dense    a RAR 5 start every 16 bytes whose main header claims 4,080 bytes
                with a wrong CRC: each start's header check would sum them
  rar4-dense    likewise, RAR 4 starts whose archive header claims 4,000 bytes

Interleaved chains (as tests/support/chain_floods.h builds them): slot i of each
512 bytes (128 for the 64-chain one) belongs to chain i % K, and each slot's
structure hops to its chain's next slot:

  jpeg-chains-K   K = 5, 8, 16 JPEG comment chains; jpeg-chains-64 at 128 bytes
  jpeg-framed-3   3 JPEG chains whose slots hold a frame header every other link, each
                  link landing on the next comment: the starts without one walk each
                  chain's steps before a frame header, those with one after it
  png-chains-K    K = 8, 16 PNG chunk chains, each broken before its 16 MiB bound
  gif-chains-K    K = 5, 8, 16 GIF sub-block chains (128-byte hops), broken in the
                  run's last slots
  rar5-alt        RAR 5 starts whose next header lies right after the main header,
                  or 3 or 8 MiB on, in turn, claiming 2 MiB - 1 bytes with a wrong CRC
  rar5-rar4       the same beside RAR 4 starts with a 64 KiB block of wrong CRC
  png-chain       one PNG chunk chain over the whole run, never broken: longer than
                  the row's largest size, so it takes a candidate every 16 MiB

Starts whose checks cost a fixed amount each, or walk the bytes after them:

  php             a PHP open tag every 8 bytes of text, a control byte every 256:
                  each tag's check reads up to 250 bytes for it or __halt_compiler
  pdf-padded      a PDF header every 512 bytes, its sector padded with 'e' and 's'
                  bytes, so the search for "endobj" and "stream" stops at every byte
  percent         a PDF header every 512 bytes, then '%' bytes, each beginning both
                  "%%EOF" and "%PDF-"
  id3-one         ID3 tags of size 1 every 16 bytes
  jpeg-zero       JPEG starts whose first segment has length 0, every 64 bytes
  zip-contradicted  ZIP local headers every 64 bytes whose entry is followed by no record
  mp4-no-box      MP4 file type boxes every 32 bytes followed by no box
  zip-far         ZIP local headers every 32 bytes whose entry ends 5 to 13 MiB on
  id3-far         ID3 tags every 16 bytes whose size ends them 5 to 13 MiB on
  id3-pad         ID3 tags of 2 bytes every 16 bytes, zero bytes after each: what
                  follows may be a writer's padding, and no frame is ever met
  id3-stream      ID3 tags of 2 bytes every 16 bytes, each followed by "fLaC"
  ole-far         compound-file headers every 64 bytes whose first directory sector
                  lies 5 to 13 MiB on: each start's check reads a byte there
  zip-far-small   320 KiB of those at the start of the free space, random bytes after;
                  with --plant, the given real files lie 30 MiB after it, and the scan
                  must list each whole

With several builds, each image is scanned by each build in turn, --repeat times,
and the best time of each is shown (the machine may be loaded: interleaving keeps
the comparison fair).

Each image is scanned by `vantrove-cli scan IMAGE --options ...` (metadata off,
signature scan on) under `/usr/bin/time -v`, with a time-out; it prints wall time,
peak RSS, the candidate count, the ratios to the random image, and the candidates
given a snapshot copy with the bytes they name.

  bench/flood_scans.py BUILD_DIR [BUILD_DIR...] [--size-mib 64] [--timeout 120] [--only a,b] [--zip64-bytes N]
                      [--repeat N] [--plant FILE,FILE] [--plant-all] [--keep DIR]

With --plant-all the --plant files lie 30 MiB into every image, random included (the
flood's bytes before and after them), and each row says which of them were not
listed whole.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

BLOCK = 512


def log(text):
    print(text, file=sys.stderr, flush=True)


def repeat(unit, size):
    whole = unit * (size // len(unit) + 1)
    return whole[:size]


def big_randbytes(rnd, size):
    # randbytes cannot make a gibibyte at once.
    return b"".join(rnd.randbytes(min(64 << 20, size - at)) for at in range(0, size, 64 << 20))


def no_ff(data):
    # Entropy-coded bytes without a marker: 0xFF would start one.
    return data.replace(b"\xff", b"\xfe")


def jpeg_head():
    # SOI, an APP0 JFIF segment, then a start of scan of one component.
    app0 = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    sos = b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"
    return b"\xff\xd8" + app0 + sos


def flood_jpeg_dense(size, rnd):
    head = jpeg_head()
    unit = head + no_ff(rnd.randbytes(BLOCK - len(head)))
    return repeat(unit, size)


def flood_jpeg_frame(size, rnd):
    sof = b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00"
    head = jpeg_head()
    head = head[:20] + sof + head[20:]
    unit = head + no_ff(rnd.randbytes(BLOCK - len(head)))
    return repeat(unit, size)


def flood_pdf_stream(size, rnd):
    text = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Length 440 >>\nstream\n"
    return repeat(text + rnd.randbytes(BLOCK - len(text)), size)


def flood_jpeg_fill(size, rnd):
    head = jpeg_head()
    unit = head + b"\x01\x02\x03" + b"\xff" * (65536 - len(head) - 3)
    return repeat(unit, size)


def flood_id3(size, rnd):
    tag = b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f"
    return repeat(tag + rnd.randbytes(BLOCK - len(tag)), size)


def flood_ole(size, rnd):
    end, free = 0xFFFFFFFE, 0xFFFFFFFF
    header = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack(
        "<HHHHH6sIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, bytes(6), 0, 1, 1, 0, 4096, end, 0, end, 0)
    header += struct.pack("<I", 0) + struct.pack("<I", free) * 108
    return repeat(header[:BLOCK], size)


def flood_ole_far(size, rnd):
    def unit():
        directory = ((5 << 20) + rnd.randrange(8 << 20)) // 512
        return (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) +
                struct.pack("<HHHHH6sIII", 0x3E, 3, 0xFFFE, 9, 6, bytes(6), 0, 0, directory) + bytes(12))
    return b"".join(unit() for _ in range(size // 64)) + rnd.randbytes(size % 64)


def flood_overlap(size, rnd):
    starts = [b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", b"\x89PNG\r\n\x1a\n", b"%PDF-1.4\n", b"PK\x03\x04\x14\x00",
              b"<?php ", b"\x00\x00\x00\x18ftypisom", b"GIF87a", b"GIF89a", b"BM\x36\x00\x10\x00\x00\x00\x00\x00",
              b"7z\xbc\xaf\x27\x1c\x00\x04", b"Rar!\x1a\x07\x00", b"Rar!\x1a\x07\x01\x00", b"SQLite format 3\x00",
              b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f", b"\xff\xfb\x90\x64",
              b"RIFF\xff\xff\xff\x7fWEBP", b"RIFF\xff\xff\xff\x7fAVI "]
    unit = b"".join(s + rnd.randbytes(64 - len(s)) for s in starts)
    return repeat(unit, size)


def flood_zip_huge(size, rnd):
    header = b"PK\x03\x04\x14\x00\x00\x00\x00\x00" + bytes(4) + struct.pack("<III", 0, 0xFFFFFFF0, 0xFFFFFFF0)
    header += struct.pack("<HH", 1, 0) + b"a"
    return repeat(header + rnd.randbytes(BLOCK - len(header)), size)


def flood_pdf(size, rnd):
    text = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    return repeat(text + rnd.randbytes(BLOCK - len(text)), size)


def flood_7z(size, rnd):
    header = b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(4) + struct.pack("<QQ", 1 << 39, 1 << 20) + bytes(4)
    return repeat(header + rnd.randbytes(BLOCK - len(header)), size)


def flood_rar(size, rnd):
    import zlib
    rest = struct.pack("<BHH", 0x73, 0, 13) + struct.pack("<HI", 0, 0)
    main = struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest
    unit = b"Rar!\x1a\x07\x00" + main
    return repeat(unit + rnd.randbytes(BLOCK - len(unit)), size)


def flood_jpeg_hop(size, rnd):
    sof = b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00"
    head = b"\xff\xd8" + sof
    # The comment's length takes the walk to the next unit's frame header.
    com = b"\xff\xfe" + struct.pack(">H", BLOCK + 2 - len(head) - 2)
    unit = head + com
    return repeat(unit + no_ff(rnd.randbytes(BLOCK - len(unit))), size)


def no_trailer(data):
    # No GIF trailer (00 3B) anywhere: the fallback search runs to its bound.
    return data.replace(b"\x00\x3b", b"\x01\x3b")


def flood_gif_hop(size, rnd):
    header = b"GIF89a" + struct.pack("<HHBBB", 16, 16, 0, 0, 0)
    # A comment extension whose two sub-blocks of 255 bytes end on the size byte of
    # the next unit's first sub-block, past its header and extension introducer.
    start = header + b"\x21\xfe"
    assert len(start) + 2 * 256 == BLOCK + len(start)

    def unit():
        return start + b"\xff" + no_trailer(rnd.randbytes(255)) + b"\xff" + no_trailer(
            rnd.randbytes(BLOCK - len(start) - 257))

    units = [unit() for _ in range(64)]
    data = bytearray(b"".join(units[i % 64] for i in range(size // BLOCK)))
    # The last unit's chain ends, then a byte that opens no block.
    last = len(data) - BLOCK
    data[last + len(start)] = 0
    data[last + len(start) + 1] = 0x99
    return bytes(data)


def flood_png_hop(size, rnd):
    signature = b"\x89PNG\r\n\x1a\n"
    length = BLOCK - 12  # the chunk's data covers the next signature
    data = bytearray()
    period = (16 << 20) - 4096
    for at in range(0, size, BLOCK):
        kind = b"tEXt" if at % period != period - BLOCK else b"\x00\x00\x00\x00"
        unit = signature + struct.pack(">I", length) + kind
        data += unit + rnd.randbytes(BLOCK - len(unit))
    return bytes(data[:size])


def flood_rar5_huge(size, rnd):
    import zlib
    body = b"\x03\x01\x00\x00"  # size 3: type 1 (main), flags 0, archive flags 0
    main = struct.pack("<I", zlib.crc32(body)) + body
    # A file header (type 2, flags 0) stated to be 2 MiB - 1 bytes long, with a CRC
    # that does not match.
    huge = b"\x00\x00\x00\x00" + b"\xff\xff\x7f" + b"\x02\x00"
    unit = b"Rar!\x1a\x07\x01\x00" + main + huge
    return repeat(unit + rnd.randbytes(BLOCK - len(unit)), size)


def flood_rar4_crc(size, rnd):
    import zlib
    rest = struct.pack("<BHH", 0x73, 0, 13) + struct.pack("<HI", 0, 0)
    main = struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest
    block = struct.pack("<HBHH", 0, 0x74, 0, 0xFFFF)  # CRC 0: wrong
    unit = b"Rar!\x1a\x07\x00" + main + block
    return repeat(unit + rnd.randbytes(BLOCK - len(unit)), size)


def flood_rar5_dense(size, rnd):
    # Every 16 bytes: signature, a wrong CRC, a main header stated to be 4,080 bytes.
    unit = b"Rar!\x1a\x07\x01\x00" + b"\x11\x22\x33\x44" + b"\xf0\x1f" + b"\x01\x00"
    return repeat(unit, size)


def flood_rar4_dense(size, rnd):
    # Every 16 bytes: marker, an archive header stated to be 4,000 bytes with a wrong CRC.
    unit = b"Rar!\x1a\x07\x00" + struct.pack("<HBHH", 0x1111, 0x73, 0, 4000) + b"\x00\x00"
    return repeat(unit, size)


def flood_png_zero(size, rnd):
    return repeat(b"\x89PNG\r\n\x1a\n" + bytes(BLOCK - 8), size)


def flood_zip64_end(size, rnd, record_bytes):
    # One archive start, then end records whose sizes defer to a ZIP64 record, each
    # behind a locator naming an offset that holds no ZIP64 record.
    local = b"PK\x03\x04\x14\x00\x00\x00\x00\x00" + bytes(16) + struct.pack("<HH", 1, 0) + b"a"
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, 0, 1)
    record = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    unit = locator + record
    body = bytearray(local + repeat(unit, record_bytes // len(unit) * len(unit)))
    tail = size - len(body)
    # Many archive starts before the records: each one's length rule meets them all.
    hits = b"".join(local + rnd.randbytes(BLOCK - len(local)) for _ in range(tail // BLOCK // 2))
    body = hits + body
    return bytes(body) + big_randbytes(rnd, size - len(body))


def flood_php(size, rnd):
    # A control byte ends each 256 bytes: every tag's check reads up to it and refuses.
    return repeat(b"<?php a " * 31 + b"<?php a\x01", size)


def flood_pdf_padded(size, rnd):
    return repeat(b"%PDF-1.4\n" + b"e" * 240 + b"s" * 240 + rnd.randbytes(BLOCK - 489), size)


def flood_percent(size, rnd):
    return repeat(b"%PDF-1.4\n" + b"%" * (BLOCK - 9), size)


def flood_id3_one(size, rnd):
    return repeat(b"ID3\x04\x00\x00\x00\x00\x00\x01" + rnd.randbytes(6), size)


def flood_jpeg_zero(size, rnd):
    return repeat(b"\xff\xd8\xff\xe0\x00\x00" + rnd.randbytes(58), size)


def zip_local(data_bytes, name=b"a.tx"):
    return (b"PK\x03\x04\x0a\x00\x00\x00\x00\x00" + bytes(4) + struct.pack("<III", 0x12345678, data_bytes, data_bytes)
            + struct.pack("<HH", len(name), 0) + name)


def flood_zip_contradicted(size, rnd):
    return repeat(zip_local(8) + rnd.randbytes(64 - 34), size)


def flood_mp4_no_box(size, rnd):
    return repeat(struct.pack(">I", 16) + b"ftypisom" + bytes(4) + b"\x01\x02\x03\x04" + rnd.randbytes(12), size)


def zip_far(size, rnd):
    # Headers of 32 bytes (a 2-byte name), one after another.
    return b"".join(zip_local((5 << 20) + rnd.randrange(8 << 20), b"a.") for _ in range(size // 32))


def flood_zip_far(size, rnd):
    return zip_far(size, rnd) + rnd.randbytes(size % 32)


def syncsafe(value):
    return bytes([(value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F])


def flood_id3_far(size, rnd):
    units = (b"ID3\x04\x00\x00" + syncsafe((5 << 20) + rnd.randrange(8 << 20)) + rnd.randbytes(6)
             for _ in range(size // 16))
    return b"".join(units) + rnd.randbytes(size % 16)


def flood_id3_pad(size, rnd):
    return repeat(b"ID3\x04\x00\x00" + syncsafe(2) + bytes(6), size)


def flood_id3_stream(size, rnd):
    return repeat(b"ID3\x04\x00\x00" + syncsafe(2) + bytes(2) + b"fLaC", size)


def flood_zip_far_small(size, rnd):
    small = min(size, 320 << 10)
    return zip_far(small, rnd) + big_randbytes(rnd, size - small)


QUIET = bytes.maketrans(b"\xff\x00\x3bR\x89G%P", b"\x55" * 8)


def vint(value, n):
    out = bytearray()
    for i in range(n):
        part = value & 0x7F
        value >>= 7
        out.append(part | 0x80 if i + 1 < n else part)
    return bytes(out)


def put(data, at, unit):
    if at < len(data):
        data[at:at + len(unit)] = unit[:len(data) - at]


def rar5_start(data, at, distance, claim):
    import zlib
    body = vint(1, 1) + vint(2 if distance else 0, 1) + (vint(distance, 4) if distance else b"")
    header = vint(len(body), 1) + body
    put(data, at, b"Rar!\x1a\x07\x01\x00" + struct.pack("<I", zlib.crc32(header)) + header)
    put(data, at + 12 + len(header) + distance, bytes(4) + vint(claim, 3) + b"\x02\x00")


def chain_flood(size, rnd, kinds, chains, stride, break_every):
    import zlib
    data = bytearray(big_randbytes(rnd, size).translate(QUIET))
    gap = stride * chains
    frame = b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00"
    claim = min((2 << 20) - 1, size // 4)
    rest = struct.pack("<BHH", 0x73, 0, 13) + struct.pack("<HI", 0, 0)
    rar4 = (b"Rar!\x1a\x07\x00" + struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest +
            struct.pack("<HBHH", 0, 0x74, 0, 0xFFFF))
    for i, at in enumerate(range(0, size - stride + 1, stride)):
        c = i % chains
        link = i // chains
        kind = kinds[c % len(kinds)]
        broken = break_every and link % break_every == break_every - 1
        if kind in ("jpeg", "jpeg-framed", "jpeg-mixed"):
            def framed_at(n):
                return kind == "jpeg-framed" or (kind == "jpeg-mixed" and n % 2 == 0)
            head = b"\xff\xd8" + (frame if framed_at(link) else b"")
            landing = (15 if framed_at(link + 1) else 2) if kind == "jpeg-mixed" else 2
            put(data, at, head + b"\xff\xfe" + struct.pack(">H", gap + landing - len(head) - 2))
            if broken:
                data[at + (15 if kind == "jpeg-mixed" and framed_at(link) else 2)] = 0
        elif kind == "png":
            put(data, at, b"\x89PNG\r\n\x1a\n" + struct.pack(">I", gap - 12) + (bytes(4) if broken else b"tEXt"))
        elif kind == "gif":
            put(data, at, b"GIF89a" + struct.pack("<HHBBB", 16, 16, 0, 0, 0) + b"\x21\xfe")
            pos = at + 15
            for block in range(at, at + gap - 127, 128):
                landing = block + 32 + c
                if pos < size:
                    data[pos] = landing - pos - 1
                pos = landing
            if pos < size:
                data[pos] = at + gap + 15 - pos - 1
            if broken or at + 2 * gap + stride > size:
                data[at + 15] = 0
                data[at + 16] = 0x99
        elif kind in ("rar5-alt", "rar5-far", "rar5-near"):
            far = kind == "rar5-far" or (kind == "rar5-alt" and link % 2 == 1)
            distance = 0 if not far else (3 << 20 if link % 4 < 2 else 8 << 20)
            if distance:
                within = 96 if distance == 3 << 20 else 110
                distance += (within + 128 - (at + 19 + distance) % 128) % 128
            rar5_start(data, at, distance, claim)
        elif kind == "rar4":
            put(data, at, rar4)
    return bytes(data)


def chains(kinds, count, stride=BLOCK, break_every=0):
    return lambda size, rnd: chain_flood(size, rnd, kinds, count, stride,
                                         break_every(count * stride) if callable(break_every) else break_every)


def before_png_bound(gap):
    return (16 << 20) // gap - 8


FLOODS = {
    "jpeg-dense": flood_jpeg_dense,
    "jpeg-fill": flood_jpeg_fill,
    "id3": flood_id3,
    "ole": flood_ole,
    "overlap": flood_overlap,
    "zip-huge": flood_zip_huge,
    "pdf": flood_pdf,
    "7z": flood_7z,
    "rar": flood_rar,
    "png-zero": flood_png_zero,
    "zip64-end": None,
    "jpeg-frame": flood_jpeg_frame,
    "pdf-stream": flood_pdf_stream,
    "jpeg-hop": flood_jpeg_hop,
    "gif-hop": flood_gif_hop,
    "png-hop": flood_png_hop,
    "rar5-huge": flood_rar5_huge,
    "rar4-crc": flood_rar4_crc,
    "rar5-dense": flood_rar5_dense,
    "rar4-dense": flood_rar4_dense,
    "jpeg-chains-5": chains(["jpeg"], 5),
    "jpeg-chains-8": chains(["jpeg"], 8),
    "jpeg-chains-16": chains(["jpeg"], 16),
    "jpeg-chains-64": chains(["jpeg"], 64, 128),
    "jpeg-framed-3": chains(["jpeg-mixed"], 3),
    "png-chains-8": chains(["png"], 8, BLOCK, before_png_bound),
    "png-chains-16": chains(["png"], 16, BLOCK, before_png_bound),
    "gif-chains-5": chains(["gif"], 5),
    "gif-chains-8": chains(["gif"], 8),
    "gif-chains-16": chains(["gif"], 16),
    "rar5-alt": chains(["rar5-alt"], 1),
    "rar5-rar4": chains(["rar5-alt", "rar4"], 2),
    "png-chain": chains(["png"], 1),
    "php": flood_php,
    "pdf-padded": flood_pdf_padded,
    "percent": flood_percent,
    "id3-one": flood_id3_one,
    "jpeg-zero": flood_jpeg_zero,
    "zip-contradicted": flood_zip_contradicted,
    "mp4-no-box": flood_mp4_no_box,
    "zip-far": flood_zip_far,
    "zip-far-small": flood_zip_far_small,
    "id3-far": flood_id3_far,
    "id3-pad": flood_id3_pad,
    "id3-stream": flood_id3_stream,
    "ole-far": flood_ole_far,
}

# Where --plant puts the real files: 30 MiB after the start of the free space.
PLANT_AT = 30 << 20


FLOOD_AT = 1 << 20
# Room left before the flood for the largest volume's FATs (mkfs.fat gives a 1 GiB
# volume of 4 KiB clusters two FATs of about 1 MiB each).
FAT_ROOM = 4 << 20


def data_start(path):
    """Where the volume's data region begins, by its boot sector."""
    with open(path, "rb") as f:
        boot = f.read(512)
    sector, per_cluster, reserved, fats, root_entries = struct.unpack_from("<HBHBH", boot, 11)
    fat_size = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
    root_sectors = (root_entries * 32 + sector - 1) // sector
    # A FAT32 root folder is the data region's first cluster: keep it too.
    root_cluster = per_cluster if root_entries == 0 else 0
    return (reserved + fats * fat_size + root_sectors + root_cluster) * sector


def make_image(path, name, size, zip64_bytes, plant=()):
    """A FAT volume with no file and the flood in its free clusters; the planted
    files, each at a cluster boundary, from PLANT_AT on. Returns where each lies."""
    rnd = random.Random(name)
    if name == "random":
        data = big_randbytes(rnd, size)
    elif name == "zip64-end":
        data = flood_zip64_end(size, rnd, zip64_bytes)
    else:
        data = FLOODS[name](size, rnd)
    assert len(data) == size, name
    if os.path.exists(path):
        os.remove(path)
    kib = (FAT_ROOM + size + (1 << 20)) // 1024
    subprocess.run(["mkfs.fat", "-s", "8", "-S", "512", "-n", "FLOOD", "-C", path, str(kib)], check=True,
                   stdout=subprocess.DEVNULL)
    # The flood starts on a MiB past the FATs and the root folder, never over them: a
    # flood written over a FAT would mark the clusters it names as allocated, and they
    # would never be carved.
    flood_at = max(FLOOD_AT, -(-data_start(path) // FLOOD_AT) * FLOOD_AT)
    assert flood_at + size <= kib * 1024, name
    with open(path, "r+b") as f:
        f.seek(flood_at)
        f.write(data)
        placed = []
        at = flood_at + PLANT_AT
        for file in plant:
            body = open(file, "rb").read()
            f.seek(at)
            f.write(body)
            placed.append((os.path.basename(file), at, len(body)))
            at += (len(body) + 4095) // 4096 * 4096
    return placed


OPTIONS = json.dumps({"metadata_scan": False, "raw_mft_scan": False, "signature_scan": True,
                      "max_mft_records": None, "max_raw_mft_bytes": None, "max_signature_bytes": None,
                      "full_usn_scan": False})


def scan(cli, image, timeout, env, placed=()):
    """Wall seconds, peak RSS in MiB, the candidate count and the planted files not
    listed whole, or None on a time-out."""
    out = image + ".json"
    command = ["/usr/bin/time", "-v", cli, "scan", image, "--options", OPTIONS]
    with open(out, "wb") as stdout:
        # A group of its own, so a time-out ends the scan too, not only `time`.
        child = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, env=env, start_new_session=True)
        try:
            _, err = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
            os.remove(out)
            return None
    text = err.decode(errors="replace")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    if child.returncode != 0 or not wall or not rss:
        log(text[-2000:])
        raise SystemExit(f"scan of {image} failed ({child.returncode})")
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    copies = copied = 0
    missed = []
    try:
        with open(out, "rb") as f:
            results = json.load(f).get("results", [])
        candidates = len(results)
        for r in results:
            if any(n.startswith("scan-time snapshot cached ") for n in r.get("notes", [])):
                copies += 1
                copied += r.get("size", 0)
        whole = {(r.get("raw_offset"), r.get("size")) for r in results}
        missed = [name for name, at, length in placed if (at, length) not in whole]
    except (OSError, ValueError):
        candidates = -1
    os.remove(out)
    return seconds, int(rss.group(1)) / 1024.0, candidates, missed, copies, copied


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only", default="")
    parser.add_argument("--zip64-bytes", type=int, default=2 << 20)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--plant", default="", help="real files to put 30 MiB after zip-far-small")
    parser.add_argument("--plant-all", action="store_true",
                        help="put the --plant files 30 MiB into every image (the flood around them), not only "
                             "zip-far-small")
    parser.add_argument("--keep", help="build the images in this folder and keep them")
    args = parser.parse_args()
    clis = [os.path.join(build, "tools", "vantrove-cli") for build in args.builds]
    for cli in clis:
        if not os.access(cli, os.X_OK):
            raise SystemExit(f"no {cli}")
    names = [n for n in args.only.split(",") if n] or list(FLOODS)
    plant = [p for p in args.plant.split(",") if p]
    size = args.size_mib << 20
    folder = args.keep or tempfile.mkdtemp(prefix="vtr-floods-")
    os.makedirs(folder, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vtr-floods-home-")
    # Sessions and snapshot copies go to private folders, removed at the end.
    env = dict(os.environ, APPDATA=home, TMPDIR=home, HOME=home)
    try:
        rows = []
        base = {}
        for name in ["random"] + names:
            image = os.path.join(folder, f"{name}-{args.size_mib}m.img")
            planted = plant if name == "zip-far-small" or args.plant_all else ()
            placed = make_image(image, name, size, args.zip64_bytes, planted)
            best = [None] * len(clis)
            timed_out = [False] * len(clis)
            for _ in range(args.repeat):
                for k, cli in enumerate(clis):
                    if timed_out[k]:
                        continue
                    result = scan(cli, image, args.timeout, env, placed)
                    if result is None:
                        timed_out[k] = True
                    elif best[k] is None or result[0] < best[k][0]:
                        best[k] = result
            for k in range(len(clis)):
                if timed_out[k]:
                    best[k] = None
            if name == "random":
                if any(b is None for b in best):
                    raise SystemExit("the random image timed out")
                base = best
            rows.append((name, best))
            for k, result in enumerate(best):
                if result is None:
                    log(f"{name:16} [{k}] timed out after {args.timeout:.0f} s")
                else:
                    log(f"{name:16} [{k}] {result[0]:8.2f} s {result[1]:8.1f} MiB {result[2]:8d} candidates"
                        + (f", planted not whole: {' '.join(result[3])}" if result[3] else ""))
            if not args.keep and name != "random":
                os.remove(image)
        print(f"{'image':16} {'build':>5} {'wall s':>8} {'x random':>8} {'RSS MiB':>8} {'x random':>8} "
              f"{'candidates':>10} {'copies':>6} {'copied MB':>9}  planted not whole")
        for name, best in rows:
            for k, result in enumerate(best):
                if result is None:
                    print(f"{name:16} {k:5d} {'>' + format(args.timeout, '.0f'):>8} {'-':>8} {'-':>8} {'-':>8} {'-':>10}"
                          f" {'-':>6} {'-':>9}")
                    continue
                print(f"{name:16} {k:5d} {result[0]:8.2f} {result[0] / base[k][0]:8.1f} {result[1]:8.1f} "
                      f"{result[1] / base[k][1]:8.1f} {result[2]:10d} {result[4]:6d} {result[5] / 1e6:9.1f}  "
                      f"{' '.join(result[3]) or '-'}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
