// The raw FILE record carver over hand-made log pages, and the batch merges and
// residual progress lines over an in-memory sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ntfs_scan/batch_merge.h"
#include "ntfs_scan/raw_record_carver.h"
#include "support/ntfs_record_builder.h"

namespace vtr {
namespace {

Bytes record_image(std::string_view name, uint32_t number, size_t data_bytes = 40, uint16_t flags = 1) {
    return gen::RecordBuilder()
        .flags(flags)
        .header_number(number)
        .std_info(gen::FILETIME_UNIX_EPOCH, gen::FILETIME_UNIX_EPOCH, gen::FILETIME_UNIX_EPOCH)
        .file_name(5, name, data_bytes)
        .resident(0x80, "", Bytes(data_bytes, 0x41))
        .build();
}

// One log page holding `image` at `offset`, protected like a page on disk when `rcrd`.
Bytes log_page(const Bytes& image, size_t offset, bool rcrd = true) {
    Bytes page(LOG_PAGE_BYTES, 0);
    std::memcpy(page.data() + offset, image.data(), image.size());
    if (rcrd) {
        std::memcpy(page.data(), "RCRD", 4);
        gen::protect_with_update_sequence(page, 0x28, 0x0007, 512);
    }
    return page;
}

struct CarverFixture {
    NtfsBootSector boot = gen::geometry_4k();
    DirectoryMap map;
    std::unordered_map<uint64_t, const MftRecord*> live;
    RawRecordCarver carver{boot, 1024, map, [this](uint64_t number) {
                               auto it = live.find(number);
                               return it == live.end() ? nullptr : it->second;
                           }};
};

TEST(RawRecordCarver, FindsImagesAcrossWritesAndSectorBoundaries) {
    CarverFixture f;
    // The image straddles the page's first sector boundary, so it is whole only after
    // the page's fixups; the page is written in three uneven pieces.
    Bytes page = log_page(record_image("old.txt", 77), 300);
    carver_write(f.carver, ByteView(page.data(), 301));
    carver_write(f.carver, ByteView(page.data() + 301, 2));
    carver_write(f.carver, ByteView(page.data() + 303, page.size() - 303));
    auto out = carver_finish(f.carver);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, "ntfs-logfile-77-300");
    EXPECT_EQ(out[0].name, "old.txt");
    EXPECT_EQ(out[0].state, FileState::Deleted);
    EXPECT_EQ(out[0].quality, RecoveryQuality::Partial);  // resident data
    EXPECT_EQ(out[0].resident_data, Bytes(40, 0x41));
}

TEST(RawRecordCarver, PassesOverLiveTwinsRepeatsDirectoriesAndBadHeaders) {
    CarverFixture f;
    MftRecord live_twin;
    live_twin.in_use = true;
    live_twin.file_name = FileNameAttr{"TWIN.txt", 5, 0, 0, 0, 0, 0, 0};
    f.live[12] = &live_twin;
    Bytes bad = record_image("bad.txt", 13);
    bad[20] = 36;  // first attribute offset below 40
    Bytes page(LOG_PAGE_BYTES * 4, 0);
    auto place = [&](const Bytes& image, size_t at) { std::memcpy(page.data() + at, image.data(), image.size()); };
    place(record_image("twin.txt", 12), 0);
    place(record_image("kept.txt", 14), 1024);
    place(record_image("kept.txt", 14), 2048);                // the same key again
    place(record_image("folder", 15, 40, 3), 4096);           // a directory
    place(bad, 5120);
    place(record_image("kept.txt", 14, 41), 8192);            // another size: another key
    carver_write(f.carver, page);
    auto out = carver_finish(f.carver);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, "ntfs-logfile-14-1024");
    EXPECT_EQ(out[1].id, "ntfs-logfile-14-0");
}

