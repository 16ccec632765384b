/*
 * Fills a buffer in the largest pieces that can be read and turns each failed piece into a known
 * stretch. fill cuts the request to the source's length, and fill_readable loops over the rest:
 * after a failure first_bad_sector keeps the readable front in the caller's buffer, and
 * stretch_end finds where reading may resume. Just the latest stretch is kept here, so calls
 * should move forward through the source.
 */
#include "disk/bad_stretch_reader.h"

#include <algorithm>
#include <cstring>

#include "util/saturating.h"

namespace vtr {

BadStretchReader::BadStretchReader(ByteSource& source, uint64_t sector_bytes, const CancelFlag& cancel,
                                   std::optional<uint64_t> length)
    : source_(source), sector_(std::max<uint64_t>(1, sector_bytes)), cancel_(cancel), length_(length) {}

uint64_t BadStretchReader::fill(uint64_t at, std::span<uint8_t> out, uint64_t horizon) {
    size_t readable = out.size();
    if (length_) {
        // The test for an offset past the length comes first, as the subtraction would wrap around
        // there.
        readable = at >= *length_ ? 0 : static_cast<size_t>(std::min<uint64_t>(out.size(), *length_ - at));
        horizon = std::min(horizon, *length_);
    }
    uint64_t unreadable = out.size() - readable;
    std::memset(out.data() + readable, 0, static_cast<size_t>(unreadable));
    if (readable > 0) unreadable = sat_add(unreadable, fill_readable(at, out.first(readable), horizon));
    return unreadable;
}

uint64_t BadStretchReader::fill_readable(uint64_t at, std::span<uint8_t> out, uint64_t horizon) {
    const uint64_t end = sat_add(at, out.size());
    // The failed sector starts before end, so this keeps the horizon beyond it, as stretch_end
    // needs.
    horizon = std::max(horizon, end);
    uint64_t unreadable = 0;
    uint64_t position = at;
    while (position < end) {
        uint8_t* const piece = out.data() + (position - at);
        const uint64_t skip_to = std::min(end, unreadable_until(position));
        if (skip_to > position) {
            std::memset(piece, 0, static_cast<size_t>(skip_to - position));
            unreadable = sat_add(unreadable, skip_to - position);
            position = skip_to;
            continue;
        }
        // A known stretch further on is not asked for with the bytes before it.
        const uint64_t piece_end = bad_start_ > position && bad_start_ < end ? bad_start_ : end;
        const std::span<uint8_t> bytes(piece, static_cast<size_t>(piece_end - position));
        if (source_.read_exact(position, bytes)) {
            position = piece_end;
            continue;
        }
        const uint64_t bad = is_cancelled(cancel_) ? position : first_bad_sector(position, bytes);
        // Either search can be cut short by a cancel, so the flag is read again after each; the
        // bytes before bad are already in out.
        const uint64_t bad_end = is_cancelled(cancel_) ? bad : stretch_end(bad, horizon);
        // A stop leaves the rest unread, and unknown.
        if (is_cancelled(cancel_)) {
            std::memset(out.data() + (bad - at), 0, static_cast<size_t>(end - bad));
            return sat_add(unreadable, end - bad);
        }
        bad_start_ = bad;
        bad_end_ = bad_end;
        source_.note_unreadable_stretch(bad, bad_end - bad);
        // The next round finds bad inside the stretch just kept, then zeroes and counts its part
        // there. stretch_end answers past bad, so the loop moves on.
        position = bad;
    }
    return unreadable;
}

uint64_t BadStretchReader::first_bad_sector(uint64_t at, std::span<uint8_t> out) {
    uint64_t low = at;                      // [at, low) is read
    const uint64_t end = at + out.size();
    uint64_t high = end;                    // [low, high) holds a bad sector
    // Inside a long stretch a read fails from its first sector: one request says so,
    // where halving would cost one a sector of depth.
    const uint64_t first_end = std::min(high, sector_end_after(low));
    // When the piece ends within its first sector, the failed read was that sector's own and is
    // not repeated.
    if (first_end == high || !source_.read_exact(low, out.first(static_cast<size_t>(first_end - low)))) return low;
    low = first_end;
    while (high > sector_end_after(low) && !is_cancelled(cancel_)) {
        uint64_t middle = low + (high - low) / 2;
        middle -= middle % sector_;
        // Rounding down can land on low: with 512-byte sectors, low 512 and high 1280 give 896,
        // cut to 512, and so 1024 is taken. Without this the read would be empty and the loop
        // would not advance.
        if (middle <= low) middle = sector_end_after(low);
        const auto bytes = out.subspan(static_cast<size_t>(low - at), static_cast<size_t>(middle - low));
        if (source_.read_exact(low, bytes)) low = middle;
        else high = middle;
    }
    return low;
}

bool BadStretchReader::probe(uint64_t sector_start, uint64_t horizon) {
    // A horizon inside a sector shortens the last probe: horizon 1000 leaves 488 bytes at 512.
    probe_.resize(static_cast<size_t>(std::min(sector_, horizon - sector_start)));
    return source_.read_exact(sector_start, probe_);
}

uint64_t BadStretchReader::stretch_end(uint64_t bad, uint64_t horizon) {
    // [bad, failing) is known unreadable, [readable, readable + a sector) readable;
    // both stay at sector boundaries below the horizon.
    uint64_t failing = std::min(horizon, sector_end_after(bad));
    if (failing >= horizon) return horizon;
    const uint64_t last_sector = (horizon - 1) - (horizon - 1) % sector_;
    uint64_t readable = horizon;
    // Distances count from the end of the last failing probe: with 512-byte sectors and bad = 0,
    // the probes fall at 512, 1536, 3072 and 5632.
    for (uint64_t step = 0;; step = step == 0 ? sector_ : sat_mul(step, 2)) {
        const uint64_t at = std::min(sat_add(failing, step), last_sector);
        if (probe(at, horizon)) {
            readable = at;
            break;
        }
        failing = std::min(horizon, at + sector_);
        if (failing >= horizon || is_cancelled(cancel_)) return failing;
    }
    while (readable > failing && !is_cancelled(cancel_)) {
        // Halves in whole sectors: failing 2048 and readable 3584 are 3 apart, so the probe is at
        // 2560. With one sector left it is failing itself, and either result ends the loop.
        const uint64_t middle = failing + (readable - failing) / sector_ / 2 * sector_;
        if (probe(middle, horizon)) readable = middle;
        else failing = middle + sector_;
    }
    // After a cancel, sectors before this offset may be untested; fill_readable then drops the
    // answer.
    return readable;
}

}  // namespace vtr
