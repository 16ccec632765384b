#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "carve/carve_stage.h"
#include "carve/range_carving.h"
#include "carve/signature_table.h"
#include "carve/snapshot_claims.h"
#include "carve_test_support.h"
#include "sink/scan_units.h"

namespace vtr {
namespace {

constexpr uint64_t MIB = 1 << 20;

using Stretch = std::pair<uint64_t, uint64_t>;  // [start, end)

// Memory bytes where every read touching one of the stretches fails; counts reads.
class FlakySource final : public ByteSource {
public:
    FlakySource(ByteView bytes, uint64_t bad_start, uint64_t bad_end) : FlakySource(bytes, {{bad_start, bad_end}}) {}
    FlakySource(ByteView bytes, std::vector<Stretch> stretches) : bytes_(bytes), stretches_(std::move(stretches)) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        ++reads;
        for (const auto& [bad_start, bad_end] : stretches_)
            if (offset < bad_end && bad_start < offset + out.size()) return false;
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }
    uint64_t reads = 0;

private:
    ByteView bytes_;
    std::vector<Stretch> stretches_;
};

class Outlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t done) override {
        EXPECT_GE(done, last);
        last = done;
    }
    void batch(std::vector<RecoverableFile> files) override { batched += files.size(); }
    uint64_t last = 0;
    size_t batched = 0;
};

Bytes bmp_file(uint32_t size, uint8_t fill) {
    Bytes b(size, fill);
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    std::memcpy(b.data() + 2, &size, 4);
    const uint32_t dib = 40;
    std::memcpy(b.data() + 14, &dib, 4);
    return b;
}

Result<RangeCarveOutcome> carve_bytes(ByteSource& source, std::optional<uint64_t> length, uint64_t volume_bytes,
                                      Outlet& outlet, const CancelFlag& cancel = CancelFlag{},
                                      uint64_t budget = CARVE_CANDIDATE_BUDGET) {
    const AllocationBitmap bitmap = new_allocation_bitmap(volume_bytes / 4096, 4096, 0, false);
    CarveSettings settings;
    settings.signature_range = volume_bytes;
    settings.read_bytes = MIB;
    settings.candidates_left = std::make_shared<std::atomic<uint64_t>>(budget);
    return carve_ranges(CarveSourceView{source, length, {}}, {ByteRange{0, volume_bytes}}, bitmap, settings, cancel,
                        outlet, 0);
}

// Every byte of the volume readable and free.
Result<RangeCarveOutcome> carve_readable(const Bytes& volume, uint64_t budget) {
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    return carve_bytes(source, volume.size(), volume.size(), outlet, CancelFlag{}, budget);
}

// A bad sector costs its own bytes: the BMP after it in the same read is found, and
// the unreadable bytes are counted for the warning.
TEST(RangeCarving, BadSectorCostsOnlyItself) {
    Bytes volume = test::noise(4 * MIB, 1);
    const Bytes bmp = bmp_file(30000, 0x11);
    std::memcpy(volume.data() + MIB + 8192, bmp.data(), bmp.size());
    FlakySource source(ByteView(volume), MIB + 1024, MIB + 1536);
    Outlet outlet;
    auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->unreadable_bytes, 512u);
    const auto carved = carved_files(*outcome);
    ASSERT_FALSE(carved.empty());
    EXPECT_EQ(carved[0].id, "sig-bmp-" + std::to_string(MIB + 8192));
    EXPECT_EQ(carved[0].size, 30000u);
    EXPECT_EQ(outlet.last, volume.size());
    std::vector<std::string> warnings;
    CarveStageHooks hooks;
    hooks.warning = [&](std::string w) { warnings.push_back(std::move(w)); };
    const auto files = finish_carving({std::move(*outcome)}, hooks);
    EXPECT_FALSE(files.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "File signature scan could not read 512 bytes (" + format_size_text(512) +
                               "); they were skipped");
}