TEST(RawRecordCarver, StopsAt512AndFinishSearchesWhatIsPending) {
    CarverFixture f;
    Bytes stream;
    for (uint32_t i = 0; i < 600; ++i) {
        Bytes image = record_image("f" + std::to_string(i) + ".txt", 1000 + i);
        stream.insert(stream.end(), image.begin(), image.end());
    }
    carver_write(f.carver, stream);
    EXPECT_EQ(f.carver.candidates.size(), CARVER_MAX_CANDIDATES);
    EXPECT_EQ(carver_finish(f.carver).size(), CARVER_MAX_CANDIDATES);

    CarverFixture tail;
    Bytes image = record_image("tail.txt", 9);
    carver_write(tail.carver, image);  // less than a page: stays pending
    EXPECT_TRUE(tail.carver.candidates.empty());
    EXPECT_EQ(carver_finish(tail.carver).size(), 1u);
}

// Whole pages go straight to the search when nothing waits before them, pieces through
// the pending buffer: however the stream is cut into writes, the same images are found
// at the same places, fixups applied to the pages that need them.
TEST(RawRecordCarver, AnyCuttingOfTheStreamFindsTheSameImages) {
    // The first page's first sector ends inside this image's resident data: the data
    // is whole only after the page's fixups.
    const Bytes sector = record_image("sector.txt", 30);
    const Bytes data(40, 0x41);
    const size_t data_at = std::search(sector.begin(), sector.end(), data.begin(), data.end()) - sector.begin();
    const size_t sector_at = 512 - data_at - 8;
    Bytes stream = log_page(sector, sector_at);
    const Bytes crossing = record_image("crossing.txt", 31);        // spans pages 1 and 2
    Bytes plain(2 * LOG_PAGE_BYTES, 0);
    std::memcpy(plain.data() + LOG_PAGE_BYTES - 512, crossing.data(), crossing.size());
    stream.insert(stream.end(), plain.begin(), plain.end());
    const Bytes late = log_page(record_image("late.txt", 32), 1024);
    stream.insert(stream.end(), late.begin(), late.end());
    const Bytes tail = record_image("tail.txt", 33);  // part of a page: searched at the finish
    stream.insert(stream.end(), tail.begin(), tail.end());
    const std::vector<std::string> expected = {"ntfs-logfile-30-" + std::to_string(sector_at), "ntfs-logfile-31-3584",
                                               "ntfs-logfile-32-1024", "ntfs-logfile-33-0"};
    struct Cut {
        const char* name;
        std::vector<size_t> pieces;  // the writes' sizes, the last repeated to the end
    };
    const Cut cuts[] = {
        {"one write", {stream.size()}},
        {"pages", {LOG_PAGE_BYTES}},
        {"two pages", {2 * LOG_PAGE_BYTES}},
        {"a byte short of a page", {LOG_PAGE_BYTES - 1}},
        {"a byte over a page", {LOG_PAGE_BYTES + 1}},
        {"a piece, then pages", {100, LOG_PAGE_BYTES}},
        {"a piece to the boundary, then pages", {100, LOG_PAGE_BYTES - 100, LOG_PAGE_BYTES}},
        {"small pieces", {1000}},
    };
    for (const Cut& cut : cuts) {
        CarverFixture f;
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            const size_t n = std::min(cut.pieces[std::min(i, cut.pieces.size() - 1)], stream.size() - at);
            carver_write(f.carver, ByteView(stream.data() + at, n));
            at += n;
        }
        EXPECT_EQ(f.carver.stream_position(), stream.size()) << cut.name;
        std::vector<std::string> ids;
        for (const RecoverableFile& file : carver_finish(f.carver)) {
            ids.push_back(file.id);
            // A page searched without its fixups would show the sequence number here.
            EXPECT_EQ(file.resident_data, data) << cut.name << ": " << file.id;
        }
        EXPECT_EQ(ids, expected) << cut.name;
    }
}

