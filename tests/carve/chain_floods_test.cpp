// Floods whose structures chain from one start into the next: every start's walk
// (JPEG segments, GIF sub-blocks, PNG chunks) leads through the rest of the run, or
// its check sums a long header that overlaps the next starts' (RAR). The length
// rules must cost about one reading of the run however many starts precede its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve/hit_reader.h"
#include "carve/range_carving.h"
#include "carve/walk_memo.h"
#include "carve_test_support.h"
#include "support/chain_floods.h"
#include "util/crc32.h"

namespace vtr {
namespace {

constexpr uint64_t KIB = 1024;
constexpr uint64_t UNIT = 512;

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

private:
    ByteView bytes_;
};

class Outlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<RecoverableFile>) override {}
};

// The starts in `shares` of a volume that is free space throughout, as one worker carves them.
RangeCarveOutcome carve_shares(const Bytes& volume, const std::vector<ByteRange>& shares,
                               uint64_t cell = CARVE_CELL_BYTES) {
    MemorySource source{ByteView(volume)};
    Outlet outlet;
    const AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
    CarveSettings settings;
    settings.signature_range = volume.size();
    settings.read_bytes = 1 << 20;
    settings.cell_bytes = cell;
    auto outcome =
        carve_ranges(CarveSourceView{source, volume.size(), {}}, shares, bitmap, settings, CancelFlag{}, outlet, 0);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : RangeCarveOutcome{};
}

RangeCarveOutcome carve_share(const Bytes& volume, ByteRange share) { return carve_shares(volume, {share}); }

RangeCarveOutcome carve_all(const Bytes& volume) { return carve_share(volume, ByteRange{0, volume.size()}); }

void put(Bytes& v, uint64_t at, std::string_view bytes) { std::memcpy(v.data() + at, bytes.data(), bytes.size()); }

std::string le(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string be(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * (n - 1 - i)));
    return out;
}

std::string crc_le(std::string_view bytes, size_t n) {
    return le(crc32(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), n);
}

// Noise without the bytes that would end a chain early or start another structure.
Bytes quiet_noise(size_t n, uint64_t seed) {
    Bytes v = test::noise(n, seed);
    for (auto& b : v)
        if (b == 0xFF || b == 0x00 || b == 0x3B || b == 'R' || b == 0x89 || b == 'G') b = 0x55;
    return v;
}

struct Flood {
    const char* name;
    Bytes volume;
    std::vector<uint64_t> listed;  // the starts that get a candidate
};

// Every unit start from `first` on.
std::vector<uint64_t> starts_from(uint64_t first, uint64_t bytes) {
    std::vector<uint64_t> out;
    for (uint64_t at = first; at < bytes; at += UNIT) out.push_back(at);
    return out;
}

