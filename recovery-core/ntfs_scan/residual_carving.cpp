#include "ntfs_scan/residual_carving.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "disk/bad_stretch_reader.h"
#include "ntfs/file_record.h"
#include "ntfs_scan/record_candidates.h"
#include "ntfs/record_signature.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr size_t SIGNATURE_BYTES = 4;   // "FILE"

struct CarveGeometry {
    uint64_t record_size = 0;
    // A record whose signature lies within record_size - 1 bytes of the end of a read
    // is completed by the next read from these retained bytes.
    uint64_t overlap = 0;
    bool skip_live = false;
    uint64_t zone_start = 0;
    uint64_t zone_end = 0;
    // Unreadable bytes are narrowed down to pieces of this size.
    uint64_t sector = 512;
    uint64_t read_bytes = RESIDUAL_READ_BYTES;
};

Result<CarveGeometry> carve_geometry(const ResidualCarveSettings& settings) {
    CarveGeometry g;
    g.record_size = file_record_size(settings.boot);
    if (g.record_size == 0 || g.record_size > NTFS_MAX_RECORD_BYTES)
        return fail(RecoveryError::invalid_ntfs("FILE record size out of range"));
    g.overlap = std::max<uint64_t>(4096, g.record_size - 1);
    g.skip_live = settings.skip_live_mft;
    g.zone_start = cluster_byte_offset(settings.boot, settings.boot.mft_lcn);
    g.zone_end = sat_add(g.zone_start, sat_mul(settings.live_mft_records, g.record_size));
    g.sector = std::clamp<uint64_t>(settings.boot.bytes_per_sector, 512, NTFS_MAX_SECTOR_BYTES);
    g.read_bytes = std::clamp<uint64_t>(settings.read_bytes, 1, RESIDUAL_READ_BYTES);
    return g;
}

enum class UnitEnd { Done, Stopped, BudgetReached };

class Carver {
public:
    Carver(ReadAheadSource& source, const ResidualCarveSettings& settings, const CarveGeometry& geometry,
           const CancelFlag& cancel, WorkerOutlet& outlet, uint64_t worker)
        : source_(source), settings_(settings), geo_(geometry), cancel_(cancel), outlet_(outlet), worker_(worker),
          stretches_(*source.bytes, geometry.sector, cancel, source.length),
          // Never zero-filled: only bytes a read (or an unreadable piece) wrote are looked at.
          buffer_(new uint8_t[geometry.overlap + geometry.read_bytes]),
          record_(geometry.record_size),
          records_left_(settings.records_left ? settings.records_left
                                              : std::make_shared<std::atomic<size_t>>(settings.record_budget)) {}

    // One unit: the signatures in [start, end), read from start - overlap up to
    // min(limit, end + overlap). Progress counts `done_before` plus the covered part.
    UnitEnd carve_unit(uint64_t start, uint64_t end, uint64_t limit, uint64_t done_before);

    void send_batch() {
        if (batch_.empty()) return;
        outlet_.batch(std::move(batch_));
        batch_.clear();
    }

