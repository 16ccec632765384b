#pragma once
// Reads a source front to back around its unreadable stretches, as the carvers do:
// what can be read is read, what cannot is zeroed and counted.
//
// A failed read is narrowed to its first bad sector by halving, so one bad sector
// costs a few requests and only its own bytes. From there the reader probes single
// sectors at distances that double while they keep failing, and when one reads,
// halves back between the last failing and the first readable probe to find where
// the readable part begins. A bad stretch of n sectors so costs about 2 log2(n)
// requests, not one or two per sector: a failing disk can take seconds over every
// failed request, and a damaged area of a few MiB would otherwise cost hours.
//
// The price: the sectors between two failing probes are not asked for. A readable
// island inside a bad stretch, shorter than the bad part before it, may be skipped
// (counted as unreadable, never reported as read). A disk that fails in one area
// usually fails throughout it, and a user waiting hours for a few scattered sectors
// loses more than those sectors.
//
// Each stretch found is told to the source (ByteSource::note_unreadable_stretch),
// which for a disk or image refuses any later request touching it, in this pass or
// any other, without asking the disk again.
#include <cstdint>
#include <optional>
#include <span>

#include "disk/byte_source.h"
#include "disk/cancel_flag.h"
#include "util/byte_view.h"

namespace vtr {

class BadStretchReader {
public:
    // `sector_bytes` (at least 1) is the unit unreadable bytes are narrowed down to.
    // `length`: the bytes the source holds from offset 0, when known; bytes past it
    // count as unreadable without being asked for.
    BadStretchReader(ByteSource& source, uint64_t sector_bytes, const CancelFlag& cancel,
                     std::optional<uint64_t> length = std::nullopt);

    // Fills `out` with the bytes at `at`; bytes that cannot be read become zeros and
    // their count is the answer. Probes look no further than `horizon`, the end of
    // what the caller goes on to read: a stretch found to run past `out` is skipped
    // without asking again when the caller reads there.
    uint64_t fill(uint64_t at, std::span<uint8_t> out, uint64_t horizon);

    // Where the unreadable stretch found last ends when it holds `offset`; else `offset`.
    uint64_t unreadable_until(uint64_t offset) const {
        return offset >= bad_start_ && offset < bad_end_ ? bad_end_ : offset;
    }

private:
    uint64_t sector_end_after(uint64_t offset) const { return offset - offset % sector_ + sector_; }
    uint64_t fill_readable(uint64_t at, std::span<uint8_t> out, uint64_t horizon);
    // [at, at + out.size()) failed to read: reads its readable front into `out` and
    // gives the offset of the first sector that fails on its own.
    uint64_t first_bad_sector(uint64_t at, std::span<uint8_t> out);
    // The sector at `bad` failed: where the unreadable stretch from it ends (at most
    // `horizon`), found by probes.
    uint64_t stretch_end(uint64_t bad, uint64_t horizon);
    bool probe(uint64_t sector_start, uint64_t horizon);

    ByteSource& source_;
    const uint64_t sector_;
    const CancelFlag& cancel_;
    const std::optional<uint64_t> length_;
    Bytes probe_;
    uint64_t bad_start_ = 0;  // [bad_start_, bad_end_): the stretch found last
    uint64_t bad_end_ = 0;
};

}  // namespace vtr