// A start of image and a frame header every 512 bytes, then a comment whose length
// hops over the next start onto its frame header: no walk ever meets a scan.
Flood jpeg_flood(uint64_t bytes) {
    Bytes v = quiet_noise(bytes, 31);
    const std::string frame("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
    const std::string head = "\xFF\xD8" + frame;
    for (uint64_t at = 0; at < bytes; at += UNIT) put(v, at, head + "\xFF\xFE" + be(UNIT + 2 - head.size() - 2, 2));
    return {"jpeg segments hopping to the next frame header", std::move(v), {}};
}

// A GIF header and a comment extension every 512 bytes whose two sub-blocks end on
// the next unit's first sub-block: one chain through the run, broken in its last unit.
Flood gif_flood(uint64_t bytes) {
    Bytes v = quiet_noise(bytes, 32);
    const std::string start = std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00", 13) + "\x21\xFE";
    for (uint64_t at = 0; at < bytes; at += UNIT) {
        put(v, at, start + "\xFF");
        v[at + start.size() + 256] = 0xFF;
    }
    const uint64_t last = bytes - UNIT;
    v[last + start.size()] = 0x00;
    v[last + start.size() + 1] = 0x99;
    // Every later start lies inside the first one's sub-blocks.
    return {"gif sub-blocks hopping over the next header", std::move(v), {0}};
}

// A PNG signature and a chunk every 512 bytes whose data covers the next signature;
// the chain broken in the middle unit of the run.
Flood png_flood(uint64_t bytes) {
    Bytes v = quiet_noise(bytes, 33);
    const uint64_t broken = bytes / 2;
    for (uint64_t at = 0; at < bytes; at += UNIT)
        put(v, at, "\x89PNG\r\n\x1A\n" + be(UNIT - 12, 4) + (at == broken ? std::string(4, '\0') : "tEXt"));
    // The first start's chain ends at the broken chunk, inside it; the next start's
    // chain runs to the end of the run and holds every later start.
    return {"png chunks covering the next signature", std::move(v), {0, broken + UNIT}};
}

// A sound RAR 5 main header, then a file header stated to be `header` bytes long
// whose CRC does not match.
Flood rar5_flood(uint64_t bytes, uint64_t header) {
    Bytes v = quiet_noise(bytes, 34);
    const std::string body("\x03\x01\x00\x00", 4);
    const std::string main = crc_le(body, 4) + body;
    const std::string size{static_cast<char>(0x80 | (header & 0x7F)), static_cast<char>(0x80 | ((header >> 7) & 0x7F)),
                           static_cast<char>((header >> 14) & 0x7F)};
    const std::string unit = std::string("Rar!\x1A\x07\x01\x00", 8) + main + le(0, 4) + size + "\x02";
    for (uint64_t at = 0; at < bytes; at += UNIT) put(v, at, unit);
    // Starts whose long header runs past the run cannot have it checked: listed.
    const uint64_t header_end = 8 + main.size() + 4 + 3 + header;
    return {"rar5 headers claiming long lengths", std::move(v),
            starts_from((bytes - header_end + UNIT) / UNIT * UNIT, bytes)};
}

// A sound RAR 4 archive header, then a 65,535-byte file block with a wrong CRC.
Flood rar4_flood(uint64_t bytes) {
    Bytes v = quiet_noise(bytes, 35);
    const std::string rest = std::string("\x73\x00\x00\x0D\x00", 5) + std::string(6, '\0');
    const std::string unit = std::string("Rar!\x1A\x07\x00", 7) + crc_le(rest, 2) + rest +
                             std::string("\x00\x00\x74\x00\x00\xFF\xFF", 7);
    for (uint64_t at = 0; at < bytes; at += UNIT) put(v, at, unit);
    const uint64_t block_end = 7 + 13 + 65535;
    return {"rar4 blocks of 64 KiB with a wrong CRC", std::move(v),
            starts_from((bytes - block_end + UNIT) / UNIT * UNIT, bytes)};
}

// Each flood, at two lengths: the bytes its length rules read grow with the run, at
// most 4 times it (a start's own blocks, the walk once, one footer search), and the
// starts listed are the chains' first starts (plus, for RAR, the starts whose long
// header runs past the run). Were each start walked and summed again, the 512 KiB
// floods would read 207 MB (JPEG, GIF), 58 MB (PNG, RAR 4) and, at 1 MiB, 402 MB
// (RAR 5), and every GIF and PNG start of a chain would be listed.
TEST(ChainFloods, LengthRulesReadAboutTheRunOnce) {
    for (const uint64_t bytes : {uint64_t{512 * KIB}, uint64_t{1 << 20}}) {
        std::vector<Flood> floods;
        floods.push_back(jpeg_flood(bytes));
        floods.push_back(gif_flood(bytes));
        floods.push_back(png_flood(bytes));
        floods.push_back(rar5_flood(2 * bytes, 256 * KIB));
        floods.push_back(rar4_flood(bytes));
        for (const Flood& f : floods) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(f.volume.size()) + " bytes");
            const RangeCarveOutcome outcome = carve_all(f.volume);
            EXPECT_LE(outcome.length_rule_bytes, 4 * f.volume.size());
            std::vector<uint64_t> listed;
            for (const CarvedHit& hit : outcome.hits) listed.push_back(hit.start);
            EXPECT_EQ(listed, f.listed);
        }
    }
}

