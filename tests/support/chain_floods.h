#pragma once
// Free space built to cost the carving's length rules as much as it can: K chains of
// structure interleaved slot by slot, each slot a start whose walk hops to its chain's
// next slot (JPEG comments before or after a frame header, PNG chunks, GIF sub-blocks
// over 128-byte hops), or a start whose check sums a long header (RAR 5 next headers
// right after the main header or megabytes on, RAR 4 blocks of 64 KiB), with a chain
// broken every n links. Used by the chain-flood test, the signature-carving benchmark
// and the length-rule fuzz target.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve/hit_reader.h"
#include "util/byte_view.h"
#include "util/crc32.h"

namespace vtr::test {

enum class ChainKind : uint8_t { JpegComment, JpegFramed, JpegMixed, Png, Gif, Rar5Near, Rar5Far, Rar5Alternating, Rar4 };
inline constexpr size_t CHAIN_KIND_COUNT = 9;

struct ChainFloodShape {
    uint64_t bytes = 0;
    uint64_t stride = 512;  // bytes per slot: a multiple of 128
    size_t chains = 1;      // slot i belongs to chain i % chains
    uint64_t break_every = 0;  // every n-th link of a chain is broken; 0: never
    std::vector<ChainKind> kinds;  // chain c's kind: kinds[c % size]
    uint64_t seed = 0;
};

namespace chain_flood_detail {

inline void put(Bytes& v, uint64_t at, std::string_view bytes) {
    if (at >= v.size()) return;
    std::memcpy(v.data() + at, bytes.data(), std::min<size_t>(bytes.size(), v.size() - at));
}

inline std::string be(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * (n - 1 - i)));
    return out;
}

inline std::string le(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

inline std::string vint(uint64_t value, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const auto part = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        out.push_back(static_cast<char>(i + 1 < n ? part | 0x80 : part));
    }
    return out;
}

inline std::string crc_le(std::string_view bytes) {
    return le(crc32(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), 4);
}

// Where the far RAR 5 next headers lie in a 128-byte block: past every GIF hop.
constexpr uint64_t RAR_NEAR_FAR_AT = 96;
constexpr uint64_t RAR_FAR_AT = 110;

// A RAR 5 start whose next header lies `distance` bytes after the main header and
// claims `claim` bytes with a CRC that does not match.
inline void rar5(Bytes& v, uint64_t at, uint64_t distance, uint64_t claim) {
    std::string body = vint(1, 1) + vint(distance == 0 ? 0 : 2, 1);
    if (distance != 0) body += vint(distance, 4);
    const std::string header = vint(body.size(), 1) + body;
    put(v, at, std::string("Rar!\x1A\x07\x01\x00", 8) + crc_le(header) + header);
    put(v, at + 8 + 4 + header.size() + distance, le(0, 4) + vint(claim, 3) + std::string("\x02\x00", 2));
}

}  // namespace chain_flood_detail

// Noise without the bytes that end a chain early or begin another structure.
inline Bytes chain_flood_noise(uint64_t bytes, uint64_t seed) {
    Bytes v(static_cast<size_t>(bytes));
    std::mt19937_64 random(seed);
    for (auto& b : v) {
        b = static_cast<uint8_t>(random());
        if (b == 0xFF || b == 0x00 || b == 0x3B || b == 'R' || b == 0x89 || b == 'G' || b == '%' || b == 'P')
            b = 0x55;
    }
    return v;
}

// What a chain flood's starts may cost the length rules together, as the carving
// keeps it (the tests, the benchmark and the fuzz target hold it to this): the shared
// allowance of its cells (WORK_PER_CELL_BYTE a byte) for the starts over bytes
// another start already looked at, the walks of the first starts of each format to
// read new bytes (under four units a byte of the run), and a little a start.
inline uint64_t chain_flood_work_bound(uint64_t bytes, uint64_t starts) {
    return (WORK_PER_CELL_BYTE + 4) * bytes + 64 * starts;
}

