// Scan each NTFS fixture image, then preview and recover every deleted file whose
// clusters were not reused, and compare each output with the image's manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <map>

#include "jobs/scan_jobs.h"
#include "recover/preview.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"
#include "scan/scan_driver.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

namespace fs = std::filesystem;
using vtr::test::ScratchDir;

namespace {

std::string volume_path_of(const std::string& manifest_path) {
    std::string path = manifest_path;
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The current-MFT candidate of a path (named streams included); evidence of other
// kinds may name the same path with less to go on.
const vtr::RecoverableFile* mft_candidate(const vtr::ScanReport& report, const std::string& path) {
    for (const auto& c : report.results)
        if (c.path == path && c.source == vtr::DiscoverySource::Mft && c.state == vtr::FileState::Deleted) return &c;
    return nullptr;
}

// The candidate whose bytes an old FILE record of a quick-formatted volume points
// to: found by carving, under the record number the manifest names.
const vtr::RecoverableFile* carved_candidate(const vtr::ScanReport& report, uint64_t record) {
    for (const auto& c : report.results)
        if (c.source == vtr::DiscoverySource::MftCarved && c.record_number == record) return &c;
    return nullptr;
}

struct Expected {
    std::vector<std::string> ids;
    std::map<std::string, vtr::test::ManifestEntry> by_id;
};

// Which deleted files must come back, and the candidate each one is asked under.
Expected expected_recoveries(const std::string& image, const vtr::ScanReport& report) {
    Expected expected;
    auto want = [&](const vtr::RecoverableFile* found, const vtr::test::ManifestEntry& entry) {
        if (expected.by_id.contains(found->id)) return;
        expected.ids.push_back(found->id);
        expected.by_id[found->id] = entry;
    };
    for (const auto& entry : vtr::test::read_manifest(image)) {
        if (entry.is_folder() || entry.has_tag("overwritten")) continue;
        if (entry.is_formatted()) {
            // Files of the volume that was formatted over: their old records are
            // found by carving; only those whose clusters the new volume left alone
            // can come back.
            if (!entry.has_tag("record-intact") || !entry.has_tag("content-intact")) continue;
            const auto* found = carved_candidate(report, std::stoull(entry.tag_value("mft").value_or("0")));
            // Carving reads only the clusters the new volume left free, so an old
            // record in a cluster it took again is not offered; the case table
            // counts the files that must come back.
            if (found) want(found, entry);
            continue;
        }
        if (!entry.is_deleted()) continue;
        // Entries the metadata scan does not offer under their own path: a hard link's
        // vanished first name, a name kept only in an extension record, the
        // Zone.Identifier streams and the files (temporary ones) the scan leaves out as
        // noise, and names left only in a directory index whose records were reused
        // (nothing says where their data lay).
        if (entry.has_tag("name-gone") || entry.has_tag("name-in-extension") || entry.has_tag("index-slack") ||
            entry.tag_value("ads") == std::optional<std::string>("Zone.Identifier") || vtr::test::is_noise_path(entry.path))
            continue;
        const vtr::RecoverableFile* found = mft_candidate(report, volume_path_of(entry.path));
        EXPECT_NE(found, nullptr) << "no deleted MFT candidate for " << entry.path;
        if (found) want(found, entry);
    }
    return expected;
}

// `image` is scanned as it is, or, with a read offset, as the file system found at
// that offset of `source` (a disk image holding it as a partition). Returns how many
// files came back byte-exact.
size_t recover_every_deleted_file(const std::string& image, const std::string& source = "", uint64_t read_offset = 0,
                                  bool carve_records = false) {
    const std::string source_path = source.empty() ? image : source;
    const std::string image_sha_before = vtr::test::file_sha256(source_path);
    vtr::VolumeInfo volume;
    volume.id = source_path;
    volume.read_offset = read_offset;
    volume.fs_type = "NTFS";
    volume.total_bytes = fs::file_size(image);
    volume.is_read_only_scan_supported = true;
    vtr::ScanOptions options;
    options.metadata_scan = true;
    options.raw_mft_scan = carve_records;
    vtr::ScanSink sink{"scan-round", vtr::app::build_scan_steps(options), std::make_shared<vtr::ScanProgressMap>(),
                       std::make_shared<vtr::ScanReportMap>()};
    auto scanned = vtr::run_volume_scan(volume, options, vtr::new_cancel_flag(), sink);
    EXPECT_TRUE(scanned.has_value()) << vtr::fmt_recovery_error(scanned.error());
    if (!scanned) return 0;
    const vtr::ScanReport& report = *scanned;

    const Expected expected = expected_recoveries(image, report);
    EXPECT_FALSE(expected.ids.empty()) << image;

    ScratchDir out;
    auto outcome = vtr::recover_files(report, expected.ids, out.path().string(), {});
    EXPECT_TRUE(outcome.has_value()) << vtr::fmt_recovery_error(outcome.error());
    if (!outcome) return 0;
    for (const auto& failure : outcome->failed) ADD_FAILURE() << failure.source_path << ": " << failure.error;
    EXPECT_EQ(outcome->recovered.size(), expected.ids.size()) << image;
    size_t exact = 0;
    for (const auto& r : outcome->recovered) {
        const auto& entry = expected.by_id.at(r.file_id);
        EXPECT_EQ(r.sha256, entry.sha256) << entry.path << " (" << entry.note << ")";
        EXPECT_EQ(vtr::test::file_sha256(r.output_path), r.sha256) << entry.path;
        EXPECT_EQ(r.bytes_written, entry.size) << entry.path;
        exact += r.sha256 == entry.sha256 && r.bytes_written == entry.size;

        auto preview = vtr::build_preview_content(report, r.file_id, 64 << 10, {});
        EXPECT_TRUE(preview.has_value()) << entry.path << ": " << vtr::fmt_recovery_error(preview.error());
        if (!preview) continue;
        auto written = vtr::test::read_bytes(r.output_path);
        written.resize(std::min<size_t>(written.size(), 64 << 10));
        EXPECT_EQ(preview->bytes, written) << entry.path;
        EXPECT_EQ(preview->truncated, entry.size > (64u << 10)) << entry.path;
    }
    EXPECT_EQ(vtr::test::file_sha256(source_path), image_sha_before) << "the source image changed";
    return exact;
}

}  // namespace

// Every NTFS fixture, with what each one adds: resident and multi-cluster files in
// deleted folders; compressed, sparse, named-stream, hard-linked and deep files; a
// file spread over hundreds of runs through an attribute list, and records the USN
// journal and $LogFile speak of; a resident-to-run change; a file that holds old
// FILE records; the old files of a volume formatted over.
struct FixtureCase {
    const char* image;
    bool carve_records;  // the files come from old records found by carving
    size_t at_least;     // so that a manifest or a scan that offers nothing fails
};

class RecoverFixtureImages : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RecoverFixtureImages, EveryDeletedFileComesBackByteExact) {
    VTR_REQUIRE_FIXTURE(image, GetParam().image);
    EXPECT_GE(recover_every_deleted_file(image, "", 0, GetParam().carve_records), GetParam().at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Ntfs, RecoverFixtureImages,
    // ntfs-mft-extents.img is left out: every file deleted there was overwritten.
    // ntfs-basic.img's deleted \Temp\scratch.tmp is noise, never listed.
    ::testing::Values(FixtureCase{"ntfs-basic.img", false, 5}, FixtureCase{"ntfs-features.img", false, 9},
                      FixtureCase{"ntfs-scan.img", false, 6}, FixtureCase{"ntfs-usn-resident.img", false, 1},
                      FixtureCase{"ntfs-carried-records.img", false, 1},
                      FixtureCase{"ntfs-formatted.img", true, 40}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        std::string name;
        for (const char* c = info.param.image; *c && *c != '.'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(RecoverFixtures, APartitionInsideADiskImageIsReadAtItsOffset) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    ScratchDir dir;
    // 1 MiB of foreign bytes, the volume, then 1 MiB more: a read that forgets the
    // offset finds no NTFS at all, one that adds it twice finds the wrong clusters.
    std::vector<uint8_t> disk(1 << 20, 0x5A);
    const auto volume_bytes = vtr::test::read_bytes(image);
    disk.insert(disk.end(), volume_bytes.begin(), volume_bytes.end());
    disk.resize(disk.size() + (1 << 20), 0xA5);
    const std::string disk_path = dir / "disk.img";
    vtr::test::write_bytes(disk_path, disk);
    recover_every_deleted_file(image, disk_path, 1 << 20);
}