uint64_t work_bound(const RangeCarveOutcome& outcome, uint64_t run_bytes) {
    return test::chain_flood_work_bound(run_bytes, outcome.length_rule_hits);
}

// The shapes that ran for minutes with a walk per start (the memo keeps four chains
// an 8 KiB slot), then random interleavings of every walk kind.
std::vector<test::ChainFloodShape> hostile_shapes(uint64_t bytes) {
    using K = test::ChainKind;
    std::vector<test::ChainFloodShape> shapes;
    for (const size_t chains : {5, 8, 16}) shapes.push_back({bytes, 512, chains, 0, {K::JpegComment}, 1});
    shapes.push_back({bytes, 128, 64, 0, {K::JpegComment}, 2});
    shapes.push_back({bytes, 512, 3, 0, {K::JpegMixed}, 3});
    for (const size_t chains : {8, 16}) shapes.push_back({bytes, 512, chains, 5, {K::Png}, 4});
    for (const size_t chains : {5, 8, 16}) shapes.push_back({bytes, 512, chains, 0, {K::Gif}, 5});
    shapes.push_back({bytes, 512, 1, 0, {K::Rar5Alternating}, 6});
    shapes.push_back({bytes, 512, 2, 0, {K::Rar5Alternating, K::Rar4}, 7});
    for (uint64_t seed = 100; seed < 116; ++seed) shapes.push_back(test::random_chain_flood(seed, bytes));
    return shapes;
}

std::string shape_name(const test::ChainFloodShape& shape) {
    std::string kinds;
    for (const test::ChainKind k : shape.kinds) kinds += std::to_string(static_cast<int>(k)) + " ";
    return std::to_string(shape.chains) + " chains of kinds " + kinds + "every " + std::to_string(shape.stride) +
           " bytes, broken every " + std::to_string(shape.break_every) + " links, seed " + std::to_string(shape.seed);
}

// Whatever the free space holds, the length rules' work stays within a few units a
// byte of the run and a constant a hit. Walked per start, the first shapes cost
// tens of times the bound at 1 MiB (and minutes at 64 MiB).
TEST(ChainFloods, LengthRuleWorkStaysWithinTheRunsBound) {
    const uint64_t bytes = 1 << 20;
    for (const test::ChainFloodShape& shape : hostile_shapes(bytes)) {
        SCOPED_TRACE(shape_name(shape));
        const RangeCarveOutcome outcome = carve_all(test::build_chain_flood(shape));
        EXPECT_LE(outcome.length_rule_work, work_bound(outcome, bytes));
        EXPECT_LE(outcome.length_rule_work, outcome.length_rule_allowance);
    }
}

// Chains that never meet, each walked from its own first start to its bound: every
// first start is on no other start's path, so each has an allowance of its own, and
// each walk reads the whole run again (a block of 64 KiB for a step every few KiB).
// Past what any start may read again, a walk reads again on its cell's shared
// allowance, so together they read the run a few times at most. Each chain reading
// the run for itself read 60 times the run for 64 chains, 15 for 16.
TEST(ChainFloods, ChainsThatNeverMeetReadTheRunAFewTimesAtMost) {
    const uint64_t bytes = 16ULL << 20;
    using K = test::ChainKind;
    const std::vector<test::ChainFloodShape> shapes = {{bytes, 128, 64, 0, {K::JpegComment}, 2},
                                                       {bytes, 512, 16, 0, {K::JpegComment}, 1},
                                                       {bytes, 512, 16, 0, {K::Gif}, 5},
                                                       {bytes, 512, 8, 0, {K::Png}, 4}};
    for (const test::ChainFloodShape& shape : shapes) {
        SCOPED_TRACE(shape_name(shape));
        const RangeCarveOutcome outcome = carve_all(test::build_chain_flood(shape));
        // The run once, what the cell's allowance affords reading again, and what each
        // chain's later starts read again on their own before their walks are refused.
        EXPECT_LE(outcome.length_rule_bytes, 12 * bytes) << outcome.shared_work << " units drawn from the cell";
        EXPECT_LE(outcome.length_rule_work, outcome.length_rule_allowance);
    }
}

