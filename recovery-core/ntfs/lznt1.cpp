#include "ntfs/lznt1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vtr {

namespace {

constexpr size_t CHUNK_OUTPUT_BYTES = 4096;
constexpr uint64_t INITIAL_RESERVE_BYTES = 1 << 20;

// Bits of a token that hold the copy length: 12 while the chunk has produced at most
// 16 bytes, one less for each doubling after that, and never fewer than 4 (a chunk
// ends at 4096 bytes, so the rule never has to go further).
unsigned length_bits(size_t produced) {
    const size_t x = produced - 1;
    if (x < 16) return 12;
    const unsigned bits = 16u - static_cast<unsigned>(std::bit_width(x));
    return std::max(bits, 4u);
}

// Copies `count` bytes from `displacement` bytes back. Overlapping copies repeat the
// bytes they have just produced; eight bytes at a time is the same as one at a time
// whenever the source lies at least eight bytes back.
inline void copy_back_reference(uint8_t* out, size_t displacement, size_t count) {
    const uint8_t* from = out - displacement;
    size_t k = 0;
    if (displacement >= 8) {
        for (; k + 8 <= count; k += 8) std::memcpy(out + k, from + k, 8);
    }
    for (; k < count; ++k) out[k] = from[k];
}

// Decodes one compressed chunk into dst (room for CHUNK_OUTPUT_BYTES); returns the
// bytes produced. The chunk ends when its data or its 4096 bytes of output are used.
Result<size_t> decode_compressed_chunk(ByteView data, uint8_t* dst) {
    size_t produced = 0;
    size_t i = 0;
    const size_t n = data.size();
    while (i < n && produced < CHUNK_OUTPUT_BYTES) {
        // i < n and the literal copies below test i < n: every data byte read is inside.
        const uint8_t flags = data[i++];
        // Eight literals in a row, the common group of poorly compressing data.
        if (flags == 0 && n - i >= 8 && CHUNK_OUTPUT_BYTES - produced >= 8) {
            std::memcpy(dst + produced, data.data() + i, 8);
            produced += 8;
            i += 8;
            continue;
        }
        for (unsigned bit = 0; bit < 8 && i < n && produced < CHUNK_OUTPUT_BYTES; ++bit) {
            if (((flags >> bit) & 1) == 0) {
                dst[produced++] = data[i++];
                continue;
            }
            const auto token_field = data.le16(i);
            if (!token_field) return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference token is truncated"));
            if (produced == 0) return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference at chunk start"));
            const uint16_t token = *token_field;
            i += 2;
            const unsigned bits = length_bits(produced);
            const size_t displacement = (static_cast<size_t>(token) >> bits) + 1;
            size_t count = (token & ((1u << bits) - 1)) + 3;
            if (displacement > produced)
                return fail(RecoveryError::invalid_ntfs("LZNT1 back-reference exceeds produced data"));
            count = std::min(count, CHUNK_OUTPUT_BYTES - produced);
            copy_back_reference(dst + produced, displacement, count);
            produced += count;
        }
    }
    return produced;
}

}  // namespace

Result<Bytes> lznt1_decompress(ByteView stored, uint64_t expected_size) {
    Bytes out;
    if (expected_size == 0) return out;
    out.reserve(static_cast<size_t>(std::min(expected_size, INITIAL_RESERVE_BYTES)));
    size_t length = 0;   // bytes of `out` that hold output; the rest is room for a chunk
    size_t q = 0;
    size_t chunk = 0;
    // Each chunk: a 16-bit header (stored size - 1 in the low 12 bits, 0x8000 when
    // compressed), then its data.
    while (length < expected_size) {
        const auto header_field = stored.le16(q);
        if (!header_field || *header_field == 0) break;
        const uint16_t header = *header_field;
        const size_t start = std::max(length, chunk * CHUNK_OUTPUT_BYTES);
        out.resize(start + CHUNK_OUTPUT_BYTES);   // zero-fills the gap after a short chunk
        const ByteView data = stored.clamp(q + 2, (header & 0x0FFFu) + 1u);
        size_t produced;
        if (header & 0x8000) {
            produced = TRY(decode_compressed_chunk(data, out.data() + start));
        } else {
            produced = data.size();   // at most 4096 by the 12-bit size field
            std::memcpy(out.data() + start, data.data(), produced);
        }
        length = start + produced;
        ++chunk;
        q += 2 + (header & 0x0FFFu) + 1u;
    }
    out.resize(static_cast<size_t>(std::min<uint64_t>(length, expected_size)));
    return out;
}

}  // namespace vtr
