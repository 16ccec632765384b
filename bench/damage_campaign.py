#!/usr/bin/env python3
"""A seeded campaign of damaged volumes, each scanned and recovered from outside.

Base volumes are made once by the real tools and cached (BUILD/damage-campaign/bases):
FAT12, FAT16 and FAT32 (mkfs.fat + mtools), exFAT (mkfs.exfat + exfat-fuse on a loop
device), ext2, ext3 and ext4 in several layouts (mkfs.ext* + a loop mount, then
`debugfs -w -R rm` so the deleted entries survive; one file of each journalled volume
is deleted by the kernel so the journal holds it), NTFS with 4 KiB and 512-byte
clusters (mkntfs + ntfs-3g), an MBR disk holding FAT16 and NTFS (sfdisk) and a GPT
disk holding ext4 and exFAT (sgdisk). Each holds the same handful of files of known
content, most of them deleted; the manifest keeps their SHA-256 and what
`fls -r -d -p` lists on each volume. Needs root (loop devices, FUSE).

Each case is (base, seed) -> a list of edits of the base's metadata (boot sectors and
their backups, BPB/FAT fields, the exFAT boot region and its checksum, MBR entries,
GPT headers and entries, ext superblock and its group-1 backup, group descriptors,
inodes, the journal superblock, NTFS boot sector and backup, $MFT record 0, $MFTMirr,
a file's record): bytes zeroed or made random, bits flipped, fields set to 0, all
ones, one more or less, or a value the issue-44 damage used; a checksum is recomputed
after some edits so the damaged copy still passes its own check. An edit is recorded
as an offset and the bytes before and after, so the cases file replays exactly.

Each case, in a new process per step, with a time-out: `vantrove-cli invoke
probe_image`, then per volume `vantrove-cli scan IMAGE --volume N` (the driver's
whole scan: metadata, raw MFT records, signature step), then `invoke load_session ...
recover_selected_files` of every candidate into a temporary folder, and
`fls -r -d -p` on the damaged volume. The image's SHA-256 is compared before and
after. Each volume is classed as:
  crash        a signal, an exit status other than 0/1, or a sanitizer/terminate text
  hang         the scan or the recovery did not end within --timeout seconds
  wrong-file   a recovered file whose name matches exactly one original of that
               volume (the whole name, or on FAT past the first character the
               deletion overwrote) and whose bytes differ from the original's, while
               the recovery says "Excellent" (or "Good"), and no edit of the case
               touched the original's own bytes on the volume (where each file's
               bytes lie is found in the base image; a case that changed them is
               counted as "content edited", not as a wrong file)
  empty-unwarned  the scan completed with no file-system candidate (any source but
               the signature step, live and shadow copies) and no warning beyond those
               the undamaged volume also gets, while fls lists deleted files on the
               undamaged volume
  refusal      the probe or the scan failed; its text, with numbers masked, is the reason
  empty-warned the same as empty-unwarned but with a warning of its own
  success      anything else
A case takes the worst class of its volumes (in the order above); refusals are also
counted by reason over volumes. Recovered files with the right bytes are counted, so a
before/after comparison shows files regained or lost. A second table counts the cases
whose edits touched only a structure of which the volume keeps a sound second copy
(FAT32, exFAT and NTFS boot sectors, the ext superblock, the primary GPT header, $MFT
record 0): each of those could have been read from the other copy.

  bench/damage_campaign.py build   BUILD_DIR
  bench/damage_campaign.py cases   BUILD_DIR [--per-base 400] [--seed 44]   -> cases.jsonl
  bench/damage_campaign.py run     BUILD_DIR --cli PATH --out RESULTS.jsonl [--jobs 3]
                                   [--timeout 120] [--cases FILE] [--only BASE,...] [--limit N]
                                   [--reuse-fls EARLIER.jsonl]
  bench/damage_campaign.py summary RESULTS.jsonl [--before BEFORE.jsonl] [--list]

`run` appends to RESULTS.jsonl and skips the cases it already holds, so a stopped run
goes on where it stopped. `summary` prints counts by family and class, refusals by
reason, and with --before the cases whose class changed, matched by case id.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from damage_edits import make_cases  # noqa: E402
from damage_volumes import SECTOR, build, fls_list, log, sha256_file, volume_extents  # noqa: E402


# ---------------------------------------------------------------- running

SOURCES_NOT_FS = {"Signature", "LiveCopy", "ShadowCopy", "AppArtifact"}
GOOD_QUALITY = {"Excellent", "Good"}
SANITIZER = re.compile(r"AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|runtime error:|terminate called|Assertion .* failed")


def run_limited(cmd, timeout, env):
    """Runs `cmd` in its own process group; on time-out kills that group (ours alone)."""
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out, err, time.monotonic() - started
    return proc.returncode, out, err, time.monotonic() - started


def mask(text):
    """A message with what varies from case to case (paths, byte dumps, numbers)
    masked, so messages group by their cause."""
    text = re.sub(r"/[^\s:;,'\"]+", "PATH", text)
    text = re.sub(r"\b[0-9A-Fa-f]{2}(?: [0-9A-Fa-f]{2})+\b", "XX..", text)
    text = re.sub(r"0x[0-9a-fA-F]+", "N", text)
    text = re.sub(r"\d[\d,.]*", "N", text)
    return text.strip()


def crash_of(rc, err):
    if rc is None:
        return None
    text = err.decode(errors="replace")
    if rc < 0:
        return f"signal {-rc}"
    if rc not in (0, 1):
        return f"exit {rc}"
    m = SANITIZER.search(text)
    if m:
        return m.group(0)
    return None


def last_line(err):
    lines = [l for l in err.decode(errors="replace").splitlines() if l.strip()]
    return lines[-1] if lines else ""


def content_edited(edits, ranges):
    for e in edits:
        lo, hi = e["offset"], e["offset"] + len(e["new"]) // 2
        if any(lo < b and a < hi for a, b in ranges):
            return True
    return False


def name_matches(fs, cand_name, orig_name):
    if cand_name == orig_name:
        return True
    # A FAT deletion overwrites the short name's first character.
    return fs == "fat" and len(cand_name) == len(orig_name) and cand_name[1:] == orig_name[1:]


def run_volume(cli, image, index, vol_base, files, extents, edits, routine, base_right, fls_known, tmp, timeout):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "xdg"))
    env.pop("VTR_DEBUG_TIMING", None)
    res = {"volume": index}
    rc, out, err, took = run_limited([cli, "scan", image, "--volume", str(index)], timeout, env)
    res["scan_seconds"] = round(took, 2)
    if rc is None:
        res["class"] = "hang"
        res["detail"] = f"scan over {timeout} s; last stage: {last_line(err)}"
        return res
    crash = crash_of(rc, err)
    if crash:
        res["class"] = "crash"
        res["detail"] = crash + ": " + last_line(err)
        return res
    if rc != 0:
        res["class"] = "refusal"
        res["reason"] = last_line(err)
        return res
    report = json.loads(out.decode(errors="replace").strip().splitlines()[-1])
    res["fs_type"] = report["volume"].get("fs_type")
    res["read_offset"] = report["volume"].get("read_offset")
    warnings = report.get("warnings") or []
    res["warnings"] = warnings
    own = [w for w in warnings if mask(w) not in routine]
    res["own_warnings"] = len(own)
    results = report.get("results") or []
    fs_cands = [c for c in results if c.get("source") not in SOURCES_NOT_FS]
    res["candidates"] = len(results)
    res["fs_candidates"] = len(fs_cands)
    res["sources"] = dict(collections.Counter(c.get("source") for c in results))
    # Every candidate recovered, in a new process from the saved session.
    wrong, right, wrong_low, edited = [], [], [], []
    if results:
        outdir = os.path.join(tmp, "out")
        os.makedirs(outdir, exist_ok=True)
        ids = [c["id"] for c in results]
        rc2, out2, err2, took2 = run_limited(
            [cli, "invoke", "load_session", json.dumps({"sessionId": report["id"]}), "recover_selected_files",
             json.dumps({"scanId": "$0", "fileIds": ids, "outputDir": outdir})], timeout, env)
        res["recover_seconds"] = round(took2, 2)
        if rc2 is None:
            res["class"] = "hang"
            res["detail"] = f"recovery over {timeout} s"
            return res
        crash = crash_of(rc2, err2)
        if crash:
            res["class"] = "crash"
            res["detail"] = "recovery: " + crash + ": " + last_line(err2)
            return res
        if rc2 != 0:
            res["recover_error"] = last_line(err2)
        else:
            lines = out2.decode(errors="replace").strip().splitlines()
            outcome = json.loads(lines[-1])
            by_id = {c["id"]: c for c in results}
            res["recovered"] = len(outcome.get("recovered") or [])
            res["recover_failed"] = len(outcome.get("failed") or [])
            for rec in outcome.get("recovered") or []:
                cand = by_id.get(rec.get("file_id"), {})
                name = cand.get("name") or os.path.basename((rec.get("source_path") or "").replace("\\", "/"))
                matches = [f for f in files if name_matches(vol_base["fs"], name, os.path.basename(f["path"]))]
                if len(matches) != 1:
                    continue
                orig = matches[0]
                quality = rec.get("quality") or cand.get("quality")
                row = {"name": name, "id": rec.get("file_id"), "source": cand.get("source"), "quality": quality,
                       "bytes": rec.get("bytes_written"), "original_size": orig["size"]}
                if rec.get("sha256") == orig["sha256"]:
                    right.append(name)
                elif content_edited(edits, extents.get(orig["path"], [])):
                    edited.append(row)  # the case changed the file's own bytes: no other bytes are right
                elif quality in GOOD_QUALITY:
                    wrong.append(row)
                else:
                    wrong_low.append(row)
        shutil.rmtree(outdir, ignore_errors=True)
    res["right_files"] = sorted(set(right))
    res["wrong_files"] = wrong
    res["wrong_lower_quality"] = len(wrong_low)
    res["content_edited"] = len(edited)
    if fls_known is not None:
        res["fls_deleted_damaged"] = fls_known[0]
    else:
        fls_now = fls_list(image, vol_base["start_sector"])
        res["fls_deleted_damaged"] = None if fls_now is None else len(fls_now)
    # Files the undamaged volume gives right that this one does not, with no warning
    # of its own and no edit of their bytes: lost in silence (counted, not a class).
    res["lost_unwarned"] = 0 if own else max(0, base_right - len(res["right_files"]) - len(edited))
    if wrong:
        res["class"] = "wrong-file"
    elif not fs_cands and vol_base["fls_deleted"]:
        res["class"] = "empty-warned" if own else "empty-unwarned"
    else:
        res["class"] = "success"
    return res


ORDER = ["crash", "hang", "wrong-file", "empty-unwarned", "refusal", "empty-warned", "success"]


# (case, volume start sector) -> (what fls listed,): the same bytes list the same, so a
# second run over the same cases may take fls's answers from the first (--reuse-fls).
FLS_KNOWN = {}


def run_case(cli, bases_dir, manifest, extents_of, routine, case, work_root, timeout):
    entry = manifest[case["base"]]
    extents = extents_of[case["base"]]
    tmp = tempfile.mkdtemp(prefix="case.", dir=work_root)
    try:
        image = os.path.join(tmp, "damaged.img")
        shutil.copyfile(os.path.join(bases_dir, entry["image"]), image)
        with open(image, "r+b") as f:
            for e in case["edits"]:
                f.seek(e["offset"])
                f.write(bytes.fromhex(e["new"]))
        before = sha256_file(image)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "xdg"))
        row = {"case": case["case"], "base": case["base"], "family": case["family"], "seed": case["seed"],
               "edits": case["edits"], "volumes": []}
        started = time.monotonic()
        rc, out, err, took = run_limited([cli, "invoke", "probe_image", json.dumps({"path": image})], timeout, env)
        if rc is None:
            row["volumes"].append({"volume": None, "class": "hang", "detail": "probe_image"})
        elif crash_of(rc, err):
            row["volumes"].append({"volume": None, "class": "crash", "detail": "probe_image: " + crash_of(rc, err)})
        elif rc != 0:
            row["volumes"].append({"volume": None, "class": "refusal", "reason": last_line(err)})
        else:
            volumes = json.loads(out.decode(errors="replace").strip().splitlines()[-1])
            row["probed"] = [{"fs_type": v.get("fs_type"), "read_offset": v.get("read_offset"), "reason": v.get("reason")}
                             for v in volumes]
            for i, v in enumerate(volumes):
                offset = v.get("read_offset") or 0
                match = [vb for vb in entry["volumes"] if vb["start_sector"] * SECTOR == offset]
                vb = match[0] if match else {"fs": "?", "start_sector": offset // SECTOR, "fls_deleted": []}
                key = f"{case['base']}@{vb['start_sector']}"
                res = run_volume(cli, image, i, vb, entry["files"], extents.get(vb["start_sector"], {}) if match else {},
                                 case["edits"], routine.get(key, {}).get("warnings", set()),
                                 routine.get(key, {}).get("right", 0),
                                 FLS_KNOWN.get((case["case"], vb["start_sector"])), tmp, timeout)
                res["base_volume"] = vb["start_sector"] if match else None
                row["volumes"].append(res)
        row["volumes_expected"] = len(entry["volumes"])
        row["volumes_found"] = sum(1 for v in row["volumes"] if v.get("base_volume") is not None)
        after = sha256_file(image)
        row["image_written"] = before != after
        row["seconds"] = round(time.monotonic() - started, 2)
        classes = [v["class"] for v in row["volumes"]] or ["refusal"]
        row["class"] = min(classes, key=ORDER.index)
        return row
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def routine_warnings(cli, bases_dir, manifest, extents_of, work_root, timeout):
    """The warnings each undamaged volume gets: they say nothing about damage."""
    routine = {}
    for name, entry in manifest.items():
        case = {"case": name + "#base", "base": name, "family": entry["family"], "seed": -1, "edits": []}
        row = run_case(cli, bases_dir, manifest, extents_of, {}, case, work_root, timeout)
        for v in row["volumes"]:
            if v.get("base_volume") is None:
                continue
            routine[f"{name}@{v['base_volume']}"] = {"warnings": {mask(w) for w in v.get("warnings") or []},
                                                     "right": len(v.get("right_files") or [])}
        log(f"base {name}: {row['class']}; " + "; ".join(
            f"vol {v['volume']} {v['class']} fs={v.get('fs_candidates')} right={len(v.get('right_files') or [])}"
            f" warnings={v.get('warnings')}" for v in row["volumes"]))
    return routine


def run_campaign(args):
    bases_dir = os.path.join(args.build_dir, "damage-campaign", "bases")
    manifest = json.load(open(os.path.join(bases_dir, "manifest.json")))
    cases_path = args.cases or os.path.join(args.build_dir, "damage-campaign", "cases.jsonl")
    cases = [json.loads(l) for l in open(cases_path)]
    for c in cases:
        if manifest[c["base"]]["sha256"] != c["base_sha256"]:
            sys.exit(f"base {c['base']} is not the one the cases were made from")
    if args.only:
        keep = set(args.only.split(","))
        cases = [c for c in cases if c["base"] in keep or c["family"] in keep]
    done = set()
    if os.path.exists(args.out):
        for l in open(args.out):
            done.add(json.loads(l)["case"])
    cases = [c for c in cases if c["case"] not in done]
    if args.limit:
        cases = cases[:args.limit]
    if args.reuse_fls:
        for line in open(args.reuse_fls):
            r = json.loads(line)
            for v in r["volumes"]:
                if v.get("base_volume") is not None and "fls_deleted_damaged" in v:
                    FLS_KNOWN[(r["case"], v["base_volume"])] = (v["fls_deleted_damaged"],)
    work_root = tempfile.mkdtemp(prefix="damage-campaign.", dir=args.work or None)
    # A stopped run (SIGTERM) still removes its damaged copies on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        extents_of = {}
        for name, entry in manifest.items():
            with open(os.path.join(bases_dir, entry["image"]), "rb") as f:
                extents_of[name] = volume_extents(entry, f.read())
        routine = routine_warnings(args.cli, bases_dir, manifest, extents_of, work_root, args.timeout)
        counts = collections.Counter()
        started = time.monotonic()
        pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
        try:
            with open(args.out, "a") as out:
                futures = [pool.submit(run_case, args.cli, bases_dir, manifest, extents_of, routine, c, work_root,
                                       args.timeout) for c in cases]
                for n, fut in enumerate(concurrent.futures.as_completed(futures), 1):
                    row = fut.result()
                    row["cli"] = args.cli
                    out.write(json.dumps(row) + "\n")
                    out.flush()
                    counts[row["class"]] += 1
                    if row["class"] in ("crash", "hang", "wrong-file", "empty-unwarned") or row["image_written"]:
                        log(f"  {row['case']}: {row['class']}" + (" IMAGE WRITTEN" if row["image_written"] else ""))
                    if n % 100 == 0 or n == len(futures):
                        log(f"{n}/{len(futures)} in {time.monotonic() - started:.0f} s: {dict(counts)}")
        finally:
            # Cases not started are dropped; those running end before their copies go.
            pool.shutdown(wait=True, cancel_futures=True)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)


# ---------------------------------------------------------------- summary

def load_rows(path):
    rows = {}
    for l in open(path):
        r = json.loads(l)
        rows[r["case"]] = r
    return rows


PRIMARY_WITH_COPY = ("bs", "sb", "gpt.hdr", "mft.rec0")


def primary_only(row):
    """Every edit of the case lies in a structure the volume keeps a second copy of
    (and that copy was not edited)."""
    for e in row["edits"]:
        where = e["where"]
        volume = ""
        if re.match(r"p\d\.", where):
            volume, where = where[:3], where[3:]
        if not where.startswith(PRIMARY_WITH_COPY):
            return False
        fat_without_copy = row["family"] in ("fat12", "fat16") or (row["family"] == "mbr" and volume == "p1.")
        if where.startswith("bs") and fat_without_copy:
            return False
    return True


def summarize(args):
    rows = load_rows(args.results)
    fams = sorted({r["family"] for r in rows.values()})
    classes = ORDER
    print(f"cases: {len(rows)}; images written: {sum(r['image_written'] for r in rows.values())}")
    print()
    print("| family | cases | " + " | ".join(classes) + " | files right | wrong files | lost unwarned |")
    print("|---|---:|" + "---:|" * len(classes) + "---:|---:|---:|")
    totals = collections.Counter()
    for fam in fams + ["all"]:
        sel = [r for r in rows.values() if fam == "all" or r["family"] == fam]
        c = collections.Counter(r["class"] for r in sel)
        right = sum(len(v.get("right_files") or []) for r in sel for v in r["volumes"])
        wrong = sum(len(v.get("wrong_files") or []) for r in sel for v in r["volumes"])
        lost = sum(v.get("lost_unwarned") or 0 for r in sel for v in r["volumes"])
        print(f"| {fam} | {len(sel)} | " + " | ".join(str(c[k]) for k in classes) + f" | {right} | {wrong} | {lost} |")
    print()
    print("cases whose edits touched only a structure with an untouched second copy:")
    print()
    print("| family | cases | " + " | ".join(classes) + " |")
    print("|---|---:|" + "---:|" * len(classes))
    for fam in fams + ["all"]:
        sel = [r for r in rows.values() if (fam == "all" or r["family"] == fam) and primary_only(r)]
        if not sel:
            continue
        c = collections.Counter(r["class"] for r in sel)
        print(f"| {fam} | {len(sel)} | " + " | ".join(str(c[k]) for k in classes) + " |")
    by_scenario = collections.defaultdict(list)
    for r in rows.values():
        if r["edits"] and r["edits"][0]["op"].startswith("scenario: "):
            by_scenario[(r["base"], r["edits"][0]["op"][len("scenario: "):])].append(r)
    if by_scenario:
        print()
        print("the damage issue 44 named (cases: classes; files right per case; volumes found on disks):")
        print()
        print("| base | damage | cases | classes | files right / case | volumes found |")
        print("|---|---|---:|---|---:|---:|")
        for (base, label), sel in sorted(by_scenario.items()):
            c = collections.Counter(r["class"] for r in sel)
            right = sum(len(v.get("right_files") or []) for r in sel for v in r["volumes"]) / len(sel)
            found = sum(r.get("volumes_found", 0) for r in sel) / len(sel)
            print(f"| {base} | {label} | {len(sel)} | " + ", ".join(f"{k} {c[k]}" for k in ORDER if c[k])
                  + f" | {right:.1f} | {found:.1f}/{sel[0].get('volumes_expected', 1)} |")
    empties = [v for r in rows.values() for v in r["volumes"] if v["class"] == "empty-unwarned"]
    print()
    print(f"empty successes without a warning (volumes): {len(empties)}, of which fls still lists deleted files "
          f"on the damaged volume: {sum(1 for v in empties if v.get('fls_deleted_damaged'))}")
    lost = [r for r in rows.values() if r.get("volumes_found", 0) < r.get("volumes_expected", 0)
            and r["family"] in ("mbr", "gpt")]
    print()
    print(f"disk cases with fewer volumes found than the disk holds: {len(lost)}")
    print()
    reasons = collections.Counter()
    for r in rows.values():
        for v in r["volumes"]:
            if v["class"] == "refusal":
                reasons[mask(v.get("reason", ""))] += 1
    print(f"refusals by reason (volumes; numbers and paths masked): {sum(reasons.values())}")
    print()
    print("| volumes | reason |")
    print("|---:|---|")
    for reason, n in reasons.most_common(args.reasons):
        print(f"| {n} | {reason.replace('|', '/')} |")
    if len(reasons) > args.reasons:
        print(f"| {sum(n for _, n in reasons.most_common()[args.reasons:])} | ({len(reasons) - args.reasons} other reasons) |")
    if args.list:
        print()
        for r in sorted(rows.values(), key=lambda r: (ORDER.index(r["class"]), r["case"])):
            if r["class"] not in ("crash", "hang", "wrong-file", "empty-unwarned") and not r["image_written"]:
                continue
            print(f"- {r['case']} ({r['class']}):")
            for e in r["edits"]:
                print(f"    edit {e['where']} [{e['op']}] @{e['offset']:#x}: {e['old'][:32]} -> {e['new'][:32]}")
            for v in r["volumes"]:
                if v["class"] in ("crash", "hang", "wrong-file", "empty-unwarned"):
                    extra = v.get("detail") or ""
                    if v.get("wrong_files"):
                        extra = "; ".join(f"{w['name']} {w['quality']} {w['source']} {w['bytes']}/{w['original_size']} B"
                                          for w in v["wrong_files"])
                    if v["class"] == "empty-unwarned":
                        extra = f"fs={v.get('fs_type')} fls on damaged lists {v.get('fls_deleted_damaged')} deleted; warnings {v.get('warnings')}"
                    print(f"    volume {v['volume']} @{v.get('base_volume')}: {v['class']} {extra}")
    if args.before:
        before = load_rows(args.before)
        common = sorted(set(before) & set(rows))
        moves = collections.Counter((before[k]["class"], rows[k]["class"]) for k in common)
        print()
        print(f"before -> after, {len(common)} cases matched by case id:")
        print()
        print("| before | after | cases |")
        print("|---|---|---:|")
        for (a, b), n in sorted(moves.items(), key=lambda x: (ORDER.index(x[0][0]), ORDER.index(x[0][1]))):
            print(f"| {a} | {b} | {n} |")
        gained = lost_files = 0
        for k in common:
            rb = sum(len(v.get("right_files") or []) for v in before[k]["volumes"])
            ra = sum(len(v.get("right_files") or []) for v in rows[k]["volumes"])
            gained += max(0, ra - rb)
            lost_files += max(0, rb - ra)
        print()
        print(f"files recovered right: gained {gained}, lost {lost_files} (summed per case)")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build")
    b.add_argument("build_dir")
    c = sub.add_parser("cases")
    c.add_argument("build_dir")
    c.add_argument("--per-base", type=int, default=400)
    c.add_argument("--seed", type=int, default=44)
    r = sub.add_parser("run")
    r.add_argument("build_dir")
    r.add_argument("--cli", required=True)
    r.add_argument("--out", required=True)
    r.add_argument("--cases")
    r.add_argument("--jobs", type=int, default=3)
    r.add_argument("--timeout", type=float, default=120)
    r.add_argument("--only")
    r.add_argument("--limit", type=int)
    r.add_argument("--reuse-fls", help="an earlier results file of the same cases: take fls's counts from it")
    r.add_argument("--work", help="folder for the damaged copies (default: the system's temporary folder)")
    s = sub.add_parser("summary")
    s.add_argument("results")
    s.add_argument("--before")
    s.add_argument("--list", action="store_true")
    s.add_argument("--reasons", type=int, default=40)
    a = p.parse_args()
    if a.cmd == "build":
        build(a.build_dir)
    elif a.cmd == "cases":
        make_cases(a.build_dir, a.per_base, a.seed)
    elif a.cmd == "run":
        a.cli = os.path.abspath(a.cli)
        run_campaign(a)
    else:
        summarize(a)


if __name__ == "__main__":
    main()
