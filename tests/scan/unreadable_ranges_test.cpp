// A source with an unreadable stretch: each pass of a scan meets it again, and a
// failing disk takes long over every failed request. What failed once is not asked
// again; what never failed is still read, and one warning says what was skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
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

struct StretchCase {
    const char* name;
    uint64_t bad_start;
    uint64_t bad_end;
    bool tables_readable;  // the FATs and the root folder lie before the stretch
};

TEST(UnreadableRanges, AStretchThatFailedIsNotAskedAgainAndEverythingElseIsRead) {
    VTR_REQUIRE_FIXTURE(image, "fat16.img");
    const ScanOptions options = test::scan_options(true, false, true);
    const test::ImageScan clean = test::scan_image(image, options);
    ASSERT_TRUE(clean.outcome.has_value()) << fmt_recovery_error(clean.outcome.error());

    const StretchCase cases[] = {
        {"8 MiB in the data area", 8 * MiB, 16 * MiB, true},
        {"everything past 64 KiB", 64 * 1024, UINT64_MAX, false},
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UnreadableStretch::Request> asked;
        test::ImageScan damaged{test::new_scan_sink(options)};
        {
            UnreadableStretch stretch(c.bad_start, c.bad_end);
            damaged = test::scan_image(image, options);
            asked = stretch.asked();
        }
        ASSERT_TRUE(damaged.outcome.has_value()) << fmt_recovery_error(damaged.outcome.error());

        // No request holds a range that failed before it: that request would fail too.
        std::vector<std::pair<uint64_t, uint64_t>> failed;
        uint64_t repeats = 0;
        for (const auto& r : asked) {
            for (const auto& [start, end] : failed)
                if (r.start <= start && end <= r.end) ++repeats;
            if (r.failed) failed.emplace_back(r.start, r.end);
        }
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(repeats, 0u) << asked.size() << " requests, " << failed.size() << " failed";

        const auto& warnings = damaged.outcome->warnings;
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.starts_with("Parts of the source could not be read (");
        }));
        // Every deleted file whose bytes lie outside the stretch is found as before.
        if (!c.tables_readable) continue;
        std::set<std::string> found;
        for (const RecoverableFile& f : damaged.outcome->results) found.insert(f.id);
        for (const RecoverableFile& f : clean.outcome->results)
            if (f.state == FileState::Deleted && runs_avoid(f, c.bad_start, c.bad_end))
                EXPECT_TRUE(found.contains(f.id)) << f.path;
    }
}

}  // namespace
}  // namespace vtr