TEST(RawRecordCarver, ARestartDropsBytesButKeepsCandidates) {
    CarverFixture f;
    Bytes page = log_page(record_image("first.txt", 20), 1024);
    carver_write(f.carver, page);
    Bytes half = record_image("cut.txt", 21);
    carver_write(f.carver, ByteView(half.data(), 512));
    carver_restart(f.carver, 65536);
    EXPECT_EQ(f.carver.stream_position(), 65536u);
    carver_write(f.carver, ByteView(half.data() + 512, 512));
    auto out = carver_finish(f.carver);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "first.txt");
}

// Log pages as a real log holds them: "RCRD", the page's last LSN, its update
// sequence; `images` are placed at in-page offsets, and one that runs past the page's
// end goes on at the next page's data offset (0x40), as a log record does.
struct PageSpec {
    uint64_t lsn;
    bool torn = false;        // a sector whose check value does not match
    bool log_page = true;     // false: a page of something else (zeros)
};
Bytes log_pages(const std::vector<PageSpec>& specs, const std::vector<std::pair<size_t, Bytes>>& images) {
    Bytes stream(specs.size() * LOG_PAGE_BYTES, 0);
    for (const auto& [at, image] : images) {
        size_t page = at / LOG_PAGE_BYTES, offset = at % LOG_PAGE_BYTES, done = 0;
        while (done < image.size() && page < specs.size()) {
            const size_t n = std::min(image.size() - done, LOG_PAGE_BYTES - offset);
            std::memcpy(stream.data() + page * LOG_PAGE_BYTES + offset, image.data() + done, n);
            done += n;
            ++page;
            offset = 0x40;
        }
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        if (!specs[i].log_page) continue;
        Bytes page(stream.begin() + static_cast<ptrdiff_t>(i * LOG_PAGE_BYTES),
                   stream.begin() + static_cast<ptrdiff_t>((i + 1) * LOG_PAGE_BYTES));
        std::memcpy(page.data(), "RCRD", 4);
        gen::put64(page, 8, specs[i].lsn);
        gen::protect_with_update_sequence(page, 0x28, 0x0007, 512);
        if (specs[i].torn) gen::put16(page, 3 * 512 - 2, 0x0008);
        std::memcpy(stream.data() + i * LOG_PAGE_BYTES, page.data(), page.size());
    }
    return stream;
}

// Every way of cutting the stream into writes gives the same ids.
std::vector<std::string> carve_ids(const Bytes& stream, std::vector<RecoverableFile>* kept = nullptr) {
    std::vector<std::string> first;
    for (const size_t piece : {stream.size(), LOG_PAGE_BYTES, size_t{1000}}) {
        CarverFixture f;
        for (size_t at = 0; at < stream.size(); at += piece)
            carver_write(f.carver, ByteView(stream.data() + at, std::min(piece, stream.size() - at)));
        std::vector<RecoverableFile> out = carver_finish(f.carver);
        std::vector<std::string> ids;
        for (const RecoverableFile& file : out) ids.push_back(file.id);
        if (piece == stream.size()) {
            first = ids;
            if (kept) *kept = std::move(out);
        } else {
            EXPECT_EQ(ids, first) << "writes of " << piece << " bytes";
        }
    }
    return first;
}

