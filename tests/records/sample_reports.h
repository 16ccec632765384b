/*
 * Builds scan reports whose content depends only on the index or count passed in, so two calls
 * with the same argument give equal records and a test can compare whole reports. sample_report
 * joins a fixed volume, options and boot geometry to candidates numbered from 0. A candidate picks
 * its values, and which of its optional fields are absent, by remainders of its number, so the
 * combinations vary along the list. No clock, disk or random source takes part.
 */
#pragma once
// Scan reports for tests and benchmarks: a volume, options, boot geometry and many
// candidates with the mix a real NTFS scan gives (names, deep paths, notes, runs,
// some resident data, absent values).
#include <cstdint>
#include <string>

#include "records/scan_report.h"

namespace vtr::testing {

// The quotes in the label and the backslashes in the id need escaping in JSON, so even a report
// without candidates exercises that.
inline VolumeInfo sample_volume() {
    VolumeInfo v;
    v.id = "\\\\.\\E:";
    v.label = "Photos \"2023\"";
    v.mount_point = "E:\\";
    v.fs_type = "NTFS";
    v.total_bytes = 64'424'509'440ull;
    v.available_bytes = 12'884'901'888ull;
    v.media_kind = StorageMediaKind::Ssd;
    v.is_system = false;
    v.is_read_only_scan_supported = true;
    v.reason = std::nullopt;
    v.read_offset = 0;
    v.trim_enabled = true;
    return v;
}

// Candidate 0 meets every condition at once: in use, resident, with a raw range, a compression
// unit and the second note, but without content kind, parent or runs. A report of one candidate
// holds just this record.
inline RecoverableFile sample_candidate(uint64_t i) {
    static const char* const folders[] = {"Users\\alice\\Pictures\\2023\\Holiday", "Users\\alice\\Documents\\Tax",
                                          "Projects\\vantrove\\src\\records", "Temp", "Users\\bob\\Music\\Caf\xC3\xA9"};
    static const char* const stems[] = {"IMG_2023", "report-final", "main", "~WRL0003", "track"};
    static const char* const exts[] = {"jpg", "docx", "cpp", "tmp", "mp3"};
    static const ContentKind kinds[] = {ContentKind::Image, ContentKind::Document, ContentKind::Code,
                                        ContentKind::Archive, ContentKind::Audio};
    const size_t k = i % 5;
    RecoverableFile f;
    f.name = std::string(stems[k]) + "_" + std::to_string(i) + "." + exts[k];
    f.path = std::string("\\") + folders[k] + "\\" + f.name;
    f.id = "mft-" + std::to_string(1000 + i);
    f.extension = exts[k];
    if (i % 7 != 0) f.content_kind = kinds[k];
    // i = 301 gives 4096 * 1 + 301 = 4397 bytes; i = 0 gives an empty file.
    f.size = 4096 * (i % 300) + i % 4096;
    f.state = i % 11 == 0 ? FileState::InUse : FileState::Deleted;
    f.quality = static_cast<RecoveryQuality>(i % 4);
    f.source = static_cast<DiscoverySource>(i % 15);
    f.record_number = 1000 + i;
    if (i % 3 != 0) f.parent_record = 35 + i % 97;
    f.created_ms = 1'600'000'000'000ll + static_cast<int64_t>(i) * 1000;
    f.modified_ms = 1'650'000'000'000ll + static_cast<int64_t>(i) * 977;
    if (i % 2 == 0) f.accessed_ms = -11'644'473'600'000ll;    // a zero FILETIME
    if (i % 10 == 0) {
        f.resident_data = std::vector<uint8_t>(200 + i % 500);
        for (size_t b = 0; b < f.resident_data->size(); ++b) (*f.resident_data)[b] = static_cast<uint8_t>(b * 31 + i);
    } else {
        // Each run covers 16 clusters of 4096 bytes, hence 65536. i = 13 gets two runs for
        // clusters 0 to 31 and then the sparse one at 48, which leaves 32 to 47 without any run.
        for (uint64_t r = 0; r < 1 + i % 3; ++r)
            f.data_runs.push_back({r * 16, 123'456 + i * 8 + r * 1000, 16, (123'456 + i * 8 + r * 1000) * 4096, 65'536});
        if (i % 13 == 0) f.data_runs.push_back({48, std::nullopt, 16, std::nullopt, 65'536});
    }
    if (i % 17 == 0) {
        f.raw_offset = 0x1'0000'0000ull + i;
        f.raw_length = f.size;
    }
    if (i % 19 == 0) f.compression_unit = 65'536;
    f.notes.push_back("Deleted MFT record; data runs point at clusters that are free in the bitmap");
    if (i % 4 == 0) f.notes.push_back("Parent directory chain is incomplete; original path may be a fragment");
    return f;
}

inline ScanReport sample_report(size_t candidates) {
    ScanReport r;
    r.id = "scan-1700000000123";
    r.volume = sample_volume();
    r.options = {true, true, false, std::nullopt, 1ull << 30, std::nullopt, false};
    r.started_ms = 1'700'000'000'123ll;
    r.completed_ms = 1'700'000'095'456ll;
    // 125829119 sectors is one fewer than the volume's 64424509440 / 512.
    r.boot_sector = NtfsBootSummary{512, 8, 4096, 125'829'119, 786'432, 1024};
    r.results.reserve(candidates);
    for (size_t i = 0; i < candidates; ++i) r.results.push_back(sample_candidate(i));
    r.warnings = {"Residual MFT record scan stopped: Scan stopped", "USN journal not found"};
    return r;
}

}  // namespace vtr::testing