// A bad stretch costs reads that grow with the logarithm of its length, not two a
// sector; its bytes are counted unreadable to the byte, and files in the readable
// parts around it, even one sector away, are carved whole.
TEST(RangeCarving, BadStretchesCostAFewReadsAndTheFilesAroundThemAreCarved) {
    constexpr uint64_t VOLUME = 24 * MIB;
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::vector<uint64_t> bmp_starts;  // 30,000-byte BMPs, all outside the stretches
        // Reads beyond a clean volume's. Sector by sector cost about two a bad
        // sector, and 22 for one sector: the halving of a 1 MiB read down to it and back.
        uint64_t max_extra_reads;
    };
    const Case cases[] = {
        {"one sector before a file", {{MIB + 7680, MIB + 8192}}, {MIB + 8192}, 16},
        {"one sector after a file", {{MIB + 8192 + 30208, MIB + 8192 + 30720}}, {MIB + 8192}, 16},
        {"8 MiB", {{2 * MIB, 10 * MIB}}, {2 * MIB - 40000, 10 * MIB}, 40},
        {"everything past 64 KiB", {{65536, UINT64_MAX}}, {4096}, 40},
        {"two stretches with files between",
         {{2 * MIB, 6 * MIB}, {12 * MIB, 20 * MIB}}, {6 * MIB, 8 * MIB + 12345, 12 * MIB - 30000}, 80},
    };
    uint64_t clean_reads = 0;
    {
        const Bytes volume = test::noise(VOLUME, 3);
        FlakySource source(ByteView(volume), {});
        Outlet outlet;
        ASSERT_TRUE(carve_bytes(source, volume.size(), volume.size(), outlet).has_value());
        clean_reads = source.reads;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes volume = test::noise(VOLUME, 3);
        const Bytes bmp = bmp_file(30000, 0x11);
        for (const uint64_t start : c.bmp_starts) std::memcpy(volume.data() + start, bmp.data(), bmp.size());
        FlakySource source(ByteView(volume), c.stretches);
        Outlet outlet;
        const auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_LE(source.reads, clean_reads + c.max_extra_reads);
        uint64_t bad_bytes = 0;
        for (const auto& [start, end] : c.stretches) bad_bytes += std::min(end, VOLUME) - start;
        EXPECT_EQ(outcome->unreadable_bytes, bad_bytes);
        std::map<uint64_t, uint64_t> carved;  // start -> size
        for (const RecoverableFile& f : carved_files(*outcome)) carved[*f.raw_offset] = f.size;
        for (const uint64_t start : c.bmp_starts) EXPECT_EQ(carved[start], 30000u) << start;
    }
}

// An image cut short: the bytes past its end are unreadable, the file before it is found.
TEST(RangeCarving, TruncatedImageKeepsWhatItHolds) {
    Bytes volume = test::noise(3 * MIB, 2);
    const Bytes bmp = bmp_file(20000, 0x22);
    const uint64_t at = 3 * MIB - 40960;
    std::memcpy(volume.data() + at, bmp.data(), bmp.size());
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    // The file system says 4 MiB; the image holds 3.
    auto outcome = carve_bytes(source, volume.size(), 4 * MIB, outlet);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->unreadable_bytes, MIB);
    bool found = false;
    for (const auto& f : carved_files(*outcome)) found = found || (f.raw_offset == at && f.size == 20000);
    EXPECT_TRUE(found);
}

// The scan-time copies go to whole files first: a candidate whose length no rule found
// is a guess even where the free run's end made it shorter than the row's default, and
// one whose bytes gave its length is not.
TEST(RangeCarving, ADefaultLengthCutByTheFreeRunIsStillAGuess) {
    Bytes volume = test::noise(3 * MIB, 5);
    const Bytes bmp = bmp_file(20000, 0x33);
    std::memcpy(volume.data() + MIB / 2, bmp.data(), bmp.size());
    // A ZIP entry whose sizes follow its data (flag 0x0008), deflated, and no end record
    // anywhere: its end is unknown, and the run ends 2 MiB on, short of the row's 64 MiB.
    const uint8_t zip[] = {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0,   0,   0, 0, 5,  0, 0, 0, 'a', '.', 't', 'x', 't'};
    std::memcpy(volume.data() + MIB, zip, sizeof zip);
    auto outcome = carve_readable(volume, CARVE_CANDIDATE_BUDGET);
    ASSERT_TRUE(outcome.has_value());
    std::optional<RecoverableFile> zip_found, bmp_found;
    for (const auto& f : carved_files(*outcome)) {
        if (f.raw_offset == MIB && f.extension == "zip") zip_found = f;
        if (f.raw_offset == MIB / 2 && f.extension == "bmp") bmp_found = f;
    }
    ASSERT_TRUE(zip_found && bmp_found);
    EXPECT_EQ(zip_found->size, 2 * MIB);
    EXPECT_TRUE(is_length_guess(*zip_found));
    EXPECT_EQ(bmp_found->size, 20000u);
    EXPECT_FALSE(is_length_guess(*bmp_found));
}

