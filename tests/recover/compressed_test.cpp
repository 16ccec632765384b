/*
 * Checks how NTFS-compressed files are read back from a volume image, and the limits put on a
 * candidate's claimed size. The fixture writes an image with known clusters, opens it, and leaves
 * a candidate with a compression unit but no runs; a test then sets runs and size and reads. The
 * lower-level steps, working out the unit geometry and mapping a unit's clusters to byte offsets,
 * are also tested directly with damaged or overlapping runs. The source bounds need no image.
 */
#include <gtest/gtest.h>

#include "ntfs/lznt1.h"
#include "recover/candidate_source.h"
#include "recover/compressed.h"
#include "recover/preview.h"
#include "recover_test_support.h"

using namespace vtr;
using namespace vtr::test;

namespace {

constexpr uint64_t CLUSTER = 4096;
constexpr uint64_t UNIT = 16 * CLUSTER;

// A volume whose cluster 10 holds one compressed unit (16 chunks) and whose cluster
// 20 holds a unit of chunks that do not decode.
class Compressed : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> image(1 << 20, 0);
        // Each byte depends on its offset, so data copied from the wrong place in the image does
        // not match.
        for (uint64_t i = 0; i < image.size(); ++i) image[i] = volume_byte(i);
        std::vector<uint8_t> stored;
        // Each chunk gets its own seed, so chunks that are lost or come out in the wrong order
        // show up in the comparison. Together they have to fit into cluster 10, since the unit's
        // run is one cluster long.
        for (int c = 0; c < 16; ++c) {
            auto chunk = lznt1_repeating_chunk(static_cast<uint8_t>(c * 3));
            stored.insert(stored.end(), chunk.begin(), chunk.end());
            auto plain = lznt1_repeating_plain(static_cast<uint8_t>(c * 3));
            expected_unit.insert(expected_unit.end(), plain.begin(), plain.end());
        }
        // The rest of the cluster still holds the image pattern. Without this zero chunk header
        // the decoder would take those bytes for a further chunk.
        stored.push_back(0);
        stored.push_back(0);  // end of the unit's chunks
        std::copy(stored.begin(), stored.end(), image.begin() + 10 * CLUSTER);
        const std::vector<uint8_t> broken = {0x05, 0xB0, 0x01, 0x00, 0x00};  // a back-reference at chunk start
        std::copy(broken.begin(), broken.end(), image.begin() + 20 * CLUSTER);
        write_bytes(dir / "c.img", image);
        volume.id = dir / "c.img";
        volume.is_read_only_scan_supported = true;
        auto opened = open_volume_reader(volume);
        ASSERT_TRUE(opened.has_value());
        reader.emplace(std::move(*opened));
        file = candidate("mft-9", "c.txt", 0);
        file.compression_unit = UNIT;
    }

    // Reads up to the requested number of bytes of the candidate as it is set at that moment, and
    // checks that the returned count matches the bytes put out. Warnings are added to the caller's
    // list.
    Bytes read(uint64_t requested, std::vector<std::string>& warnings) {
        Bytes out;
        auto n = read_compressed_stream(*reader, file, requested, warnings, out);
        EXPECT_TRUE(n.has_value()) << (n ? "" : fmt_recovery_error(n.error()));
        if (n) {
            EXPECT_EQ(*n, out.size());
        }
        return out;
    }

    ScratchDir dir;
    VolumeInfo volume;
    std::optional<VolumeReader> reader;
    RecoverableFile file;
    std::vector<uint8_t> expected_unit;
};

}  // namespace

// The other tests compare against what the chunk helpers produce, so those helpers are first held
// against the decompressor itself.
TEST_F(Compressed, TheBuilderMakesRealLznt1) {
    auto plain = lznt1_decompress(ByteView(lznt1_repeating_chunk(7)), 4096);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, lznt1_repeating_plain(7));
}

