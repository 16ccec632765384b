// The ext walk and allocation map over images written through the kernel and
// debugfs: every deleted file and folder the manifest and The Sleuth Kit know of is
// found under its path and reads back byte-exact, files the kernel deleted come back
// from the journal, and the maps equal the free blocks dumpe2fs prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "disk/byte_source.h"
#include "ext/ext_journal.h"
#include "ext/ext_scan.h"
#include "ext/ext_walk.h"
#include "util/text.h"
#include "support/fs_walk_harness.h"

namespace vtr {
namespace {

using test::WalkedImage;

// The Sleuth Kit prints a name's bytes as they are; the walk shows U+FFFD for bytes
// that are not UTF-8.
bool utf8_path(const std::string& a, const std::string& b) { return sanitize_utf8(a) == sanitize_utf8(b); }

const RecoverableFile* by_name(const WalkedImage& w, const std::string& name) {
    for (const RecoverableFile& f : w.files)
        if (f.name == name) return &f;
    return nullptr;
}

const test::ManifestEntry* manifest_entry(const WalkedImage& w, const std::string& path) {
    for (const test::ManifestEntry& e : w.manifest)
        if (e.path == path) return &e;
    return nullptr;
}

void expect_content(WalkedImage& w, const RecoverableFile& f, const std::string& manifest_path) {
    const test::ManifestEntry* want = manifest_entry(w, manifest_path);
    ASSERT_NE(want, nullptr) << manifest_path;
    EXPECT_EQ(f.size, want->size) << f.id;
    const auto bytes = test::read_candidate_bytes(*w.reader, f);
    ASSERT_TRUE(bytes.has_value()) << f.id;
    EXPECT_EQ(test::sha256_hex(*bytes), want->sha256) << f.id;
}

struct ImageCase {
    const char* image;
    bool journal;  // the kernel-deleted file comes back from the journal
};

// An image opened as an ext volume for the structure-level checks.
struct OpenedVolume {
    std::optional<VolumeReader> reader;
    std::unique_ptr<ReaderSource> source;
    std::unique_ptr<ExtVolume> volume;

    explicit OpenedVolume(const std::string& image) : reader(test::open_image(image)) {
        if (!reader) return;
        source = std::make_unique<ReaderSource>(*reader);
        const auto sb = read_ext_superblock(*source);
        if (sb) volume = std::make_unique<ExtVolume>(*source, *sb, reader->source_length());
    }
};

class BasicImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BasicImages, EveryDeletedEntryComesBackUnderItsPathByteExact) {
    VTR_REQUIRE_FIXTURE(image, GetParam().image);
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    std::set<std::string> skip = {"overwritten"};
    if (!GetParam().journal) skip.insert("name-gone");
    EXPECT_GE(test::expect_deleted_entries_recovered(*walked, test::exact_path, skip), 6);
    EXPECT_GE(test::expect_tsk_deleted_entries_found(*walked, test::exact_path, true), 5);
    test::expect_ids_unique(*walked);
    EXPECT_TRUE(walked->warnings.empty()) << ::testing::PrintToString(walked->warnings);
    for (const char* folder : {"/Archive", "/Archive/Inner"}) {
        const RecoverableFile* f = test::find_by_path(*walked, folder, true, test::exact_path);
        ASSERT_NE(f, nullptr) << folder;
        EXPECT_TRUE(f->id.starts_with("ext-dir-")) << f->id;
    }
    if (GetParam().journal) {
        const RecoverableFile* gone = by_name(*walked, "kernel-deleted.bin");
        ASSERT_NE(gone, nullptr);
        EXPECT_TRUE(gone->id.starts_with("ext-journal-")) << gone->id;
        EXPECT_EQ(gone->path, "\\Documents\\kernel-deleted.bin");
        EXPECT_EQ(gone->quality, RecoveryQuality::Partial);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BasicImages,
                         ::testing::Values(ImageCase{"ext2.img", false}, ImageCase{"ext3.img", true},
                                           ImageCase{"ext4.img", true}, ImageCase{"ext2-nofiletype.img", false}),
                         [](const auto& info) { return test::image_test_name(info.param.image); });

TEST(ExtFaultImage, HolesUnwrittenExtentsOddNamesReusedInodesAndKernelDeletions) {
    VTR_REQUIRE_FIXTURE(image, "ext4-faults.img");
    VTR_REQUIRE_TOOL("fls");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    test::expect_tsk_deleted_entries_found(*walked, utf8_path, true);
    test::expect_ids_unique(*walked);

    // Holes and unwritten extents keep their places and read as zeros.
    for (const char* name : {"sparse.bin", "fallocated.bin"}) {
        const RecoverableFile* f = by_name(*walked, name);
        ASSERT_NE(f, nullptr) << name;
        expect_content(*walked, *f, std::string("/Sparse/") + name);
        EXPECT_TRUE(std::any_of(f->data_runs.begin(), f->data_runs.end(), [](const DataRun& r) { return !r.lcn; }))
            << name << " has no sparse run";
    }
    // A folder whose name is not UTF-8 is walked; its name shows U+FFFD.
    const RecoverableFile* latin = by_name(*walked, "latin.txt");
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(latin->path, "\\\xEF\xBF\xBDt\xEF\xBF\xBD\\latin.txt");
    expect_content(*walked, *latin, "/\xE9t\xE9/latin.txt");
    // The deleted folder whose inode a live file took is a locating item only, and
    // no candidate carries that file's bytes.
    const RecoverableFile* inner = test::find_by_path(*walked, "/Reuse/Inner", true, test::exact_path);
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->data_runs.empty());
    const test::ManifestEntry* taker = manifest_entry(*walked, "/taker.txt");
    ASSERT_NE(taker, nullptr);
    for (const RecoverableFile& f : walked->files) {
        EXPECT_FALSE(test::to_slash_path(f.path).starts_with("/Reuse/Inner/")) << f.path;
        const auto bytes = test::read_candidate_bytes(*walked->reader, f);
        if (bytes) {
            EXPECT_NE(test::sha256_hex(*bytes), taker->sha256) << f.id;
        }
    }
    // Entries a hashed folder moved to other blocks are not deleted files.
    for (const RecoverableFile& f : walked->files)
        EXPECT_FALSE(test::to_slash_path(f.path).starts_with("/Hashed/")) << f.id << " " << f.path;
    // Deleted by the kernel: name and content from the journal's older copies.
    const RecoverableFile* gone = by_name(*walked, "gone.bin");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->id.starts_with("ext-journal-")) << gone->id;
    EXPECT_EQ(gone->path, "\\Kernel\\gone.bin");
    expect_content(*walked, *gone, "/Kernel/gone.bin");
}

