/*
 * Checks the preview of a scan candidate: which bytes are shown, when the result is marked
 * truncated, and which error is given instead. A test fills a ScanReport with candidates over a
 * small image file and calls build_preview_content through the fixture, which returns either the
 * content or the error as text. The bytes may come from resident data, data runs, a raw range, a
 * cached copy or a live copy. Preview is also held against recover_files, because both must refuse
 * the same candidates in the same words. Tests that hook source reads have to clear the hook
 * again.
 */
#include <gtest/gtest.h>

#include "disk/read_hook.h"
#include "recover/preview.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"

using namespace vtr;
using namespace vtr::test;

namespace {

constexpr uint64_t VOLUME_BYTES = 3 << 20;

// Holds the report that the tests extend and the scratch folder for the images. The source is
// given to preview only through report.volume, so a test changes source by assigning that field.
class Preview : public ::testing::Test {
protected:
    void SetUp() override { report.volume = make_image_volume(dir / "p.img", VOLUME_BYTES, 4096); }
    // Finish with the returned reference before the next add: growing report.results may move its
    // elements.
    RecoverableFile& add(RecoverableFile f) {
        report.results.push_back(std::move(f));
        return report.results.back();
    }
    // A missing result is recorded as a failure with its error text, and empty content is returned
    // so that the test can go on without reading an absent value.
    PreviewContent preview(const std::string& id, uint64_t max_bytes, const LiveCopyIds& live = {}) {
        auto content = build_preview_content(report, id, max_bytes, live);
        EXPECT_TRUE(content.has_value()) << (content ? "" : fmt_recovery_error(content.error()));
        return content ? *content : PreviewContent{};
    }
    // An empty string means the preview succeeded, which lets the text be compared directly with a
    // recovery error.
    std::string preview_error(const std::string& id, uint64_t max_bytes = 100) {
        auto content = build_preview_content(report, id, max_bytes, {});
        return content ? "" : fmt_recovery_error(content.error());
    }

    ScratchDir dir;
    ScanReport report;
};

}  // namespace

TEST_F(Preview, ResidentTextAndLimits) {
    auto& text = add(candidate("t", "readme.txt", 700));
    text.resident_data = std::vector<uint8_t>(700, 'x');
    add(candidate("zero", "zero.txt", 0));

    auto full = preview("t", 1 << 20);
    EXPECT_EQ(full.file_id, "t");
    EXPECT_EQ(full.bytes.size(), 700u);
    EXPECT_FALSE(full.truncated);
    auto cut = preview("t", 100);
    EXPECT_EQ(cut.bytes.size(), 100u);
    EXPECT_TRUE(cut.truncated);
    // Truncated means that bytes were held back, not that some were shown: a limit of 0 on 700
    // bytes is truncated, while the empty file below is complete with none.
    auto none = preview("t", 0);
    EXPECT_TRUE(none.bytes.empty());
    EXPECT_TRUE(none.truncated);
    auto empty = preview("zero", 100);
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_FALSE(empty.truncated);
}

TEST_F(Preview, RunsSparseRunsAndTheCap) {
    // An image's first bytes from one allocated run, zeros for a sparse one, and
    // nothing of a run past the size.
    auto& image = add(candidate("img", "photo.jpg", 10000));
    // The size of 10000 is used up by 4096 bytes of the first run and 5904 of the 8192 sparse
    // zeros, so the run at 65536 is not reached.
    image.data_runs = {run_at(0, 8192, 1), sparse_run(1, 2), run_at(3, 65536, 1)};
    auto p = preview("img", 1 << 20);
    Bytes expected = volume_slice(8192, 4096);
    expected.resize(10000, 0);
    EXPECT_EQ(p.bytes, expected);
    EXPECT_FALSE(p.truncated);

    // A 40 MiB binary candidate is previewed up to the 32 MiB cap, mostly sparse (on
    // a source large enough to hold it: recovery refuses a larger one, and so does
    // preview).
    report.volume = make_image_volume(dir / "big.img", 41 << 20, 4096);
    auto& big = add(candidate("big", "disk.vhd", 40ull << 20));
    // 256 clusters are the first MiB, read from the image; the sparse run covers the rest of the
    // 40 MiB.
    big.data_runs = {run_at(0, 0, 256), sparse_run(256, 10240)};
    auto capped = preview("big", 100ull << 20);
    EXPECT_EQ(capped.bytes.size(), MAX_PREVIEW_BYTES);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(Bytes(capped.bytes.begin(), capped.bytes.begin() + (1 << 20)), volume_slice(0, 1 << 20));
}