TEST_F(Compressed, UnitsDecompressCopyAndFillAsTheirClustersSay) {
    // Unit 0: one compressed cluster + 15 sparse. Unit 1: 16 stored clusters.
    // Unit 2: sparse. Unit 3: broken compressed data. Unit 4: past every run.
    file.data_runs = {run_at(0, 10 * CLUSTER, 1), sparse_run(1, 15), run_at(16, 40 * CLUSTER, 16),
                      sparse_run(32, 16), run_at(48, 20 * CLUSTER, 1), sparse_run(49, 15)};
    // 4 * 65536 + 4464 = 266608 bytes, so unit 4 gives only 4464 of its 65536.
    file.size = 4 * UNIT + 4464;  // the last unit is short
    std::vector<std::string> warnings;
    const Bytes out = read(file.size, warnings);

    Bytes expected = expected_unit;
    const auto stored = volume_slice(40 * CLUSTER, UNIT);
    expected.insert(expected.end(), stored.begin(), stored.end());
    // Units 2, 3 and 4 all come out as zeros, 2 * 65536 + 4464 bytes. Only unit 3 counts as a
    // failure: a sparse unit and one that no run covers are zero by meaning, which is why the
    // warning says 1.
    expected.resize(file.size, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "LZNT1 decompression failed for 1 compression unit(s); filled with zero bytes"}));

    // A preview cuts the unit that reaches the limit.
    std::vector<std::string> ignored;
    // Unit 0 is whole and unit 1 gives its first 100 bytes.
    EXPECT_EQ(read(UNIT + 100, ignored), Bytes(expected.begin(), expected.begin() + UNIT + 100));
}

TEST_F(Compressed, GeometryRulesAndDamagedValues) {
    // The cluster size has to come from a run's byte length over its cluster count. 100 bytes over
    // 200 clusters leaves less than one byte each, and the sound run behind it does not help,
    // because the first usable run decides. A unit smaller than a cluster counts as one cluster,
    // and 512 bytes is the smallest unit accepted.
    struct Case {
        const char* name;
        std::optional<uint64_t> unit;
        std::vector<DataRun> runs;
        std::string error;  // empty: usable
        uint64_t clusters_per_unit = 0;
    } cases[] = {
        {"no unit", std::nullopt, {run_at(0, 0, 1)}, "\\dir\\c.txt has no compression unit metadata"},
        {"zero unit", 0, {run_at(0, 0, 1)}, "\\dir\\c.txt has no compression unit metadata"},
        {"unit below a cluster", 2048, {run_at(0, 0, 1)}, "", 1},
        {"first usable run short", UNIT, {DataRun{0, 0, 200, 0, 100}, run_at(200, 0, 1)},
         "\\dir\\c.txt has no usable data runs for decompression"},
        {"only empty runs", UNIT, {DataRun{0, 0, 0, 0, 0}}, "\\dir\\c.txt has no usable data runs for decompression"},
        {"one-byte clusters", UNIT, {DataRun{0, 0, 4096, 0, 4096}},
         "\\dir\\c.txt has no usable data runs for decompression"},
        {"huge clusters", UNIT, {DataRun{0, 0, 1, 0, 1ull << 40}},
         "\\dir\\c.txt has no usable data runs for decompression"},
        {"huge unit", 1ull << 33, {run_at(0, 0, 1)}, "\\dir\\c.txt has an implausible compression unit of 8589934592 bytes"},
        {"one-byte unit", 1, {run_at(0, 0, 1)}, "\\dir\\c.txt has an implausible compression unit of 1 bytes"},
        {"unit below a sector", 511, {run_at(0, 0, 1)}, "\\dir\\c.txt has an implausible compression unit of 511 bytes"},
        {"unit of one sector", 512, {run_at(0, 0, 1)}, "", 1},
    };
    for (const auto& c : cases) {
        file.compression_unit = c.unit;
        file.data_runs = c.runs;
        auto geometry = compression_geometry(file);
        if (c.error.empty()) {
            ASSERT_TRUE(geometry.has_value()) << c.name;
            EXPECT_EQ(geometry->clusters_per_unit, c.clusters_per_unit) << c.name;
        } else {
            ASSERT_FALSE(geometry.has_value()) << c.name;
            EXPECT_EQ(geometry.error().detail, c.error) << c.name;
        }
    }
}