// A record image late in a log page runs on after the next page's header: it is
// joined across that header (whose update sequence is applied first), or dropped
// when the next page is not its rest. Never are the header's bytes read as the
// image's, which gave names such as "File 10" followed by the bytes "RCRD" and a TAB.
TEST(RawRecordCarver, ImagesCrossingALogPageAreJoinedAfterTheNextPagesHeader) {
    const Bytes image = record_image("budget.xlsx", 40, 300);
    struct Case {
        const char* name;
        std::vector<PageSpec> pages;
        size_t at;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"rest in the next page", {{0x100}, {0x101}, {0x102}}, 0xF00, {"ntfs-logfile-40-3840"}},
        {"header itself split by the page end", {{0x100}, {0x101}}, 0xFE8, {"ntfs-logfile-40-4072"}},
        {"next page older: the log wrapped", {{0x100}, {0x50}}, 0xF00, {}},
        {"next page torn", {{0x100}, {0x101, true}}, 0xF00, {}},
        {"next page no log page", {{0x100}, {0, false, false}}, 0xF00, {}},
        {"the log ends", {{0x100}}, 0xF00, {}},
        {"within one page", {{0x100}, {0x50}}, 0xB00, {"ntfs-logfile-40-2816"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecoverableFile> out;
        EXPECT_EQ(carve_ids(log_pages(c.pages, {{c.at, image}}), &out), c.expected);
        for (const RecoverableFile& file : out) {
            EXPECT_EQ(file.name, "budget.xlsx");
            EXPECT_EQ(file.resident_data, Bytes(300, 0x41));
        }
    }
}

// An image running from a page of something else into a log page would take the
// log page's header for its own bytes: it is dropped. Between two pages that are
// no log pages, the bytes run on as they are.
TEST(RawRecordCarver, AnImageRunningIntoALogPageFromElsewhereIsDropped) {
    const Bytes image = record_image("plain.txt", 41);
    EXPECT_TRUE(carve_ids(log_pages({{0, false, false}, {0x100}}, {{0xF00, image}})).empty());
    Bytes plain(2 * LOG_PAGE_BYTES, 0);
    std::memcpy(plain.data() + 0xF00, image.data(), image.size());
    EXPECT_EQ(carve_ids(plain), std::vector<std::string>{"ntfs-logfile-41-3840"});
}

// A name with a control character read from a log image is never listed.
TEST(RawRecordCarver, NamesWithControlCharactersAreNotListed) {
    for (const std::string& name : {std::string("File 10\t.txt"), std::string("\x01\x02\x03"),
                                   std::string("del\x7F.txt"), std::string("ok.txt")}) {
        const auto ids = carve_ids(log_pages({{0x100}}, {{0x200, record_image(name, 42)}}));
        EXPECT_EQ(ids.size(), name == "ok.txt" ? 1u : 0u) << ::testing::PrintToString(name);
    }
}

// A file renamed after it was made keeps its record and sequence number: the log's
// images of it under the old name describe the live file, not a deletion. Another
// sequence number (the record reused) or a free record still gives a candidate.
TEST(RawRecordCarver, ImagesOfALiveRecordWithItsSequenceNumberAreTheLiveFile) {
    struct Case {
        const char* name;
        bool live_in_use;
        uint16_t live_sequence;
        const char* live_name;
        size_t expected;
    };
    const Case cases[] = {
        {"renamed since, same sequence", true, 1, "shopping.txt", 0},
        {"same name, other sequence", true, 2, "new text document.txt", 0},
        {"reused: other name and sequence", true, 2, "shopping.txt", 1},
        {"record free now", false, 1, "New Text Document.txt", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarverFixture f;
        MftRecord live;
        live.record_number = 50;
        live.in_use = c.live_in_use;
        live.sequence_number = c.live_sequence;
        live.file_name = FileNameAttr{c.live_name, 5, 0, 0, 0, 0, 0, 0};
        f.live[50] = &live;
        carver_write(f.carver, log_page(record_image("New Text Document.txt", 50), 512));   // sequence 1
        EXPECT_EQ(carver_finish(f.carver).size(), c.expected);
    }
}

// The merges' clock: a millisecond passes at each reading, however long the machine
// really takes, so the throttle decides the same on a loaded machine as on an idle one.
std::chrono::steady_clock::time_point ticking_clock() {
    static std::atomic<int64_t> readings{0};
    return std::chrono::steady_clock::time_point{} + std::chrono::days(1) + std::chrono::milliseconds(readings++);
}

ScanSink ticking_sink() {
    ScanSink sink{"s", {ScanStep{ScanStepKey::ResidualMft, "r", StepStatus::Pending, 0, {}, 0, {}}},
                  std::make_shared<ScanProgressMap>(), std::make_shared<ScanReportMap>()};
    sink.clock = &ticking_clock;
    return sink;
}

// Candidates the refinement keeps and never merges: each has a name and a path of
// its own (a merge filters noise, and a publication drops repeated keys).
std::vector<RecoverableFile> files(size_t count) {
    static size_t made = 0;
    std::vector<RecoverableFile> out(count);
    for (RecoverableFile& f : out) {
        f.name = "f" + std::to_string(made++) + ".txt";
        f.path = "\\docs\\" + f.name;
    }
    return out;
}

struct MergeFixture {
    ScanSink sink = ticking_sink();
    std::vector<RecoverableFile> results = files(1);
    std::vector<RecoverableFile> preview;
    std::vector<std::string> warnings;
    VolumeInfo volume;
    ScanOptions options;
    std::optional<NtfsBootSummary> boot;
    uint64_t discovered = 0;
    StageMergeContext merge{results, preview, nullptr, volume, options, 0, boot, warnings, sink, discovered};

    MergeFixture() { merge.last_publish = merge.stage_start = sink.clock(); }

    size_t published() {
        std::lock_guard<std::mutex> lock(sink.reports->mutex);
        auto it = sink.reports->entries.find("s");
        return it == sink.reports->entries.end() ? 0 : it->second->results.size();
    }
};

TEST(BatchMerge, MetadataMergePublishesPerThousandOrPerSecond) {
    MergeFixture f;
    merge_metadata_batch(f.merge, {});
    EXPECT_EQ(f.published(), 0u);
    merge_metadata_batch(f.merge, files(1023));
    EXPECT_EQ(f.preview.size(), 1023u);
    EXPECT_EQ(f.published(), 0u);  // 1,023 within a second: nothing yet
    merge_metadata_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 1025u);  // the earlier results and all 1,024
    EXPECT_EQ(f.discovered, 1025u);
    merge_metadata_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 1025u);
    f.merge.last_publish -= std::chrono::seconds(2);
    f.merge.stage_start -= std::chrono::seconds(2);  // a stage long enough to afford it
    merge_metadata_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 1027u);
}

