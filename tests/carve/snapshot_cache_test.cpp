#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "carve/snapshot_cache.h"
#include "disk/read_hook.h"
#include "recover/recover_test_support.h"
#include "sink/scan_units.h"
#include "support/split_cases.h"
#include "util/hash.h"
#include "util/text.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

const uint64_t MIB = 1 << 20;

RecoverableFile raw_candidate(std::string id, std::string name, uint64_t offset, uint64_t size) {
    RecoverableFile f = test::candidate(std::move(id), std::move(name), size);
    f.source = DiscoverySource::Signature;
    f.raw_offset = offset;
    f.raw_length = size;
    return f;
}

class SnapshotCache : public ::testing::Test {
protected:
    void SetUp() override {
        info = test::make_image_volume(image_dir / "volume.img", 8 * MIB);
        auto r = open_volume_reader(info);
        ASSERT_TRUE(r.has_value());
        reader.emplace(std::move(*r));
        settings.temp_dir = temp.path();
        settings.reserve_bytes = 0;
        settings.reserve_percent = 0;
    }
    void TearDown() override { remove_own_snapshot_folders(); }

    ScratchDir image_dir;
    ScratchDir temp;
    VolumeInfo info;
    std::optional<VolumeReader> reader;
    SnapshotSettings settings;
    std::vector<std::string> warnings;
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST_F(SnapshotCache, CopiesIntoPrivateFoldersAndRecordsThePath) {
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 300000),
                                          raw_candidate("sig-png-1048576", "b.png", MIB, 5000)};
    cache_scan_snapshots_with(info, *reader, files, 1700000000000, warnings, settings);
    EXPECT_TRUE(warnings.empty());
    for (const auto& f : files) {
        ASSERT_TRUE(f.cached_copy_path.has_value()) << f.id;
        EXPECT_EQ(test::read_bytes(*f.cached_copy_path), test::volume_slice(*f.raw_offset, f.size));
        EXPECT_EQ(f.notes.back(), "scan-time snapshot cached " + format_size_text(f.size) +
                                      "; recovery will use the snapshot before the original data location");
    }
    const fs::path folder = fs::path(*files[0].cached_copy_path).parent_path();
    EXPECT_EQ(folder.parent_path(), temp.path() / "vantrove" / "snapshots");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "vantrove"), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "vantrove" / "snapshots"), 0700u);
    // A later stage of the same scan uses the same folder.
    std::vector<RecoverableFile> later = {raw_candidate("sig-gif-2097152", "c.gif", 2 * MIB, 100)};
    cache_scan_snapshots_with(info, *reader, later, 1700000000000, warnings, settings);
    ASSERT_TRUE(later[0].cached_copy_path.has_value());
    EXPECT_EQ(fs::path(*later[0].cached_copy_path).parent_path(), folder);
    remove_own_snapshot_folders();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SnapshotCache, ClearedCopyMakesTheCandidateUnsupported) {
    const std::string zeros = image_dir / "zeros.img";
    test::write_bytes(zeros, std::vector<uint8_t>(64 * 1024, 0));
    VolumeInfo z = info;
    z.id = zeros;
    auto r = open_volume_reader(z);
    ASSERT_TRUE(r.has_value());
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-0", "z.jpg", 0, 8192)};
    cache_scan_snapshots_with(z, *r, files, 1, warnings, settings);
    EXPECT_FALSE(files[0].cached_copy_path.has_value());
    EXPECT_EQ(files[0].quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(files[0].notes.back(), "content sample is degenerate; recovery from the original data location is disabled");
}

TEST_F(SnapshotCache, EligibilityTable) {
    struct Case {
        const char* name;
        RecoverableFile file;
        bool eligible;
    };
    RecoverableFile largest = raw_candidate("a", "a", 0, 64 * MIB);
    RecoverableFile too_large = raw_candidate("b", "b", 0, 64 * MIB + 1);
    RecoverableFile resident = raw_candidate("c", "c", 0, 10);
    resident.raw_offset.reset();
    resident.resident_data = std::vector<uint8_t>(10, 1);
    RecoverableFile short_raw = raw_candidate("d", "d", 0, 100);
    short_raw.raw_length = 99;
    RecoverableFile sparse_first = test::candidate("e", "e", 8192);
    sparse_first.data_runs = {test::sparse_run(0, 1), test::run_at(1, 4096, 1)};
    RecoverableFile runs = test::candidate("f", "f", 8000);
    runs.data_runs = {test::run_at(0, 4096, 1), test::run_at(1, 16384, 1)};
    RecoverableFile compressed = runs;
    compressed.compression_unit = 65536;
    RecoverableFile live = runs;
    live.source = DiscoverySource::LiveCopy;
    const Case cases[] = {{"64 MiB", largest, true},        {"one byte more", too_large, false},
                          {"resident", resident, false},    {"raw length short", short_raw, false},
                          {"sparse run first", sparse_first, false}, {"two runs", runs, true},
                          {"compressed units", compressed, false},   {"live copy", live, false}};
    for (const Case& c : cases) EXPECT_EQ(is_snapshot_eligible(c.file), c.eligible) << c.name;
}

TEST_F(SnapshotCache, NamesAreSafeAndFitTheNameLimit) {
    RecoverableFile f = raw_candidate("sig-jpg-1", "", 0, 1);
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9\xE6\x97\xA5";  // é and 日
    f.name = long_name + ".jpg";
    const std::string name = snapshot_file_name(f);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(name.substr(0, 17), hex_lower(fnv1a64("sig-jpg-1"), 16) + "-");
    f.name = " . . ";
    EXPECT_EQ(name.substr(0, 17) + "snapshot.bin", snapshot_file_name(f));
    f.name = "a/b:c*?.txt";
    EXPECT_EQ(snapshot_file_name(f).substr(17), "a_b_c__.txt");
    // The long name is cached, not refused by the file system.
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-8192", long_name + ".jpg", 8192, 4000)};
    cache_scan_snapshots_with(info, *reader, files, 2, warnings, settings);
    EXPECT_TRUE(files[0].cached_copy_path.has_value());
}

// A link planted where the cache's parent folder goes is never followed.
// A candidate whose bytes a copy of the same call already found cleared (a
// directory entry and the record it names are one file) is cleared without reading
// them again; one reading other bytes, even from the same place, is copied.
TEST_F(SnapshotCache, BytesFoundClearedAreNotCopiedAgain) {
    const std::string half = image_dir / "half.img";
    std::vector<uint8_t> bytes(64 * 1024, 0);
    std::fill(bytes.begin() + 16384, bytes.end(), 0x5A);
    for (size_t i = 16384; i < bytes.size(); i += 7) bytes[i] = static_cast<uint8_t>(i);
    test::write_bytes(half, bytes);
    VolumeInfo h = info;
    h.id = half;
    auto r = open_volume_reader(h);
    ASSERT_TRUE(r.has_value());
    size_t reads = 0;
    set_source_read_hook(std::make_shared<const SourceReadHook>(
        [&reads](const VolumeInfo&, uint64_t, size_t) { ++reads; }));
    std::vector<RecoverableFile> files = {raw_candidate("a", "a.bin", 0, 8192), raw_candidate("b", "b.bin", 0, 8192),
                                          raw_candidate("c", "c.bin", 0, 32768),
                                          raw_candidate("d", "d.bin", 40960, 8192)};
    cache_scan_snapshots_with(h, *r, files, 5, warnings, settings);
    set_source_read_hook(nullptr);
    // c and d: a lies inside c's copy and is taken from it, b reads what a read.
    EXPECT_EQ(reads, 2u);
    for (const RecoverableFile& f : {files[0], files[1]}) {
        EXPECT_FALSE(f.cached_copy_path.has_value()) << f.id;
        EXPECT_EQ(f.quality, RecoveryQuality::Unsupported) << f.id;
        EXPECT_EQ(f.notes, files[0].notes) << f.id;
    }
    for (const RecoverableFile& f : {files[2], files[3]}) {
        ASSERT_TRUE(f.cached_copy_path.has_value()) << f.id;
        EXPECT_EQ(test::read_bytes(*f.cached_copy_path),
                  std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(*f.raw_offset),
                                       bytes.begin() + static_cast<ptrdiff_t>(*f.raw_offset + f.size)));
    }
}

