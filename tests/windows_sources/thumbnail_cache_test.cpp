/*
 * Checks a search that carves JPEG, PNG and BMP images out of Explorer thumbnail caches. The same
 * search is driven three ways: over bytes in memory in one pass, through a reader callback with a
 * chosen window, and from a walker over the user profiles beneath a root. The one-pass results are
 * first checked against a table of generated caches, then serve as the reference for the windowed
 * runs. A budget passed from call to call limits candidates and payload bytes across files, and a
 * cancel flag ends a search early.
 */
#include "windows_sources/thumbnail_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "support/copysrc_cases.h"
#include "util/hash.h"
#include "windows_sources/volume_root.h"

namespace vtr {
namespace {

constexpr const char* CACHE_PATH = "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db";
constexpr uint64_t ENTRY_HEADER = 72;  // what the generator writes before each image

struct Found {
    uint64_t entry_offset;
    std::string extension;
    uint64_t size;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.entry_offset << ", " << f.extension << ", " << f.size << "}";
}

// The entry offset is recovered from the candidate's path, which ends in "#" and a decimal offset:
// "...thumbcache_256.db#24" gives 24. A path without that suffix makes std::stoull throw, so the
// test fails instead of comparing a made-up offset. A missing extension becomes an empty string,
// which matches no row of the table.
std::vector<Found> found_in(const std::vector<RecoverableFile>& files) {
    std::vector<Found> out;
    for (const RecoverableFile& f : files) {
        const uint64_t offset = std::stoull(f.path.substr(f.path.rfind('#') + 1));
        out.push_back({offset, f.extension.value_or(""), f.size});
    }
    return out;
}

// The budget is taken by value, so each call starts from a full one and earlier scans cannot
// shrink the result.
std::vector<RecoverableFile> scan_whole(const Bytes& file, ThumbnailBudget budget = {}) {
    std::vector<RecoverableFile> out;
    scan_thumbnail_cache_bytes(file, CACHE_PATH, budget, out);
    return out;
}

struct CacheCase {
    const char* name;
    std::vector<Found> expected;
};

// Offsets are those of the entry, not of its image. With a 24-byte file header and a first image
// of 4000 bytes, the second entry starts at 24 + 72 + 4000 = 4096. The pair payload_2047 and
// payload_2048 pins the smallest accepted image at 2048 bytes. In size_16 and oversized_entry the
// first entry gives nothing, yet the PNG entry after it must still be found, at 3096 and at
// 5242976.
const CacheCase CACHE_CASES[] = {
    {"v21_jpeg", {{24, "jpg", 4000}}},
    // The header's version 32 must not hide the entry at 24.
    {"v32_jpeg_png", {{24, "jpg", 4000}, {24 + ENTRY_HEADER + 4000, "png", 3000}}},
    {"v32_bmp", {{24, "bmp", 5000}}},
    {"bmp_size_64", {}},
    {"bmp_size_past_entry", {}},
    {"payload_2047", {}},
    {"payload_2048", {{24, "jpg", 2048}}},
    {"size_16", {{24 + ENTRY_HEADER + 3000, "png", 3000}}},
    {"size_past_end", {{24, "png", 3000}}},
    {"png_before_jpeg", {{24, "png", 3060}}},
    {"oversized_entry", {{24 + ENTRY_HEADER + (5 << 20), "png", 3000}}},
    {"cmmm_at_end", {{24, "jpg", 3000}}},
    // A file that opens with "CMMM" is searched after its 24-byte header.
    {"no_header", {}},
};

TEST(ThumbnailCache, GeneratedCachesGiveTheirImages) {
    for (const CacheCase& c : CACHE_CASES) {
        SCOPED_TRACE(c.name);
        const Bytes file = test::copysrc_case(std::string("cache/") + c.name + ".db");
        ASSERT_FALSE(file.empty());
        // Comparing whole vectors also checks the order of the candidates and that there are no
        // extra ones.
        EXPECT_EQ(found_in(scan_whole(file)), c.expected);
    }
}

TEST(ThumbnailCache, CandidateCarriesThePayloadAndNamesTheEntry) {
    const Bytes file = test::copysrc_case("cache/v32_jpeg_png.db");
    const std::vector<RecoverableFile> out = scan_whole(file);
    // Asserted rather than expected, because out[0] and out[1] are indexed below.
    ASSERT_EQ(out.size(), 2u);
    const RecoverableFile& f = out[0];
    EXPECT_EQ(f.id, "thumb-" + std::to_string(fnv1a64_ascii_folded(CACHE_PATH)) + "-24");
    EXPECT_EQ(f.name, "thumbnail_0001.jpg");
    EXPECT_EQ(out[1].name, "thumbnail_0002.png");
    EXPECT_EQ(f.path, std::string(CACHE_PATH) + "#24");
    EXPECT_EQ(f.content_kind, ContentKind::Image);
    EXPECT_EQ(f.state, FileState::Unknown);
    EXPECT_EQ(f.quality, RecoveryQuality::Partial);
    EXPECT_EQ(f.source, DiscoverySource::AppArtifact);
    // The payload is the image without its entry header: bytes 96 up to, but not including, 4096.
    const Bytes expected(file.begin() + 24 + ENTRY_HEADER, file.begin() + 24 + ENTRY_HEADER + 4000);
    EXPECT_EQ(f.resident_data, expected);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0],
              "Extracted from the Explorer thumbnail cache; a preview version may survive even if the original image "
              "was overwritten");
}