TEST(ExtFaultImage, InlineFolderGivesItsDeletedFile) {
    VTR_REQUIRE_FIXTURE(image, "ext4-inline.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, test::exact_path), 1);
    const RecoverableFile* b = by_name(*walked, "b.txt");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->resident_data.has_value());
    EXPECT_EQ(walked->files.size(), 1u) << "inline entries read as block pointers";
}

// A file the kernel deleted from an inline folder: its entry is wiped inside the
// folder's inode, so its name comes only from the journal's older copies of the
// folder's inode (its bytes stay in its own freed inode).
TEST(ExtFaultImage, InlineFolderJournalCopiesGiveTheKernelDeletedFile) {
    VTR_REQUIRE_FIXTURE(image, "ext4-inline-kernel.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(test::expect_deleted_entries_recovered(*walked, test::exact_path, {}), 1);
    const RecoverableFile* b = by_name(*walked, "b.txt");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->resident_data.has_value());
    EXPECT_TRUE(std::any_of(b->notes.begin(), b->notes.end(),
                            [](const std::string& n) { return n.find("older copy of its directory") != std::string::npos; }));
    // The live a.txt and c.txt are in every copy too: they are no candidates.
    EXPECT_EQ(walked->files.size(), 1u);
}

TEST(ExtFaultImage, WrappedJournalGivesTheLastVersion) {
    VTR_REQUIRE_FIXTURE(image, "ext4-wrap.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    const RecoverableFile* wrap = by_name(*walked, "wrap.bin");
    ASSERT_NE(wrap, nullptr);
    EXPECT_TRUE(wrap->id.starts_with("ext-journal-")) << wrap->id;
    expect_content(*walked, *wrap, "/wrap.bin");
}

// dumpe2fs's "Free blocks: a-b, c" lines, as one sorted list of blocks.
std::vector<uint64_t> dumpe2fs_free_blocks(const std::string& image) {
    std::vector<uint64_t> free;
    const auto out = test::command_output("dumpe2fs " + test::shell_quote(image) + " 2>/dev/null");
    if (!out) return free;
    std::istringstream lines(*out);
    std::string line;
    const std::string key = "  Free blocks: ";
    while (std::getline(lines, line)) {
        if (!line.starts_with(key)) continue;
        std::istringstream ranges(line.substr(key.size()));
        std::string range;
        while (std::getline(ranges, range, ',')) {
            if (range.find_first_of("0123456789") == std::string::npos) continue;
            const uint64_t a = std::stoull(range);
            const size_t dash = range.find('-');
            const uint64_t b = dash == std::string::npos ? a : std::stoull(range.substr(dash + 1));
            for (uint64_t x = a; x <= b; ++x) free.push_back(x);
        }
    }
    return free;
}

class AllocationMaps : public ::testing::TestWithParam<const char*> {};

TEST_P(AllocationMaps, EqualTheFreeBlocksDumpe2fsPrints) {
    VTR_REQUIRE_FIXTURE(image, GetParam());
    VTR_REQUIRE_TOOL("dumpe2fs");
    auto reader = test::open_image(image);
    ASSERT_TRUE(reader.has_value());
    auto map = read_ext_block_bitmaps(*reader, UINT64_MAX);
    ASSERT_TRUE(map.has_value()) << fmt_recovery_error(map.error());
    ASSERT_TRUE(map->has_value());
    const std::vector<uint64_t> free = dumpe2fs_free_blocks(image);
    ASSERT_FALSE(free.empty());
    const uint64_t blocks = (*map)->unit_count();
    size_t next_free = 0;
    uint64_t wrong = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        const bool listed_free = next_free < free.size() && free[next_free] == b;
        if (listed_free) ++next_free;
        if (is_unit_allocated(**map, b) == listed_free) ++wrong;
    }
    EXPECT_EQ(next_free, free.size()) << "free blocks past the map";
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationMaps,
                         ::testing::Values("ext2.img", "ext3.img", "ext4.img", "ext4-faults.img", "ext4-uninit.img",
                                           "ext4-metabg.img"),
                         [](const auto& info) { return test::image_test_name(info.param); });