TEST_F(Preview, AReadErrorPartWayStopsThePreviewThere) {
    // The image loses its last MiB while the first run is read (the hook runs before
    // each read): the run's first MiB is shown, and the next run's bytes do not
    // follow it.
    auto& f = add(candidate("cut", "cut.bin", 3 << 20));
    // The first run is the last 2 MiB of the image. Its second MiB starts at offset 2 MiB, where
    // the hook cuts the file, so only the first MiB can be read. The second run lies at offset 0
    // and would still be readable, but its bytes would then stand at the wrong place in the
    // preview.
    f.data_runs = {DataRun{0, 0, 512, VOLUME_BYTES - (2 << 20), 2 << 20}, run_at(512, 0, 256)};
    const std::string image = report.volume.id;
    // The hook acts only on a read that starts exactly at the given offset. It refers to the local
    // image path, so it must be cleared before the test ends.
    auto shrink_at = [&image](uint64_t at, uint64_t new_length) {
        set_source_read_hook(std::make_shared<const SourceReadHook>(
            [&image, at, new_length](const VolumeInfo&, uint64_t offset, size_t) {
                std::error_code ignored;
                if (offset == at) std::filesystem::resize_file(image, new_length, ignored);
            }));
    };
    shrink_at(VOLUME_BYTES - (1 << 20), VOLUME_BYTES - (1 << 20));
    auto p = preview("cut", 32 << 20);
    // Cleared before the image is rebuilt below, since another read at this offset would shrink it
    // again.
    set_source_read_hook(nullptr);
    EXPECT_EQ(p.bytes, volume_slice(VOLUME_BYTES - (2 << 20), 1 << 20));
    EXPECT_TRUE(p.truncated);

    // A failing first chunk is the read's error.
    report.volume = make_image_volume(image, VOLUME_BYTES, 4096);
    // Nothing has been read before this failure, so there is no partial preview to show and the
    // error itself is returned.
    auto& g = add(candidate("gone", "gone.bin", 100));
    g.raw_offset = VOLUME_BYTES - 4096;
    g.raw_length = 100;
    shrink_at(VOLUME_BYTES - 4096, 0);
    EXPECT_EQ(preview_error("gone"), "I/O error: failed to fill whole buffer");
    set_source_read_hook(nullptr);
}

// Preview refuses what recovery refuses before reading: extents past the end of the
// source, sizes no source of its length holds, and any run on a source that reports
// no bytes (a character device such as /dev/zero, which would answer every read).
TEST_F(Preview, RefusesWhatRecoveryRefuses) {
    // Only the id differs from the image's volume, so the refusals on /dev/zero come from the
    // source itself.
    VolumeInfo zero = report.volume;
    zero.id = "/dev/zero";
    auto& past = add(candidate("past", "past.bin", 8192));
    // The run starts one cluster before the end and is two clusters long; the raw range below
    // likewise runs 50 bytes past the end.
    past.data_runs = {run_at(0, VOLUME_BYTES - 4096, 2)};
    auto& raw = add(candidate("raw", "raw.bin", 100));
    raw.raw_offset = VOLUME_BYTES - 50;
    raw.raw_length = 100;
    auto& huge = add(candidate("huge", "huge.bin", 1ull << 40));
    // One cluster and 2^28 sparse ones cover the claimed 2^40 bytes, so the runs fit the size and
    // it is the size that the 3 MiB source cannot hold.
    huge.data_runs = {run_at(0, 0, 1), sparse_run(1, 1ull << 28)};
    auto& inside = add(candidate("inside", "inside.bin", 4096));
    inside.data_runs = {run_at(0, 4096, 1)};
    auto& resident = add(candidate("resident", "resident.bin", 3));
    // Resident bytes need no extent of the source, so this candidate is accepted on /dev/zero too.
    resident.resident_data = std::vector<uint8_t>{1, 2, 3};
    struct Case {
        const char* id;
        bool on_zero;
        bool refused;
    };
    const Case cases[] = {
        {"past", false, true},  {"raw", false, true},     {"huge", false, true},     {"inside", false, false},
        {"inside", true, true}, {"resident", true, false}, {"resident", false, false},
    };
    const VolumeInfo image = report.volume;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.on_zero ? " on /dev/zero" : " on the image"));
        report.volume = c.on_zero ? zero : image;
        auto recovered = recover_files(report, {c.id}, (dir / "out").c_str(), {});
        ASSERT_TRUE(recovered.has_value()) << fmt_recovery_error(recovered.error());
        const std::string recovery_error = recovered->failed.empty() ? "" : recovered->failed[0].error;
        // Both texts are empty when both accept, so the next check is needed to pin which of the
        // two outcomes is right.
        EXPECT_EQ(preview_error(c.id), recovery_error);
        EXPECT_EQ(!recovery_error.empty(), c.refused) << recovery_error;
    }
}