// A list a stage keeps is shown in place: every report holds what merging a copy
// would have published (noise filtered, repeats dropped, in the same order), while
// the list keeps its noise and nothing is copied into the preview. Only kept
// candidates count towards the 1,024 that publish at once.
TEST(BatchMerge, SharedListPublishesWhatACopyWouldWithoutCopying) {
    // 1,000 files and 23 repeats of earlier ones (kept by the noise filter, dropped
    // by each report), with noise among them.
    std::vector<RecoverableFile> list = files(1000);
    for (size_t i = 0; i < 23; ++i) list.push_back(list[i * 40]);
    RecoverableFile noise;
    noise.name = "~WRL0001.tmp";
    noise.path = "\\docs\\" + noise.name;
    for (size_t i = 3; i < list.size(); i += 9) list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), noise);
    const std::vector<RecoverableFile> before = list;
    const auto stored = [](MergeFixture& f) {
        std::lock_guard<std::mutex> lock(f.sink.reports->mutex);
        return f.sink.reports->entries.at("s")->results;
    };

    MergeFixture copied, shared;
    shared.results = copied.results;  // one earlier result, the same in both
    merge_metadata_batch(copied.merge, list);
    merge_shared_metadata_list(shared.merge, list);
    EXPECT_EQ(shared.published(), 0u);  // 1,023 kept within a second: nothing yet
    EXPECT_TRUE(shared.preview.empty());
    EXPECT_EQ(list, before);
    list.push_back(files(1).front());
    merge_shared_metadata_list(shared.merge, list);
    EXPECT_EQ(shared.published(), 1002u);  // the earlier result and 1,001 files, no repeat
    EXPECT_EQ(shared.discovered, 1002u);
    EXPECT_TRUE(shared.preview.empty());
    merge_metadata_batch(copied.merge, {list.back()});
    ASSERT_EQ(copied.published(), 1002u);
    EXPECT_EQ(stored(shared), stored(copied));

    // Grown later, the list shows its new candidates after the earlier ones (both
    // stages long enough to afford a publication whatever the first one cost).
    for (MergeFixture* f : {&shared, &copied}) {
        f->merge.last_publish -= std::chrono::seconds(2);
        f->merge.stage_start -= std::chrono::hours(1);
    }
    std::vector<RecoverableFile> more = files(2);
    more.push_back(list.front());  // a repeat of a shown one
    list.insert(list.end(), more.begin(), more.end());
    merge_shared_metadata_list(shared.merge, list);
    merge_metadata_batch(copied.merge, more);
    EXPECT_EQ(shared.published(), 1004u);
    ASSERT_EQ(copied.published(), 1004u);
    EXPECT_EQ(stored(shared), stored(copied));
}

