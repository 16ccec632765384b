/*
 * Ties each file-system name to the functions, unit counts and texts that a scan of it uses. The
 * lookups test the rows from the top and hand out pointers into the constant table; the driver
 * keeps one in the run and calls through it, first for Step 0 and then for the metadata steps. The
 * small adapters give the family readers one common signature by picking their arguments from the
 * shared ScanRun, so they depend on the fields that Step 0 and the driver filled before them.
 */
#include "scan/fs_family_table.h"

#include "disk/fs_names.h"
#include "scan/driver_state.h"
#include "scan/stage_hooks.h"

namespace vtr {
namespace {

// Both steps dereference run.boot, which read_ntfs_volume_information sets, so they may run only
// after Step 0 succeeded. The row is not needed here, as the NTFS steps carry their own texts.
Result<void> run_ntfs_steps(ScanRun& run, const FsFamily&) {
    if (run.options.metadata_scan) TRY(run_ntfs_metadata_step(run));
    // Second because the residual step starts its discovered count from the results already in the
    // run; an error or stop in Step 1 returns before this line.
    if (run.options.raw_mft_scan) TRY(run_ntfs_residual_step(run));
    return {};
}

// Step 0 read the NTFS bitmap already; none left there means the warning below.
Result<std::optional<AllocationBitmap>> ntfs_carving_map(ScanRun& run) { return run.bitmap; }

// Reads the volume when called. run.signature_range is set only after read_volume_information has
// returned, so a carving map must not be asked for from Step 0.
Result<std::optional<AllocationBitmap>> fat_carving_map(ScanRun& run) {
    return build_fat_allocation_bitmap(run.reader, true, run.signature_range);
}

Result<std::optional<AllocationBitmap>> exfat_carving_map(ScanRun& run) {
    return load_exfat_allocation_bitmap(run.reader, true, run.signature_range);
}

// The entry scan and the carving map both stand on the superblock: when neither the
// volume's own nor its backup can be used, nothing of the volume can be read, and the
// scan fails naming what is wrong: a scan that completed would show an unreadable
// volume as one with nothing to recover. When the backup stands in, the entry scan
// says so when it runs; otherwise this does.
Result<void> read_ext_volume_information(ScanRun& run) {
    return check_ext_volume_superblock(run.reader, run.options.metadata_scan ? nullptr : &run.warnings);
}

// Unlike the FAT and exFAT readers, this one also gets the run's warning list.
Result<std::optional<AllocationBitmap>> ext_carving_map(ScanRun& run) {
    return read_ext_block_bitmaps(run.reader, run.signature_range, &run.warnings);
}

// A row that uses run_entry_scan_step must set entry_scan, which is called without a null test;
// NTFS may leave it null because run_ntfs_steps does not read it. Keep residual_mft_stage false
// for such rows, since that step adds one unit for the metadata scan and none for the residual
// one. Texts that are continued end in their own separator: with 12 results the FAT line reads
// "FAT deleted directory entry scan complete, 12 candidates total".
constexpr FsFamily FAMILIES[] = {
    {
        .name = "NTFS",
        .recognises = is_ntfs_name,
        .read_volume_information = read_ntfs_volume_information,
        .run_metadata_steps = run_ntfs_steps,
        .units = {.metadata_stage = true, .residual_mft_stage = true},
        .entry_scan = nullptr,
        .entry_texts = {},
        .carving_map = ntfs_carving_map,
        .map_texts = {"Unable to read NTFS $Bitmap; file signature candidates skipped to avoid mixing in non-deleted "
                      "files",
                      ""},
    },
    {
        .name = "FAT12/16/32",
        .recognises = is_fat_filesystem,
        .read_volume_information = nullptr,
        .run_metadata_steps = run_entry_scan_step,
        .units = {.metadata_stage = true, .residual_mft_stage = false},
        .entry_scan = walk_fat_directories,
        .entry_texts = {"Scanning FAT deleted directory entries", "FAT deleted directory entry scan stopped: ",
                        "FAT deleted directory entry scan complete, ",
                        "FAT does not use MFT; residual MFT scan skipped"},
        .carving_map = fat_carving_map,
        .map_texts = {"Unable to read FAT free-cluster state; file signature candidates skipped to avoid mixing in "
                      "non-deleted files",
                      "Failed to read FAT free-cluster state; file signature candidates skipped: "},
    },
    {
        .name = "exFAT",
        .recognises = is_exfat_filesystem,
        .read_volume_information = nullptr,
        .run_metadata_steps = run_entry_scan_step,
        .units = {.metadata_stage = true, .residual_mft_stage = false},
        .entry_scan = walk_exfat_directories,
        .entry_texts = {"Scanning exFAT deleted directory entries", "exFAT deleted directory entry scan stopped: ",
                        "exFAT deleted directory entry scan complete, ",
                        "exFAT does not use MFT; residual MFT scan skipped"},
        .carving_map = exfat_carving_map,
        .map_texts = {"Unable to read exFAT allocation bitmap; file signature candidates skipped to avoid mixing in "
                      "non-deleted files",
                      "Failed to read exFAT allocation bitmap; file signature candidates skipped: "},
    },
    {
        .name = "ext2/3/4",
        .recognises = is_ext_filesystem,
        .read_volume_information = read_ext_volume_information,
        .run_metadata_steps = run_entry_scan_step,
        .units = {.metadata_stage = true, .residual_mft_stage = false},
        .entry_scan = scan_ext_deleted_entries,
        .entry_texts = {"Scanning ext deleted directory entries and inodes",
                        "ext deleted directory entry/inode scan stopped: ",
                        "ext deleted directory entry/inode scan complete, ",
                        "ext does not use MFT; residual MFT scan skipped"},
        .carving_map = ext_carving_map,
        .map_texts = {"Unable to read ext block bitmaps; file signature candidates skipped to avoid mixing in "
                      "non-deleted files",
                      "Failed to read ext block bitmaps; file signature candidates skipped: "},
    },
};

}  // namespace

std::span<const FsFamily> fs_families() { return FAMILIES; }

// The pointer leads into a static table, so it stays valid for the whole program and the caller
// frees nothing.
const FsFamily* find_fs_family(std::string_view fs_type) {
    // The first row that accepts the name wins, so a recogniser that also accepts another family's
    // names would hide the rows below it.
    for (const FsFamily& family : FAMILIES)
        if (family.recognises(fs_type)) return &family;
    return nullptr;
}

// Makes the same count_scan_units call as the driver, so the totals agree only if the caller
// passes the ranges the driver would use, including its minimum of 1 for the signature range.
uint64_t count_volume_scan_units(std::string_view fs_type, const ScanOptions& options, uint64_t scan_range,
                                 uint64_t signature_range) {
    const FsFamily* family = find_fs_family(fs_type);
    return count_scan_units(family ? family->units : ScanUnitShape{}, options, scan_range, signature_range);
}

}  // namespace vtr