// Workers carving one run in shares of whole cells spend together what one carver
// of the run spends, start for start: a cell's starts are judged knowing nothing of
// other cells, and a worker judges no start in the bytes between its shares. Granted
// the rest of the run each, four workers once spent four times the bound.
TEST(ChainFloods, WorkersOfOneRunShareItsBound) {
    const uint64_t bytes = 4 << 20;
    const uint64_t share = 256 * KIB;
    const size_t workers = 4;
    using K = test::ChainKind;
    std::vector<test::ChainFloodShape> shapes = {{bytes, 512, 16, 0, {K::JpegComment}, 1},
                                                 {bytes, 512, 8, 5, {K::Png}, 4},
                                                 {bytes, 512, 5, 0, {K::Gif}, 5},
                                                 {bytes, 512, 2, 0, {K::Rar5Alternating, K::Rar4}, 7}};
    for (uint64_t seed = 300; seed < 304; ++seed) shapes.push_back(test::random_chain_flood(seed, bytes));
    for (const test::ChainFloodShape& shape : shapes) {
        SCOPED_TRACE(shape_name(shape));
        const Bytes volume = test::build_chain_flood(shape);
        uint64_t work = 0;
        uint64_t hits = 0;
        for (size_t w = 0; w < workers; ++w) {
            std::vector<ByteRange> own;
            for (uint64_t at = w * share; at < bytes; at += workers * share) own.push_back({at, share});
            const RangeCarveOutcome outcome = carve_shares(volume, own, share);
            EXPECT_LE(outcome.length_rule_work, outcome.length_rule_allowance);
            work += outcome.length_rule_work;
            hits += outcome.length_rule_hits;
        }
        const RangeCarveOutcome one = carve_shares(volume, {ByteRange{0, bytes}}, share);
        EXPECT_EQ(work, one.length_rule_work);
        EXPECT_EQ(hits, one.length_rule_hits);
    }
}

// The starts of a run split into shares, each carved alone (as a worker carves its
// share), then joined as the scan joins its workers' lists.
std::vector<CarvedHit> carve_in_shares(const Bytes& volume, uint64_t share) {
    std::vector<CarvedHit> hits;
    for (uint64_t at = 0; at < volume.size(); at += share) {
        const RangeCarveOutcome outcome =
            carve_share(volume, ByteRange{at, std::min<uint64_t>(share, volume.size() - at)});
        hits.insert(hits.end(), outcome.hits.begin(), outcome.hits.end());
    }
    drop_hits_inside_found_files(hits);
    return hits;
}

std::vector<std::pair<uint64_t, uint64_t>> extents(const std::vector<CarvedHit>& hits) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const CarvedHit& hit : hits) out.emplace_back(hit.start, hit.size);
    return out;
}

