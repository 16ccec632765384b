#pragma once
// Reading the live $MFT: its run list (record 0, followed into extension records
// when its attribute list names them), records by number through those runs, the
// record-count estimate, the data of small metadata files, and the $Bitmap load.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_record.h"
#include "util/result.h"

namespace vtr {

// The unnamed $DATA runs of the $MFT in VCN order. When record 0 has an attribute
// list, the pieces held in extension records are read through the runs known so far
// and joined in; a piece that cannot be read is left out. The joined list must pass
// check_mft_runs, against record 0's data size when no piece was left out and that
// size fits the volume. Errors: geometry, read and parse errors of record 0, "MFT
// record 0 is not readable", "$MFT data runs are not available", and the reasons of
// check_mft_runs.
Result<std::vector<DataRun>> read_mft_data_runs(VolumeReader& reader, const NtfsBootSector& boot);

// The $MFT's runs and which copy of record 0 gave them. Record 0 where the boot
// sector puts the $MFT is taken whenever it gives runs that pass their checks; only
// when it does not is its copy in $MFTMirr (at the boot sector's $MFTMirr cluster)
// consulted, judged by its own checks: a FILE record whose update sequence holds,
// named $MFT, with a data size the volume can hold, runs that pass check_mft_runs,
// and one of records 1 to 3 lying where those runs put it. Errors: those of
// read_mft_data_runs for the first copy, when the copy in $MFTMirr fails too.
struct MftLayout {
    std::vector<DataRun> runs;
    // Set when the runs are the copy's in $MFTMirr: why the first copy gave none.
    std::optional<std::string> first_copy_fault;
    uint64_t mirror_lcn = 0;   // where that copy lies
};
Result<MftLayout> read_mft_layout(VolumeReader& reader, const NtfsBootSector& boot);

// Whether `runs` can be the $MFT's: every run allocated, of at least one cluster and
// inside the volume the geometry describes; the first at VCN 0 and at `mft_lcn`,
// where record 0 was read from; VCNs rising without overlap (a gap is a piece left
// out); no cluster mapped twice; and at least `covered_bytes` mapped from VCN 0.
// A list that fails holds no layout of the $MFT a scan could trust: reading through
// it yields records from the wrong places, or the same records again and again.
// Errors: InvalidNtfs naming the first run (counted from 1) that breaks a rule.
Result<void> check_mft_runs(std::span<const DataRun> runs, const NtfsGeometry& geometry, uint64_t mft_lcn,
                            uint64_t covered_bytes);

// The record count assumed when record 0 gives none.
inline constexpr uint64_t ASSUMED_MFT_RECORDS = 1000000;

// Why the count is what it is, for the one warning a cut count earns.
enum class MftCountBasis {
    DataSize,      // ceil(record 0's data size / record size)
    NoSize,        // record 0 absent or of no size: the assumed 1000000
    SizeTooLarge,  // record 0's data size is more than the volume holds
    // Record 0's data size is shorter than its runs map, and the copy of record 0 in
    // $MFTMirr gives a larger one its runs hold: the count is by that copy's size.
    MirrorSize,
    // The same, no copy in $MFTMirr can be read, and the size gives fewer records than
    // any format writes: the count is what the runs map.
    RunsLonger,
    // Record 0 gives no runs while its copy in $MFTMirr passes its own checks
    // (read_mft_layout): the count is by that copy's data size.
    MirrorRecord,
};

struct MftRecordCount {
    uint64_t records = 0;
    bool assumed = false;         // record 0 gave no size (or one no volume can hold)
    bool cut_to_source = false;   // the assumption was more than the source holds
    MftCountBasis basis = MftCountBasis::DataSize;
    uint64_t claimed_bytes = 0;   // record 0's data size, when it was refused
    uint64_t mapped_bytes = 0;    // MirrorSize, RunsLonger: what record 0's runs map
    uint64_t mirror_bytes = 0;    // MirrorSize, MirrorRecord: the data size of record 0's copy in $MFTMirr
    uint64_t mirror_lcn = 0;      // MirrorSize, MirrorRecord: where that copy lies
};

// The bytes of the volume that the source holds from the volume's start: the
// volume's size, cut to the source's length when the system tells it.
uint64_t volume_bytes_held(const VolumeReader& reader, const NtfsGeometry& geometry);

// The records the volume could hold as far as the source holds it, at least 1: no
// list of records, nor room for one, needs more.
uint64_t volume_records_held(const VolumeReader& reader, const NtfsBootSector& boot);

// The records that fit between the $MFT's start and the end of the volume or of the
// source (whichever comes first), at least 1: all that the one-run layout from the
// boot sector can read.
uint64_t mft_records_held(const VolumeReader& reader, const NtfsBootSector& boot);

// The assumed count: 1000000 records, or as many as fit between the $MFT's start and
// the end of the volume or of the source (whichever comes first) when that is fewer.
// A guess past the source's end would have the scan read a million records that are
// not there, one failed read each.
MftRecordCount assume_mft_record_count(const VolumeReader& reader, const NtfsBootSector& boot);

// ceil($MFT data size / record size); the assumed count when record 0 is absent or
// has no size. Record 0 that gives no runs while its copy in $MFTMirr passes its own
// checks (read_mft_layout) is counted by that copy's size (MirrorRecord). A data size shorter than record 0's (sound) runs map by a cluster or
// more is weighed against the copy of record 0 in $MFTMirr (found through record 1):
// a larger size there that the runs hold counts (MirrorSize); the same size there
// confirms record 0's; without a usable copy the runs count when the size gives
// fewer than the 24 records every format writes (RunsLonger). A data size larger than the volume is damage (a $MFT never outgrows
// its volume): then the count is the records the source holds from the $MFT's
// start, with basis SizeTooLarge, and cut_to_source set.
Result<MftRecordCount> count_mft_records(VolumeReader& reader, const NtfsBootSector& boot);

// The records of count_mft_records.
Result<uint64_t> estimate_mft_record_count(VolumeReader& reader, const NtfsBootSector& boot);

// Fills `buffer` from the $MFT stream at `virtual_offset`, one volume read per run
// piece, straight into the caller's buffer.
Result<void> read_mft_range(VolumeReader& reader, uint16_t bytes_per_sector, uint8_t sectors_per_cluster,
                            const std::vector<DataRun>& mft_runs, uint64_t virtual_offset, std::span<uint8_t> buffer);

// Reads record `record_number` into the first record-size bytes of `buffer` (which the
// caller may reuse) and parses it.
Result<std::optional<MftRecord>> read_mft_record(VolumeReader& reader, const NtfsBootSector& boot,
                                                 const std::vector<DataRun>& mft_runs, uint64_t record_number,
                                                 std::span<uint8_t> buffer);

// At most `wanted_bytes` of a record's unnamed $DATA (resident value or runs, in
// order); shorter when the runs end first. Sparse runs fail.
Result<Bytes> read_metadata_file_runs(VolumeReader& reader, const MftRecord& record, uint64_t wanted_bytes);

// The cluster bitmap from record 6 ($Bitmap): ceil(clusters / 8) bytes, or its
// data size when that is smaller and not 0. Nothing when record 6 is not a FILE
// record or holds no bytes. The $MFT runs fall back to the one-run layout when
// record 0 cannot give them.
Result<std::optional<AllocationBitmap>> load_volume_bitmap(VolumeReader& reader, const NtfsBootSector& boot);

}  // namespace vtr
