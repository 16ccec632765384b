// A source with an unreadable stretch: each pass of a scan meets it again, and a
// failing disk takes long over every failed request. What failed once is not asked
// again; what never failed is still read, and one warning says what was skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "disk/read_hook.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr uint64_t MiB = 1048576;

// Fails every request of the source that touches [bad_start, bad_end) and keeps
// what was asked, in order.
class UnreadableStretch {
public:
    UnreadableStretch(uint64_t bad_start, uint64_t bad_end) {
        set_source_fault_hook(std::make_shared<const SourceFaultHook>(
            [this, bad_start, bad_end](const VolumeInfo&, uint64_t offset, size_t length) {
                const bool fails = offset < bad_end && offset + length > bad_start;
                std::lock_guard lock(mutex_);
                asked_.push_back({offset, offset + length, fails});
                return fails ? EIO : 0;
            }));
    }
    ~UnreadableStretch() { set_source_fault_hook(nullptr); }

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

// The first deleted file with bytes of its own on the volume: its clusters are read
// for its content sample, then again by the signature scan (they are free space).
std::optional<DataRun> first_deleted_run(const ScanReport& report) {
    for (const RecoverableFile& f : report.results)
        if (f.state == FileState::Deleted)
            for (const DataRun& run : f.data_runs)
                if (run.byte_offset && run.byte_len >= 512) return run;
    return std::nullopt;
}

TEST(UnreadableRanges, AStretchThatFailedIsNotAskedAgainAndEverythingElseIsRead) {
    VTR_REQUIRE_FIXTURE(image, "fat16.img");
    const ScanOptions options = test::scan_options(true, false, true);
    const test::ImageScan clean = test::scan_image(image, options);
    ASSERT_TRUE(clean.outcome.has_value()) << fmt_recovery_error(clean.outcome.error());
    const auto run = first_deleted_run(*clean.outcome);
    ASSERT_TRUE(run.has_value());
    const uint64_t file_start = *run->byte_offset;

    const std::pair<uint64_t, uint64_t> stretches[] = {
        {file_start, file_start + run->byte_len},  // one deleted file's clusters
        {file_start, file_start + 8 * MiB},        // 8 MiB from there on
    };
    for (const auto& [bad_start, bad_end] : stretches) {
        SCOPED_TRACE(std::to_string(bad_start) + " to " + std::to_string(bad_end));
        std::vector<UnreadableStretch::Request> asked;
        test::ImageScan damaged{test::new_scan_sink(options)};
        {
            UnreadableStretch stretch(bad_start, bad_end);
            damaged = test::scan_image(image, options);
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
        // Every deleted file whose bytes lie outside the stretch is found as before.
        std::set<std::string> found;
        for (const RecoverableFile& f : damaged.outcome->results) found.insert(f.id);
        for (const RecoverableFile& f : clean.outcome->results) {
            if (f.state == FileState::Deleted && runs_avoid(f, bad_start, bad_end)) {
                EXPECT_TRUE(found.contains(f.id)) << f.path;
            }
        }
    }
}

}  // namespace
}  // namespace vtr