TEST(RangeCarving, StopEndsTheCall) {
    Bytes volume = test::noise(2 * MIB, 3);
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    const CancelFlag cancel;
    request_cancel(cancel);
    auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet, cancel);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, RecoveryErrorKind::ScanStopped);
}

// Free space full of one magic: linear work, bounded reads, the budget holds.
TEST(RangeCarving, RepeatedMagicsStayBounded) {
    struct Case {
        const char* name;
        std::string pattern;
    };
    const Case cases[] = {{"jpeg starts", "\xFF\xD8\xFF"},
                          {"zip local headers", "PK\x03\x04"},
                          {"mpeg frames", std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\x55')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes volume(16 * MIB);
        for (size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<uint8_t>(c.pattern[i % c.pattern.size()]);
        FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
        Outlet outlet;
        auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet, CancelFlag{}, 1000);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_LE(outcome->length_rule_bytes, 2 * volume.size());
        EXPECT_LE(outcome->hits.size(), 1000u);
    }
}

// Floods of structures whose walks meet the same bytes: each hit's length rule may
// not walk again what an earlier hit's walk of its kind covered, so the rules read
// about the volume once, however many hits come before those bytes.
TEST(RangeCarving, StructureFloodsAreWalkedOnce) {
    auto put = [](Bytes& v, uint64_t at, std::string_view bytes) {
        std::memcpy(v.data() + at, bytes.data(), bytes.size());
    };
    auto le = [](uint64_t value, size_t n) {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * i));
        return out;
    };
    // Sizes after the data (flag 3): nothing in the header to contradict the start.
    const std::string zip_local = std::string("PK\x03\x04\x14\x00\x08\x00\x00\x00", 10) + std::string(16, '\0') +
                                  le(1, 2) + le(0, 2) + "a";
    // A frame header of one component: every scan below follows one.
    const std::string frame("\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13);
    struct Case {
        const char* name;
        Bytes volume;
    };
    std::vector<Case> cases;
    {
        // Photo starts 16 bytes apart whose first segments all end at one frame
        // header and start of scan, followed by 2 MiB of scan data and a broken marker.
        Bytes v = test::noise(4 * MIB, 21);
        const uint64_t head = 8192;
        for (uint64_t h = 0; h + 16 <= 4096; h += 16) {
            const uint64_t length = head - (h + 2) - 2;
            put(v, h, std::string("\xFF\xD8\xFF\xE0", 4) + static_cast<char>(length >> 8) + static_cast<char>(length));
        }
        put(v, head, frame);
        const uint64_t scan = head + frame.size();
        put(v, scan, std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10));
        for (uint64_t i = scan + 10; i < scan + 10 + 2 * MIB; ++i) v[i] = static_cast<uint8_t>(v[i] == 0xFF ? 0 : v[i]);
        put(v, scan + 10 + 2 * MIB, std::string("\xFF\x01\x00", 3));
        cases.push_back({"photo starts sharing one scan", std::move(v)});
    }
    {
        // Archive starts, then end records whose sizes defer to a ZIP64 record, each
        // behind a locator naming no such record.
        Bytes v = test::noise(4 * MIB, 22);
        for (uint64_t h = 0; h < MIB; h += 512) put(v, h, zip_local);
        const std::string pair = "PK\x06\x07" + le(0, 4) + le(0, 8) + le(1, 4) + "PK\x05\x06" + le(0, 4) +
                                 le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
        for (uint64_t at = MIB; at + pair.size() <= MIB + 256 * 1024; at += pair.size()) put(v, at, pair);
        cases.push_back({"archive starts before ZIP64-marked end records", std::move(v)});
    }
    {
        // A photo's start, frame and scan every 64 KiB, then fill bytes.
        Bytes v(4 * MIB, 0xFF);
        for (uint64_t h = 0; h < v.size(); h += 65536)
            put(v, h, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                          frame + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x01\x02\x03", 13));
        cases.push_back({"photo starts with fill bytes", std::move(v)});
    }
    {
        // Document headers with an object, a stream of noise and no end.
        Bytes v = test::noise(4 * MIB, 23);
        for (uint64_t h = 0; h < v.size(); h += 512)
            put(v, h, "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n2 0 obj\n<< /Length 400 >>\nstream\n");
        cases.push_back({"document headers without an end", std::move(v)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = carve_readable(c.volume, 100000);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->hits.empty());
        EXPECT_LE(outcome->length_rule_bytes, 2 * c.volume.size());
    }
}

// A copy of a magic right after another is no file of any row: free space full of
// one row's magic gives no candidate at all (not the budget's worth), and the same
// with the header offset's bytes before each copy.
TEST(RangeCarving, MagicFloodsGiveNoCandidate) {
    for (const SignatureRule& rule : signature_table()) {
        for (const std::string& pattern : {std::string(rule.magic),
                                           std::string(rule.header_offset, '\0') + std::string(rule.magic)}) {
            SCOPED_TRACE(std::string(rule.extension) + " period " + std::to_string(pattern.size()));
            Bytes volume(4 * MIB);
            for (size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
            auto outcome = carve_readable(volume, 1000);
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->hits.size(), 0u);
            EXPECT_FALSE(outcome->budget_reached);
        }
    }
}

// A whole file that starts inside an earlier candidate of its format keeps its own
// candidate, sized to itself: two PDFs a few zero bytes apart (the second header is
// not a comment line of the first), and a photo or a PNG written over the tail of a
// deleted one of its format (the first one's end search ran into the new file). An
// earlier file cut by the next one's start ends there. Through the joined lists of
// the workers too.
TEST(RangeCarving, FileInsideAnEarlierCandidateKeepsItsOwn) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    auto file = [&](const char* name) { return test::read_whole_file(folder + "/" + name); };
    struct Case {
        const char* name;
        const char* extension;
        Bytes first;   // the earlier file, as far as it is left
        size_t gap;    // zero bytes between
        Bytes second;  // the whole later file
        std::optional<uint64_t> first_size;  // when the earlier one's end is known
    };
    const Bytes plain = file("plain.pdf");
    const Bytes updated = file("updated.pdf");
    const Bytes progressive = file("progressive.jpg");
    const Bytes photo = file("photo.jpg");
    const Bytes png = file("big.png");
    ASSERT_FALSE(plain.empty() || updated.empty() || progressive.empty() || photo.empty() || png.empty());
    auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(b.size() / 2 / 4096 * 4096)); };
    const Case cases[] = {
        {"two PDFs 7 bytes apart", "pdf", plain, 7, updated, plain.size()},
        {"a photo over a deleted photo's tail", "jpg", cut(progressive), 0, photo, cut(progressive).size()},
        {"a PNG over a deleted PNG's tail", "png", cut(png), 0, png, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes volume(8192, 0);
        const uint64_t first_at = volume.size();
        volume.insert(volume.end(), c.first.begin(), c.first.end());
        volume.resize(volume.size() + c.gap, 0);
        const uint64_t second_at = volume.size();
        volume.insert(volume.end(), c.second.begin(), c.second.end());
        const Bytes tail = test::noise(3 * MIB - volume.size() % MIB, second_at);
        volume.insert(volume.end(), tail.begin(), tail.end());
        auto outcome = carve_readable(volume, 1000);
        ASSERT_TRUE(outcome.has_value());
        const auto files = finish_carving({std::move(*outcome)}, CarveStageHooks{});
        std::map<uint64_t, uint64_t> sizes;
        for (const RecoverableFile& f : files)
            if (f.extension == c.extension && f.raw_offset) sizes[*f.raw_offset] = f.size;
        EXPECT_TRUE(sizes.contains(first_at));
        if (!sizes.contains(second_at)) {
            ADD_FAILURE() << "no candidate at the later file's start";
            continue;
        }
        EXPECT_EQ(sizes[second_at], c.second.size());
        if (c.first_size) {
            EXPECT_EQ(sizes[first_at], *c.first_size);
        }
        // Nothing from inside the later file: its thumbnail stays part of it.
        EXPECT_EQ(sizes.size(), 2u);
    }
}

