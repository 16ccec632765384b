#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "carve/snapshot_cache.h"
#include "carve_test_support.h"
#include "disk/read_hook.h"
#include "recover/recover_test_support.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

// Real files inside real files, and entries naming the same clusters, in volumes made
// by real tools (scripts/fixtures/make-snapshot-claims.sh, make-carving.sh): a stage's
// candidates as a whole scan lists them, and what its snapshot cache kept.

const ScanOptions SIGNATURE_ONLY = test::scan_options(false, false, true);

std::vector<RecoverableFile> scanned_results(const std::string& image) {
    test::ImageScan scan = test::scan_image(image, SIGNATURE_ONLY);
    EXPECT_TRUE(scan.outcome.has_value());
    return scan.outcome.has_value() ? scan.outcome->results : std::vector<RecoverableFile>{};
}

// The table's entries by the id a carved candidate at their place has.
std::map<std::string, test::CarveEntry> entries_by_id(const std::string& image) {
    std::map<std::string, test::CarveEntry> out;
    for (test::CarveEntry& e : test::read_carve_table(image + ".carve.tsv", true)) {
        const std::string ext = e.name.substr(e.name.rfind('.') + 1);
        out.emplace("sig-" + ext + "-" + std::to_string(e.offset) + (e.outcome == "fragmented" ? "-frag" : ""),
                    std::move(e));
    }
    return out;
}

const RecoverableFile* find_id(const std::vector<RecoverableFile>& files, const std::string& id) {
    for (const RecoverableFile& f : files)
        if (f.id == id) return &f;
    return nullptr;
}

std::string copy_sha256(const RecoverableFile& f) {
    return f.cached_copy_path ? test::file_sha256(*f.cached_copy_path) : std::string("no copy");
}

// The candidates as the scan listed them before its cache ran: the cache's path and
// notes taken off again.
std::vector<RecoverableFile> before_the_cache(std::vector<RecoverableFile> files) {
    for (RecoverableFile& f : files) {
        f.cached_copy_path.reset();
        std::erase_if(f.notes, [](const std::string& n) { return n.starts_with("scan-time snapshot"); });
    }
    return files;
}

// One call of the cache over `files`, with every volume read it makes.
struct CacheRun {
    std::vector<RecoverableFile> files;
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // offset, length; sorted
    std::vector<std::string> warnings;

    uint64_t bytes_read() const {
        uint64_t total = 0;
        for (const auto& [offset, length] : reads) total += length;
        return total;
    }
    bool some_byte_read_twice() const {
        for (size_t i = 1; i < reads.size(); ++i)
            if (reads[i - 1].first + reads[i - 1].second > reads[i].first) return true;
        return false;
    }
};

CacheRun cache_again(const std::string& image, std::vector<RecoverableFile> files, const test::ScratchDir& temp,
                     int64_t scan) {
    CacheRun run;
    run.files = std::move(files);
    const VolumeInfo volume = test::image_volume(image);
    auto reader = open_volume_reader(volume);
    EXPECT_TRUE(reader.has_value());
    if (!reader) return run;
    SnapshotSettings settings;
    settings.temp_dir = temp.path();
    settings.reserve_bytes = 0;
    settings.reserve_percent = 0;
    std::mutex lock;
    set_source_read_hook(std::make_shared<const SourceReadHook>([&](const VolumeInfo&, uint64_t offset, size_t n) {
        const std::lock_guard<std::mutex> hold(lock);
        run.reads.emplace_back(offset, n);
    }));
    cache_scan_snapshots_with(volume, *reader, run.files, scan, run.warnings, settings);
    set_source_read_hook(nullptr);
    std::sort(run.reads.begin(), run.reads.end());
    return run;
}

// A carving image's table and the signature step's candidates: as the scan's own
// cache left them, and with the cache run again over them as the scan listed them.
struct Carved {
    std::map<std::string, test::CarveEntry> entries;
    std::vector<RecoverableFile> results;
    CacheRun again;
};