// The budget bounds what a call reads, not only what it keeps: once it is spent no
// further candidate is read (free space full of large carved candidates read each
// one whole only to skip it), and copies refused as cleared spend it too (free space
// full of cleared candidates was read without end).
TEST_F(SnapshotCache, TheBudgetBoundsTheBytesRead) {
    const std::string mixed = image_dir / "budget.img";
    std::vector<uint8_t> bytes = test::volume_slice(0, 16 * MIB);
    std::fill(bytes.begin() + 12 * MIB, bytes.end(), 0);
    test::write_bytes(mixed, bytes);
    VolumeInfo m = info;
    m.id = mixed;
    auto r = open_volume_reader(m);
    ASSERT_TRUE(r.has_value());
    settings.call_bytes = MIB;
    const uint64_t piece = MIB / 4;
    // Apart from one another: candidates sharing bytes are another rule's (below).
    auto good = [&](size_t i) { return raw_candidate("g" + std::to_string(i), "g.bin", i * piece, piece); };
    auto cleared = [&](size_t i) { return raw_candidate("c" + std::to_string(i), "c.bin", 12 * MIB + i * piece, piece); };
    struct Case {
        const char* name;
        std::vector<RecoverableFile> files;
        size_t kept;
    };
    std::vector<Case> cases(2);
    cases[0].name = "copies kept first";
    for (size_t i = 0; i < 4; ++i) cases[0].files.push_back(good(i));
    for (size_t i = 0; i < 8; ++i) cases[0].files.push_back(cleared(i));
    for (size_t i = 4; i < 40; ++i) cases[0].files.push_back(good(i));
    cases[0].kept = 4;
    cases[1].name = "cleared copies first";
    for (size_t i = 0; i < 4; ++i) cases[1].files.push_back(cleared(i));
    for (size_t i = 0; i < 40; ++i) cases[1].files.push_back(good(i));
    cases[1].kept = 0;
    int64_t scan = 50;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<uint64_t> read{0};
        set_source_read_hook(std::make_shared<const SourceReadHook>(
            [&read](const VolumeInfo&, uint64_t, size_t n) { read += n; }));
        cache_scan_snapshots_with(m, *r, c.files, ++scan, warnings, settings);
        set_source_read_hook(nullptr);
        EXPECT_EQ(read.load(), MIB);
        size_t kept = 0;
        for (size_t i = 0; i < c.files.size(); ++i) {
            const RecoverableFile& f = c.files[i];
            kept += f.cached_copy_path ? 1 : 0;
            if (i < 4) continue;
            EXPECT_EQ(f.notes.back(), "scan-time snapshot skipped because the cache budget is limited to " +
                                          format_size_text(MIB))
                << f.id;
        }
        EXPECT_EQ(kept, c.kept);
    }
    EXPECT_TRUE(warnings.empty());
}

