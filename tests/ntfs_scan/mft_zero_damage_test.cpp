// Step 1 over volumes whose $MFT record 0 is sound but for the fields that say where
// the $MFT lies (its mapping pairs) and how large it is (its sizes). Where either
// cannot be used, the pass reads no more records than the source holds from the
// $MFT's start, says so once, and still finds the deleted files in the first ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "ntfs/mft_access.h"
#include "ntfs_scan/step1_harness.h"
#include "support/read_counter.h"

namespace vtr {
namespace {

using test::ReadCounter;
using test::Step1Run;

// Far more than a scan of an 8 MiB volume needs (a few dozen), far fewer than a
// record-by-record walk past the source's end makes within a second.
constexpr uint64_t READ_LIMIT = 4000;

// 8 MiB volumes of 16383 sectors, the $MFT at 16 KiB, 1 KiB records: 8175 records
// fit from the $MFT's start to the volume's end. Record 0, undamaged, sizes the
// $MFT to 68 records in 19 clusters (76 records).
constexpr uint64_t HELD = 8175;

enum class Limit { None, DriversEstimate, Huge };

struct DamageCase {
    const char* image;
    Limit limit;
    std::string warning;   // empty: none
    std::string progress;  // the last progress message
};

std::string refused_size(const char* bytes) {
    return std::string("MFT record 0 claims a $MFT of ") + bytes +
           " bytes, more than the volume holds; the scan reads the 8175 records the source holds from the "
           "$MFT's start to its end";
}

TEST(MftRecordZeroDamage, CountsStopAtWhatTheSourceHoldsWithOneWarning) {
    const std::string both = refused_size("2866163969915047936");
    const DamageCase cases[] = {
        {"ntfs-mft0-both.img", Limit::None, both, "8175 / 8175"},
        {"ntfs-mft0-both.img", Limit::DriversEstimate, both, "8175 / 8175"},
        // Runs from the boot sector's one-run layout, the size as record 0 says.
        {"ntfs-mft0-pairs.img", Limit::None, "", "68 / 68"},
        {"ntfs-mft0-pairs.img", Limit::DriversEstimate, "", "68 / 68"},
        // A limit larger than the source under that layout is cut as well.
        {"ntfs-mft0-pairs.img", Limit::Huge,
         "MFT record 0 gives no usable $MFT data runs; instead of 1099511627776 records the scan reads the 8175 "
         "the source holds from the $MFT's start to its end",
         "8175 / 8175"},
        // The runs end the pass after the 76 records they map.
        {"ntfs-mft0-sizes.img", Limit::None, both, "76 / 8175"},
        {"ntfs-mft0-sizes.img", Limit::DriversEstimate, both, "76 / 8175"},
        {"ntfs-mft0-huge.img", Limit::None, refused_size("4611686018427387904"), "76 / 8175"},
        {"ntfs-mft0-huge.img", Limit::DriversEstimate, refused_size("4611686018427387904"), "76 / 8175"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " limit " + std::to_string(static_cast<int>(c.limit)));
        VTR_REQUIRE_FIXTURE(image, c.image);
        Step1Run run;
        ASSERT_TRUE(run.open(image));
        std::optional<uint64_t> limit;
        if (c.limit == Limit::DriversEstimate) {
            auto estimate = estimate_mft_record_count(*run.reader, run.boot);
            ASSERT_TRUE(estimate);
            EXPECT_LE(*estimate, HELD);
            limit = *estimate;
        } else if (c.limit == Limit::Huge) {
            limit = 1ULL << 40;
        }
        const CancelFlag cancel = new_cancel_flag();
        Result<std::vector<RecoverableFile>> found = fail(RecoveryError::io("not run"));
        uint64_t reads = 0;
        {
            ReadCounter counter(image, READ_LIMIT, cancel);
            found = run.run(limit, false, cancel);
            reads = counter.reads();
        }
        EXPECT_GT(reads, 0u);
        EXPECT_LE(reads, READ_LIMIT);
        ASSERT_TRUE(found) << fmt_recovery_error(found.error());
        if (c.warning.empty())
            EXPECT_TRUE(run.warnings.empty()) << ::testing::PrintToString(run.warnings);
        else
            EXPECT_EQ(run.warnings, std::vector<std::string>{c.warning});
        // The driver stores the line held back last when its stages end.
        flush_scan_progress(run.sink);
        {
            std::lock_guard<std::mutex> lock(run.sink.progress->mutex);
            EXPECT_EQ(run.sink.progress->entries.at("scan-test").message,
                      std::string("Step 1: scanning current MFT metadata ") + c.progress + " records");
        }
        std::map<std::string, test::ManifestEntry> manifest;
        for (auto& e : test::read_manifest(image)) manifest[e.path] = e;
        for (const char* name : {"letter.docx", "photo.jpg"}) {
            SCOPED_TRACE(name);
            const auto f = std::find_if(found->begin(), found->end(), [&](const RecoverableFile& r) {
                return r.source == DiscoverySource::Mft && r.name == name;
            });
            ASSERT_NE(f, found->end());
            auto bytes = test::read_candidate(*run.reader, *f);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(test::sha256_hex(*bytes), manifest.at(std::string("/Docs/") + name).sha256);
        }
    }
}

}  // namespace
}  // namespace vtr
