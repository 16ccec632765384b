// Every header check and length rule of the signature carving over hostile bytes:
// the input (after a row selector and a free-run limit) lies at a volume offset,
// followed by more noise. No rule may read outside [start, start + limit + 8), a
// walk must end, and a size the carver would give stays within the free run. The
// vector pass may skip only starts that every row whose magic is there refuses.
// Later starts of the same magic are judged as a flood's are, and must agree with
// the same starts judged alone. An input whose first byte is FF instead seeds a
// random interleaving of up to 64 chains of every walk kind (tests/support/
// chain_floods.h), carved whole: the length rules' work must stay within the bound
// the carving holds them to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "carve/carved_candidates.h"
#include "carve/length_rules.h"
#include "carve/magic_search.h"
#include "carve/range_carving.h"
#include "carve/signature_table.h"
#include "support/chain_floods.h"

namespace {

constexpr uint64_t START = 4096;

// The input at START, zeros elsewhere; every read outside the allowed window aborts.
class BoundedSource final : public vtr::ByteSource {
public:
    BoundedSource(const uint8_t* data, size_t size, uint64_t allowed_end)
        : data_(data), size_(size), allowed_end_(allowed_end) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        if (offset < START || offset + out.size() > allowed_end_) std::abort();
        std::memset(out.data(), 0, out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const uint64_t at = offset + i - START;
            if (at < size_) out[i] = data_[at];
        }
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t allowed_end_;
};

// Every position the skipping scan leaves out is refused at sight and fails the
// header check of each row whose magic stands there.
void check_skipped_starts(const uint8_t* data, size_t size) {
    const auto table = vtr::signature_table();
    vtr::MagicPrefixScan scan(data, size, 0, true);
    size_t kept = scan.next();
    for (size_t x = vtr::find_magic_prefix_baseline(data, size, 0); x < size;
         x = vtr::find_magic_prefix_baseline(data, size, x + 1)) {
        if (x == kept) {
            kept = scan.next();
            continue;
        }
        if (kept < x || x < vtr::REFUSAL_BYTES_BEFORE || x + vtr::REFUSAL_BYTES_FROM > size ||
            !vtr::refused_at_sight(data + x))
            std::abort();
        for (const vtr::SignatureRule& r : table) {
            if (r.header_offset > x || size - x < r.magic.size() || std::memcmp(data + x, r.magic.data(), r.magic.size()) != 0)
                continue;
            const size_t start = x - r.header_offset;
            if (r.validator == nullptr || r.validator(vtr::ByteView(data + start, std::min<size_t>(size - start, 4096))))
                std::abort();
        }
    }
    if (kept < size) std::abort();
}

class MemorySource final : public vtr::ByteSource {
public:
    explicit MemorySource(const vtr::Bytes& bytes) : bytes_(bytes) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

private:
    const vtr::Bytes& bytes_;
};

class NoOutlet final : public vtr::WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<vtr::RecoverableFile>) override {}
};

