// Step 1 over volumes whose $MFT record 0 is sound but for the fields that say where
// the $MFT lies (its mapping pairs) and how large it is (its sizes). Where either
// cannot be used, the pass reads no more records than the source holds from the
// $MFT's start, says so once, and still finds the deleted files in the first ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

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

// Record 0's runs stop at its mapping pairs' offset, past the record: there are none.
constexpr char NO_RUNS[] = "gives no usable $MFT data runs ($MFT data runs are not available)";
constexpr char FROM_BOOT_SECTOR[] = "as one run from cluster 4, where the boot sector puts the $MFT";

TEST(MftRecordZeroDamage, CountsStopAtWhatTheSourceHoldsWithOneWarning) {
    const std::string size = refused_size("2866163969915047936");
    const std::string both = size.substr(0, size.find(';')) + ", and " + NO_RUNS + size.substr(size.find(';')) +
                             ", " + FROM_BOOT_SECTOR;
    const std::string pairs = std::string("MFT record 0 ") + NO_RUNS + "; the scan reads 68 records " + FROM_BOOT_SECTOR;
    // With $MFTMirr sound, its copy of record 0 gives the runs and the size.
    const std::string mirror =
        "MFT record 0 cannot be used ($MFT data runs are not available); its copy in $MFTMirr (cluster 1023) passes "
        "its own checks and the $MFT's first records lie where its runs put them: the scan reads the $MFT by that "
        "copy; the scan reads ";
    const DamageCase cases[] = {
        {"ntfs-mft0-both.img", Limit::None, mirror + "68 records", "68 / 68"},
        {"ntfs-mft0-both.img", Limit::DriversEstimate, mirror + "68 records", "68 / 68"},
        {"ntfs-mft0-pairs.img", Limit::None, mirror + "68 records", "68 / 68"},
        {"ntfs-mft0-pairs.img", Limit::DriversEstimate, mirror + "68 records", "68 / 68"},
        // A limit past what the copy's runs map reads what they map.
        {"ntfs-mft0-pairs.img", Limit::Huge, mirror + "76 records", "76 / 76"},
        // Without that copy, the boot sector's one-run layout, cut to the source.
        {"ntfs-mft0-both-nomirror.img", Limit::None, both, "8175 / 8175"},
        {"ntfs-mft0-both-nomirror.img", Limit::DriversEstimate, both, "8175 / 8175"},
        // Runs from the boot sector's one-run layout, the size as record 0 says.
        {"ntfs-mft0-pairs-nomirror.img", Limit::None, pairs, "68 / 68"},
        {"ntfs-mft0-pairs-nomirror.img", Limit::DriversEstimate, pairs, "68 / 68"},
        // A limit larger than the source under that layout is cut as well.
        {"ntfs-mft0-pairs-nomirror.img", Limit::Huge,
         std::string("MFT record 0 ") + NO_RUNS +
             "; instead of 1099511627776 records the scan reads the 8175 the source holds from the $MFT's start "
             "to its end, " + FROM_BOOT_SECTOR,
         "8175 / 8175"},
        // The runs end the pass after the 76 records they map.
        {"ntfs-mft0-sizes.img", Limit::None, size, "76 / 8175"},
        {"ntfs-mft0-sizes.img", Limit::DriversEstimate, size, "76 / 8175"},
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

// Record 0 sound but for its run list, which cannot be the $MFT's: the scan reads
// the $MFT where the boot sector puts it (cluster 4, as the sound runs do), names
// record 0 and the broken rule once, and lists what the sound volume lists.
struct RunsCase {
    const char* image;
    std::string reason;   // why the runs cannot be used
};

std::set<std::string> mft_candidate_names(const std::vector<RecoverableFile>& found) {
    std::set<std::string> names;
    for (const RecoverableFile& f : found)
        if (f.source == DiscoverySource::Mft) names.insert(f.name);
    return names;
}

// Each shape leaves $MFTMirr sound: its copy of record 0 gives the runs, and the one
// warning names what record 0's own runs break (without that copy the boot sector's
// one-run layout is read, as the -nomirror images above show).
TEST(MftRecordZeroDamage, RunsThatCannotBeTheMftsAreReplacedByTheMirrorsCopyWithOneWarning) {
    VTR_REQUIRE_FIXTURE(sound_image, "ntfs-mft0-sound.img");
    Step1Run sound;
    ASSERT_TRUE(sound.open(sound_image));
    const auto sound_found = sound.run({}, false, new_cancel_flag());
    ASSERT_TRUE(sound_found) << fmt_recovery_error(sound_found.error());
    EXPECT_TRUE(sound.warnings.empty()) << ::testing::PrintToString(sound.warnings);
    const std::set<std::string> listed = mft_candidate_names(*sound_found);
    ASSERT_EQ(listed, (std::set<std::string>{"letter.docx", "photo.jpg"}));

    const RunsCase cases[] = {
        {"ntfs-mft0-negative.img", "run 1 is sparse or starts before cluster 0"},
        {"ntfs-mft0-extremes.img", "run 1 is sparse or starts before cluster 0"},
        {"ntfs-mft0-vcn.img", "the first run starts at VCN 100, not at 0"},
        {"ntfs-mft0-alternating.img", "run 1 and run 3 both map cluster 4"},
        {"ntfs-mft0-outside.img", "run 1, 19 clusters from cluster 100000, reaches past the volume's 2048 clusters"},
        {"ntfs-mft0-overlap.img", "run 1 and run 2 both map cluster 8"},
        {"ntfs-mft0-short.img", "the runs map 40960 bytes, less than the $MFT's data size of 69632 bytes"},
    };
    for (const RunsCase& c : cases) {
        for (const Limit limit_kind : {Limit::None, Limit::DriversEstimate}) {
            SCOPED_TRACE(std::string(c.image) + " limit " + std::to_string(static_cast<int>(limit_kind)));
            VTR_REQUIRE_FIXTURE(image, c.image);
            Step1Run run;
            ASSERT_TRUE(run.open(image));
            std::optional<uint64_t> limit;
            if (limit_kind == Limit::DriversEstimate) {
                auto estimate = estimate_mft_record_count(*run.reader, run.boot);
                ASSERT_TRUE(estimate);
                limit = *estimate;
            }
            const CancelFlag cancel = new_cancel_flag();
            Result<std::vector<RecoverableFile>> found = fail(RecoveryError::io("not run"));
            {
                ReadCounter counter(image, READ_LIMIT, cancel);
                found = run.run(limit, false, cancel);
                EXPECT_LE(counter.reads(), READ_LIMIT);
            }
            if (!found) {   // every shape is tried, not only the first that fails
                ADD_FAILURE() << fmt_recovery_error(found.error());
                continue;
            }
            EXPECT_EQ(run.warnings,
                      std::vector<std::string>{"MFT record 0 cannot be used (" + c.reason +
                                               "); its copy in $MFTMirr (cluster 1023) passes its own checks and the "
                                               "$MFT's first records lie where its runs put them: the scan reads the "
                                               "$MFT by that copy; the scan reads 68 records"});
            EXPECT_EQ(mft_candidate_names(*found), listed);
            std::map<std::string, test::ManifestEntry> manifest;
            for (auto& e : test::read_manifest(image)) manifest[e.path] = e;
            for (const RecoverableFile& f : *found) {
                if (f.source != DiscoverySource::Mft) continue;
                SCOPED_TRACE(f.name);
                auto bytes = test::read_candidate(*run.reader, f);
                ASSERT_TRUE(bytes.has_value());
                EXPECT_EQ(test::sha256_hex(*bytes), manifest.at("/Docs/" + f.name).sha256);
            }
        }
    }
}

}  // namespace
}  // namespace vtr
