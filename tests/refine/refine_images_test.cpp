// The refinement over whole scans of real NTFS images built through ntfs-3g: noise
// never listed, reallocated clusters flagged (The Sleuth Kit agrees on which are
// allocated), and the content-sample checks on the first bytes preview reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

#include "recover/preview.h"
#include "recover/recover_files.h"
#include "refine/final_order.h"
#include "refine/reallocation.h"
#include "refine/sample_checks.h"
#include "support/fixtures.h"
#include "support/scan_image.h"
#include "util/text.h"

using namespace vtr;
using namespace vtr::test;

namespace {

std::string volume_path(std::string manifest_path) {
    std::replace(manifest_path.begin(), manifest_path.end(), '/', '\\');
    return manifest_path;
}

const RecoverableFile* find_path(const ScanReport& report, const std::string& manifest_path) {
    const std::string want = volume_path(manifest_path);
    for (const RecoverableFile& f : report.results)
        if (f.path == want) return &f;
    return nullptr;
}

bool in_recycle_bin(const RecoverableFile& f) {
    return f.source == DiscoverySource::RecycleBin || starts_with_ignore_ascii_case(f.path, "\\$Recycle.Bin\\");
}

// Sorted, unique keys, nothing in use, and the list finalizing leaves alone.
void expect_final_form(const ScanReport& report, const std::string& image) {
    std::set<std::tuple<std::string, uint64_t, std::optional<int64_t>>> keys;
    for (size_t i = 0; i < report.results.size(); ++i) {
        const RecoverableFile& f = report.results[i];
        EXPECT_NE(f.state, FileState::InUse) << image << " " << f.path;
        EXPECT_TRUE(keys.emplace(f.path, f.size, f.modified_ms).second) << image << " repeats " << f.path;
        if (i > 0) {
            const RecoverableFile& p = report.results[i - 1];
            EXPECT_LE(std::make_pair(p.quality, p.path), std::make_pair(f.quality, f.path)) << image;
        }
    }
    std::vector<RecoverableFile> again = report.results;
    EXPECT_FALSE(finalize_results(again)) << image;
}

std::optional<std::string> blkstat(const std::string& image, uint64_t cluster) {
    return command_output("blkstat " + shell_quote(image) + " " + std::to_string(cluster) + " 2>/dev/null");
}

}  // namespace

TEST(RefineImages, NoiseIsNeverListedAndEveryOrdinaryFileIs) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-noise.img");
    const ImageScan s = scan_image(image, scan_options(true, true, false));
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    const ScanReport& report = *s.outcome;
    std::unordered_set<std::string> keep_paths;
    for (const ManifestEntry& e : read_manifest(image)) {
        if (e.has_tag("noise")) {
            EXPECT_EQ(find_path(report, e.path), nullptr) << e.path;
        }
        if (e.has_tag("keep")) {
            keep_paths.insert(volume_path(e.path));
            EXPECT_NE(find_path(report, e.path), nullptr) << e.path;
        }
    }
    for (const ScanReport* r : {&report, &s.last_stored()})
        for (const RecoverableFile& f : r->results)
            EXPECT_TRUE(keep_paths.count(f.path) || in_recycle_bin(f)) << f.path;
    EXPECT_TRUE(std::any_of(report.results.begin(), report.results.end(), in_recycle_bin));
    expect_final_form(report, image);
}

TEST(RefineImages, FinalReportsAreOrderedUniqueAndEqualTheLastInterimOne) {
    for (const char* name : {"ntfs-basic.img", "ntfs-features.img", "ntfs-scan.img"}) {
        const auto image = fixture_path(name);
        if (!image) {
            GTEST_SKIP() << name << " not built";
        }
        const ImageScan s = scan_image(*image, scan_options(true, true, true));
        ASSERT_TRUE(s.outcome.has_value()) << name;
        expect_final_form(*s.outcome, name);
        EXPECT_EQ(s.last_stored().results, s.outcome->results) << name;
    }
}

