#include "carve/magic_search.h"

#include <array>
#include <bitset>

#include "carve/signature_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vtr {
namespace {

// Byte-set membership by nibbles: byte b is in the set when lo[b & 15] & hi[b >> 4]
// is not zero. Each bit stands for one high nibble, so the test is exact for any
// set whose members have at most eight distinct high nibbles.
struct NibbleSet {
    std::array<uint8_t, 16> lo{};
    std::array<uint8_t, 16> hi{};
    bool exact = true;
};

struct PrefixTables {
    NibbleSet first;
    NibbleSet second;
    std::bitset<65536> pairs;
};

void add_to_set(NibbleSet& set, std::array<int, 16>& bit_of_high, int& next_bit, uint8_t b) {
    const int high = b >> 4;
    if (bit_of_high[high] < 0) {
        if (next_bit == 8) {
            set.exact = false;
            bit_of_high[high] = 7;
        } else {
            bit_of_high[high] = next_bit++;
        }
    }
    const auto bit = static_cast<uint8_t>(1u << bit_of_high[high]);
    set.hi[high] |= bit;
    set.lo[b & 15] |= bit;
}

PrefixTables build_tables() {
    PrefixTables t;
    std::array<int, 16> first_bits;
    std::array<int, 16> second_bits;
    first_bits.fill(-1);
    second_bits.fill(-1);
    int first_next = 0;
    int second_next = 0;
    for (const SignatureRule& rule : signature_table()) {
        const auto a = static_cast<uint8_t>(rule.magic[0]);
        const auto b = static_cast<uint8_t>(rule.magic[1]);
        t.pairs.set(static_cast<size_t>(a) << 8 | b);
        add_to_set(t.first, first_bits, first_next, a);
        add_to_set(t.second, second_bits, second_next, b);
    }
    return t;
}

const PrefixTables TABLES = build_tables();

bool in_pairs(const uint8_t* p) { return TABLES.pairs.test(static_cast<size_t>(p[0]) << 8 | p[1]); }

// One byte test: holds when ((p[at] & mask) == value) == equal.
struct ByteTest {
    int8_t at = 0;
    uint8_t mask = 0;
    uint8_t value = 0;
    bool equal = true;  // mask 0, value 0, equal: always holds
    bool holds(const uint8_t* p) const { return ((p[at] & mask) == value) == equal; }
};

constexpr ByteTest ALWAYS{};
constexpr ByteTest NEVER{0, 0x00, 0x01, true};

// A clause of byte tests that all hold; an unused clause never holds.
struct RefusalClause {
    ByteTest a = NEVER;
    ByteTest b = ALWAYS;
    ByteTest c = ALWAYS;
    ByteTest d = ALWAYS;
    bool used() const { return a.mask != 0 || a.value == 0; }
    bool holds(const uint8_t* p) const { return a.holds(p) && b.holds(p) && c.holds(p) && d.holds(p); }
};

// A start of the pair is refused when one of its clauses holds: each row of the
// pair fails its header check there (the checks in signature_table.cpp say why).
struct PairRefusal {
    uint8_t first;
    uint8_t second;
    std::array<RefusalClause, 3> clauses;
    bool holds(const uint8_t* p) const {
        for (const RefusalClause& c : clauses)
            if (c.holds(p)) return true;
        return false;
    }
};

constexpr uint8_t JPEG_FIRST = 0xFF;
constexpr uint8_t JPEG_SECOND = 0xD8;

constexpr std::array<PairRefusal, 15> REFUSALS{{
    {0x89, 'P', {{{ALWAYS, {8, 0x80, 0x00, false}}}}},   // PNG: first chunk length of 2^31 or more
    {'%', 'P', {{{ALWAYS, {5, 0xF0, 0x30, false}}}}},    // PDF: no digit after "%PDF-"
    {'P', 'K', {{{ALWAYS, {4, 0xC0, 0x00, false}}}}},    // ZIP: version needed 6.4 or more
    {'<', '?', {{{ALWAYS, {5, 0xD0, 0x00, false}}}}},    // PHP: no whitespace after the tag
    // MP4: a first box of 16 MiB or more, or under 16 bytes (or 64 KiB and more).
    {'f', 't', {{{ALWAYS, {-4, 0xFF, 0x00, false}}, {{-2, 0xFF, 0x00, true}, {-1, 0xF0, 0x00, true}}}}},
    {'G', 'I', {{{{10, 0x80, 0x00, true}, {13, 0xC0, 0x00, false}}}}},  // GIF: no colour table, no block
    {'B', 'M', {{{ALWAYS, {6, 0xFF, 0x00, false}}}}},    // BMP: reserved bytes set
    {'7', 'z', {{{ALWAYS, {6, 0xFF, 0x00, false}}}}},    // 7z: major version set
    // RAR 4: no archive header after the marker. RAR 5: a one-byte header size and a
    // type whose low seven bits are neither 1 (main) nor 4 (encryption); those bits
    // are the type's whatever bytes follow, so the type's own length needs no test.
    // RAR 5 first: its clause is the longer, and a block it refuses whole skips the other.
    {'R', 'a', {{{{6, 0xFF, 0x01, true}, {12, 0x80, 0x00, true}, {13, 0x7A, 0x00, false}},
                 {{6, 0xFF, 0x00, true}, {9, 0xFF, 0x73, false}}}}},
    {'S', 'Q', {{{ALWAYS, {17, 0xFE, 0x00, false}}}}},   // SQLite: page size no power of two
    // OLE: byte order other than FE FF, or mini sectors of other than 64 bytes.
    {0xD0, 0xCF, {{{ALWAYS, {28, 0xFF, 0xFE, false}}, {ALWAYS, {29, 0xFF, 0xFF, false}},
                   {ALWAYS, {32, 0xFF, 0x06, false}}}}},
    {'I', 'D', {{{ALWAYS, {3, 0xF8, 0x00, false}}}}},    // ID3: major version 8 or more
    {0xFF, 0xFB, {{{ALWAYS, {2, 0xF0, 0xF0, true}}}}},   // MPEG: bitrate index 15
    {0xFF, 0xF3, {{{ALWAYS, {2, 0xF0, 0xF0, true}}}}},
    {'R', 'I', {{{ALWAYS, {11, 0x8F, 0x00, false}}}}},   // RIFF: neither "WEBP" nor "AVI "
}};

// What each byte pair is, looked up in one load: floods meet it once per block.
enum PairKind : uint8_t { NOT_A_MAGIC = 0, NO_REFUSAL = 1, JPEG_PAIR = 2, FIRST_REFUSAL = 3 };

std::array<uint8_t, 65536> build_pair_kinds() {
    std::array<uint8_t, 65536> kinds{};
    for (size_t pair = 0; pair < kinds.size(); ++pair)
        if (TABLES.pairs.test(pair)) kinds[pair] = NO_REFUSAL;
    kinds[static_cast<size_t>(JPEG_FIRST) << 8 | JPEG_SECOND] = JPEG_PAIR;
    for (size_t i = 0; i < REFUSALS.size(); ++i)
        kinds[static_cast<size_t>(REFUSALS[i].first) << 8 | REFUSALS[i].second] = static_cast<uint8_t>(FIRST_REFUSAL + i);
    return kinds;
}

const std::array<uint8_t, 65536> PAIR_KINDS = build_pair_kinds();

uint8_t kind_of(uint8_t first, uint8_t second) { return PAIR_KINDS[static_cast<size_t>(first) << 8 | second]; }

const PairRefusal* refusal_of(uint8_t first, uint8_t second) {
    const uint8_t kind = kind_of(first, second);
    return kind >= FIRST_REFUSAL ? &REFUSALS[kind - FIRST_REFUSAL] : nullptr;
}

// validate_jpeg_start's rule on the bytes it always sees: FF D8 FF, fill bytes, then
// a marker that is not SOI, EOI or FF 00 (two fill bytes or more: left to the check).
bool jpeg_refused(const uint8_t* p) {
    auto bad = [](uint8_t m) { return m == 0xD8 || m == 0xD9 || m == 0x00; };
    return p[2] != 0xFF || bad(p[3]) || (p[3] == 0xFF && bad(p[4]));
}

size_t find_scalar(const uint8_t* data, size_t size, size_t from) {
    for (size_t x = from; x + 1 < size; ++x)
        if (in_pairs(data + x)) return x;
    return size;
}

#if defined(__x86_64__)
// Bit i set: position i of the 32 from p may begin a magic (p[0..32] readable).
__attribute__((target("avx2"))) inline uint32_t block_mask_avx2(const uint8_t* p) {
    const __m256i first_lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.first.lo.data())));
    const __m256i first_hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.first.hi.data())));
    const __m256i second_lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.second.lo.data())));
    const __m256i second_hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.second.hi.data())));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i a_class = _mm256_and_si256(
        _mm256_shuffle_epi8(first_lo, _mm256_and_si256(a, low_nibble)),
        _mm256_shuffle_epi8(first_hi, _mm256_and_si256(_mm256_srli_epi16(a, 4), low_nibble)));
    const __m256i b_class = _mm256_and_si256(
        _mm256_shuffle_epi8(second_lo, _mm256_and_si256(b, low_nibble)),
        _mm256_shuffle_epi8(second_hi, _mm256_and_si256(_mm256_srli_epi16(b, 4), low_nibble)));
    const __m256i miss = _mm256_or_si256(_mm256_cmpeq_epi8(a_class, zero), _mm256_cmpeq_epi8(b_class, zero));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(miss));
}

