// A session file's text made in parts on threads: the same bytes as the one-piece
// writer for any number of parts and threads, on reports with every kind of field; a
// write that fails part-way is the save's error with nothing written after it; refused
// or failing threads still save the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "commands/command_client.h"
#include "parallel/list_walk.h"
#include "parallel/tasks.h"
#include "records/json.h"
#include "records/sample_reports.h"
#include "sessions/session_store.h"
#include "sessions/session_text.h"

using namespace vtr;
using namespace vtr::test;

namespace {

// The sample mix plus the field kinds it lacks: every byte value as resident data, a
// present but empty resident list, texts that need escapes or repair, empty lists.
ScanReport every_field_kind(size_t candidates) {
    ScanReport r = vtr::testing::sample_report(candidates);
    RecoverableFile all_bytes = vtr::testing::sample_candidate(7);
    all_bytes.resident_data.emplace();
    for (int b = 0; b < 256; ++b) all_bytes.resident_data->push_back(static_cast<uint8_t>(b));
    RecoverableFile odd_texts = vtr::testing::sample_candidate(8);
    odd_texts.name = "\xE6\x97\xA5\xE6\x9C\xAC \"q\" \\ tab\t nul\x01 bad\xFF\xC3";
    odd_texts.path = "\\Caf\xC3\xA9\\" + odd_texts.name;
    odd_texts.resident_data = std::vector<uint8_t>{};
    odd_texts.data_runs.clear();
    odd_texts.notes.clear();
    r.results.insert(r.results.begin() + static_cast<std::ptrdiff_t>(r.results.size() / 2), all_bytes);
    r.results.push_back(odd_texts);
    return r;
}

std::string whole_text(const ScanReport& report) {
    std::string text;
    serialize_session_text(report, text);
    return text;
}

std::string written_text(const ScanReport& report, app::SessionTextSplit split) {
    char name[] = "/tmp/vtr-session-text-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    ::unlink(name);
    EXPECT_TRUE(app::write_session_text(report, fd, split).has_value());
    ::lseek(fd, 0, SEEK_SET);
    return read_all_and_close(fd);
}

TEST(SessionText, SameBytesAsTheWholeTextForAnyPartsAndThreads) {
    for (size_t candidates : {0, 1, 43}) {
        const ScanReport report = candidates == 0 ? vtr::testing::sample_report(0) : every_field_kind(candidates);
        const std::string whole = whole_text(report);
        const size_t n = report.results.size();
        for (size_t parts = 1; parts <= 8; ++parts)
            for (size_t threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::to_string(n) + " candidates, " + std::to_string(parts) + " parts, " +
                             std::to_string(threads) + " threads");
                const size_t part_items = n == 0 ? 1 : (n + parts - 1) / parts;
                EXPECT_TRUE(written_text(report, {threads, part_items}) == whole);
            }
    }
}

// A pipe that takes no more once full fails the write part-way: the error is the
// system's, and the bytes that did go out are the text's beginning, nothing after.
TEST(SessionText, AWriteThatFailsPartWayIsTheErrorAndNothingFollowsIt) {
    const ScanReport report = every_field_kind(400);
    const std::string whole = whole_text(report);
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, 65536);
        ASSERT_GE(capacity, 4096);
        ASSERT_LT(static_cast<size_t>(capacity), whole.size() / 2);
        auto written = app::write_session_text(report, ends[1], {threads, 8});
        ::close(ends[1]);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().os_code, EAGAIN);
        const std::string got = read_all_and_close(ends[0]);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LE(got.size(), static_cast<size_t>(capacity));
        EXPECT_TRUE(whole.compare(0, got.size(), got) == 0);
    }
}

// Saves split into many parts on several threads: refused threads and threads that
// fail leave the bytes as the one-piece writer makes them.
TEST(SessionText, RefusedOrFailingThreadsStillSaveTheSameBytes) {
    TempAppData appdata;
    ScanReport report = every_field_kind(2000);
    const std::string whole = whole_text(report);
    struct Case {
        const char* name;
        bool refuse, fail;
    };
    for (const Case& c : {Case{"as planned", false, false}, Case{"every thread refused", true, false},
                          Case{"every thread fails", false, true}}) {
        SCOPED_TRACE(c.name);
        ScopedWalkSplit split(WalkSplit{4, 1});
        ScopedTaskSeam seam(TaskSeam{[&](size_t) { return c.refuse; }, [&](size_t) { return c.fail; }});
        ASSERT_TRUE(app::save_session_file(report).has_value());
        auto fd = app::open_saved_session_file(report.id);
        ASSERT_TRUE(fd.has_value());
        EXPECT_TRUE(read_all_and_close(*fd) == whole);
    }
}

}  // namespace