// The seed and the shape's knobs from the input; the flood carved in one run.
void check_chain_flood_bound(const uint8_t* data, size_t size) {
    uint64_t seed = 0;
    std::memcpy(&seed, data, std::min<size_t>(size, sizeof seed));
    const uint64_t bytes = (256ULL << 10) << (size > 8 ? data[8] % 3 : 0);
    vtr::test::ChainFloodShape shape = vtr::test::random_chain_flood(seed, bytes);
    if (size > 9) shape.chains = std::min<size_t>(1 + data[9] % 64, 65536 / shape.stride);
    if (size > 10) shape.break_every = data[10] % 8 == 0 ? 0 : data[10] % 40;
    for (size_t i = 11; i < size && i < 11 + 8; ++i) {
        if (i == 11) shape.kinds.clear();
        shape.kinds.push_back(static_cast<vtr::test::ChainKind>(data[i] % vtr::test::CHAIN_KIND_COUNT));
    }
    const vtr::Bytes volume = vtr::test::build_chain_flood(shape);
    MemorySource source(volume);
    NoOutlet outlet;
    const vtr::AllocationBitmap bitmap = vtr::new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
    vtr::CarveSettings settings;
    settings.signature_range = volume.size();
    const vtr::CancelFlag cancel;
    const auto outcome = vtr::carve_ranges(vtr::CarveSourceView{source, volume.size(), {}},
                                           {vtr::ByteRange{0, volume.size()}}, bitmap, settings, cancel, outlet, 0);
    if (!outcome) std::abort();
    const uint64_t bound = vtr::test::chain_flood_work_bound(volume.size(), outcome->length_rule_hits);
    if (outcome->length_rule_work > bound) {
        std::fprintf(stderr, "chain flood work %llu over its bound %llu (%llu starts, %llu bytes)\n",
                     static_cast<unsigned long long>(outcome->length_rule_work), static_cast<unsigned long long>(bound),
                     static_cast<unsigned long long>(outcome->length_rule_hits),
                     static_cast<unsigned long long>(volume.size()));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 1 && data[0] == 0xFF) {
        check_chain_flood_bound(data + 1, size - 1);
        return 0;
    }
    if (size < 5) return 0;
    const auto table = vtr::signature_table();
    const vtr::SignatureRule& rule = table[data[0] % table.size()];
    uint32_t limit_field = 0;
    std::memcpy(&limit_field, data + 1, 4);
    data += 5;
    size -= 5;
    // Free runs from nothing to well past the input.
    const uint64_t limit = limit_field % (2 * size + 64);
    for (const vtr::SignatureRule& r : table)
        if (r.validator) (void)r.validator(vtr::ByteView(data, size));
    check_skipped_starts(data, size);
    BoundedSource source(data, size, START + limit + 8);
    vtr::HitReadStats stats;
    const vtr::CancelFlag cancel;
    const size_t head = size == 0 ? 0 : std::min<size_t>(size, data[0] * 16);
    vtr::HitReader reader(source, stats, cancel, START, vtr::ByteView(data, head), limit, 8);
    vtr::CarveCursors cursors;
    const vtr::CarvedLength length = vtr::estimate_carved_length(reader, rule, cursors);
    if (length.outcome == vtr::LengthOutcome::Truncated && length.length != limit) std::abort();
    const vtr::CarvedSize sized = vtr::carved_size(rule, length, limit);
    if (sized.bytes > limit) std::abort();
    // Later starts of the row's magic in the same free run, judged with what the
    // earlier ones left in the cursors (as the carver judges a flood), must come out
    // as judged afresh: what a walk takes over from an earlier one is that walk's.
    const bool memoized = rule.format == vtr::CarveFormat::Jpeg || rule.format == vtr::CarveFormat::Png ||
                          rule.format == vtr::CarveFormat::Gif || rule.format == vtr::CarveFormat::Rar;
    size_t judged = 0;
    for (size_t p = 1; memoized && p + rule.magic.size() <= size && p < limit && judged < 8; ++p) {
        if (std::memcmp(data + p, rule.magic.data(), rule.magic.size()) != 0) continue;
        ++judged;
        const size_t later_head = std::min<size_t>(size - p, head > p ? head - p : 0);
        vtr::HitReader later(source, stats, cancel, START + p, vtr::ByteView(data + p, later_head), limit - p, 8);
        const vtr::CarvedLength shared = vtr::estimate_carved_length(later, rule, cursors);
        vtr::HitReadStats fresh_stats;
        vtr::CarveCursors fresh_cursors;
        vtr::HitReader alone(source, fresh_stats, cancel, START + p, vtr::ByteView(data + p, later_head), limit - p, 8);
        const vtr::CarvedLength fresh = vtr::estimate_carved_length(alone, rule, fresh_cursors);
        const bool same_stop = shared.walk_stop.has_value() == fresh.walk_stop.has_value() &&
                               (!shared.walk_stop || (shared.walk_stop->at == fresh.walk_stop->at &&
                                                      shared.walk_stop->state == fresh.walk_stop->state));
        if (!same_stop || shared.outcome != fresh.outcome ||
            (shared.outcome != vtr::LengthOutcome::Unknown && shared.outcome != vtr::LengthOutcome::NotFormat &&
             shared.length != fresh.length))
            std::abort();
    }
    return 0;
}