__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, size_t from) {
    size_t at = from;
    for (; at + 33 <= size; at += 32) {
        for (uint32_t mask = block_mask_avx2(data + at); mask != 0; mask &= mask - 1) {
            const size_t x = at + static_cast<size_t>(__builtin_ctz(mask));
            if (in_pairs(data + x)) return x;
        }
    }
    return find_scalar(data, size, at);
}

const bool HAS_AVX2 = __builtin_cpu_supports("avx2") && TABLES.first.exact && TABLES.second.exact;

__attribute__((target("avx2"))) inline __m256i bytes_at(const uint8_t* p, int offset) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset));
}

bool always(const ByteTest& t) { return t.mask == 0 && t.value == 0 && t.equal; }

__attribute__((target("avx2"))) inline __m256i is(__m256i v, uint8_t b) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b)));
}

// SOI, EOI or FF 00: no marker that can follow a JPEG's start.
__attribute__((target("avx2"))) inline __m256i bad(__m256i v) {
    return _mm256_or_si256(_mm256_or_si256(is(v, 0xD8), is(v, 0xD9)), is(v, 0x00));
}

__attribute__((target("avx2"))) inline __m256i jpeg_refused_avx2(const uint8_t* p) {
    const __m256i ff = _mm256_set1_epi8(-1);
    const __m256i c = bytes_at(p, 2);
    const __m256i d = bytes_at(p, 3);
    const __m256i e = bytes_at(p, 4);
    return _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(is(c, 0xFF), ff), bad(d)),
                           _mm256_and_si256(is(d, 0xFF), bad(e)));
}