// Real files packed closely (a sector of zeros between) are each carved whole, and
// their length rules spend under half of their allowances: a walk reads what
// the carving loop holds already, so a file costs at most one look at its bytes, and
// free space full of real files never runs short where a flood's walks stop at a
// few times the cost of reading it. Twice round, so the files after the first
// carving buffer are read from the volume too.
TEST(RangeCarving, PackedRealFilesStayWellInsideTheAllowance) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    const std::vector<test::CarveEntry> entries = test::read_carve_table(table, false);
    Bytes volume(4096, 0);
    std::map<uint64_t, const test::CarveEntry*> placed;
    for (int round = 0; round < 2; ++round) {
        for (const test::CarveEntry& e : entries) {
            if (e.outcome != "exact") continue;
            const Bytes bytes = test::read_whole_file(folder + "/" + e.name);
            ASSERT_EQ(bytes.size(), e.length) << e.name;
            placed[volume.size()] = &e;
            volume.insert(volume.end(), bytes.begin(), bytes.end());
            volume.resize((volume.size() / 512 + 2) * 512, 0);
        }
    }
    volume.resize((volume.size() / 4096 + 16) * 4096, 0);
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    const AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
    CarveSettings settings;
    settings.signature_range = volume.size();
    auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, {ByteRange{0, volume.size()}}, bitmap,
                                settings, CancelFlag{}, outlet, 0);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->cut_short_hits, 0u);
    EXPECT_LE(2 * outcome->length_rule_work, outcome->length_rule_allowance);
    // Under a unit a byte: read again from the volume, each file cost two or three.
    EXPECT_LE(outcome->length_rule_work, volume.size());
    std::map<uint64_t, uint64_t> sizes;
    for (const CarvedHit& hit : outcome->hits) sizes.emplace(hit.start, hit.size);
    for (const auto& [at, e] : placed) {
        SCOPED_TRACE(e->name + " at " + std::to_string(at));
        ASSERT_TRUE(sizes.contains(at));
        EXPECT_EQ(sizes[at], e->length);
    }
}