RecoverableFile with_runs(const std::string& id, uint64_t size, std::vector<DataRun> runs) {
    RecoverableFile f = test::candidate(id, id + ".bin", size);
    f.source = DiscoverySource::FatDirectory;
    f.data_runs = std::move(runs);
    return f;
}

// The bytes a copy of `f` holds, read from the test volume.
std::vector<uint8_t> expected_copy(const RecoverableFile& f) {
    if (f.raw_offset) return test::volume_slice(*f.raw_offset, f.size);
    std::vector<uint8_t> bytes;
    for (const DataRun& run : f.data_runs) {
        const auto part = test::volume_slice(*run.byte_offset, run.byte_len);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    bytes.resize(f.size);  // the last run's rest is past the file's end
    return bytes;
}

const char* const TRUNCATED =
    "Following clusters are allocated; signature recovery length was truncated to contiguous unallocated space";
const char* const OVERLAPPING_CARVED =
    "scan-time snapshot skipped because another candidate's snapshot holds some of its carved bytes";

std::string cached(uint64_t size) {
    return "scan-time snapshot cached " + format_size_text(size) +
           "; recovery will use the snapshot before the original data location";
}

// Each volume byte is read once: a candidate whose bytes a kept copy holds takes
// them from that copy (all of them, for a piece inside it; the rest read from the
// volume, for an entry naming some of them), and two reading the very same bytes
// share one copy. A carved candidate sharing only some of a kept copy's bytes is not
// copied: lengths guessed or run on into the next file (a flood's many starts over
// one stretch) would write it again and again.
TEST_F(SnapshotCache, CandidatesSharingBytesReadEachVolumeByteOnce) {
    std::vector<RecoverableFile> files;
    // Twelve overlapping starts of the row's default length (512 KiB for PHP).
    for (size_t i = 0; i < 12; ++i) {
        RecoverableFile b = raw_candidate("b" + std::to_string(i), "b.php", i * 512, 512 * 1024);
        b.extension = "php";
        files.push_back(b);
    }
    files.push_back(raw_candidate("t", "t.bin", 256 * 1024, 65536));        // inside every b
    files.push_back(raw_candidate("u", "u.bin", 256 * 1024 + 1000, 2000));  // inside t
    files.push_back(raw_candidate("p", "p.bin", 4 * MIB, 100000));
    files.push_back(raw_candidate("q", "q.bin", 4 * MIB, 100000));  // the very bytes of p
    files.push_back(raw_candidate("r", "r.bin", 6 * MIB, 50000));
    RecoverableFile v = raw_candidate("v", "v.jpg", 6 * MIB + 100, 3000);  // a length cut short, inside r
    v.notes.push_back(TRUNCATED);
    files.push_back(v);
    // A run of no bytes inside t's reads nothing of it.
    files.push_back(with_runs("e", 70000, {test::run_at(0, 256 * 1024 + 4096, 0), test::run_at(0, 7 * MIB, 18)}));
    // Runs mapping the same bytes twice hold all of them: h, sharing 2 KiB of the
    // first run, reads only the rest from the volume.
    files.push_back(with_runs("g", 12288, {test::run_at(0, 5 * MIB, 2), test::run_at(2, 5 * MIB, 1)}));
    files.push_back(with_runs("h", 13000, {test::run_at(0, 5 * MIB + 6144, 13, 1024)}));
    // A carved length running on past r's end.
    files.push_back(raw_candidate("k", "k.bin", 6 * MIB + 40000, 60000));
    // Runs of which one lies inside p and one inside r: a piece of both.
    files.push_back(with_runs("w", 8192, {test::run_at(0, 4 * MIB + 8192, 1), test::run_at(1, 6 * MIB + 4096, 1)}));
    std::mutex lock;
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    set_source_read_hook(std::make_shared<const SourceReadHook>([&](const VolumeInfo&, uint64_t offset, size_t n) {
        const std::lock_guard<std::mutex> hold(lock);
        if (n > 0) reads.emplace_back(offset, n);
    }));
    cache_scan_snapshots_with(info, *reader, files, 80, warnings, settings);
    set_source_read_hook(nullptr);
    // Apart from g's own runs, which read their bytes twice, no byte is read twice.
    std::sort(reads.begin(), reads.end());
    uint64_t read = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        read += reads[i].second;
        if (i > 0 && reads[i].first != 5 * MIB) {
            EXPECT_LE(reads[i - 1].first + reads[i - 1].second, reads[i].first) << "read twice";
        }
    }
    EXPECT_EQ(read, 65536u + 100000u + 50000u + 70000u + 12288u + (13000u - 2048u));
    for (const RecoverableFile& f : files) {
        if (f.id.starts_with("b") || f.id == "k") {
            EXPECT_FALSE(f.cached_copy_path.has_value()) << f.id;
            EXPECT_EQ(f.notes.back(), OVERLAPPING_CARVED) << f.id;
            continue;
        }
        ASSERT_TRUE(f.cached_copy_path.has_value()) << f.id;
        EXPECT_EQ(test::read_bytes(*f.cached_copy_path), expected_copy(f)) << f.id;
        EXPECT_EQ(f.notes.back(), cached(f.size)) << f.id;
    }
    EXPECT_EQ(files[14].cached_copy_path, files[15].cached_copy_path);
    EXPECT_TRUE(warnings.empty());
}