TEST_F(Preview, CachedAndLiveCopiesAreReadUpToTheLimit) {
    Bytes cached(5 << 20);
    // 7 is odd, so the pattern goes through all 256 values before it repeats, and a read shifted
    // by fewer than 256 bytes shows.
    for (size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<uint8_t>(i * 7);
    write_bytes(dir / "cache.bin", cached);
    auto& c = add(candidate("c", "c.bin", cached.size()));
    c.cached_copy_path = dir / "cache.bin";
    auto whole = preview("c", 32 << 20);
    EXPECT_TRUE(whole.bytes == cached);
    EXPECT_FALSE(whole.truncated);
    // A limit of 2 MiB and 3 bytes makes the last piece a short one, which must neither be dropped
    // nor rounded up.
    auto head = preview("c", (2 << 20) + 3);
    EXPECT_EQ(head.bytes, Bytes(cached.begin(), cached.begin() + (2 << 20) + 3));
    EXPECT_TRUE(head.truncated);

    write_bytes(dir / "live.txt", {'h', 'i'});
    auto& live = add(candidate("live", "live.txt", 2));
    live.source = DiscoverySource::LiveCopy;
    live.path = dir / "live.txt";
    // The same candidate is readable only while its id is in the set of live copies passed in; the
    // call after this one passes an empty set.
    EXPECT_EQ(preview("live", 10, {"live"}).bytes, (Bytes{'h', 'i'}));
    EXPECT_EQ(preview_error("live"),
              "Unable to recover requested file: " + live.path +
                  " is a live copy named by a saved session; scan the source again to recover it");
}

TEST_F(Preview, Failures) {
    auto& u = add(candidate("u", "u.bin", 10));
    u.quality = RecoveryQuality::Unsupported;
    add(candidate("none", "none.bin", 10));
    auto& unit = add(candidate("unit", "unit.bin", 10));
    unit.compression_unit = 65536;
    // The run claims 200 clusters in 100 bytes, less than a byte for each, so decompression has no
    // run to work with.
    unit.data_runs = {DataRun{0, 0, 200, 0, 100}};
    auto& resident = add(candidate("res", "res.bin", 3));
    resident.resident_data = std::vector<uint8_t>{1, 2, 3};

    EXPECT_EQ(preview_error("u"), "Unable to recover requested file: \\dir\\u.bin is not previewable");
    EXPECT_EQ(preview_error("none"), "Unable to recover requested file: \\dir\\none.bin has no readable preview data");
    EXPECT_EQ(preview_error("unit"),
              "Unable to recover requested file: \\dir\\unit.bin has no usable data runs for decompression");
    EXPECT_EQ(preview_error("missing"), "Unable to recover requested file: missing not in scan");
    // The source is opened first: resident bytes do not help when it cannot be.
    report.volume.id = dir / "missing.img";
    EXPECT_EQ(preview_error("res"), "I/O error: No such file or directory (os error 2): " + (dir / "missing.img"));
}
