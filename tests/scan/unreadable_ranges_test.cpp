// A source with an unreadable stretch: each pass of a scan meets it again, and a
// failing disk takes long over every failed request. What failed once is not asked
// again; what never failed is still read, and one warning says what was skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "disk/read_hook.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr uint64_t MiB = 1048576;

using Stretch = std::pair<uint64_t, uint64_t>;  // [start, end) of the source

// Fails every request of the source that touches one of the stretches and keeps
// what was asked, in order.
class UnreadableStretch {
public:
    UnreadableStretch(uint64_t bad_start, uint64_t bad_end) : UnreadableStretch(std::vector<Stretch>{{bad_start, bad_end}}) {}
    explicit UnreadableStretch(std::vector<Stretch> stretches) {
        set_source_fault_hook(std::make_shared<const SourceFaultHook>(
            [this, stretches](const VolumeInfo&, uint64_t offset, size_t length) {
                const bool fails = std::any_of(stretches.begin(), stretches.end(), [&](const Stretch& bad) {
                    return offset < bad.second && offset + length > bad.first;
                });
                std::lock_guard lock(mutex_);
                asked_.push_back({offset, offset + length, fails});
                return fails ? EIO : 0;
            }));
    }
    ~UnreadableStretch() { set_source_fault_hook(nullptr); }
    UnreadableStretch(const UnreadableStretch&) = delete;
    UnreadableStretch& operator=(const UnreadableStretch&) = delete;

    struct Request {
        uint64_t start;
        uint64_t end;
        bool failed;
    };
    std::vector<Request> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Request> asked_;
};

bool runs_avoid(const RecoverableFile& file, uint64_t start, uint64_t end) {
    for (const DataRun& run : file.data_runs)
        if (run.byte_offset && *run.byte_offset < end && *run.byte_offset + run.byte_len > start) return false;
    return true;
}

bool runs_avoid_all(const RecoverableFile& file, const std::vector<Stretch>& stretches) {
    return std::all_of(stretches.begin(), stretches.end(),
                       [&](const Stretch& bad) { return runs_avoid(file, bad.first, bad.second); });
}

// The first deleted file with bytes of its own on the volume: its clusters are read
// for its content sample, then again by the signature scan (they are free space).
std::optional<DataRun> first_deleted_run(const ScanReport& report) {
    for (const RecoverableFile& f : report.results)
        if (f.state == FileState::Deleted)
            for (const DataRun& run : f.data_runs)
                if (run.byte_offset && run.byte_len >= 512) return run;
    return std::nullopt;
}

// File systems and signatures: every pass that reads the volume's bytes.
const ScanOptions SCAN_OPTIONS = test::scan_options(true, false, true);

// The image scanned from a clean source, and where its first deleted file's bytes start.
void scan_clean(const std::string& image, test::ImageScan& clean, uint64_t& first_deleted_start) {
    clean = test::scan_image(image, SCAN_OPTIONS);
    ASSERT_TRUE(clean.outcome.has_value()) << fmt_recovery_error(clean.outcome.error());
    const auto run = first_deleted_run(*clean.outcome);
    ASSERT_TRUE(run.has_value());
    first_deleted_start = *run->byte_offset;
}

TEST(UnreadableRanges, AStretchThatFailedIsNotAskedAgainAndEverythingElseIsRead) {
    VTR_REQUIRE_FIXTURE(image, "fat16.img");
    test::ImageScan clean{test::new_scan_sink(SCAN_OPTIONS)};
    uint64_t file_start = 0;
    ASSERT_NO_FATAL_FAILURE(scan_clean(image, clean, file_start));
    const auto run = first_deleted_run(*clean.outcome);

    const std::pair<uint64_t, uint64_t> stretches[] = {
        {file_start, file_start + run->byte_len},  // one deleted file's clusters
        {file_start, file_start + 8 * MiB},        // 8 MiB from there on
    };
    for (const auto& [bad_start, bad_end] : stretches) {
        SCOPED_TRACE(std::to_string(bad_start) + " to " + std::to_string(bad_end));
        std::vector<UnreadableStretch::Request> asked;
        test::ImageScan damaged{test::new_scan_sink(SCAN_OPTIONS)};
        {
            UnreadableStretch stretch(bad_start, bad_end);
            damaged = test::scan_image(image, SCAN_OPTIONS);
            asked = stretch.asked();
        }
        ASSERT_TRUE(damaged.outcome.has_value()) << fmt_recovery_error(damaged.outcome.error());

        // No request holds a range that failed before it: that request would fail
        // too. Failed ranges by start, with the earliest end for each start.
        std::map<uint64_t, uint64_t> failed;
        uint64_t repeats = 0;
        for (const auto& r : asked) {
            for (auto it = failed.lower_bound(r.start); it != failed.end() && it->first < r.end; ++it) {
                if (it->second <= r.end) {
                    ++repeats;
                    break;
                }
            }
            if (!r.failed) continue;
            auto [it, fresh] = failed.emplace(r.start, r.end);
            if (!fresh) it->second = std::min(it->second, r.end);
        }
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(repeats, 0u) << asked.size() << " requests, " << failed.size() << " failed";

        const auto& warnings = damaged.outcome->warnings;
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.starts_with("Parts of the source could not be read (");
        }));
        // Every deleted file whose bytes lie outside the stretch is found as on the
        // clean source.
        std::set<std::string> found;
        for (const RecoverableFile& f : damaged.outcome->results) found.insert(f.id);
        for (const RecoverableFile& f : clean.outcome->results) {
            if (f.state == FileState::Deleted && runs_avoid(f, bad_start, bad_end)) {
                EXPECT_TRUE(found.contains(f.id)) << f.path;
            }
        }
    }
}

