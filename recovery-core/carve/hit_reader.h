#pragma once
// The bytes one signature hit's length rule may look at: everything from the hit's
// start up to its limit (the free run, the signature range, the format's cap), read
// from the volume a 64 KiB block at a time, or from the bytes the carving loop has
// buffered already. No rule can read past the limit, so a hostile length field stays
// a number; every byte read from the volume is counted, so tests and benchmarks can
// hold the rules to their cost.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "disk/byte_source.h"
#include "disk/cancel_flag.h"
#include "util/byte_view.h"

namespace vtr {

// What a forward search for one pattern has learnt so far, in volume offsets: the
// first occurrence starting at or after `from` is `hit`, or none starts in
// [from, searched_to). Later hits lie further on, so a search that begins inside the
// known stretch continues where the last one stopped instead of reading it again.
struct SearchCursor {
    uint64_t from = 0;
    uint64_t searched_to = 0;
    std::optional<uint64_t> hit;
};

// Counters one carving call shares across its hits.
struct HitReadStats {
    uint64_t bytes_read = 0;
};

class HitReader {
public:
    // `head`: bytes already in memory from `start` on (may be empty). `limit`: bytes
    // from start that may be read; `slack`: how far past it a fixed-size field may
    // still be read (the MP4 64-bit size).
    HitReader(ByteSource& source, HitReadStats& stats, const CancelFlag& cancel, uint64_t start, ByteView head,
              uint64_t limit, uint64_t slack = 0);

    uint64_t start() const { return start_; }
    uint64_t limit() const { return limit_; }

    // Fills `out` with the bytes at start + offset; false past the limit (plus slack)
    // or when the volume cannot be read there.
    bool read(uint64_t offset, std::span<uint8_t> out);
    std::optional<uint8_t> byte(uint64_t offset);
    std::optional<uint32_t> be32(uint64_t offset);
    std::optional<uint32_t> le32(uint64_t offset);
    std::optional<uint64_t> be64(uint64_t offset);

    // Offset (relative to start) of the first occurrence of `pattern` starting in
    // [from, to), to clamped to the limit. A read failure or a stop ends the search
    // with nothing. With a cursor, what earlier searches learnt is reused and kept.
    std::optional<uint64_t> find(std::string_view pattern, uint64_t from, uint64_t to,
                                 SearchCursor* cursor = nullptr);

    // Offset of the first byte equal to `value` in [from, to), read through the
    // block cache: the entropy-coded data of a JPEG is walked this way.
    std::optional<uint64_t> find_byte(uint8_t value, uint64_t from, uint64_t to);

    // True once the stop flag was seen during a long search.
    bool stopped() const { return stopped_; }

private:
    bool fill_block(uint64_t offset);
    std::optional<uint64_t> search(std::string_view pattern, uint64_t from, uint64_t to);

    ByteSource& source_;
    HitReadStats& stats_;
    const CancelFlag& cancel_;
    uint64_t start_;
    ByteView head_;
    uint64_t limit_;
    uint64_t slack_;
    Bytes block_;
    uint64_t block_offset_ = 0;  // relative to start
    bool stopped_ = false;
    bool failed_ = false;  // the last search met a read it could not make
};

}  // namespace vtr