Carved carve_and_cache_again(const std::string& image, const test::ScratchDir& temp, int64_t scan) {
    Carved c;
    c.entries = entries_by_id(image);
    c.results = scanned_results(image);
    c.again = cache_again(image, before_the_cache(c.results), temp, scan);
    return c;
}

// A deleted PDF of two photo pages: the PDF keeps its own copy, and so does each
// photo inside it, taken from the PDF's copy, so each of its bytes is read once.
// Smallest first with no candidate sharing a copy's bytes copied, the photos took
// theirs and the PDF got none.
TEST(SnapshotImages, APdfHoldingTwoPhotosKeepsItsOwnCopy) {
    VTR_REQUIRE_FIXTURE(image, "snapshot-claims-fat.img");
    const test::ScratchDir temp;
    const auto [entries, results, again] = carve_and_cache_again(image, temp, 200);
    ASSERT_EQ(entries.size(), 3u);  // the PDF and its two photos
    uint64_t pdf_bytes = 0;
    for (const auto& [id, e] : entries) {
        SCOPED_TRACE(id);
        if (e.name.ends_with(".pdf")) pdf_bytes = e.length;
        for (const std::vector<RecoverableFile>* files : {&results, &again.files}) {
            const RecoverableFile* f = find_id(*files, id);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->size, e.length);
            EXPECT_EQ(copy_sha256(*f), e.sha256);
        }
    }
    EXPECT_EQ(again.bytes_read(), pdf_bytes);
    EXPECT_FALSE(again.some_byte_read_twice());
    EXPECT_TRUE(again.warnings.empty());
}

// A photo and an archive in two fragments each: the candidate of both fragments keeps
// the whole file's copy, and the candidate cut at the end of the first fragment takes
// its copy from it.
TEST(SnapshotImages, AFileInTwoFragmentsKeepsItsCopyBeforeItsFirstPiece) {
    VTR_REQUIRE_FIXTURE(image, "carving-frag.img");
    const test::ScratchDir temp;
    const auto [entries, results, again] = carve_and_cache_again(image, temp, 201);
    ASSERT_EQ(entries.size(), 2u);
    const std::string files = image.substr(0, image.rfind('/')) + "/carving-files/";
    uint64_t whole_bytes = 0;
    for (const auto& [id, e] : entries) {
        SCOPED_TRACE(id);
        whole_bytes += e.length;
        const std::vector<uint8_t> whole = test::read_whole_file(files + e.name);
        ASSERT_EQ(test::sha256_hex(whole), e.sha256);
        const std::string first_id = id.substr(0, id.size() - 5);  // without "-frag"
        for (const std::vector<RecoverableFile>* list : {&results, &again.files}) {
            const RecoverableFile* frag = find_id(*list, id);
            const RecoverableFile* first = find_id(*list, first_id);
            ASSERT_TRUE(frag && first);
            EXPECT_EQ(copy_sha256(*frag), e.sha256);
            ASSERT_LT(first->size, whole.size());
            EXPECT_EQ(copy_sha256(*first), test::sha256_hex(whole.data(), static_cast<size_t>(first->size)));
        }
    }
    // The archive's inner headers, cut at its first fragment's end too, lie inside it
    // one in another: four are copied from the archive's copy.
    size_t inner = 0;
    for (const RecoverableFile& f : again.files) {
        if (f.cached_copy_path || entries.contains(f.id) || entries.contains(f.id + "-frag")) continue;
        ++inner;
        EXPECT_EQ(f.notes.back(), "scan-time snapshot skipped because its bytes were already copied for four "
                                  "candidates nested inside one another")
            << f.id;
    }
    EXPECT_GT(inner, 0u);
    EXPECT_EQ(again.bytes_read(), whole_bytes);
    EXPECT_FALSE(again.some_byte_read_twice());
}