// The refusals' tests as vectors, built once: a flood block loads them rather than
// spreading each test's bytes across a register again.
struct VectorTest {
    alignas(32) std::array<uint8_t, 32> mask{};
    alignas(32) std::array<uint8_t, 32> value{};
    int8_t at = 0;
    bool equal = true;
};

struct VectorClause {
    std::array<VectorTest, 4> tests{};
    uint8_t count = 0;  // 0: the clause holds everywhere
};

struct VectorRefusal {
    std::array<VectorClause, 3> clauses{};
    uint8_t count = 0;
};

std::array<VectorRefusal, REFUSALS.size()> build_vector_refusals() {
    std::array<VectorRefusal, REFUSALS.size()> out{};
    for (size_t i = 0; i < REFUSALS.size(); ++i) {
        for (const RefusalClause& c : REFUSALS[i].clauses) {
            if (!c.used()) continue;
            VectorClause& v = out[i].clauses[out[i].count++];
            for (const ByteTest& t : {c.a, c.b, c.c, c.d}) {
                if (always(t)) continue;
                VectorTest& vt = v.tests[v.count++];
                vt.mask.fill(t.mask);
                vt.value.fill(t.value);
                vt.at = t.at;
                vt.equal = t.equal;
            }
        }
    }
    return out;
}