    ResidualCarveOutcome outcome;

private:
    bool scan(uint64_t base, uint64_t end, uint64_t& next_hit);
    bool take_record(const uint8_t* image, uint64_t offset);
    // Takes one record from the budget; false (and the budget marked reached) when
    // none is left.
    bool claim_record() {
        size_t left = records_left_->load(std::memory_order_relaxed);
        while (left > 0 && !records_left_->compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {}
        if (left == 0) outcome.budget_reached = true;
        return left > 0;
    }
    void keep(MftRecord record, uint64_t offset) { outcome.records.emplace_back(std::move(record), offset); }
    // Fills `out` with the bytes at `at`; bytes past the known end of the source or
    // that cannot be read become zeros (no "FILE" can start in them) and are counted.
    // Probes for the end of an unreadable stretch look no further than `horizon`.
    void fill(uint64_t at, uint8_t* out, size_t n, uint64_t horizon) {
        outcome.unreadable_bytes =
            sat_add(outcome.unreadable_bytes, stretches_.fill(at, std::span<uint8_t>(out, n), horizon));
    }

    ReadAheadSource& source_;
    const ResidualCarveSettings& settings_;
    const CarveGeometry geo_;
    const CancelFlag& cancel_;
    WorkerOutlet& outlet_;
    const uint64_t worker_;
    BadStretchReader stretches_;
    std::unique_ptr<uint8_t[]> buffer_;   // retained overlap, then the newest read; allocated once
    size_t pending_ = 0;
    Bytes record_;       // the record being parsed (fixups are applied in place)
    DirectoryMap provisional_;
    std::vector<RecoverableFile> batch_;
    std::shared_ptr<std::atomic<size_t>> records_left_;
};

UnitEnd Carver::carve_unit(uint64_t start, uint64_t end, uint64_t limit, uint64_t done_before) {
    const uint64_t read_end = std::min(limit, sat_add(end, geo_.overlap));
    uint64_t position = sat_sub(start, geo_.overlap);
    // Signatures are met in ascending order and one is taken only once its record is
    // complete, so "every offset below next_hit was examined" is the whole set of
    // seen offsets, in constant memory.
    uint64_t next_hit = start;
    pending_ = 0;
    provisional_.clear();
    batch_.clear();
    while (position < read_end) {
        if (is_cancelled(cancel_)) return UnitEnd::Stopped;
        const auto n = static_cast<size_t>(std::min(read_end - position, geo_.read_bytes));
        fill(position, buffer_.get() + pending_, n, read_end);
        // A failing disk is not asked to read ahead what is known unreadable.
        const uint64_t ahead = stretches_.unreadable_until(position + n);
        if (source_.read_ahead && ahead < read_end)
            source_.read_ahead(ahead, std::min(read_end - ahead, geo_.read_bytes));
        const uint64_t base = position - pending_;
        pending_ += n;
        if (!scan(base, end, next_hit)) return UnitEnd::BudgetReached;
        if (pending_ > geo_.overlap) {
            std::memmove(buffer_.get(), buffer_.get() + pending_ - geo_.overlap, geo_.overlap);
            pending_ = geo_.overlap;
        }
        position += n;
        const uint64_t covered = position > start ? std::min(end, position) - start : 0;
        outlet_.progress(worker_, sat_add(done_before, covered));
    }
    return UnitEnd::Done;
}

// False when the record budget is spent.
bool Carver::scan(uint64_t base, uint64_t end, uint64_t& next_hit) {
    const uint8_t* data = buffer_.get();
    size_t from = next_hit > base ? static_cast<size_t>(next_hit - base) : 0;
    while (from + SIGNATURE_BYTES <= pending_) {
        const size_t x = from + find_file_signature(data + from, pending_ - from);
        if (x >= pending_) break;
        const uint64_t offset = base + x;
        // Hits come in ascending order: once one is past the unit or incomplete, so
        // is every later one in this pass.
        if (offset >= end || x + geo_.record_size > pending_) break;
        next_hit = offset + SIGNATURE_BYTES;
        from = x + SIGNATURE_BYTES;
        if (geo_.skip_live && offset >= geo_.zone_start && offset < geo_.zone_end) continue;
        if (!take_record(data + x, offset)) return false;
    }
    return true;
}

bool Carver::take_record(const uint8_t* image, uint64_t offset) {
    if (records_left_->load(std::memory_order_relaxed) == 0) {
        outcome.budget_reached = true;
        return false;
    }
    std::memcpy(record_.data(), image, record_.size());
    const uint64_t number = header_record_number(ByteView(record_), offset / geo_.record_size);
    auto parsed = parse_file_record(record_, number, settings_.boot);
    if (!parsed) {
        drop_parse_error(std::move(parsed).error());
        return true;
    }
    if (!*parsed) return true;
    MftRecord record = std::move(**parsed);
    // Without a primary name a record gives no candidate and names no directory.
    if (!record.file_name) return true;
    if (!claim_record()) return false;
    if (record.is_directory) {
        provisional_[number] = {record.file_name->name, record.file_name->parent_reference};
        // A directory serves only the paths of others: its name and parent suffice.
        MftRecord directory;
        directory.record_number = record.record_number;
        directory.in_use = record.in_use;
        directory.is_directory = true;
        directory.file_name = std::move(record.file_name);
        keep(std::move(directory), offset);
        return true;
    }
    if (!record.in_use) {
        auto candidate = build_record_candidate(record, settings_.boot, provisional_, DiscoverySource::MftCarved,
                                                offset, std::nullopt);
        if (candidate) {
            batch_.push_back(std::move(*candidate));
            if (batch_.size() >= RESIDUAL_BATCH_FILES) send_batch();
        }
    }
    keep(std::move(record), offset);
    return true;
}

}  // namespace

Result<ResidualCarveOutcome> carve_mft_records_in_span(ReadAheadSource& source, const ResidualCarveSettings& settings,
                                                       uint64_t start, uint64_t end, uint64_t span,
                                                       const CancelFlag& cancel, WorkerOutlet& outlet,
                                                       uint64_t worker) {
    const CarveGeometry geometry = TRY(carve_geometry(settings));
    Carver carver(source, settings, geometry, cancel, outlet, worker);
    const UnitEnd ended = carver.carve_unit(start, end, span, 0);
    if (ended == UnitEnd::Stopped) return fail(RecoveryError::scan_stopped());
    if (ended == UnitEnd::Done) outlet.progress(worker, sat_sub(end, start));
    carver.send_batch();
    return std::move(carver.outcome);
}

Result<ResidualCarveOutcome> carve_mft_records_in_ranges(ReadAheadSource& source, const ResidualCarveSettings& settings,
                                                         const std::vector<ByteRange>& ranges, uint64_t scan_limit,
                                                         const CancelFlag& cancel, WorkerOutlet& outlet,
                                                         uint64_t worker) {
    const CarveGeometry geometry = TRY(carve_geometry(settings));
    Carver carver(source, settings, geometry, cancel, outlet, worker);
    uint64_t total = 0;
    for (const ByteRange& range : ranges) total = sat_add(total, range.len);
    uint64_t completed = 0;
    for (const ByteRange& range : ranges) {
        if (is_cancelled(cancel)) return fail(RecoveryError::scan_stopped());
        const uint64_t end = std::min(scan_limit, sat_add(range.start, range.len));
        const uint64_t length = sat_sub(end, range.start);
        const UnitEnd ended = length == 0 ? UnitEnd::Done : carver.carve_unit(range.start, end, scan_limit, completed);
        if (ended == UnitEnd::Stopped) return fail(RecoveryError::scan_stopped());
        if (ended == UnitEnd::BudgetReached) {
            carver.send_batch();
            break;
        }
        outlet.progress(worker, sat_add(completed, length));
        carver.send_batch();
        completed = sat_add(completed, length);
        outlet.progress(worker, std::min(completed, total));
    }
    return std::move(carver.outcome);
}

}  // namespace vtr