// jls's descriptor and commit blocks: "N:\t[Un]allocated Descriptor Block (seq: S)".
std::vector<JournalMark> jls_marks(const std::string& image) {
    std::vector<JournalMark> marks;
    const auto out = test::command_output("jls " + test::shell_quote(image));
    if (!out) return marks;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(":\t");
        const size_t seq = line.find("(seq: ");
        if (colon == std::string::npos || seq == std::string::npos) continue;
        uint32_t type = 0;
        if (line.find("Descriptor Block") != std::string::npos) type = 1;
        if (line.find("Commit Block") != std::string::npos) type = 2;
        if (type == 0) continue;
        marks.push_back({std::stoull(line.substr(0, colon)), type,
                         static_cast<uint32_t>(std::stoul(line.substr(seq + 6)))});
    }
    return marks;
}

class JournalScan : public ::testing::TestWithParam<const char*> {};

TEST_P(JournalScan, DescriptorAndCommitBlocksEqualJls) {
    VTR_REQUIRE_FIXTURE(image, GetParam());
    VTR_REQUIRE_TOOL("jls");
    OpenedVolume opened(image);
    ASSERT_TRUE(opened.volume);
    ExtJournal journal(*opened.volume);
    const auto want = jls_marks(image);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(journal.marks(), want);
}

// Copies count only once their transaction's commit block is in the journal: with
// every commit block's magic broken nothing is indexed, and the file the kernel
// deleted is not given the bytes of an uncommitted copy.
TEST(JournalCommits, TransactionsWithoutCommitBlocksGiveNoCopies) {
    VTR_REQUIRE_FIXTURE(image, "ext4.img");
    const std::string copy = std::string(VTR_BINARY_DIR) + "/ext4-no-commits.img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    std::vector<uint64_t> commit_offsets;
    {
        OpenedVolume opened(copy);
        ASSERT_TRUE(opened.volume);
        ExtJournal journal(*opened.volume);
        EXPECT_FALSE(journal.index().empty());
        for (const JournalMark& m : journal.marks())
            if (m.type == 2)
                commit_offsets.push_back(*journal.journal_to_volume(m.position) * opened.volume->block_size());
    }
    ASSERT_FALSE(commit_offsets.empty());
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        for (const uint64_t at : commit_offsets) {
            f.seekp(static_cast<std::streamoff>(at));
            f.write("\0\0\0\0", 4);
        }
    }
    OpenedVolume opened(copy);
    ASSERT_TRUE(opened.volume);
    ExtJournal journal(*opened.volume);
    EXPECT_TRUE(journal.index().empty());
    auto walked = test::walk_image(copy, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    for (const RecoverableFile& f : walked->files) EXPECT_FALSE(f.id.starts_with("ext-journal-")) << f.id;
    std::filesystem::remove(copy);
}