const std::array<VectorRefusal, REFUSALS.size()> VECTOR_REFUSALS = build_vector_refusals();

__attribute__((target("avx2"))) inline __m256i load32(const std::array<uint8_t, 32>& bytes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.data()));
}

// The refused positions of 32 (bit i: position i) among those that begin `pair`:
// all of them where no magic begins with the two bytes, none where no check can be
// judged at sight. Once every position of `wanted` is refused, later clauses are
// left out: a flood of one magic pays only for the clause that refuses it.
__attribute__((target("avx2"))) inline uint32_t refused_bits(const uint8_t* p, uint16_t pair, uint32_t wanted) {
    const uint8_t kind = PAIR_KINDS[pair];
    if (kind == NOT_A_MAGIC) return ~0u;
    if (kind == JPEG_PAIR) return static_cast<uint32_t>(_mm256_movemask_epi8(jpeg_refused_avx2(p)));
    if (kind < FIRST_REFUSAL) return 0;
    const VectorRefusal& r = VECTOR_REFUSALS[kind - FIRST_REFUSAL];
    __m256i refused = _mm256_setzero_si256();
    for (size_t c = 0; c < r.count; ++c) {
        __m256i holds = _mm256_set1_epi8(-1);
        for (size_t i = 0; i < r.clauses[c].count; ++i) {
            const VectorTest& t = r.clauses[c].tests[i];
            const __m256i equal = _mm256_cmpeq_epi8(_mm256_and_si256(bytes_at(p, t.at), load32(t.mask)), load32(t.value));
            holds = t.equal ? _mm256_and_si256(holds, equal) : _mm256_andnot_si256(equal, holds);
            if (_mm256_testz_si256(holds, holds)) break;  // a flood of the pair's other magic
        }
        refused = _mm256_or_si256(refused, holds);
        if (c + 1 < r.count && (static_cast<uint32_t>(_mm256_movemask_epi8(refused)) & wanted) == wanted) break;
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(refused));
}

// Positions of 32 whose bytes are the remembered pair `slot` (a holds p[0..32),
// b p[1..33)).
__attribute__((target("avx2"))) inline uint32_t pair_bits(__m256i a, __m256i b, const FloodPairs& flood, size_t slot) {
    const __m256i first = _mm256_cmpeq_epi8(a, load32(flood.firsts[slot]));
    const __m256i second = _mm256_cmpeq_epi8(b, load32(flood.seconds[slot]));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(first, second)));
}

void remember(FloodPairs& flood, uint16_t pair) {
    flood.pairs[flood.next] = pair;
    flood.firsts[flood.next].fill(static_cast<uint8_t>(pair >> 8));
    flood.seconds[flood.next].fill(static_cast<uint8_t>(pair & 0xFF));
    flood.next ^= 1;
}