// Whole files claim the call's files first; lengths the carving guessed (cut short,
// or the row's default) come after them, however small. Smallest first, seventy
// short guesses took all 64.
TEST_F(SnapshotCache, GuessesClaimAfterWholeFiles) {
    std::vector<RecoverableFile> files;
    for (size_t i = 0; i < 70; ++i) {
        RecoverableFile g = raw_candidate("g" + std::to_string(i), "g.jpg", i * 8192, 4096);
        g.notes.push_back(TRUNCATED);
        files.push_back(g);
    }
    for (size_t i = 0; i < 64; ++i)
        files.push_back(raw_candidate("w" + std::to_string(i), "w.bin", MIB + i * 8192, 8192));
    cache_scan_snapshots_with(info, *reader, files, 81, warnings, settings);
    for (const RecoverableFile& f : files) EXPECT_EQ(f.cached_copy_path.has_value(), f.id.starts_with("w")) << f.id;
    EXPECT_EQ(warnings, std::vector<std::string>{"scan-time snapshot cache limit reached after 64 files"});
}

// Pieces inside a kept copy are copied from it whatever the call's limit of files,
// but each costs its share of the budget, at least 64 KiB, and a kept byte is copied
// again for at most four pieces nested inside one another (files nest four deep): a
// flood of starts inside one file makes a bounded number of small copies.
TEST_F(SnapshotCache, PiecesInsideAKeptCopyAreBounded) {
    const char* const too_deep =
        "scan-time snapshot skipped because its bytes were already copied for four candidates nested inside one "
        "another";
    const std::string over_budget =
        "scan-time snapshot skipped because the cache budget is limited to " + format_size_text(8 * MIB);
    struct Case {
        const char* name;
        std::vector<RecoverableFile> pieces;
        size_t copied;
        std::string refused;  // the note of those not copied
    };
    std::vector<Case> cases(4);
    cases[0] = {"3,000 small pieces apart", {}, 8 * MIB / (64 * 1024), over_budget};
    cases[1] = {"3,000 starts ending where the file ends", {}, 4, too_deep};
    cases[2] = {"3,000 pieces each inside the one before", {}, 4, too_deep};
    cases[3] = {"pieces five deep", {}, 4, too_deep};
    for (size_t i = 1; i <= 3000; ++i) {
        const std::string n = std::to_string(i);
        cases[0].pieces.push_back(raw_candidate("a" + n, "a.bin", MIB + i * 320, 300));
        cases[1].pieces.push_back(raw_candidate("b" + n, "b.bin", MIB + i * 16, MIB - i * 16));
        cases[2].pieces.push_back(raw_candidate("c" + n, "c.bin", MIB + i * 16, MIB - i * 32));
    }
    for (size_t i = 1; i <= 5; ++i)
        cases[3].pieces.push_back(raw_candidate("d" + std::to_string(i), "d.bin", MIB + i * 4096, MIB - i * 8192));
    int64_t scan = 90;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecoverableFile> files = {raw_candidate("whole", "whole.bin", MIB, MIB)};
        files.insert(files.end(), c.pieces.begin(), c.pieces.end());
        std::atomic<uint64_t> read{0};
        set_source_read_hook(
            std::make_shared<const SourceReadHook>([&read](const VolumeInfo&, uint64_t, size_t n) { read += n; }));
        std::vector<std::string> w;
        cache_scan_snapshots_with(info, *reader, files, ++scan, w, settings);
        set_source_read_hook(nullptr);
        EXPECT_EQ(read.load(), MIB);
        ASSERT_TRUE(files[0].cached_copy_path.has_value());
        size_t copied = 0;
        for (size_t i = 1; i < files.size(); ++i) {
            const RecoverableFile& f = files[i];
            if (!f.cached_copy_path) {
                EXPECT_EQ(f.notes.back(), c.refused) << f.id;
                continue;
            }
            ++copied;
            EXPECT_EQ(test::read_bytes(*f.cached_copy_path), test::volume_slice(*f.raw_offset, f.size)) << f.id;
        }
        EXPECT_EQ(copied, c.copied);
        EXPECT_TRUE(w.empty());
    }
}