TEST(RefineImages, ReusedClustersMarkOnlyTheFileThatLostThem) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-reuse.img");
    const ImageScan s = scan_image(image, scan_options(true, false, false));
    ASSERT_TRUE(s.outcome.has_value());
    const RecoverableFile* a = find_path(*s.outcome, "/Reuse/old-a.bin");
    const RecoverableFile* b = find_path(*s.outcome, "/Reuse/old-b.bin");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(std::count(a->notes.begin(), a->notes.end(), NOTE_REALLOCATED), 1);
    EXPECT_NE(b->quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(std::count(b->notes.begin(), b->notes.end(), NOTE_REALLOCATED), 0);
    if (!tool_available("blkstat")) GTEST_SKIP() << "The Sleuth Kit is not installed";
    const auto allocated_clusters = [&](const RecoverableFile& f) {
        int allocated = 0;
        for (const DataRun& run : f.data_runs)
            for (uint64_t c = 0; run.lcn && c < run.clusters; ++c) {
                const auto out = blkstat(image, *run.lcn + c);
                EXPECT_TRUE(out.has_value());
                if (out && out->find("Not Allocated") == std::string::npos) ++allocated;
            }
        return allocated;
    };
    EXPECT_GT(allocated_clusters(*a), 0);
    EXPECT_EQ(allocated_clusters(*b), 0);
}