// A walk that stops at its entry limit says so.
TEST(ExtWalkBounds, TheEntryLimitIsAWarning) {
    VTR_REQUIRE_FIXTURE(image, "ext4.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries, 5);
    ASSERT_TRUE(walked.has_value());
    ASSERT_EQ(walked->warnings.size(), 1u);
    EXPECT_NE(walked->warnings[0].find("reached its limit of 5 entries"), std::string::npos) << walked->warnings[0];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JournalScan, ::testing::Values("ext3.img", "ext4.img", "ext4-faults.img", "ext4-wrap.img"),
                         [](const auto& info) { return test::image_test_name(info.param); });

// What dumpe2fs prints of one group: where its descriptor block, bitmaps and inode
// table lie, and how many blocks its superblock backup and descriptor blocks take.
struct DumpedGroup {
    std::optional<uint64_t> descriptor_block;  // first block of "Group descriptor(s) at"
    uint64_t header_blocks = 0;
    uint64_t block_bitmap = 0;
    uint64_t inode_bitmap = 0;
    uint64_t inode_table = 0;
};

// "A-B" or "A" at `at` of `line`: the number of blocks, and A.
std::pair<uint64_t, uint64_t> dumped_range(const std::string& line, size_t at) {
    const uint64_t a = std::stoull(line.substr(at));
    const size_t end = line.find_first_not_of("0123456789", at);
    if (end == std::string::npos || line[end] != '-') return {1, a};
    return {std::stoull(line.substr(end + 1)) - a + 1, a};
}

std::vector<DumpedGroup> dumpe2fs_groups(const std::string& image) {
    std::vector<DumpedGroup> groups;
    const auto out = test::command_output("dumpe2fs " + test::shell_quote(image) + " 2>/dev/null");
    if (!out) return groups;
    std::istringstream lines(*out);
    std::string line;
    const auto value_after = [&](const std::string& key) -> std::optional<size_t> {
        const size_t at = line.find(key);
        if (at == std::string::npos) return std::nullopt;
        return at + key.size();
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("Group ") && line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[6])))
            groups.emplace_back();
        if (groups.empty()) continue;
        DumpedGroup& g = groups.back();
        if (value_after("superblock at ")) g.header_blocks += 1;
        for (const char* key : {"Group descriptor at ", "Group descriptors at "}) {
            if (const auto at = value_after(key)) {
                const auto [count, first] = dumped_range(line, *at);
                g.descriptor_block = first;
                g.header_blocks += count;
            }
        }
        if (const auto at = value_after("Reserved GDT blocks at ")) g.header_blocks += dumped_range(line, *at).first;
        if (const auto at = value_after("Block bitmap at ")) g.block_bitmap = std::stoull(line.substr(*at));
        if (const auto at = value_after("Inode bitmap at ")) g.inode_bitmap = std::stoull(line.substr(*at));
        if (const auto at = value_after("Inode table at ")) g.inode_table = std::stoull(line.substr(*at));
    }
    return groups;
}

class DescriptorPlacement : public ::testing::TestWithParam<const char*> {};

// Each group's descriptor is read from where the volume keeps it (under META_BG,
// its meta group's own first group) and names the bitmaps and inode table dumpe2fs
// names; each group's header blocks (superblock backup, descriptor blocks) count as
// dumpe2fs counts them.
TEST_P(DescriptorPlacement, EqualsWhatDumpe2fsPrints) {
    VTR_REQUIRE_FIXTURE(image, GetParam());
    VTR_REQUIRE_TOOL("dumpe2fs");
    OpenedVolume opened(image);
    ASSERT_TRUE(opened.volume);
    const ExtSuperblock& sb = opened.volume->sb();
    const std::vector<DumpedGroup> want = dumpe2fs_groups(image);
    ASSERT_EQ(want.size(), sb.group_count);
    const uint64_t per_block = sb.block_size / sb.desc_size;
    for (uint64_t g = 0; g < sb.group_count; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        const auto d = opened.volume->descriptor(g);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->block_bitmap, want[g].block_bitmap);
        EXPECT_EQ(d->inode_bitmap, want[g].inode_bitmap);
        EXPECT_EQ(d->inode_table, want[g].inode_table);
        EXPECT_EQ(sb.group_header_blocks(g), want[g].header_blocks);
        // The primary copy of a descriptor block is the one in the lowest group.
        const bool meta = sb.has_incompat(EXT_INCOMPAT_META_BG) && g / per_block >= sb.first_meta_bg;
        const DumpedGroup& holder = want[meta ? g / per_block * per_block : 0];
        ASSERT_TRUE(holder.descriptor_block.has_value());
        const uint64_t table_block = meta ? 0 : g / per_block;
        EXPECT_EQ(sb.descriptor_offset(g),
                  (*holder.descriptor_block + table_block) * sb.block_size + g % per_block * sb.desc_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DescriptorPlacement, ::testing::Values("ext2.img", "ext4.img", "ext4-metabg.img"),
                         [](const auto& info) { return test::image_test_name(info.param); });

// Below a folder whose path passes 32,767 characters, paths start again at that
// folder's name and carry the note that the chain is incomplete; above it, they
// are whole and carry no such note.
TEST(ExtWalkPaths, PathsPastTheLimitAreCutAndNoted) {
    VTR_REQUIRE_FIXTURE(image, "ext4-deep.img");
    auto walked = test::walk_image(image, scan_ext_deleted_entries);
    ASSERT_TRUE(walked.has_value());
    test::expect_deep_paths_cut(*walked, test::exact_path);
}

}  // namespace
}  // namespace vtr