// Copies refused as cleared hold nothing, so candidates sharing their bytes are each
// read: a call then reads no more than the volume holds, whatever its budget allows.
TEST_F(SnapshotCache, ACallReadsNoMoreThanTheVolumeHolds) {
    const std::string zeros = image_dir / "zeros.img";
    test::write_bytes(zeros, std::vector<uint8_t>(8 * MIB, 0));
    VolumeInfo z = info;
    z.id = zeros;
    auto r = open_volume_reader(z);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(readable_length(*r), std::optional<uint64_t>(8 * MIB));
    ASSERT_GT(settings.call_bytes, 8 * MIB);
    std::vector<RecoverableFile> files;
    for (size_t i = 0; i < 20; ++i) files.push_back(raw_candidate("z" + std::to_string(i), "z.bin", i * 512, MIB));
    std::atomic<uint64_t> read{0};
    set_source_read_hook(
        std::make_shared<const SourceReadHook>([&read](const VolumeInfo&, uint64_t, size_t n) { read += n; }));
    cache_scan_snapshots_with(z, *r, files, 81, warnings, settings);
    set_source_read_hook(nullptr);
    EXPECT_EQ(read.load(), 8 * MIB);
    for (size_t i = 0; i < files.size(); ++i) {
        const RecoverableFile& f = files[i];
        EXPECT_FALSE(f.cached_copy_path.has_value()) << f.id;
        if (i < 8) {
            EXPECT_EQ(f.quality, RecoveryQuality::Unsupported) << f.id;
            continue;
        }
        EXPECT_EQ(f.notes.back(), "scan-time snapshot skipped because the cache budget is limited to " +
                                      format_size_text(8 * MIB))
            << f.id;
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SnapshotCache, PlantedLinkIsRefused) {
    ScratchDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), temp.path() / "vantrove");
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 1000)};
    cache_scan_snapshots_with(info, *reader, files, 3, warnings, settings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("scan-time snapshot cache could not be created: ")) << warnings[0];
    EXPECT_FALSE(files[0].cached_copy_path.has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Two scans that start in one millisecond, with equal candidate ids, keep apart.
TEST_F(SnapshotCache, SameStartTimeGetsSeparateFolders) {
    const VolumeInfo other = test::make_image_volume(image_dir / "other.img", 4 * MIB);
    auto other_reader = open_volume_reader(other);
    ASSERT_TRUE(other_reader.has_value());
    std::vector<RecoverableFile> a = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 1000)};
    std::vector<RecoverableFile> b = {raw_candidate("sig-jpg-4096", "a.jpg", 8192, 1000)};
    cache_scan_snapshots_with(info, *reader, a, 42, warnings, settings);
    cache_scan_snapshots_with(other, *other_reader, b, 42, warnings, settings);
    ASSERT_TRUE(a[0].cached_copy_path && b[0].cached_copy_path);
    EXPECT_NE(*a[0].cached_copy_path, *b[0].cached_copy_path);
    EXPECT_EQ(test::read_bytes(*a[0].cached_copy_path), test::volume_slice(4096, 1000));
    EXPECT_EQ(test::read_bytes(*b[0].cached_copy_path), test::volume_slice(8192, 1000));
}

