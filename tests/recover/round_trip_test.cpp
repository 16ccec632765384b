// Scan each NTFS fixture image, then preview and recover every deleted file whose
// clusters were not reused, and compare each output with the image's manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "jobs/scan_jobs.h"
#include "recover/preview.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"
#include "scan/scan_driver.h"
#include "support/fixtures.h"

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

// `image` is scanned as it is, or, with a read offset, as the file system found at
// that offset of `source` (a disk image holding it as a partition).
void recover_every_deleted_file(const std::string& image, const std::string& source = "", uint64_t read_offset = 0) {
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
    vtr::ScanSink sink{"scan-round", vtr::app::build_scan_steps(options), std::make_shared<vtr::ScanProgressMap>(),
                       std::make_shared<vtr::ScanReportMap>()};
    auto scanned = vtr::run_volume_scan(volume, options, vtr::new_cancel_flag(), sink);
    ASSERT_TRUE(scanned.has_value()) << vtr::fmt_recovery_error(scanned.error());
    const vtr::ScanReport& report = *scanned;

    std::vector<std::string> ids;
    std::map<std::string, vtr::test::ManifestEntry> expected_by_id;
    for (const auto& entry : vtr::test::read_manifest(image)) {
        if (!entry.is_deleted() || entry.is_folder() || entry.has_tag("overwritten")) continue;
        // Entries the metadata scan does not offer under their own path: a hard link's
        // vanished first name, a name kept only in an extension record, and the
        // Zone.Identifier streams the scan leaves out as noise.
        if (entry.has_tag("name-gone") || entry.has_tag("name-in-extension") ||
            entry.tag_value("ads") == std::optional<std::string>("Zone.Identifier"))
            continue;
        const vtr::RecoverableFile* found = mft_candidate(report, volume_path_of(entry.path));
        EXPECT_NE(found, nullptr) << "no deleted MFT candidate for " << entry.path;
        if (!found) continue;
        ids.push_back(found->id);
        expected_by_id[found->id] = entry;
    }
    ASSERT_FALSE(ids.empty());

    ScratchDir out;
    auto outcome = vtr::recover_files(report, ids, out.path().string(), {});
    ASSERT_TRUE(outcome.has_value()) << vtr::fmt_recovery_error(outcome.error());
    for (const auto& failure : outcome->failed) ADD_FAILURE() << failure.source_path << ": " << failure.error;
    for (const auto& r : outcome->recovered) {
        const auto& entry = expected_by_id[r.file_id];
        EXPECT_EQ(r.sha256, entry.sha256) << entry.path << " (" << entry.note << ")";
        EXPECT_EQ(vtr::test::file_sha256(r.output_path), r.sha256) << entry.path;
        EXPECT_EQ(r.bytes_written, entry.size) << entry.path;

        auto preview = vtr::build_preview_content(report, r.file_id, 64 << 10, {});
        ASSERT_TRUE(preview.has_value()) << entry.path << ": " << vtr::fmt_recovery_error(preview.error());
        auto written = vtr::test::read_bytes(r.output_path);
        written.resize(std::min<size_t>(written.size(), 64 << 10));
        EXPECT_EQ(preview->bytes, written) << entry.path;
        EXPECT_EQ(preview->truncated, entry.size > (64u << 10)) << entry.path;
    }
    EXPECT_EQ(vtr::test::file_sha256(source_path), image_sha_before) << "the source image changed";
}

}  // namespace

TEST(RecoverFixtures, EveryDeletedFileOfTheBasicImageComesBackByteExact) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    recover_every_deleted_file(image);
}

TEST(RecoverFixtures, CompressedSparseAndStreamFilesComeBackByteExact) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    recover_every_deleted_file(image);
}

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
