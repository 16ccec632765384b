#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carve/content_typing.h"
#include "disk/partition_listing.h"
#include "recover/recover_files.h"
#include "recover/recover_test_support.h"
#include "scan/scan_driver.h"
#include "support/fixtures.h"
#include "support/split_cases.h"

namespace vtr {
namespace {

const RecoverableFile* by_path(const std::vector<RecoverableFile>& files, std::string_view tail) {
    for (const auto& f : files)
        if (f.path.ends_with(tail)) return &f;
    return nullptr;
}

bool has_note_starting(const RecoverableFile& f, std::string_view prefix) {
    return std::any_of(f.notes.begin(), f.notes.end(), [&](const auto& n) { return n.starts_with(prefix); });
}

// A metadata scan samples each deleted file as preview reads it: a compressed PDF
// and an ISO with 32 KiB of zeros up front keep their quality and recover byte for
// byte; a cleared file is taken out of recovery; a .docx holding a PDF is flagged.
TEST(ContentTyping, SamplesJudgeDeletedFilesByTheirFirstBytes) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-samples.img");
    auto volumes = list_partitions_in_image(image);
    ASSERT_TRUE(volumes.has_value());
    ScanOptions options{true, false, false, std::nullopt, std::nullopt, std::nullopt, false};
    ScanSink sink{"scan-3", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    sink.steps.push_back(ScanStep{ScanStepKey::VolumeInfo, "Volume", StepStatus::Pending, 0, {}, 0, {}});
    sink.steps.push_back(ScanStep{ScanStepKey::Metadata, "Metadata", StepStatus::Pending, 0, {}, 0, {}});
    auto report = run_volume_scan(volumes->front(), options, new_cancel_flag(), sink);
    ASSERT_TRUE(report.has_value()) << fmt_recovery_error(report.error());
    const auto manifest = test::read_manifest(image);
    auto sha_of = [&](std::string_view path) {
        for (const auto& e : manifest)
            if (e.path == path) return e.sha256;
        return std::string();
    };
    const RecoverableFile* pdf = by_path(report->results, "\\Compressed\\deleted-report.pdf");
    const RecoverableFile* iso = by_path(report->results, "\\Images\\deleted-install.iso");
    const RecoverableFile* cleared = by_path(report->results, "\\Docs\\deleted-cleared.docx");
    const RecoverableFile* wrong = by_path(report->results, "\\Docs\\deleted-false.docx");
    ASSERT_TRUE(pdf && iso && cleared && wrong);
    EXPECT_FALSE(has_note_starting(*pdf, "content sample does not match"));
    EXPECT_EQ(pdf->content_kind, ContentKind::Document);
    EXPECT_NE(iso->quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(cleared->quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(wrong->quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_TRUE(has_note_starting(*wrong, "content sample does not match .docx signature (Document)"));
    test::ScratchDir out;
    auto outcome = recover_files(*report, {pdf->id, iso->id}, (out.path() / "out").string(), {});
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->recovered.size(), 2u);
    EXPECT_EQ(outcome->recovered[0].sha256, sha_of("/Compressed/deleted-report.pdf"));
    EXPECT_EQ(outcome->recovered[1].sha256, sha_of("/Images/deleted-install.iso"));
}

// The sample is the file's first bytes: a file that starts with a sparse run has no
// sample (its zeros live in no cluster), and the limit counts samples taken.
TEST(ContentTyping, SampleSourcesAndLimit) {
    test::ScratchDir dir;
    const VolumeInfo volume = test::make_image_volume(dir / "v.img", 1 << 20);
    auto reader = open_volume_reader(volume);
    ASSERT_TRUE(reader.has_value());
    RecoverableFile sparse_first = test::candidate("a", "a.bin", 8192);
    sparse_first.data_runs = {test::sparse_run(0, 1), test::run_at(1, 4096, 1)};
    EXPECT_FALSE(take_content_sample(*reader, sparse_first).has_value());
    RecoverableFile raw = test::candidate("b", "b.bin", 100000);
    raw.raw_offset = 4096;
    raw.raw_length = 100000;
    const auto sample = take_content_sample(*reader, raw);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(*sample, test::volume_slice(4096, 32768));
    std::vector<RecoverableFile> many;
    for (int i = 0; i < 2050; ++i) {
        RecoverableFile f = test::candidate("c" + std::to_string(i), "c.jpg", 10);
        f.extension = "jpg";
        f.raw_offset = 0;
        f.raw_length = 10;
        many.push_back(f);
    }
    sample_candidate_content(*reader, many);
    // Every one gets its kind; only the first 2,048 are sampled (and found not to be JPEGs).
    EXPECT_TRUE(std::all_of(many.begin(), many.end(), [](const auto& f) { return f.content_kind == ContentKind::Image; }));
    EXPECT_TRUE(has_note_starting(many[2047], "content sample does not match .jpg"));
    EXPECT_FALSE(has_note_starting(many[2048], "content sample does not match"));
}

// The list is typed and sampled in parts on threads, yet every candidate ends as on
// one thread: the samples taken are still the first 2,048 whose read gives one, in
// list order, when reads that give none come before them, and a thread refused or
// failing changes nothing.
TEST(ContentTyping, SplitListsEndAsOnOneThread) {
    test::ScratchDir dir;
    const VolumeInfo volume = test::make_image_volume(dir / "v.img", 1 << 20);
    std::vector<uint8_t> bytes = test::read_bytes(volume.id);
    std::fill(bytes.begin() + 262144, bytes.begin() + 327680, 0);  // a cleared stretch
    test::write_bytes(volume.id, bytes);
    auto reader = open_volume_reader(volume);
    ASSERT_TRUE(reader.has_value());
    enum Kind { NoSample, Cleared, Unnamed, Empty, Jpeg };
    const auto kind_of = [](size_t i) {
        return i % 7 == 3 ? NoSample : i % 11 == 5 ? Cleared : i % 13 == 0 ? Unnamed : i % 17 == 1 ? Empty : Jpeg;
    };
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < 2600; ++i) {
        RecoverableFile f = test::candidate("c" + std::to_string(i), "c" + std::to_string(i) + ".jpg", 5000);
        f.extension = "jpg";
        f.raw_offset = (i * 512) % 200000;
        f.raw_length = f.size;
        switch (kind_of(i)) {
            case NoSample:
                f.raw_offset.reset();
                f.raw_length.reset();
                f.data_runs = {test::sparse_run(0, 1), test::run_at(1, 4096, 1)};
                break;
            case Cleared: f.raw_offset = 262144 + (i % 8) * 4096; break;
            case Unnamed: f.extension.reset(); break;
            case Empty: f.size = 0; break;
            case Jpeg: break;
        }
        list.push_back(std::move(f));
    }
    std::vector<RecoverableFile> alone = list;
    {
        test::ScopedSplitCase split(test::SplitCase{1, {}, {}});
        sample_candidate_content(*reader, alone);
    }
    // The reference itself: the reads that gave no sample pushed the limit past
    // place 2,048, and it still ends before the list does.
    size_t judged_last = 0;
    size_t unjudged_jpegs = 0;
    for (size_t i = 0; i < alone.size(); ++i) {
        if (kind_of(i) != Jpeg) continue;
        if (has_note_starting(alone[i], "content sample does not match .jpg")) judged_last = i;
        else ++unjudged_jpegs;
    }
    EXPECT_GT(judged_last, 2100u);
    EXPECT_GT(unjudged_jpegs, 0u);
    EXPECT_EQ(alone[11 * 20 + 5].quality, RecoveryQuality::Unsupported);
    for (const test::SplitCase& c : test::split_cases()) {
        SCOPED_TRACE(c.name());
        test::ScopedSplitCase split(c);
        std::vector<RecoverableFile> split_list = list;
        sample_candidate_content(*reader, split_list);
        ASSERT_EQ(split_list.size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(split_list[i], alone[i]) << i;
    }
}

}  // namespace
}  // namespace vtr
