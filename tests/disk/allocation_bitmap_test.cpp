/*
 * Checks the queries for free byte ranges, free run lengths, the next free offset and the free
 * total, along with building a bitmap and changing single units. A set bit means allocated, and
 * the lowest bit of a byte stands for its first unit. Small bitmaps have answers worked out by
 * hand, while random and very long ones are compared with Naive, a slow reference built on
 * is_unit_allocated. The last test turns to read_volume_bitmap and tells its empty answers from
 * its errors.
 */
#include "disk/allocation_bitmap.h"

#include <gtest/gtest.h>

#include <random>

#include "disk/volume_reader.h"
#include "temp_files.h"
#include "util/saturating.h"

namespace vtr {
namespace {

AllocationBitmap one_byte(uint8_t bits, uint64_t bytes_per_unit = 4096, uint64_t start = 0) {
    return AllocationBitmap{{bits}, bytes_per_unit, start};
}

TEST(AllocationBitmap, ExtentsOfASmallBitmap) {
    // Units 1 and 2 are allocated, so unit 0 and units 3 to 7 are free: bytes 0 to 4096 and 12288
    // to 32768.
    const auto b = one_byte(0b00000110);
    using R = std::vector<ByteRange>;
    EXPECT_EQ(list_unallocated_extents(b, 32768), (R{{0, 4096}, {12288, 20480}}));
    EXPECT_EQ(list_unallocated_extents(b, 10000), (R{{0, 4096}}));
    // The limit cuts the last run short: 14000 - 12288 leaves 1712 bytes.
    EXPECT_EQ(list_unallocated_extents(b, 14000), (R{{0, 4096}, {12288, 1712}}));
    // A limit beyond the bitmap adds nothing, since units without a bit do not count as free.
    EXPECT_EQ(list_unallocated_extents(b, 1000000), (R{{0, 4096}, {12288, 20480}}));
    EXPECT_EQ(count_unallocated_bytes(b, 14000), 4096u + 1712u);
    EXPECT_TRUE(list_unallocated_extents(b, 0).empty());
}

TEST(AllocationBitmap, RunLengthsAndNextOffsets) {
    const auto b = one_byte(0b00000110);
    EXPECT_EQ(free_run_length_at(b, 100, 1000000), 3996u);
    EXPECT_EQ(free_run_length_at(b, 5000, 1000000), 0u);
    EXPECT_EQ(free_run_length_at(b, 40000, 1000000), 0u);
    EXPECT_EQ(free_run_length_at(b, 12288, 5000), 5000u);
    EXPECT_EQ(free_run_length_at(b, 12288, 0), 0u);
    EXPECT_EQ(next_unallocated_offset(b, 4096, 32768), 12288u);
    // The search moves in 512-byte steps from its start, so the answer is 4100 + 16 * 512 = 12292,
    // not the first byte of unit 3.
    EXPECT_EQ(next_unallocated_offset(b, 4100, 32768), 12292u);
    // The end is exclusive, so a free unit starting exactly there is not found.
    EXPECT_EQ(next_unallocated_offset(b, 4096, 12288), std::nullopt);
    EXPECT_EQ(next_unallocated_offset(b, 100, 100), std::nullopt);
}

TEST(AllocationBitmap, StartOffsetAndZeroUnitSize) {
    const auto b = one_byte(0x00, 4096, 1048576);
    EXPECT_TRUE(list_unallocated_extents(b, 1048576).empty());
    // Bytes before the start offset belong to no unit and do not count as free, even when the
    // bitmap is all clear.
    EXPECT_EQ(free_run_length_at(b, 1000, 100), 0u);
    EXPECT_EQ(next_unallocated_offset(b, 100, 1048576), std::nullopt);
    EXPECT_EQ(next_unallocated_offset(b, 100, 2000000), 1048676u);  // keeps the remainder of 512

    // With a unit size of zero no offset maps to a unit, so the queries have to answer empty
    // instead of dividing by it.
    const auto none = one_byte(0x00, 0);
    EXPECT_TRUE(list_unallocated_extents(none, 100000).empty());
    EXPECT_EQ(count_unallocated_bytes(none, 100000), 0u);
    EXPECT_EQ(next_unallocated_offset(none, 0, 100000), std::nullopt);
    EXPECT_EQ(free_run_length_at(none, 0, 100), 0u);
}

TEST(AllocationBitmap, NewBitmapsAndSingleUnits) {
    auto b = new_allocation_bitmap(10, 4096, 0, true);
    ASSERT_EQ(b.bits.size(), 2u);
    EXPECT_EQ(b.bits[1], 0xFF);  // units 10 to 15 allocated too
    set_unit_allocated(b, 3, false);
    set_unit_allocated(b, 100, false);  // past the end: ignored
    EXPECT_FALSE(is_unit_allocated(b, 3));
    EXPECT_TRUE(is_unit_allocated(b, 100));
    // Unit 3 is the only free one, which also shows that clearing unit 100 changed nothing.
    EXPECT_EQ(list_unallocated_extents(b, U64_MAX), (std::vector<ByteRange>{{12288, 4096}}));
    EXPECT_EQ(new_allocation_bitmap(10, 4096, 0, false).bits, (Bytes{0, 0}));
    EXPECT_TRUE(new_allocation_bitmap(0, 4096, 0, false).bits.empty());
}

// Queries one unit (or one 512-byte step) at a time, straight from the definitions.
struct Naive {
    // Held by reference: the bitmap must outlive this object, and later changes to it show in the
    // answers.
    const AllocationBitmap& b;
    bool free_at(uint64_t offset) const {
        if (offset < b.start_offset) return false;
        // Units past the end read as allocated, which stops run() at the end of the bitmap. The
        // unit size must not be zero here.
        return !is_unit_allocated(b, (offset - b.start_offset) / b.bytes_per_unit);
    }
    std::vector<ByteRange> extents(uint64_t limit) const {
        std::vector<ByteRange> out;
        if (b.start_offset >= limit) return out;
        std::optional<ByteRange> open;
        for (uint64_t u = 0; u < b.unit_count(); ++u) {
            // With a limit of U64_MAX, a unit whose start saturates meets the break below instead
            // of wrapping round to a low offset.
            const uint64_t offset = sat_add(b.start_offset, sat_mul(u, b.bytes_per_unit));
            if (offset >= limit) break;
            const uint64_t end = std::min(limit, sat_add(offset, b.bytes_per_unit));
            if (!is_unit_allocated(b, u)) {
                // Units are visited in order, so moving the open range's end to this unit's end
                // joins free neighbours into one extent.
                if (open) open->len = end - open->start;
                else open = ByteRange{offset, end - offset};
            } else if (open) {
                out.push_back(*open);
                open.reset();
            }
        }
        if (open) out.push_back(*open);
        return out;
    }
    // Walks byte by byte, so the cost grows with the run; keep maximum small on large bitmaps.
    uint64_t run(uint64_t offset, uint64_t maximum) const {
        uint64_t total = 0;
        while (total < maximum && free_at(offset + total)) ++total;
        return total;
    }
    std::optional<uint64_t> next(uint64_t start, uint64_t end) const {
        for (uint64_t c = start; c < end; c += 512)
            if (free_at(c)) return c;
        return std::nullopt;
    }
};

TEST(AllocationBitmap, AgreesWithANaiveReferenceOnRandomBitmaps) {
    std::mt19937_64 rng(20261212);
    for (int round = 0; round < 300; ++round) {
        const size_t bytes = rng() % (round % 2 == 0 ? 40 : 300);  // long ones cross whole words
        // A unit of 200 bytes is smaller than the 512-byte search step: from offset 0, with no
        // start offset, the search looks at units 0, 2 and 5, so a free unit 1 is passed over.
        const uint64_t units[] = {512, 4096, 1024, 200, 8192};
        AllocationBitmap b;
        b.bytes_per_unit = units[rng() % 5];
        b.start_offset = (rng() % 3 == 0) ? (rng() % 20000) : 0;
        const int density = static_cast<int>(rng() % 6);  // 0 all free ... 4 and 5 all allocated
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (static_cast<int>(rng() % 4) < density) v |= static_cast<uint8_t>(1 << bit);
            b.bits.push_back(v);
        }
        if (density >= 4 && bytes > 0) {  // one free unit far inside a full bitmap
            const size_t unit = rng() % (bytes * 8);
            b.bits[unit / 8] = static_cast<uint8_t>(b.bits[unit / 8] & ~(1u << (unit % 8)));
        }
        const Naive naive{b};
        // The extra 5000 lets queries land past the last unit, and keeps the divisor above zero
        // when the bitmap is empty.
        const uint64_t span = b.start_offset + b.unit_count() * b.bytes_per_unit + 5000;
        for (int q = 0; q < 8; ++q) {
            const uint64_t limit = rng() % span;
            ASSERT_EQ(list_unallocated_extents(b, limit), naive.extents(limit)) << round;
            uint64_t total = 0;
            for (const auto& r : naive.extents(limit)) total += r.len;
            ASSERT_EQ(count_unallocated_bytes(b, limit), total) << round;
            const uint64_t offset = rng() % span;
            const uint64_t maximum = rng() % 50000;
            ASSERT_EQ(free_run_length_at(b, offset, maximum), naive.run(offset, maximum)) << round << " " << offset;
            const uint64_t start = rng() % span;
            const uint64_t end = start + rng() % span;
            ASSERT_EQ(next_unallocated_offset(b, start, end), naive.next(start, end)) << round << " " << start;
        }
        ASSERT_EQ(list_unallocated_extents(b, U64_MAX), naive.extents(U64_MAX)) << round;
    }
}

// Free runs that meet the edges of 64-unit words: a run that reaches the top of one
// word goes on only into the very next word, never across a full word between.
TEST(AllocationBitmap, RunsAtWordEdges) {
    struct UnitRange { uint64_t first, end; };
    struct Case { const char* name; size_t bytes; std::vector<UnitRange> free; };
    const Case cases[] = {
        {"top of one word, bottom of the next", 24, {{63, 65}}},
        {"top of word 0, bottom of word 2", 24, {{63, 64}, {128, 129}}},
        {"whole free words inside a run", 40, {{60, 200}}},
        {"top of word 0, then a long full stretch", 8 * 40, {{63, 64}, {64 * 22, 64 * 22 + 1}}},
        {"top of word 0, full stretch, then a whole free word", 8 * 40, {{63, 64}, {64 * 30, 64 * 31}}},
        {"free to the end of the bitmap", 24, {{100, 192}}},
        {"across into a last partial word", 9, {{63, 72}}},
        {"every other unit", 16, {{1, 2}, {3, 4}, {61, 62}, {63, 64}, {65, 66}}},
    };
    for (const auto& c : cases) {
        AllocationBitmap b = new_allocation_bitmap(c.bytes * 8, 512, 4096, true);
        std::vector<ByteRange> expected;
        for (const auto& r : c.free) {
            for (uint64_t u = r.first; u < r.end; ++u) set_unit_allocated(b, u, false);
            // Units {63, 65} start at 4096 + 63 * 512 = 36352 and span 1024 bytes. The ranges of a
            // case must ascend without touching, because touching ones would come back as one
            // extent.
            expected.push_back({4096 + r.first * 512, (r.end - r.first) * 512});
        }
        EXPECT_EQ(list_unallocated_extents(b, U64_MAX), expected) << c.name;
        EXPECT_EQ(list_unallocated_extents(b, U64_MAX), Naive{b}.extents(U64_MAX)) << c.name;
        uint64_t total = 0;
        for (const auto& r : expected) total += r.len;
        EXPECT_EQ(count_unallocated_bytes(b, U64_MAX), total) << c.name;
    }
}

// Long stretches of full or empty words take the block-compare path.
TEST(AllocationBitmap, LongStretchesAgreeWithTheReference) {
    std::mt19937_64 rng(7);
    for (bool mostly_allocated : {true, false}) {
        // The 13 extra units take two bytes beyond 256 KiB, so the bitmap ends in a tail shorter
        // than a 64-bit word.
        AllocationBitmap b = new_allocation_bitmap(256 * 1024 * 8 + 13, 4096, 8192, mostly_allocated);
        for (int i = 0; i < 6; ++i) set_unit_allocated(b, rng() % b.unit_count(), !mostly_allocated);
        // Flipping the last unit makes the scan find a change at the very end of a long stretch.
        set_unit_allocated(b, b.unit_count() - 1, !mostly_allocated);
        const Naive naive{b};
        const uint64_t end = 8192 + b.unit_count() * 4096;
        EXPECT_EQ(list_unallocated_extents(b, U64_MAX), naive.extents(U64_MAX));
        const uint64_t limit = rng() % end;
        EXPECT_EQ(list_unallocated_extents(b, limit), naive.extents(limit));
        uint64_t total = 0;
        for (const auto& r : naive.extents(limit)) total += r.len;
        EXPECT_EQ(count_unallocated_bytes(b, limit), total);
        for (const auto& r : naive.extents(U64_MAX)) {
            // The reference may stop at r.start + 4096: some 512-byte step lands in the first 512
            // bytes of this run, so both searches have an answer by then.
            EXPECT_EQ(next_unallocated_offset(b, r.start > 100000 ? r.start - 100000 : 0, U64_MAX),
                      naive.next(r.start > 100000 ? r.start - 100000 : 0, r.start + 4096))
                << r.start;
            // Compared with the extent's length because Naive::run would count a run of many
            // megabytes one byte at a time.
            EXPECT_EQ(free_run_length_at(b, r.start + 5, U64_MAX), r.len - 5);
            if (!mostly_allocated) break;  // one long run is enough
        }
        if (mostly_allocated) {
            const auto first = naive.extents(U64_MAX).front();
            EXPECT_EQ(next_unallocated_offset(b, 0, U64_MAX), first.start);
        }
    }
}

TEST(AllocationBitmap, SaturatesInsteadOfWrapping) {
    // Units of 2^62 bytes starting at 2^62: unit 3 would already begin at 2^64, so the single
    // extent is cut at U64_MAX.
    AllocationBitmap b{{0x00, 0x00}, uint64_t{1} << 62, uint64_t{1} << 62};
    const auto extents = list_unallocated_extents(b, U64_MAX);
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_EQ(extents[0].start, uint64_t{1} << 62);
    EXPECT_EQ(extents[0].len, U64_MAX - (uint64_t{1} << 62));
    // A run length is not cut at the top of the address range as an extent is: 16 units of 2^62
    // bytes saturate to U64_MAX.
    EXPECT_EQ(free_run_length_at(b, uint64_t{1} << 62, U64_MAX), U64_MAX);
    // One more step of 512 from here would wrap to 0, so the first candidate has to be the answer.
    EXPECT_EQ(next_unallocated_offset(b, U64_MAX - 511, U64_MAX), U64_MAX - 511);
}

TEST(VolumeBitmap, PreChecksAndTheMissingQuery) {
    test::TempDir dir;
    test::write_file(dir.file("vol"), std::vector<uint8_t>(4096));
    const VolumeInfo volume = raw_source_volume(dir.file("vol"));
    // The outer result reports errors and the inner optional says whether there is a bitmap, so
    // success can still hold nothing.
    auto too_few = read_volume_bitmap(raw_source_volume(dir.file("absent")), {4, 512, 8});
    ASSERT_TRUE(too_few.has_value());  // answered before the volume is opened
    EXPECT_FALSE(too_few->has_value());
    auto zero = read_volume_bitmap(volume, {1000, 512, 0});
    ASSERT_TRUE(zero.has_value());
    EXPECT_FALSE(zero->has_value());

    auto missing = read_volume_bitmap(raw_source_volume(dir.file("absent")), {1000, 512, 8});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, RecoveryErrorKind::Io);
    // The file exists this time, but an ordinary file does not answer the bitmap query, and that
    // is an error, not an empty answer.
    auto no_query = read_volume_bitmap(volume, {1000, 512, 8});
    ASSERT_FALSE(no_query.has_value());
    EXPECT_EQ(no_query.error().kind, RecoveryErrorKind::Io);
}

}  // namespace
}  // namespace vtr