// Clears from a block's mask the positions refused_at_sight turns away, and those
// whose two bytes begin no magic. Crowded blocks are floods: the pair of the lowest
// position is judged for all 32 at once, then the next pair still present, a few
// times; scattered hits are left to the header checks. The pairs a flood is made of
// are remembered and judged first in the next blocks, before any position is
// looked at, so a flood costs a few vector compares a block with no chain of
// dependent steps. p[-4, 50) must be readable.
__attribute__((target("avx2"))) inline uint32_t drop_refused_avx2(const uint8_t* p, uint32_t mask, __m256i a, __m256i b,
                                                                 FloodPairs& flood) {
    uint32_t todo = mask;
    for (size_t slot = 0; slot < flood.pairs.size(); ++slot) {
        if (flood.pairs[slot] == 0) continue;
        const uint32_t same = pair_bits(a, b, flood, slot) & mask;
        if (same == 0) continue;
        todo &= ~same;
        mask &= ~(same & refused_bits(p, flood.pairs[slot], same));
    }
    for (int round = 0; round < 3 && (todo & (todo - 1)) != 0; ++round) {
        const auto x = static_cast<size_t>(__builtin_ctz(todo));
        remember(flood, static_cast<uint16_t>(p[x] << 8 | p[x + 1]));
        const size_t slot = flood.next ^ 1u;
        const uint32_t same = pair_bits(a, b, flood, slot);
        todo &= ~same & ~(1u << x);
        mask &= ~(same & refused_bits(p, flood.pairs[slot], same));
    }
    return mask;
}

// Walks whole blocks from `at` while their bytes (with the refusals' reach) lie
// below size; the first block left with a position, and its mask, or where the walk
// stopped with mask 0.
__attribute__((target("avx2"))) size_t walk_blocks_avx2(const uint8_t* data, size_t size, size_t at, uint32_t& mask,
                                                        FloodPairs& flood) {
    for (; at + 32 + REFUSAL_BYTES_FROM <= size; at += 32) {
        mask = block_mask_avx2(data + at);
        if (mask == 0) continue;
        if (at >= REFUSAL_BYTES_BEFORE)
            mask = drop_refused_avx2(data + at, mask, bytes_at(data + at, 0), bytes_at(data + at, 1), flood);
        if (mask != 0) return at;
    }
    mask = 0;
    return at;
}
#endif

}  // namespace

bool is_magic_prefix(uint8_t a, uint8_t b) { return TABLES.pairs.test(static_cast<size_t>(a) << 8 | b); }

bool refused_at_sight(const uint8_t* p) {
    if (p[0] == JPEG_FIRST && p[1] == JPEG_SECOND) return jpeg_refused(p);
    const PairRefusal* r = refusal_of(p[0], p[1]);
    return r != nullptr && r->holds(p);
}

size_t find_magic_prefix(const uint8_t* data, size_t size, size_t from) {
#if defined(__x86_64__)
    if (HAS_AVX2) return find_avx2(data, size, from);
#endif
    return find_scalar(data, size, from);
}

size_t MagicPrefixScan::next() {
    while (true) {
        while (mask_ != 0) {
            const size_t x = base_ + static_cast<size_t>(__builtin_ctz(mask_));
            mask_ &= mask_ - 1;
            if (in_pairs(data_ + x)) return x;
        }
        if (scan_from_ >= size_) return size_;
#if defined(__x86_64__)
        if (HAS_AVX2 && skip_refused_ && next_unrefused_block()) continue;
#endif
        const size_t x = find_magic_prefix(data_, size_, scan_from_);
        scan_from_ = x + 1;
        if (x >= size_) return size_;
        if (skip_refused_ && x >= REFUSAL_BYTES_BEFORE && x + REFUSAL_BYTES_FROM <= size_ && refused_at_sight(data_ + x))
            continue;
#if defined(__x86_64__)
        // A hit is often followed by more (a flood of one magic): classify the next 32
        // positions now rather than search again from each.
        if (HAS_AVX2 && x + 34 <= size_) {
            base_ = x + 1;
            mask_ = block_mask_avx2(data_ + base_);
            scan_from_ = base_ + 32;
        }
#endif
        return x;
    }
}

#if defined(__x86_64__)
bool MagicPrefixScan::next_unrefused_block() {
    uint32_t mask = 0;
    const size_t at = walk_blocks_avx2(data_, size_, scan_from_, mask, flood_);
    if (mask == 0) {
        scan_from_ = at;
        return false;
    }
    base_ = at;
    mask_ = mask;
    scan_from_ = at + 32;
    return true;
}
#endif

size_t find_magic_prefix_baseline(const uint8_t* data, size_t size, size_t from) {
    return find_scalar(data, size, from);
}

}  // namespace vtr