// Folders nobody holds are swept when a scan makes its own; a live one stays.
TEST_F(SnapshotCache, StaleFoldersGoLiveOnesStay) {
    const fs::path snapshots = temp.path() / "vantrove" / "snapshots";
    fs::create_directories(snapshots / "scan-1");
    fs::create_directories(snapshots / "scan-2");
    fs::permissions(temp.path() / "vantrove", fs::perms::owner_all);
    std::ofstream(snapshots / "scan-1" / ".lock").put('x');
    std::ofstream(snapshots / "scan-1" / "00-a.jpg").put('x');
    std::ofstream(snapshots / "scan-2" / ".lock").put('x');
    const int held = ::open((snapshots / "scan-2" / ".lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 1000)};
    cache_scan_snapshots_with(info, *reader, files, 4, warnings, settings);
    EXPECT_FALSE(fs::exists(snapshots / "scan-1"));
    EXPECT_TRUE(fs::exists(snapshots / "scan-2"));
    ::close(held);
}

// The process removes its folders when it exits.
TEST_F(SnapshotCache, FolderIsGoneAfterExit) {
    const fs::path snapshots = temp.path() / "vantrove" / "snapshots";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 1000)};
        std::vector<std::string> w;
        cache_scan_snapshots_with(info, *reader, files, 5, w, settings);
        std::exit(files[0].cached_copy_path && fs::exists(*files[0].cached_copy_path) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(snapshots));
}

// The temporary folder on the scanned device itself: no cache.
TEST_F(SnapshotCache, TempFolderOnTheScannedDeviceIsSkipped) {
    struct stat st {};
    ASSERT_EQ(::stat(temp.path().c_str(), &st), 0);
    const std::string device = "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    if (!fs::exists(device)) GTEST_SKIP() << "the temporary folder has no block device here";
    VolumeInfo scanned = info;
    scanned.id = device;
    std::vector<RecoverableFile> files = {raw_candidate("sig-jpg-4096", "a.jpg", 4096, 1000)};
    cache_scan_snapshots_with(scanned, *reader, files, 6, warnings, settings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "scan-time snapshot cache skipped because the temp directory is on the scanned volume");
    EXPECT_FALSE(files[0].cached_copy_path.has_value());
}