// Random bytes make almost nothing.
TEST(RangeCarving, RandomBytesGiveAtMostAFewCandidates) {
    Bytes volume(128 * MIB);
    std::mt19937_64 random(11);
    for (size_t i = 0; i < volume.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(volume.data() + i, &v, 8);
    }
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_LE(outcome->hits.size(), 1u);
}

// 32 small BMP files per 2 MiB, one every 64 KiB, zeros between them.
Bytes bmp_every_64_kib(size_t bytes) {
    Bytes volume(bytes, 0);
    const Bytes bmp = bmp_file(1000, 0x33);
    for (uint64_t at = 0; at < volume.size(); at += 65536) std::memcpy(volume.data() + at, bmp.data(), bmp.size());
    return volume;
}

// The budget warns once it is spent.
TEST(RangeCarving, BudgetWarning) {
    const Bytes volume = bmp_every_64_kib(2 * MIB);
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    Outlet outlet;
    auto outcome = carve_bytes(source, volume.size(), volume.size(), outlet, CancelFlag{}, 5);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->hits.size(), 5u);
    EXPECT_TRUE(outcome->budget_reached);
    std::vector<std::string> warnings;
    CarveStageHooks hooks;
    hooks.candidate_budget = 5;
    hooks.warning = [&](std::string w) { warnings.push_back(std::move(w)); };
    finish_carving({std::move(*outcome)}, hooks);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "File signature scan kept its limit of 5 candidates; the unallocated space after the last one kept was not carved");
}

// Only the first candidates of a step are built as records for the interim reports;
// every candidate stays in the outcome for the step's list. Free space full of small
// files would otherwise build and keep each record twice.
TEST(RangeCarving, InterimRecordsStopAtThePreviewLimit) {
    const Bytes volume = bmp_every_64_kib(2 * MIB);
    FlakySource source(ByteView(volume), UINT64_MAX, UINT64_MAX);
    const AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
    for (const uint64_t limit : {uint64_t{0}, uint64_t{5}, uint64_t{1000}}) {
        SCOPED_TRACE(limit);
        CarveSettings settings;
        settings.signature_range = volume.size();
        settings.read_bytes = MIB;
        settings.preview_left = std::make_shared<std::atomic<uint64_t>>(limit);
        Outlet outlet;
        auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, {ByteRange{0, volume.size()}}, bitmap,
                                    settings, CancelFlag{}, outlet, 0);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->hits.size(), 32u);
        EXPECT_EQ(outlet.batched, std::min<uint64_t>(limit, 32));
        EXPECT_EQ(carved_files(*outcome).size(), 32u);
    }
}

}  // namespace
}  // namespace vtr
