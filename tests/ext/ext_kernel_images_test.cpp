// The ext walk over volumes whose deletions all went through the kernel: a folder
// removed with `rm -r` gives back its files and sub-folder under their paths from
// the journal's older copies, no name comes from a block that was not the folder's,
// and deleted names holding control characters are listed as they are.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "disk/byte_source.h"
#include "ext/ext_journal.h"
#include "ext/ext_scan.h"
#include "records/json.h"
#include "support/fs_walk_harness.h"

namespace vtr {
namespace {

using test::WalkedImage;

std::set<std::string> deleted_manifest_paths(const WalkedImage& w) {
    std::set<std::string> out;
    for (const test::ManifestEntry& e : w.manifest)
        if (e.is_deleted()) out.insert(e.path);
    return out;
}

TEST(ExtRemovedFolder, ItsFilesComeBackUnderTheirPathsFromTheJournal) {
    VTR_REQUIRE_FIXTURE(image, "ext4-rmdir.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    // Both folders and all eight files, byte-exact.
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, test::exact_path, {}), 10);
    test::expect_ids_unique(*walked);
    // Nothing else: no name from a block that was not one of these folders'.
    std::set<std::string> found;
    for (const RecoverableFile& f : walked->files) found.insert(test::to_slash_path(f.path));
    EXPECT_EQ(found, deleted_manifest_paths(*walked));
    for (const RecoverableFile& f : walked->files) {
        if (f.id.starts_with("ext-dir-")) continue;
        EXPECT_TRUE(f.id.starts_with("ext-journal-")) << f.id;
        EXPECT_EQ(f.quality, RecoveryQuality::Partial) << f.id;
    }
    const RecoverableFile* frag = test::find_by_path(*walked, "/Project/frag.bin", false, test::exact_path);
    ASSERT_NE(frag, nullptr);
    EXPECT_GE(frag->data_runs.size(), 2u);
}

// The folder's first block, wherever it lies (its freed block and the journal's
// copies of it), no longer names the folder as ".": none of its entries is taken.
TEST(ExtRemovedFolder, ABlockThatDoesNotNameTheFolderGivesNoNames) {
    VTR_REQUIRE_FIXTURE(image, "ext4-rmdir.img");
    uint64_t folder = 0;
    {
        auto walked = test::walk_image(image, scan_ext_deleted_entries);
        ASSERT_TRUE(walked.has_value());
        const RecoverableFile* f = test::find_by_path(*walked, "/Project", true, test::exact_path);
        ASSERT_NE(f, nullptr);
        folder = *f->record_number;
    }
    const std::string copy = std::string(VTR_BINARY_DIR) + "/ext4-rmdir-renamed-dot.img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    // "." of the folder, then ".." of the root: the first 24 bytes of its first block.
    const uint8_t dot[] = {static_cast<uint8_t>(folder), static_cast<uint8_t>(folder >> 8), 0, 0, 12, 0, 1, 2, '.',
                           0, 0, 0, 2, 0, 0, 0};
    int patched = 0;
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (std::streamoff start = 0; f.read(chunk.data(), static_cast<std::streamsize>(chunk.size())); start += 1 << 20) {
            for (size_t at = 0; at < chunk.size(); at += 4096) {
                if (std::memcmp(chunk.data() + at, dot, sizeof dot) != 0) continue;
                f.seekp(start + static_cast<std::streamoff>(at));
                f.write("\x0b\0\0\0", 4);  // lost+found's number
                ++patched;
            }
            f.seekg(start + (1 << 20));
        }
    }
    EXPECT_GE(patched, 2) << "the freed block and at least one journal copy";
    auto walked = test::walk_image(copy, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    ASSERT_NE(test::find_by_path(*walked, "/Project", true, test::exact_path), nullptr);
    for (const RecoverableFile& f : walked->files)
        EXPECT_FALSE(test::to_slash_path(f.path).starts_with("/Project/")) << f.path;
    std::filesystem::remove(copy);
}

// debugfs's "FS block B logged at journal block J" lines.
std::set<std::pair<uint64_t, uint64_t>> logdump_copies(const std::string& image) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    std::ifstream in(image + ".logdump");
    std::string line;
    const std::string key = "FS block ";
    const std::string middle = " logged at journal block ";
    while (std::getline(in, line)) {
        const size_t at = line.find(key);
        const size_t mid = line.find(middle);
        if (at == std::string::npos || mid == std::string::npos) continue;
        out.insert({std::stoull(line.substr(at + key.size())), std::stoull(line.substr(mid + middle.size()))});
    }
    return out;
}

// Every copy the walk can take names and maps from is one debugfs lists, and the
// other way round.
TEST(ExtRemovedFolder, JournalCopiesEqualWhatDebugfsLogs) {
    VTR_REQUIRE_FIXTURE(image, "ext4-rmdir.img");
    const auto want = logdump_copies(image);
    ASSERT_FALSE(want.empty());
    auto reader = test::open_image(image);
    ASSERT_TRUE(reader.has_value());
    ReaderSource source(*reader);
    const auto sb = read_ext_superblock(source);
    ASSERT_TRUE(sb.has_value());
    ExtVolume volume(source, *sb, reader->source_length());
    ExtJournal journal(volume);
    std::set<std::pair<uint64_t, uint64_t>> got;
    for (const auto& [block, copies] : journal.index())
        for (const JournalCopy& c : copies) got.insert({block, c.journal_block});
    EXPECT_EQ(got, want);
}

struct NamedFile {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
};

std::vector<NamedFile> listed_names(const std::string& image) {
    std::vector<NamedFile> out;
    std::ifstream in(image + ".names");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto j = nlohmann::json::parse(line);
        out.push_back({j.at("path").get<std::string>(), j.at("size").get<uint64_t>(),
                       j.at("sha256").get<std::string>()});
    }
    return out;
}

// Deleted names that hold TAB, CR, LF, ESC or 0x01, deleted through the kernel
// (names from the journal) and with debugfs (names in slack), come back with those
// characters as they are, and their records write and read back as JSON.
TEST(ExtDeletedNames, ControlCharactersAreListedAsTheyAre) {
    VTR_REQUIRE_FIXTURE(image, "ext4-names.img");
    const auto want = listed_names(image);
    ASSERT_EQ(want.size(), 40u);
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    int odd = 0;
    for (const NamedFile& w : want) {
        SCOPED_TRACE(nlohmann::json(w.path).dump());
        const RecoverableFile* f = test::find_by_path(*walked, w.path, false, test::exact_path);
        if (f == nullptr) {
            ADD_FAILURE() << "not found";
            continue;
        }
        EXPECT_EQ(f->size, w.size);
        const auto bytes = test::read_candidate_bytes(*walked->reader, *f);
        ASSERT_TRUE(bytes.has_value()) << f->id;
        EXPECT_EQ(test::sha256_hex(*bytes), w.sha256) << f->id;
        if (w.path.find_first_of("\t\r\n\x1b\x01") == std::string::npos) continue;
        ++odd;
        std::string text;
        write_json_compact(*f, text);
        const auto back = nlohmann::json::parse(text);
        EXPECT_EQ(back.at("name").get<std::string>(), f->name);
        EXPECT_EQ(back.at("path").get<std::string>(), f->path);
    }
    EXPECT_EQ(odd, 8);
    EXPECT_EQ(walked->files.size(), want.size());
}

}  // namespace
}  // namespace vtr