TEST_F(Compressed, ClusterMapFollowsTheFirstCoveringRun) {
    file.data_runs = {run_at(0, 8 * CLUSTER, 2), sparse_run(2, 2), run_at(6, 100 * CLUSTER, 1)};
    // Clusters 2 and 3 are sparse, while 4, 5 and 7 lie in no run; both kinds give the same empty
    // entry, so a gap reads as zeros.
    const std::vector<ClusterEntry> expected = {
        {true, 8 * CLUSTER}, {true, 9 * CLUSTER}, {}, {}, {}, {}, {true, 100 * CLUSTER}, {}};
    EXPECT_EQ(map_unit_clusters(file, CLUSTER, 0, 8), expected);
    // The last two arguments are the first cluster and the one after the last, not a count, so a
    // range that ends before it starts is empty.
    EXPECT_TRUE(map_unit_clusters(file, CLUSTER, 5, 3).empty());
    // Out-of-order, overlapping runs: the first in list order wins.
    file.data_runs = {run_at(4, 50 * CLUSTER, 2), run_at(0, 8 * CLUSTER, 6)};
    // Cluster 3 is only in the second run, at 8 + 3 = 11. Clusters 4 and 5 are in both, and the
    // run listed first gives 50 and 51.
    EXPECT_EQ(map_unit_clusters(file, CLUSTER, 3, 6),
              (std::vector<ClusterEntry>{{true, 11 * CLUSTER}, {true, 50 * CLUSTER}, {true, 51 * CLUSTER}}));
}

TEST_F(Compressed, AFirstSparseClusterMakesAZeroUnitWithoutAFailure) {
    // Compressed data is stored from a unit's first cluster on, so a sparse first cluster means
    // there is nothing to decode. The 15 stored clusters behind it are ignored, although they
    // begin with data that would decode.
    file.data_runs = {sparse_run(0, 1), run_at(1, 10 * CLUSTER, 15)};
    file.size = UNIT;
    std::vector<std::string> warnings;
    EXPECT_EQ(read(UNIT, warnings), Bytes(UNIT, 0));
    EXPECT_TRUE(warnings.empty());
}

TEST(SourceBounds, OutputIsBoundedByWhatTheSourceCanHold) {
    // 256 clusters of 4096 bytes. A plain file can take no more than that from the source, and
    // sparse runs do not raise the limit. In a compressed file one stored cluster can unfold into
    // a unit of 16, so the limit is 16 times as high. Runs that start behind the file's size are
    // not looked at.
    const uint64_t readable = 1 << 20;
    auto plain = candidate("p", "p.bin", 0);
    auto compressed = candidate("c", "c.bin", 0);
    compressed.compression_unit = UNIT;
    compressed.data_runs = {run_at(0, 0, 1), sparse_run(1, 15)};
    struct Case {
        const char* name;
        RecoverableFile file;
        CandidateSource kind;
        uint64_t size;
        std::vector<DataRun> runs;  // empty: keep the file's
        bool fits;
    } cases[] = {
        {"plain, whole source", plain, CandidateSource::Runs, readable, {run_at(0, 0, 256)}, true},
        {"plain, one byte past the end", plain, CandidateSource::Runs, readable + 1,
         {DataRun{0, 0, 257, 0, readable + 1}}, false},
        {"plain, sparse beyond the source", plain, CandidateSource::Runs, readable + 1,
         {run_at(0, 0, 1), DataRun{1, std::nullopt, 1ull << 40, std::nullopt, 1ull << 52}}, false},
        {"plain, runs longer than the size stop at it", plain, CandidateSource::Runs, 4096,
         {run_at(0, 0, 1), run_at(1, readable, 4)}, true},
        {"compressed, 16 clusters a unit", compressed, CandidateSource::Compressed, 16 * readable, {}, true},
        {"compressed, beyond that", compressed, CandidateSource::Compressed, 16 * readable + 1, {}, false},
        {"compressed, a cluster past the end", compressed, CandidateSource::Compressed, UNIT,
         {run_at(0, readable, 1), sparse_run(1, 15)}, false},
    };
    for (auto& c : cases) {
        c.file.size = c.size;
        if (!c.runs.empty()) c.file.data_runs = c.runs;
        EXPECT_EQ(check_within_source(c.file, c.kind, readable).has_value(), c.fits) << c.name;
        // With the source's size unknown there is nothing to measure against, so every case
        // passes, the oversized ones too.
        EXPECT_TRUE(check_within_source(c.file, c.kind, std::nullopt).has_value()) << c.name;
    }
}
