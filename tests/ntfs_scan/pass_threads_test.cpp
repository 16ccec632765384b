// Each pass of Step 1 that starts threads, on a volume big enough that it does (2,109
// MFT records: two parsing threads; four directory gatherers): a refused thread or a
// task that throws ends the pass with its warning and the same candidates as an
// undisturbed run, never the process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ntfs_scan/step1_harness.h"
#include "parallel/tasks.h"
#include "records/json.h"

namespace vtr {
namespace {

// Holds what two runs are compared by: the candidates as one JSON string, so a single comparison
// covers every field written there and the order too. An empty string also stands for a run that
// gave no result.
struct Step1Outcome {
    std::string candidates;   // the JSON of every candidate, in order
    std::vector<std::string> warnings;
};

// An image that does not open gives an empty outcome without a failure here; the caller's check
// that the candidates are not empty reports it. A failed scan is reported by ADD_FAILURE, since
// the ASSERT macros cannot be used in a function that returns a value.
Step1Outcome run_step1(const std::string& image) {
    test::Step1Run run;
    if (!run.open(image)) return {};
    auto found = run.run();
    if (!found) {
        ADD_FAILURE() << fmt_recovery_error(found.error());
        return {};
    }
    Step1Outcome outcome;
    write_json_compact(*found, outcome.candidates);
    outcome.warnings = run.warnings;
    return outcome;
}

std::vector<std::string> starting_with(const std::vector<std::string>& warnings, std::string_view prefix) {
    std::vector<std::string> kept;
    for (const std::string& w : warnings)
        if (w.starts_with(prefix)) kept.push_back(w);
    return kept;
}

void expect_pass_survives(const std::string& image, std::string_view prefix, std::string_view refused_text,
                          std::string_view failed_text) {
    const Step1Outcome undisturbed = run_step1(image);
    ASSERT_FALSE(undisturbed.candidates.empty());
    // The sound run must have no warning with this prefix, or the one counted below could not be
    // put down to the seam.
    EXPECT_TRUE(starting_with(undisturbed.warnings, prefix).empty());
    struct Case {
        const char* name;
        TaskSeam seam;
        std::string_view text;
    };
    // Each seam fills one of its two hooks and leaves the other empty, so a case has either
    // refusals or a throw. The throwing hook picks index 0 alone.
    const Case cases[] = {
        {"every thread refused", TaskSeam{[](size_t) { return true; }, {}}, refused_text},
        {"the first task of every run throws", TaskSeam{{}, [](size_t i) { return i == 0; }}, failed_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Step1Outcome disturbed;
        {
            // The inner block ends the seam before the checks and before the next case sets its
            // own.
            ScopedTaskSeam seam(c.seam);
            disturbed = run_step1(image);
        }
        EXPECT_EQ(disturbed.candidates, undisturbed.candidates);
        // The seam is not tied to one pass, so other passes may add warnings of their own; only
        // those with this pass's prefix are counted.
        const auto mine = starting_with(disturbed.warnings, prefix);
        ASSERT_EQ(mine.size(), 1u) << ::testing::PrintToString(disturbed.warnings);
        EXPECT_NE(mine.front().find(c.text), std::string::npos) << mine.front();
    }
}

TEST(PassThreads, CurrentMftPassParsesAFailedOrRefusedShareOnTheScansThread) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-scan.img");
    expect_pass_survives(image, "Current MFT scan: ",
                         "thread(s) could not be started, so their work ran on the scan's own thread",
                         "thread(s) failed (task failure injected by a test); the batches they were parsing were "
                         "parsed again on the scan's own thread");
}

TEST(PassThreads, DirectoryIndexPassReadsTheDirectoriesOfAFailedOrRefusedGatherer) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-scan.img");
    expect_pass_survives(image, "Directory index scan: ",
                         "thread(s) could not be started, so their work ran on the scan's own thread",
                         "thread(s) failed (task failure injected by a test)");
}

// Unlike the other two tests, this one expects the thread count in the text: one thread.
TEST(PassThreads, FinalCollectionFreesTheRecordsWhateverHappensToItsThread) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-scan.img");
    expect_pass_survives(image, "Final metadata collection: ",
                         "Final metadata collection: 1 thread(s) could not be started",
                         "Final metadata collection: 1 thread(s) failed (task failure injected by a test)");
}

}  // namespace
}  // namespace vtr