// Eighty PDFs of two photos each, quick-formatted: the stage's 64 copies go to whole
// PDFs, and every photo inside one of them takes its copy from it. Smallest first,
// the 160 photos took all 64.
TEST(SnapshotImages, PhotosInsidePdfsLeaveTheLimitToThePdfs) {
    VTR_REQUIRE_FIXTURE(image, "snapshot-pdfs-fat.img");
    const test::ScratchDir temp;
    const auto [entries, results, again] = carve_and_cache_again(image, temp, 202);
    ASSERT_EQ(entries.size(), 240u);
    for (const std::vector<RecoverableFile>* list : {&results, &again.files}) {
        size_t pdfs = 0;
        size_t photos = 0;
        uint64_t pdf_bytes = 0;
        std::map<std::string, bool> pdf_kept;  // by name
        for (const auto& [id, e] : entries) {
            if (!e.name.ends_with(".pdf")) continue;
            const RecoverableFile* f = find_id(*list, id);
            ASSERT_NE(f, nullptr) << id;
            const bool kept = f->cached_copy_path.has_value();
            pdf_kept[e.name] = kept;
            if (!kept) continue;
            EXPECT_EQ(copy_sha256(*f), e.sha256) << id;
            ++pdfs;
            pdf_bytes += e.length;
        }
        for (const auto& [id, e] : entries) {
            if (e.name.ends_with(".pdf") || !pdf_kept[e.name.substr(0, e.name.find('/'))]) continue;
            const RecoverableFile* f = find_id(*list, id);
            ASSERT_NE(f, nullptr) << id;
            EXPECT_EQ(copy_sha256(*f), e.sha256) << id;
            ++photos;
        }
        EXPECT_EQ(pdfs, SNAPSHOT_FILES_PER_CALL);
        EXPECT_EQ(photos, 2 * SNAPSHOT_FILES_PER_CALL);
        if (list == &again.files) {
            EXPECT_EQ(again.bytes_read(), pdf_bytes);
        }
    }
    EXPECT_FALSE(again.some_byte_read_twice());
    EXPECT_EQ(again.warnings, std::vector<std::string>{"scan-time snapshot cache limit reached after 64 files"});
}

// Two deleted entries whose clusters overlap (a file written over the first clusters
// of one deleted before it): each keeps a copy of the bytes its clusters hold, those
// of the other's copy taken from it. Smallest first with no candidate sharing a
// copy's bytes copied, the larger got none.
TEST(SnapshotImages, EntriesNamingOverlappingClustersBothKeepCopies) {
    VTR_REQUIRE_FIXTURE(image, "snapshot-reuse-fat.img");
    test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
    ASSERT_TRUE(scan.outcome.has_value());
    std::vector<RecoverableFile> deleted;
    for (const RecoverableFile& f : scan.outcome->results)
        if (f.source == DiscoverySource::FatDirectory && f.state == FileState::Deleted) deleted.push_back(f);
    ASSERT_EQ(deleted.size(), 2u);
    const std::vector<uint8_t> volume = test::read_whole_file(image);
    uint64_t start = UINT64_MAX;
    uint64_t end = 0;
    std::vector<std::string> expected;
    for (const RecoverableFile& f : deleted) {
        ASSERT_EQ(f.data_runs.size(), 1u) << f.id;
        const uint64_t at = *f.data_runs[0].byte_offset;
        start = std::min(start, at);
        end = std::max(end, at + f.size);
        expected.push_back(test::sha256_hex(volume.data() + at, static_cast<size_t>(f.size)));
        EXPECT_EQ(copy_sha256(f), expected.back()) << f.id;
    }
    ASSERT_LT(end - start, deleted[0].size + deleted[1].size);  // they overlap
    const test::ScratchDir temp;
    const CacheRun again = cache_again(image, before_the_cache(deleted), temp, 203);
    for (size_t i = 0; i < deleted.size(); ++i) EXPECT_EQ(copy_sha256(again.files[i]), expected[i]) << deleted[i].id;
    EXPECT_EQ(again.bytes_read(), end - start);
    EXPECT_FALSE(again.some_byte_read_twice());
}

}  // namespace
}  // namespace vtr