inline Bytes build_chain_flood(const ChainFloodShape& shape) {
    using namespace chain_flood_detail;
    Bytes v = chain_flood_noise(shape.bytes, shape.seed);
    const uint64_t s = shape.stride;
    const uint64_t gap = s * shape.chains;  // from a slot to its chain's next one
    const std::string frame("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
    const uint64_t claim = std::min<uint64_t>((2ULL << 20) - 1, shape.bytes / 4);
    for (uint64_t i = 0, at = 0; at + s <= shape.bytes; ++i, at += s) {
        const size_t c = static_cast<size_t>(i % shape.chains);
        const uint64_t link = i / shape.chains;
        const ChainKind kind = shape.kinds[c % shape.kinds.size()];
        // This slot is broken when its chain's link into it is.
        const bool broken = shape.break_every != 0 && link % shape.break_every == shape.break_every - 1;
        switch (kind) {
            case ChainKind::JpegComment:
            case ChainKind::JpegFramed:
            case ChainKind::JpegMixed: {
                // A link lands on the next slot's frame header (a walk not yet framed
                // becomes so) or, in a mixed chain whose slots hold a frame header every
                // other link, on its comment past it: walks from starts without one and
                // from starts with one then take the same steps, in both states.
                auto framed_at = [&](uint64_t l) {
                    return kind == ChainKind::JpegFramed || (kind == ChainKind::JpegMixed && l % 2 == 0);
                };
                const bool framed = framed_at(link);
                const std::string head = framed ? "\xFF\xD8" + frame : std::string("\xFF\xD8");
                const uint64_t landing = kind == ChainKind::JpegMixed ? (framed_at(link + 1) ? 15 : 2) : 2;
                put(v, at, head + "\xFF\xFE" + be(gap + landing - head.size() - 2, 2));
                // Broken where the link into this slot lands.
                if (broken) v[at + (kind == ChainKind::JpegMixed && framed ? 15 : 2)] = 0x00;
                break;
            }
            case ChainKind::Png:
                put(v, at, "\x89PNG\r\n\x1A\n" + be(gap - 12, 4) + (broken ? std::string(4, '\0') : "tEXt"));
                break;
            case ChainKind::Gif: {
                put(v, at, std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00", 13) + "\x21\xFE");
                // Sub-blocks from here to the next slot's first one, landing at 32 + c in
                // each 128 bytes between, where no header and no other chain lands.
                uint64_t pos = at + 15;
                for (uint64_t block = at; block + 128 <= at + gap; block += 128) {
                    const uint64_t landing = block + 32 + c;
                    if (pos < v.size()) v[pos] = static_cast<uint8_t>(landing - pos - 1);
                    pos = landing;
                }
                if (pos < v.size()) v[pos] = static_cast<uint8_t>(at + gap + 15 - pos - 1);
                if (broken) {
                    v[at + 15] = 0x00;
                    v[at + 16] = 0x99;
                }
                break;
            }
            case ChainKind::Rar5Near: rar5(v, at, 0, claim); break;
            case ChainKind::Rar5Far:
            case ChainKind::Rar5Alternating: {
                const bool far = kind == ChainKind::Rar5Far || link % 2 == 1;
                const uint64_t distance = !far ? 0 : (link % 4 < 2 ? 3ULL << 20 : 8ULL << 20);
                // The far header in the last bytes of a 128-byte block, clear of the hops.
                const uint64_t within = distance == (3ULL << 20) ? RAR_NEAR_FAR_AT : RAR_FAR_AT;
                const uint64_t main_end = 8 + 4 + 1 + 2 + (distance == 0 ? 0 : 4);
                const uint64_t shift = distance == 0 ? 0 : (within + 128 - (at + main_end + distance) % 128) % 128;
                rar5(v, at, distance == 0 ? 0 : distance + shift, claim);
                break;
            }
            case ChainKind::Rar4: {
                const std::string rest = std::string("\x73\x00\x00\x0D\x00", 5) + std::string(6, '\0');
                put(v, at, std::string("Rar!\x1A\x07\x00", 7) + crc_le(rest).substr(0, 2) + rest +
                               std::string("\x00\x00\x74\x00\x00\xFF\xFF", 7));
                break;
            }
        }
    }
    return v;
}

// A random shape: up to 64 chains of mixed kinds (or of one), 128 to 512 bytes a slot,
// broken every few links or never.
inline ChainFloodShape random_chain_flood(uint64_t seed, uint64_t bytes) {
    std::mt19937_64 random(seed);
    ChainFloodShape shape;
    shape.bytes = bytes;
    shape.seed = seed;
    shape.stride = 128ULL << (random() % 3);
    const uint64_t most = std::min<uint64_t>(64, 65536 / shape.stride);
    shape.chains = static_cast<size_t>(1 + random() % most);
    const uint64_t breaks[] = {0, 0, 1, 2, 3, 7, 16, 100};
    shape.break_every = breaks[random() % std::size(breaks)];
    const size_t kinds = random() % 3 == 0 ? 1 : 1 + random() % shape.chains;
    for (size_t k = 0; k < kinds; ++k) shape.kinds.push_back(static_cast<ChainKind>(random() % CHAIN_KIND_COUNT));
    return shape;
}

}  // namespace vtr::test