TEST(ThumbnailCache, CapsHoldAcrossFiles) {
    const Bytes file = test::copysrc_case("cache/v32_jpeg_png.db");
    struct Case {
        const char* name;
        ThumbnailBudget budget;
        size_t files;
        size_t expected;
    };
    ThumbnailBudget small_payload;
    // One byte too few for both images: the 4000-byte JPEG leaves 2999 and the PNG needs 3000. The
    // two later passes over the same file must add nothing either, so the total stays 1. In the
    // other case 130 files hold 260 images, and the cap of 256 is reached after the 128th file.
    small_payload.payload_bytes_left = 4000 + 2999;
    const Case cases[] = {
        {"256 candidates over 130 files", {}, 130, 256},
        {"payload budget ends the scan", small_payload, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the file loop so that what one file uses up is missing for the next; a
        // budget made per file would never reach either cap here.
        ThumbnailBudget budget = c.budget;
        std::vector<RecoverableFile> out;
        for (size_t n = 0; n < c.files; ++n) scan_thumbnail_cache_bytes(file, CACHE_PATH, budget, out);
        EXPECT_EQ(out.size(), c.expected);
    }
}

// A reader over bytes in memory that counts the largest read and can fail past a point.
struct MemoryReader {
    const Bytes* file;
    uint64_t fail_from = UINT64_MAX;
    size_t largest_read = 0;
    uint64_t total_read = 0;
    std::optional<size_t> operator()(uint64_t offset, std::span<uint8_t> into) {
        // Both counters take the size asked for, before the failure and end-of-file checks, so
        // they measure what the search requests and not what it receives.
        largest_read = std::max(largest_read, into.size());
        total_read += into.size();
        // A read that merely reaches past fail_from fails as a whole, with no partial bytes.
        // Failure is nullopt, while a read at or beyond the end of the file succeeds with 0 bytes.
        if (offset + into.size() > fail_from) return std::nullopt;
        if (offset >= file->size()) return size_t{0};
        const size_t n = std::min<size_t>(into.size(), file->size() - offset);
        std::memcpy(into.data(), file->data() + offset, n);
        return n;
    }
};

TEST(ThumbnailCache, AnyWindowSizeFindsWhatOnePassFinds) {
    for (const CacheCase& c : CACHE_CASES) {
        const Bytes file = test::copysrc_case(std::string("cache/") + c.name + ".db");
        const std::vector<RecoverableFile> whole = scan_whole(file);
        // The smallest window is shorter than the four-byte "CMMM" signature, so signatures and
        // size fields are split between reads and must be joined again.
        for (size_t window : {size_t{1}, size_t{8}, size_t{11}, size_t{100}, size_t{4096}, size_t{65536}}) {
            SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
            MemoryReader reader{&file};
            ThumbnailBudget budget;
            std::vector<RecoverableFile> out;
            // std::ref keeps the counters in this reader even if the callable is copied on the
            // way, so they can be checked afterwards.
            scan_thumbnail_cache(std::ref(reader), file.size(), CACHE_PATH, budget, out, window);
            EXPECT_EQ(out, whole);
            EXPECT_LE(reader.largest_read, std::max<size_t>(window, THUMBNAIL_ENTRY_MAX_BYTES));
        }
    }
}

// Each byte is read about once, whatever the window: a search that re-read a whole
// window after every entry would read a cache of many small entries many times.
TEST(ThumbnailCache, ManySmallEntriesAreReadOnce) {
    Bytes file = {'C', 'M', 'M', 'M', 32, 0, 0, 0};
    file.resize(24, 0);
    for (int n = 0; n < 200; ++n) {
        const size_t at = file.size();
        file.resize(at + 1000, 0x11);
        std::memcpy(file.data() + at, "CMMM", 4);
        // The size field is little-endian at offset 4 of the entry: 1000 is 0x03E8, stored as E8
        // 03. The 0x11 filler holds no image signature, so the entries are walked but yield no
        // candidate.
        file[at + 4] = 1000 & 0xFF;
        file[at + 5] = 1000 >> 8;
    }
    for (size_t window : {size_t{64}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE(window);
        MemoryReader reader{&file};
        ThumbnailBudget budget;
        std::vector<RecoverableFile> out;
        scan_thumbnail_cache(std::ref(reader), file.size(), CACHE_PATH, budget, out, window);
        EXPECT_TRUE(out.empty());
        // The file is 24 + 200 * 1000 = 200024 bytes, so with a 64-byte window the limit is
        // 400112. Asking for a full 65536-byte window again after each of the 200 entries would
        // come to about 13 million bytes.
        EXPECT_LE(reader.total_read, 2 * file.size() + window);
    }
}

TEST(ThumbnailCache, ReadErrorKeepsWhatWasFound) {
    const Bytes file = test::copysrc_case("cache/v32_jpeg_png.db");
    // Reads may go up to byte 4106. The JPEG entry ends at 4096, so it can be read whole, while
    // the PNG entry that starts there cannot.
    MemoryReader reader{&file, 24 + ENTRY_HEADER + 4000 + 10};
    ThumbnailBudget budget;
    std::vector<RecoverableFile> out;
    scan_thumbnail_cache(std::ref(reader), file.size(), CACHE_PATH, budget, out, 1024);
    EXPECT_EQ(found_in(out), (std::vector<Found>{{24, "jpg", 4000}}));
}

TEST(ThumbnailCache, RaisedStopFlagEndsTheSearch) {
    const Bytes file = test::copysrc_case("cache/v32_jpeg_png.db");
    MemoryReader reader{&file};
    CancelFlag stop;
    // Raised before the search starts, so even the first image, which an unstopped run finds, must
    // be absent.
    stop.request();
    ThumbnailBudget budget;
    std::vector<RecoverableFile> out;
    scan_thumbnail_cache(std::ref(reader), file.size(), CACHE_PATH, budget, out, 64, &stop);
    EXPECT_TRUE(out.empty());
}

TEST(ThumbnailCache, HostileEntriesReadSafely) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Writes the signature and a little-endian size that need not agree with the body's real
    // length; that mismatch is what several cases below rely on.
    auto entry = [](uint32_t size, Bytes body) {
        Bytes b = {'C', 'M', 'M', 'M', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // The body follows 8 bytes of signature and size, so "BM" at body index 10 sits at entry
    // offset 18, and the four bytes after it are the BMP's own file size. The entry size 4008 is 8
    // + 4000 and therefore correct, which leaves the BMP size as the bad value.
    Bytes bmp_huge(4000, 0x11);
    bmp_huge[10] = 'B';
    bmp_huge[11] = 'M';
    std::memset(bmp_huge.data() + 12, 0xFF, 4);
    Bytes bmp_zero = bmp_huge;
    std::memset(bmp_zero.data() + 12, 0, 4);
    const Case cases[] = {
        {"size 0", entry(0, Bytes(100, 0))},
        {"size 23", entry(23, Bytes(100, 0))},
        {"size 24", entry(24, Bytes(100, 0xFF))},
        {"size 0xFFFFFFFF", entry(0xFFFFFFFF, Bytes(100, 0xFF))},
        {"bmp size 0xFFFFFFFF", entry(4008, bmp_huge)},
        {"bmp size 0", entry(4008, bmp_zero)},
        {"CMMM in the last bytes", Bytes{'x', 'C', 'M', 'M', 'M', 1, 2}},
        {"signature only", Bytes{'C', 'M', 'M', 'M'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes padded(30, 0);  // no file header: entries are searched from 0
        padded.insert(padded.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_TRUE(scan_whole(padded).empty());
    }
}

// Cache files found in the profiles beneath a root: only regular files named
// thumbcache_*.db (any letter case) of each profile's Explorer folder are read.
TEST(ThumbnailCache, ProfilesCacheFilesAreFoundBeneathTheRoot) {
    namespace fs = std::filesystem;
    test::ScratchDir dir("thumbnail-profiles");
    // An empty path would turn the root into "/vol", outside the scratch folder.
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.path() + "/vol";
    const std::string explorer = "/AppData/Local/Microsoft/Windows/Explorer";
    fs::create_directories(root + "/Users/bob" + explorer);
    fs::create_directories(root + "/Users/ann" + explorer);
    const std::string cases = test::copysrc_cases_dir();
    ASSERT_FALSE(cases.empty());
    fs::copy_file(cases + "/cache/v32_jpeg_png.db", root + "/Users/bob" + explorer + "/thumbcache_32.db");
    fs::copy_file(cases + "/cache/v21_jpeg.db", root + "/Users/ann" + explorer + "/THUMBCACHE_256.DB");
    for (const char* other : {"iconcache_256.db", "thumbcache_256.db.bak"})
        fs::copy_file(cases + "/cache/v21_jpeg.db", root + "/Users/bob" + explorer + "/" + other);
    // The name matches the pattern, so it must be skipped by file type: a plain open of a FIFO for
    // reading blocks until a writer comes.
    ASSERT_EQ(::mkfifo((root + "/Users/bob" + explorer + "/thumbcache_96.db").c_str(), 0600), 0);
    // Following this link would report both images of thumbcache_32.db a second time under another
    // name.
    fs::create_symlink(root + "/Users/bob" + explorer + "/thumbcache_32.db", root + "/Users/bob" + explorer + "/thumbcache_1.db");
    // A profile that is a link to another is not read again.
    fs::create_directory_symlink(root + "/Users/bob", root + "/Users/carol");

    std::optional<VolumeRoot> opened = open_root_folder(root);
    ASSERT_TRUE(opened.has_value());
    BeneathWalker walker(*opened);
    const std::vector<RecoverableFile> found = extract_thumbnail_cache(walker, CancelFlag{});
    std::vector<std::string> paths;
    for (const RecoverableFile& f : found) paths.push_back(f.path);
    // Directory listing order is not fixed, so the paths are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "\\Users\\ann\\AppData\\Local\\Microsoft\\Windows\\Explorer\\THUMBCACHE_256.DB#24",
                         "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_32.db#24",
                         "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_32.db#4096",
                     }));
    CancelFlag stop;
    stop.request();
    // A new walker, so that an empty result cannot come from where the first walk ended.
    BeneathWalker stopped_walker(*opened);
    EXPECT_TRUE(extract_thumbnail_cache(stopped_walker, stop).empty());
}

}  // namespace
}  // namespace vtr
