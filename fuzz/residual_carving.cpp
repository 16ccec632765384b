// The residual carving loop over hostile bytes: the input sits just before a read
// boundary of an otherwise zero volume (reads of 512 bytes to 64 KiB), so records in
// it straddle reads, a unit edge and, now and then, an unreadable sector. The loop must not crash,
// must take each signature once and only inside its unit, and carving two adjacent
// ranges must take exactly what carving their union as one span takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntfs_scan/residual_carving.h"

namespace {

constexpr uint64_t MiB = 1ULL << 20;

// Zeros everywhere except the input, placed at `at`; like a disk with a bad sector,
// every read touching the 512-byte sector that holds `bad` fails.
class WindowSource final : public vtr::ByteSource {
public:
    WindowSource(const uint8_t* data, size_t size, uint64_t at, uint64_t bad) : data_(data), size_(size), at_(at), bad_(bad) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        const uint64_t sector = bad_ - bad_ % 512;
        if (bad_ != UINT64_MAX && offset < sector + 512 && sector < offset + out.size()) return false;
        std::memset(out.data(), 0, out.size());
        const uint64_t from = std::max(offset, at_);
        const uint64_t to = std::min(offset + out.size(), at_ + size_);
        if (from < to) std::memcpy(out.data() + (from - offset), data_ + (from - at_), to - from);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t at_;
    uint64_t bad_;
};

struct CheckingOutlet final : vtr::WorkerOutlet {
    uint64_t last = 0;
    void progress(uint64_t, uint64_t done) override {
        if (done < last) std::abort();
        last = done;
    }
    void batch(std::vector<vtr::RecoverableFile> files) override {
        if (files.empty() || files.size() > vtr::RESIDUAL_BATCH_FILES) std::abort();
    }
};

std::vector<uint64_t> carve(const uint8_t* data, size_t size, uint64_t at, uint64_t bad,
                            const vtr::ResidualCarveSettings& settings, const std::vector<vtr::ByteRange>& ranges,
                            uint64_t limit, bool as_span) {
    vtr::ReadAheadSource source{std::make_unique<WindowSource>(data, size, at, bad), limit, {}};
    CheckingOutlet outlet;
    const uint64_t start = ranges.front().start;
    const uint64_t end = ranges.back().start + ranges.back().len;
    auto carved = as_span ? vtr::carve_mft_records_in_span(source, settings, start, end, limit, vtr::CancelFlag(), outlet, 0)
                          : vtr::carve_mft_records_in_ranges(source, settings, ranges, limit, vtr::CancelFlag(), outlet, 0);
    if (!carved) std::abort();   // nothing here stops the carving
    std::vector<uint64_t> offsets;
    for (const auto& [record, offset] : carved->records) {
        if (offset < start || offset >= end || (!offsets.empty() && offset <= offsets.back())) std::abort();
        offsets.push_back(offset);
    }
    return offsets;
}

// A $MFT cluster up to 3 clusters before the input.
uint64_t sat_lcn(uint64_t at, uint8_t back) {
    const uint64_t lcn = at / 4096;
    return lcn >= back % 4 ? lcn - back % 4 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    static const int8_t record_codes[] = {-10, -9, -12, 1};   // 1 KiB, 512 B, 4 KiB, one 4 KiB cluster
    vtr::ResidualCarveSettings settings;
    settings.boot.bytes_per_sector = 512;
    settings.boot.sectors_per_cluster = 8;
    settings.boot.clusters_per_file_record = record_codes[data[0] % 4];
    settings.skip_live_mft = (data[0] & 0x80) != 0;
    settings.live_mft_records = data[2];
    settings.read_bytes = 512ULL << (data[6] % 8);   // 512 B to 64 KiB: many read edges per input
    // The input starts a little before the second read boundary, so its records
    // straddle reads; the unit edge and the unreadable sector (when there is one)
    // fall inside it, and so may the live $MFT zone.
    const uint64_t read = settings.read_bytes;
    const uint64_t at = 2 * read - (uint64_t{data[3]} * 32) % read;
    settings.boot.mft_lcn = sat_lcn(at, data[1]);
    const uint8_t* body = data + 7;
    const size_t body_size = size - 7;
    const uint64_t split = at + (body_size * data[4]) / 256;
    const uint64_t bad = (data[5] & 1) ? at + (body_size * data[5]) / 256 : UINT64_MAX;
    const uint64_t limit = at + body_size + 4096;
    settings.boot.total_sectors = limit / 512 + 1;

    const std::vector<vtr::ByteRange> whole{{0, limit}};
    const std::vector<vtr::ByteRange> halves{{0, split}, {split, limit - split}};
    const auto as_span = carve(body, body_size, at, bad, settings, whole, limit, true);
    const auto as_ranges = carve(body, body_size, at, bad, settings, halves, limit, false);
    if (as_span != as_ranges) std::abort();
    return 0;
}