// A start left out lies inside a kept candidate of its kind, however far its chain
// runs past the row's largest size; and the list is the same however the run is
// split among workers. A PNG chunk chain over 40 MiB is three candidates of 16 MiB
// or less, not one candidate holding 16 MiB with the rest dropped; a GIF chain
// broken 40 MiB on is a candidate of 16 MiB every 16 MiB up to the break.
TEST(ChainFloods, DroppedStartsLieInsideKeptCandidates) {
    using K = test::ChainKind;
    std::vector<test::ChainFloodShape> shapes;
    shapes.push_back({40ULL << 20, 512, 1, 0, {K::Png}, 8});
    // Broken 40 MiB on: each start's walk stops there, and with no trailer after it
    // each candidate takes the default 16 MiB.
    shapes.push_back({48ULL << 20, 512, 1, (40ULL << 20) / 512, {K::Gif}, 9});
    shapes.push_back({4ULL << 20, 512, 3, 0, {K::Png, K::Gif, K::JpegMixed}, 10});
    shapes.push_back({4ULL << 20, 512, 4, 7, {K::Png, K::Gif}, 11});
    shapes.push_back({4ULL << 20, 512, 2, 9, {K::Png, K::JpegMixed}, 12});
    shapes.push_back({4ULL << 20, 1024, 5, 0, {K::Gif, K::Png, K::JpegComment}, 13});
    shapes.push_back({4ULL << 20, 512, 3, 40, {K::Gif, K::JpegMixed, K::Png}, 14});
    for (uint64_t seed = 200; seed < 208; ++seed) shapes.push_back(test::random_chain_flood(seed, 2ULL << 20));
    const auto table = signature_table();
    size_t split_checked = 0;
    for (const test::ChainFloodShape& shape : shapes) {
        SCOPED_TRACE(shape_name(shape) + ", " + std::to_string(shape.bytes) + " bytes");
        const Bytes volume = test::build_chain_flood(shape);
        const RangeCarveOutcome outcome = carve_all(volume);
        for (uint64_t at = 0; at + shape.stride <= shape.bytes; at += shape.stride) {
            const K kind = shape.kinds[(at / shape.stride % shape.chains) % shape.kinds.size()];
            // PNG and GIF starts are always files of their format (a broken chain
            // searches its footer, a cut one takes the default length).
            std::string_view extension;
            if (kind == K::Png) extension = "png";
            if (kind == K::Gif) extension = "gif";
            if (extension.empty()) continue;
            const bool held = std::any_of(outcome.hits.begin(), outcome.hits.end(), [&](const CarvedHit& hit) {
                return table[hit.row].extension == extension && hit.start <= at && at < hit.start + hit.size;
            });
            ASSERT_TRUE(held) << "start " << at << " is in no kept candidate";
        }
        if (shape.bytes == (40ULL << 20) && shape.kinds[0] == K::Png) {
            const std::vector<std::pair<uint64_t, uint64_t>> expected{
                {0, 16ULL << 20}, {16ULL << 20, 16ULL << 20}, {32ULL << 20, 8ULL << 20}};
            EXPECT_EQ(extents(outcome.hits), expected);
        }
        if (outcome.cut_short_hits != 0) continue;
        ++split_checked;
        for (const uint64_t share : {uint64_t{1} << 20, uint64_t{3} << 20 | 512, uint64_t{16} << 20}) {
            SCOPED_TRACE("shares of " + std::to_string(share) + " bytes");
            EXPECT_EQ(extents(carve_in_shares(volume, share)), extents(outcome.hits));
        }
    }
    EXPECT_GE(split_checked, 4u);
}

// Sums of long stretches from running sums agree with summing the bytes, for
// stretches that overlap, follow one another, skip ahead or start over.
TEST(StretchCrc, AgreesWithTheDirectSum) {
    const Bytes volume = test::noise(3 << 20, 36);
    MemorySource source{ByteView(volume)};
    HitReadStats stats;
    const CancelFlag cancel;
    StretchCrc sums;
    std::mt19937_64 random(37);
    uint64_t start = 0;
    for (int i = 0; i < 300; ++i) {
        start += random() % 3 == 0 ? random() % 40000 : random() % 700;
        if (start >= volume.size()) break;
        HitReader reader(source, stats, cancel, start, {}, volume.size() - start);
        const uint64_t from = random() % 600;
        const uint64_t length = random() % 4 == 0 ? random() % 3000 : random() % (1 << 20);
        const uint64_t to = std::min<uint64_t>(from + length, volume.size() - start);
        if (to < from) continue;
        SCOPED_TRACE(start);
        const auto got = sums.crc(reader, from, to);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, crc32(ByteView(volume).clamp(static_cast<size_t>(start + from), static_cast<size_t>(to - from))));
    }
    EXPECT_EQ(crc32_combine(crc32(ByteView(volume).clamp(0, 1000)), crc32(ByteView(volume).clamp(1000, 5000)), 5000),
              crc32(ByteView(volume).clamp(0, 6000)));
}

}  // namespace
}  // namespace vtr