// A small temporary file system that fills up stops the cache with one warning.
TEST_F(SnapshotCache, FullTempFolderWarnsOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ScratchDir small;
    ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=1m"), 0);
    settings.temp_dir = small.path();
    std::vector<RecoverableFile> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(raw_candidate("sig-jpg-" + std::to_string(i), "f.jpg", i * 300000ULL, 300000));
    cache_scan_snapshots_with(info, *reader, files, 7, warnings, settings);
    std::vector<RecoverableFile> later = {raw_candidate("sig-jpg-7", "g.jpg", 0, 300000)};
    cache_scan_snapshots_with(info, *reader, later, 7, warnings, settings);
    remove_own_snapshot_folders();
    ::umount(small.path().c_str());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "scan-time snapshot cache stopped because the temp directory is low on free space");
    EXPECT_TRUE(files[0].cached_copy_path.has_value());
    EXPECT_FALSE(files[5].cached_copy_path.has_value());
    EXPECT_FALSE(later[0].cached_copy_path.has_value());
    for (const auto& f : files)
        for (const auto& n : f.notes) EXPECT_FALSE(n.starts_with("scan-time snapshot failed")) << n;
}

// The bytes are read ahead on threads, but the candidates take their turns in list
// order: the same ones keep a copy (the limit counts them in order), bytes found
// cleared mark every later reader of them, and nothing but the kept copies is left
// in the folder, whatever the split and whether threads are refused or fail.
TEST_F(SnapshotCache, SplitReadsKeepTheOneThreadChoices) {
    const std::string mixed = image_dir / "mixed.img";
    std::vector<uint8_t> bytes = test::volume_slice(0, 4 * MIB);
    std::fill(bytes.begin() + 2 * MIB, bytes.begin() + 3 * MIB, 0);
    test::write_bytes(mixed, bytes);
    VolumeInfo m = info;
    m.id = mixed;
    auto r = open_volume_reader(m);
    ASSERT_TRUE(r.has_value());
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < 300; ++i) {
        const bool cleared = i % 3 == 0;
        // Cleared ones share their bytes in pairs; the others read bytes of their own.
        const uint64_t offset = cleared ? 2 * MIB + (i / 6) * 4096 : i * 4096;
        RecoverableFile f = raw_candidate("sig-" + std::to_string(i), "f" + std::to_string(i) + ".bin", offset, 3000);
        if (i % 10 == 7) f.state = FileState::InUse;  // not eligible
        list.push_back(std::move(f));
    }
    struct Outcome {
        std::vector<std::string> kept;  // the copies' names, in list order
        std::vector<RecoverableFile> files;
        std::vector<std::string> warnings;
        std::set<std::string> in_folder;
    };
    int64_t scan = 100;
    const auto run = [&](const test::SplitCase& c) {
        test::ScopedSplitCase installed(c);
        Outcome out;
        out.files = list;
        cache_scan_snapshots_with(m, *r, out.files, ++scan, out.warnings, settings);
        std::optional<fs::path> folder;
        for (RecoverableFile& f : out.files) {
            if (!f.cached_copy_path) continue;
            folder = fs::path(*f.cached_copy_path).parent_path();
            out.kept.push_back(fs::path(*f.cached_copy_path).filename());
            f.cached_copy_path.reset();
        }
        if (folder)
            for (const auto& entry : fs::directory_iterator(*folder))
                if (entry.path().filename() != ".lock") out.in_folder.insert(entry.path().filename());
        return out;
    };
    const Outcome alone = run(test::SplitCase{1, {}, {}});
    ASSERT_EQ(alone.kept.size(), SNAPSHOT_FILES_PER_CALL);
    EXPECT_EQ(alone.in_folder, std::set<std::string>(alone.kept.begin(), alone.kept.end()));
    EXPECT_EQ(alone.warnings, std::vector<std::string>{"scan-time snapshot cache limit reached after 64 files"});
    EXPECT_EQ(alone.files[3].quality, RecoveryQuality::Unsupported);  // shares its bytes with 0
    EXPECT_EQ(alone.files[0].notes, alone.files[3].notes);
    for (const test::SplitCase& c : test::split_cases()) {
        SCOPED_TRACE(c.name());
        const Outcome split = run(c);
        EXPECT_EQ(split.kept, alone.kept);
        EXPECT_EQ(split.in_folder, alone.in_folder);
        EXPECT_EQ(split.warnings, alone.warnings);
        ASSERT_EQ(split.files.size(), alone.files.size());
        for (size_t i = 0; i < alone.files.size(); ++i) EXPECT_EQ(split.files[i], alone.files[i]) << i;
    }
}

}  // namespace
}  // namespace vtr