TEST(BatchMerge, ResidualMergePublishesWhileItsCostStaysSmall) {
    using std::chrono::hours;
    MergeFixture f;
    merge_residual_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 2u);  // the first batch at once, its cost unknown
    EXPECT_EQ(f.merge.last_publish_count, 2u);
    // As if that publication of 2 candidates had taken an hour: one of 3 takes an hour
    // and a half, and the stage's last one as long again.
    f.merge.last_publish_cost = hours(1);
    f.merge.publish_spent = hours(1);
    f.merge.stage_start -= hours(36);  // a twelfth is 3 hours: 1 + 2 × 1.5 does not fit
    merge_residual_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 2u);  // held back, kept in the provisional list
    EXPECT_EQ(f.preview.size(), 2u);
    f.merge.stage_start -= hours(36);  // 6 hours: 1 + 2 × 3.5 for 7 candidates does not fit
    merge_residual_batch(f.merge, files(4));
    EXPECT_EQ(f.published(), 2u);
    f.merge.stage_start -= hours(48);  // 10 hours: 1 + 2 × 4 for 8 candidates fits
    merge_residual_batch(f.merge, files(0));
    EXPECT_EQ(f.published(), 2u);  // an empty batch publishes nothing
    merge_residual_batch(f.merge, files(1));
    EXPECT_EQ(f.published(), 8u);  // everything so far, the held-back batches included
    EXPECT_EQ(f.discovered, 8u);
    EXPECT_EQ(f.merge.last_publish_count, 8u);
    EXPECT_LT(f.merge.publish_spent, hours(1) + hours(1));  // this one's real cost was added
    EXPECT_GT(f.merge.publish_spent, hours(1) - hours(1));
}

TEST(BatchMerge, ResidualProgressLines) {
    MergeFixture f;
    uint64_t base = 10, total_units = 100, discovered = 4;
    StageProgressContext progress{f.sink, base, 8, total_units, discovered, 2};
    report_residual_progress_full_volume(progress, 3ULL << 20, 1ULL << 30);
    {
        std::lock_guard<std::mutex> lock(f.sink.progress->mutex);
        const ScanProgress& p = f.sink.progress->entries.at("s");
        EXPECT_EQ(p.message, "Step 2: 2 worker(s) scanning residual MFT records across the full volume 3.0 MB / 1.0 GB");
        EXPECT_EQ(p.scanned_records, 10u);
        EXPECT_EQ(p.steps[0].status, StepStatus::Running);
        EXPECT_EQ(p.discovered_files, 4u);
    }
    report_residual_progress_unallocated(progress, 5000, 100);  // done past total: capped at base + units
    std::lock_guard<std::mutex> lock(f.sink.progress->mutex);
    const ScanProgress& p = f.sink.progress->entries.at("s");
    EXPECT_EQ(p.message, "Step 2: 2 worker(s) scanning residual MFT records in unallocated ranges 4.9 KB / 100 B");
    EXPECT_EQ(p.scanned_records, 18u);
    EXPECT_EQ(p.steps[0].status, StepStatus::Completed);
}

}  // namespace
}  // namespace vtr