// A failing disk can take seconds over every failed request, so a bad stretch must
// cost a few requests that grow with the logarithm of its length, not one or two a
// sector; and what lies outside it, even one sector away, is still read. The FAT16
// image (32 MiB) keeps its folders below 96 KiB and its deleted files between 480
// and 704 KiB; everything else the signature scan reads as free space.
TEST(UnreadableRanges, ABadStretchCostsAFewRequestsAndEverythingOutsideItIsRead) {
    VTR_REQUIRE_FIXTURE(image, "fat16.img");
    test::ImageScan clean{test::new_scan_sink(SCAN_OPTIONS)};
    uint64_t photo_start = 0;
    ASSERT_NO_FATAL_FAILURE(scan_clean(image, clean, photo_start));
    size_t clean_requests = 0;
    {
        const UnreadableStretch none(std::vector<Stretch>{});
        ASSERT_TRUE(test::scan_image(image, SCAN_OPTIONS).outcome.has_value());
        clean_requests = none.asked().size();
    }

    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        // Requests beyond a clean scan's. Asking sector by sector cost about two a
        // sector (32,770 for 8 MiB, 130,689 past 64 KiB, 64,082 for the two
        // stretches), and 26 for a single sector, the halving of a 4 MiB read
        // down to it and back out.
        size_t max_extra_requests;
        // Bytes the signature scan reports unreadable, when the case knows them.
        std::optional<uint64_t> carve_unreadable;
    };
    const Case cases[] = {
        {"8 MiB from the first deleted file", {{photo_start, photo_start + 8 * MiB}}, 100, std::nullopt},
        {"everything past 64 KiB", {{64 * 1024, UINT64_MAX}}, 40, std::nullopt},
        {"the one sector before the deleted photo", {{photo_start - 512, photo_start}}, 20, 512},
        {"two stretches around the deleted files",
         {{128 * 1024, 480 * 1024}, {720 * 1024, 16 * MiB}}, 150, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UnreadableStretch::Request> asked;
        test::ImageScan damaged{test::new_scan_sink(SCAN_OPTIONS)};
        std::map<std::string, std::optional<std::string>> contents;  // id -> bytes read back
        {
            const UnreadableStretch stretch(c.stretches);
            damaged = test::scan_image(image, SCAN_OPTIONS);
            asked = stretch.asked();
            ASSERT_TRUE(damaged.outcome.has_value()) << fmt_recovery_error(damaged.outcome.error());
            // What a scan found outside the stretches reads back from the damaged source.
            auto reader = open_volume_reader(test::image_volume(image));
            ASSERT_TRUE(reader.has_value());
            for (const RecoverableFile& f : damaged.outcome->results)
                if (runs_avoid_all(f, c.stretches)) contents[f.id] = test::read_candidate_bytes(*reader, f);
        }
        EXPECT_LE(asked.size(), clean_requests + c.max_extra_requests) ;

        const auto& warnings = damaged.outcome->warnings;
        if (c.carve_unreadable) {
            const std::string said = "File signature scan could not read " + std::to_string(*c.carve_unreadable) + " bytes";
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& w) { return w.starts_with(said); }))
                << said;
        }
        // Every file whose bytes lie outside the stretches is found as on the clean
        // source, and its bytes read back as the clean source gives them.
        auto clean_reader = open_volume_reader(test::image_volume(image));
        ASSERT_TRUE(clean_reader.has_value());
        for (const RecoverableFile& f : clean.outcome->results) {
            if (f.state != FileState::Deleted || f.data_runs.empty() || !runs_avoid_all(f, c.stretches)) continue;
            SCOPED_TRACE(f.path);
            const auto found = std::find_if(damaged.outcome->results.begin(), damaged.outcome->results.end(),
                                            [&](const RecoverableFile& d) { return d.id == f.id; });
            ASSERT_NE(found, damaged.outcome->results.end());
            EXPECT_EQ(found->data_runs, f.data_runs);
            const auto want = test::read_candidate_bytes(*clean_reader, f);
            ASSERT_TRUE(want.has_value());
            EXPECT_EQ(contents[f.id], want);
        }
    }
}

}  // namespace
}  // namespace vtr
