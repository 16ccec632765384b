/*
 * Sums up an output's bytes chunk by chunk and turns the sums into a verdict. Each update only
 * adds to the counters and clears flags that no longer hold, so the result does not depend on how
 * the output was split into chunks. The verdict tests run from the most specific pattern to the
 * loosest, and both the warning and the keep-or-drop answer come from that one judgement.
 */
#include "recover/output_stats.h"

#include "util/saturating.h"

namespace vtr {
namespace {

// Shorter outputs of one repeated byte pass without a verdict, unless that byte is 0x00 or 0xFF,
// which counts from the first byte on.
constexpr uint64_t SINGLE_VALUE_MIN_BYTES = 1024;
constexpr uint64_t MOSTLY_ZERO_MIN_BYTES = 4096;
// Compared with a whole-number percentage, so the warning starts at 95: of 4096 bytes, 3891 zeros
// give 94 and pass, 3892 give 95 and warn.
constexpr uint64_t MOSTLY_ZERO_PERCENT_ABOVE = 94;

struct ChunkSummary {
    uint64_t zeros = 0;
    bool any_nonzero = false;
    bool any_not_ff = false;
    bool any_not_first = false;
};

// Branch-free over the bytes so the compiler can vectorise it: the statistics run
// over every recovered byte next to the digest.
ChunkSummary summarise(const uint8_t* data, size_t size, uint8_t first) {
    ChunkSummary s;
    // The OR stays 0 only if every byte is 0, the AND stays 0xFF only if every byte is 0xFF, and
    // the XOR differences stay 0 only if every byte equals first.
    uint8_t or_all = 0;
    uint8_t and_all = 0xFF;
    uint8_t diff = 0;
    size_t i = 0;
    while (i < size) {
        // Count zeros in blocks small enough for an 8-bit lane counter.
        const size_t block = size - i < 255 ? size - i : 255;
        uint8_t block_zeros = 0;
        for (size_t j = 0; j < block; ++j) {
            const uint8_t b = data[i + j];
            block_zeros = static_cast<uint8_t>(block_zeros + (b == 0));
            or_all |= b;
            and_all &= b;
            diff |= static_cast<uint8_t>(b ^ first);
        }
        s.zeros += block_zeros;
        i += block;
    }
    s.any_nonzero = or_all != 0;
    s.any_not_ff = and_all != 0xFF;
    s.any_not_first = diff != 0;
    return s;
}

}  // namespace

void OutputByteStats::update(ByteView chunk) {
    if (chunk.empty()) return;
    // The first byte of the whole output is the reference for all later chunks; a chunk compared
    // with its own first byte would miss a change between chunks.
    if (total == 0) {
        single = true;
        first = chunk[0];
    }
    const ChunkSummary s = summarise(chunk.data(), chunk.size(), *first);
    total = sat_add(total, chunk.size());
    zeros = sat_add(zeros, s.zeros);
    if (s.any_nonzero) all_zero = false;
    if (s.any_not_ff) all_ff = false;
    if (s.any_not_first) single = false;
}

void OutputByteStats::update_zeros(uint64_t count) {
    if (count == 0) return;
    if (total == 0) {
        single = true;
        first = 0;
    }
    total = sat_add(total, count);
    zeros = sat_add(zeros, count);
    // The count is above zero here, so at least one byte is not 0xFF; all_zero keeps whatever
    // earlier chunks made of it.
    all_ff = false;
    if (*first != 0) single = false;
}

std::optional<OutputVerdict> judge_output(const OutputByteStats& stats) {
    if (stats.total == 0) return std::nullopt;
    if (stats.all_zero)
        return OutputVerdict{"recovered output is all zero bytes; source data was likely cleared or overwritten", true};
    if (stats.all_ff)
        return OutputVerdict{"recovered output is all 0xff bytes; source data was likely cleared or overwritten", true};
    if (stats.total >= SINGLE_VALUE_MIN_BYTES && stats.single)
        return OutputVerdict{
            "recovered output is a single repeated byte; source data was likely cleared or overwritten", true};
    if (stats.total >= MOSTLY_ZERO_MIN_BYTES &&
        sat_mul(stats.zeros, 100) / stats.total > MOSTLY_ZERO_PERCENT_ABOVE)
        return OutputVerdict{
            "recovered output is mostly zero bytes; source data may be sparse, cleared, or partially overwritten",
            false};
    return std::nullopt;
}

bool warn_suspicious_output(std::vector<std::string>& warnings, const OutputByteStats& stats) {
    auto verdict = judge_output(stats);
    if (!verdict) return false;
    // A repeated text is not added again, but the answer is still true because the warning applies
    // to this output.
    for (const auto& w : warnings)
        if (w == verdict->warning) return true;
    warnings.push_back(std::move(verdict->warning));
    return true;
}

bool is_degenerate_output(const OutputByteStats& stats) {
    auto verdict = judge_output(stats);
    return verdict && verdict->degenerate;
}

}  // namespace vtr
