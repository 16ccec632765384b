// A boot sector that claims more than the source holds (a damaged size field, a
// truncated image): every stage stops at the source's end and the scan says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "disk/partition_listing.h"
#include "disk/read_hook.h"
#include "scan/scan_driver.h"
#include "sink/scan_units.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

using namespace vtr;

namespace {

constexpr uint64_t FAR_PAST_THE_SOURCE = 1ULL << 30;

struct Patched {
    const char* name;
    size_t kept_bytes;                      // 0: the whole image
    std::vector<std::pair<size_t, uint8_t>> bytes;  // offset, new value
};

std::string write_patched(const std::string& image, const Patched& p) {
    std::vector<uint8_t> bytes = test::read_file_bytes(image);
    if (p.kept_bytes != 0) bytes.resize(p.kept_bytes);
    for (const auto& [offset, value] : p.bytes) bytes[offset] = value;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vtr-bounds-" + std::to_string(::getpid()) + "-" + p.name + ".img"))
                                 .string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Without the clamp the residual step walks the claimed size, reading zeros past the
// end for ever: a read far past the source stops the scan, so such a test fails at
// once instead of running until its time-out.
class StopFarPastTheSource {
public:
    explicit StopFarPastTheSource(CancelFlag flag) {
        set_source_read_hook(std::make_shared<const SourceReadHook>([flag, this](const VolumeInfo&, uint64_t offset, size_t) {
            if (offset < FAR_PAST_THE_SOURCE) return;
            far_reads_++;
            request_cancel(flag);
        }));
    }
    ~StopFarPastTheSource() { set_source_read_hook(nullptr); }
    uint64_t far_reads() const { return far_reads_; }

private:
    std::atomic<uint64_t> far_reads_{0};
};

}  // namespace

TEST(SourceBounds, ClaimsPastTheSourcesEndAreClampedWithAWarning) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    const uint64_t image_bytes = std::filesystem::file_size(image);
    const Patched cases[] = {
        // Total sectors 2^63 - 1 on the first 17 KiB of the image.
        {"sectors-max", 17408, {{0x28, 0xFF}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2C, 0xFF}, {0x2D, 0xFF},
                                {0x2E, 0xFF}, {0x2F, 0x7F}}},
        // Two bytes of the whole image: 2 sectors a cluster, and 2^55 more sectors, in
        // the backup boot sector alike (a sound backup would be read instead).
        {"two-bytes", 0,
         {{0x0D, 0xFF}, {0x2E, 0x80}, {image_bytes - 512 + 0x0D, 0xFF}, {image_bytes - 512 + 0x2E, 0x80}}},
        // The first half of the image, its boot sector untouched.
        {"half", static_cast<size_t>(image_bytes / 2), {}},
        // A few sectors short: both sizes round to the same text.
        {"sectors-short", static_cast<size_t>(image_bytes - 4096), {}},
    };
    for (const Patched& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_patched(image, c);
        const uint64_t kept = std::filesystem::file_size(path);
        auto volumes = list_partitions_in_image(path);
        ASSERT_TRUE(volumes.has_value() && !volumes->empty());
        VolumeInfo volume = volumes->front();
        volume.fs_type = "NTFS";
        const ScanOptions options{true, true, true, std::nullopt, std::nullopt, std::nullopt, false};
        ScanSink sink{"scan-b", {}, std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
        for (ScanStepKey key : {ScanStepKey::VolumeInfo, ScanStepKey::Metadata, ScanStepKey::ResidualMft,
                                ScanStepKey::Signature})
            sink.steps.push_back(ScanStep{key, std::string(scan_step_label(key)), StepStatus::Pending, 0, {}, 0, {}});
        const CancelFlag flag = new_cancel_flag();
        Result<ScanReport> outcome = fail(RecoveryError::io("not run"));
        uint64_t far_reads = 0;
        {
            StopFarPastTheSource guard(flag);
            outcome = run_volume_scan(volume, options, flag, sink);
            far_reads = guard.far_reads();
        }
        std::filesystem::remove(path);
        EXPECT_EQ(far_reads, 0u);
        ASSERT_TRUE(outcome.has_value()) << fmt_recovery_error(outcome.error());
        const auto& warnings = outcome->warnings;
        const auto clamped = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.starts_with("The volume claims ");
        });
        ASSERT_NE(clamped, warnings.end());
        // The two sizes never read the same: equal rounded texts give bytes.
        const std::string held_text =
            c.kept_bytes == image_bytes - 4096 ? std::to_string(kept) + " bytes" : format_size_text(kept);
        const std::string tail = " but the source holds only " + held_text +
                                 " from the volume's start; the scan covers those bytes";
        ASSERT_TRUE(clamped->ends_with(tail)) << *clamped;
        const std::string claimed_text =
            clamped->substr(std::string("The volume claims ").size(),
                            clamped->size() - tail.size() - std::string("The volume claims ").size());
        EXPECT_NE(claimed_text, held_text) << *clamped;
        const auto& steps = sink.progress->entries.at("scan-b").steps;
        for (const ScanStep& step : steps) {
            if (step.key != ScanStepKey::ResidualMft) continue;
            ASSERT_TRUE(step.total.has_value());
            EXPECT_LE(*step.total, kept);
        }
    }
}

// An image cut inside its $MFT is not a volume that shrank: record 0's $MFT size is
// judged against the volume the boot sector describes, the records the source holds
// are read, and those past its end are counted as unreadable.
TEST(SourceBounds, AnImageCutInsideItsMftCountsTheRecordsItLost) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-mft-cut.img");
    VolumeInfo volume = test::image_volume(image);
    volume.fs_type = "NTFS";
    const ScanOptions options = test::scan_options(true, true, true);
    ScanSink sink = test::new_scan_sink(options, "scan-c");
    const auto outcome = run_volume_scan(volume, options, new_cancel_flag(), sink);
    ASSERT_TRUE(outcome.has_value()) << fmt_recovery_error(outcome.error());
    const auto& warnings = outcome->warnings;
    // Record 0 sizes the $MFT to 365 records; the 250 KB hold the first 234 of them
    // (the $MFT starts at 16 KiB).
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "131 MFT record(s) could not be read and were skipped"),
              warnings.end())
        << ::testing::PrintToString(warnings);
    for (const std::string& w : warnings) EXPECT_FALSE(w.starts_with("MFT record 0")) << w;
    // ntfs-3g gives /Many record 64 and f001 to f300 the records after it: of the
    // files deleted (every tenth), those up to f160 lie in the records held.
    std::set<std::string> expected;
    for (int i = 10; i <= 160; i += 10) expected.insert("f" + std::string(i < 100 ? "0" : "") + std::to_string(i) + ".txt");
    std::set<std::string> deleted;
    for (const auto& e : test::read_manifest(image))
        if (e.is_deleted()) deleted.insert(e.path.substr(e.path.rfind('/') + 1));
    std::set<std::string> listed;
    for (const RecoverableFile& f : outcome->results) {
        if (f.source != DiscoverySource::Mft) continue;
        listed.insert(f.name);
        EXPECT_TRUE(deleted.contains(f.name)) << f.name;
    }
    EXPECT_EQ(listed, expected);
}