// The checks judge the first bytes as preview reads them: a compressed PDF's first
// run holds an LZNT1 chunk, a plain ISO starts with 32 KiB of zeros.
TEST(RefineImages, SampleChecksOnTheFirstBytesPreviewReads) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-samples.img");
    const ImageScan s = scan_image(image, scan_options(true, false, false));
    ASSERT_TRUE(s.outcome.has_value());
    struct Want {
        const char* path;
        std::optional<RecoveryQuality> quality;  // nothing: the quality it had
        const char* note_part;
    };
    const Want wants[] = {
        {"/Compressed/deleted-report.pdf", std::nullopt, nullptr},
        {"/Docs/deleted-intact.docx", std::nullopt, nullptr},
        {"/Images/deleted-install.iso", RecoveryQuality::OverwrittenRisk, "content sample is all zero bytes"},
        {"/Docs/deleted-cleared.docx", RecoveryQuality::Unsupported, "recovery from the original data location"},
        {"/Docs/deleted-false.docx", RecoveryQuality::OverwrittenRisk, "does not match .docx signature"},
    };
    for (const Want& w : wants) {
        const RecoverableFile* found = find_path(*s.outcome, w.path);
        ASSERT_NE(found, nullptr) << w.path;
        if (found->quality == RecoveryQuality::Unsupported) {  // the scan's sampling judged it; preview refuses it
            EXPECT_EQ(w.quality, RecoveryQuality::Unsupported) << w.path;
            continue;
        }
        auto head = read_preview_bytes(*s.outcome, found->id, 32768, {});
        ASSERT_TRUE(head.has_value()) << w.path << ": " << fmt_recovery_error(head.error());
        RecoverableFile judged = *found;
        judge_content_sample(judged, *head, std::nullopt);
        EXPECT_EQ(judged.quality, w.quality.value_or(found->quality)) << w.path;
        if (w.note_part) {
            EXPECT_TRUE(std::any_of(judged.notes.begin(), judged.notes.end(),
                                    [&](const std::string& n) { return n.find(w.note_part) != std::string::npos; }))
                << w.path;
        } else {
            EXPECT_EQ(judged.notes, found->notes) << w.path;
        }
    }
    // The scan's own sampling reached the same verdicts.
    const auto scanned = [&](const char* path) { return *find_path(*s.outcome, path); };
    const auto has_note_part = [](const RecoverableFile& f, std::string_view part) {
        return std::any_of(f.notes.begin(), f.notes.end(),
                           [&](const std::string& n) { return n.find(part) != std::string::npos; });
    };
    EXPECT_NE(scanned("/Compressed/deleted-report.pdf").quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_FALSE(has_note_part(scanned("/Compressed/deleted-report.pdf"), "content sample"));
    EXPECT_NE(scanned("/Images/deleted-install.iso").quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(scanned("/Docs/deleted-cleared.docx").quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(scanned("/Docs/deleted-false.docx").quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_TRUE(has_note_part(scanned("/Docs/deleted-false.docx"), ".docx signature (Document)"));

    const RecoverableFile* pdf = find_path(*s.outcome, "/Compressed/deleted-report.pdf");
    ASSERT_TRUE(pdf->compression_unit.has_value());
    auto head = read_preview_bytes(*s.outcome, pdf->id, 8, {});
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::string(head->begin(), head->end()).substr(0, 5), "%PDF-");

    // Both keep a quality recovery accepts and come back byte for byte.
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("vtr-samples-" + std::to_string(getpid()));
    for (const ManifestEntry& e : read_manifest(image)) {
        if (!e.has_tag("compressed") && !e.has_tag("cleared-head")) continue;
        if (e.is_folder()) continue;
        const RecoverableFile* f = find_path(*s.outcome, e.path);
        ASSERT_NE(f, nullptr) << e.path;
        auto outcome = recover_files(*s.outcome, {f->id}, out.string(), {});
        ASSERT_TRUE(outcome.has_value()) << e.path;
        ASSERT_EQ(outcome->recovered.size(), 1u) << e.path;
        EXPECT_EQ(outcome->recovered[0].sha256, e.sha256) << e.path;
    }
    std::filesystem::remove_all(out);
}

// A deleted file's index entry names its record, and the candidate it gives reads the
// record's own runs. When the record's candidate was sampled and its first bytes
// lowered it, the entry's candidate (left unsampled once the samples were spent) must
// not stand in for it with the rating it had before its sample: the same bytes would
// be rated twice, and the better rating would hide what the sample found.
TEST(RefineImages, AnIndexEntryNeverRatesItsRecordsBytesBetterThanTheirSample) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    const ImageScan s = scan_image(image, scan_options(true, false, false));
    ASSERT_TRUE(s.outcome.has_value());
    size_t from_records = 0;
    for (const RecoverableFile& f : s.outcome->results) {
        const bool reads_a_record = f.source == DiscoverySource::NtfsIndex &&
                                    std::find(f.notes.begin(), f.notes.end(),
                                              "Recovery data is taken from the deleted MFT record referenced by the "
                                              "index entry") != f.notes.end();
        if (!reads_a_record || f.quality == RecoveryQuality::Unsupported) continue;
        ++from_records;
        auto head = read_preview_bytes(*s.outcome, f.id, 32768, {});
        ASSERT_TRUE(head.has_value()) << f.path;
        RecoverableFile judged = f;
        judge_content_sample(judged, *head, std::nullopt);
        EXPECT_EQ(judged.quality, f.quality) << f.id << " " << f.path;
    }
    // The image holds such a file: its record's candidate carries the sample's verdict.
    const auto lowered = std::count_if(s.outcome->results.begin(), s.outcome->results.end(), [](const RecoverableFile& f) {
        return f.source == DiscoverySource::Mft && f.quality == RecoveryQuality::OverwrittenRisk &&
               starts_with_ignore_ascii_case(f.path, "\\Fill\\") &&
               std::any_of(f.notes.begin(), f.notes.end(),
                           [](const std::string& n) { return n.starts_with("content sample is mostly zero bytes"); });
    });
    EXPECT_GE(lowered, 1) << from_records;
}

// After a quick format the old FILE records lie past the new $MFT and residual
// carving finds them, each with the name of its own $FILE_NAME. The slack matching
// must leave those names alone: every carved record of a manifest entry ends, after
// refinement, with that entry's name.
TEST(RefineImages, CarvedRecordsOfAFormattedVolumeKeepTheirOwnNames) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-formatted.img");
    std::map<uint64_t, std::string> name_of_record;
    for (const ManifestEntry& e : read_manifest(image))
        if (e.is_formatted() && e.has_tag("record-intact"))
            if (const auto record = e.tag_value("mft")) name_of_record[std::stoull(*record)] = e.path.substr(e.path.rfind('/') + 1);
    ASSERT_GT(name_of_record.size(), 30u);
    const ImageScan s = scan_image(image, scan_options(true, true, false));
    ASSERT_TRUE(s.outcome.has_value()) << fmt_recovery_error(s.outcome.error());
    size_t checked = 0;
    for (const RecoverableFile& f : s.outcome->results) {
        if (f.source != DiscoverySource::MftCarved) continue;
        EXPECT_FALSE(f.name.empty()) << f.path;
        ASSERT_TRUE(f.record_number.has_value()) << f.path;
        const auto known = name_of_record.find(*f.record_number);
        if (known == name_of_record.end()) continue;
        EXPECT_EQ(f.name, known->second) << "record " << *f.record_number << " at " << f.path;
        EXPECT_TRUE(f.path.ends_with("\\" + f.name)) << f.path;
        ++checked;
    }
    EXPECT_GT(checked, name_of_record.size() / 2);
    expect_final_form(*s.outcome, image);
}
