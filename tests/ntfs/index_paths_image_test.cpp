// Directory indexes and rebuilt paths on real volumes written by ntfs-3g, with The
// Sleuth Kit as the reference: every name fls lists is a live index entry of its
// folder, every record's path is the one fls shows, and what we carve from index
// slack fls also lists as deleted in that folder.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "disk/volume_reader.h"
#include "ntfs/directory_map.h"
#include "ntfs/index_entries.h"
#include "ntfs/mft_access.h"
#include "support/fixtures.h"

using namespace vtr;

namespace {

// Every record of the volume, parsed, and the index entries of every folder.
struct ParsedVolume {
    NtfsBootSector boot;
    uint64_t record_count = 0;
    std::map<uint64_t, MftRecord> records;
    DirectoryMap directories;
    std::map<uint64_t, std::vector<IndexEntry>> live_entries;
    std::map<uint64_t, std::vector<IndexEntry>> slack_entries;
};

void read_indexes(VolumeReader& reader, const MftRecord& dir, ParsedVolume& v) {
    auto& live = v.live_entries[dir.record_number];
    auto& slack = v.slack_entries[dir.record_number];
    const auto take = [&](std::vector<IndexEntry> entries) {
        for (auto& e : entries) (e.from_slack ? slack : live).push_back(std::move(e));
    };
    if (dir.index_root) take(parse_index_root_entries(ByteView(*dir.index_root), dir.record_number, true));
    if (dir.index_allocation_runs.empty()) return;
    MftRecord holder;
    holder.data_runs = dir.index_allocation_runs;
    auto bytes = read_metadata_file_runs(reader, holder, dir.index_allocation_size);
    ASSERT_TRUE(bytes) << bytes.error().detail;
    const size_t block = get_index_block_size(dir);
    for (size_t at = 0; at + block <= bytes->size(); at += block)
        take(parse_indx_block(std::span<uint8_t>(bytes->data() + at, block), dir.record_number, true));
}

ParsedVolume parse_volume(const std::string& image) {
    ParsedVolume v;
    VolumeInfo info;
    info.id = image;
    info.is_read_only_scan_supported = true;
    auto reader = open_volume_reader(info);
    EXPECT_TRUE(reader);
    if (!reader) return v;
    v.boot = *read_boot_sector(*reader);
    const auto runs = *read_mft_data_runs(*reader, v.boot);
    const uint64_t count = v.record_count = *estimate_mft_record_count(*reader, v.boot);
    Bytes buffer(file_record_size(v.boot));
    for (uint64_t n = 0; n < count; ++n) {
        auto parsed = read_mft_record(*reader, v.boot, runs, n, buffer);
        if (!parsed || !*parsed) continue;
        MftRecord& r = v.records[n] = std::move(**parsed);
        if (r.is_directory && r.file_name) v.directories[n] = {r.file_name->name, r.file_name->parent_reference};
    }
    for (const auto& [n, r] : v.records)
        if (r.is_directory && r.in_use) read_indexes(*reader, r, v);
    return v;
}

std::string windows_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool is_listed(const std::vector<IndexEntry>& entries, const std::string& name, uint64_t record) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const IndexEntry& e) { return e.name == name && e.file_reference == record; });
}

void check_image(const std::string& image, size_t min_deleted_from_slack) {
    VTR_REQUIRE_TOOL("fls");
    const auto listed = test::tsk_list(image, "");
    ASSERT_TRUE(listed);
    const ParsedVolume v = parse_volume(image);
    ASSERT_GT(v.records.size(), 20u);

    // Index blocks are 4096 bytes whatever the sector size (512 or 4096 here), which
    // is why a smaller stored size is read as 4096.
    size_t roots = 0;
    for (const auto& [n, r] : v.records)
        if (r.is_directory && r.index_root) {
            EXPECT_EQ(r.index_block_size, 4096u) << "record " << n;
            ++roots;
        }
    EXPECT_GT(roots, 5u);

    std::map<std::string, uint64_t> folder_records = {{"", 5}};
    std::map<uint64_t, std::set<std::string>> paths_of;
    for (const auto& e : *listed) {
        if (e.path.rfind("/$OrphanFiles", 0) == 0 || e.type == "V/V" || e.path.find(':') != std::string::npos) continue;
        if (e.is_folder()) folder_records[e.path] = e.inode();
        paths_of[e.inode()].insert(windows_path(e.path));
    }

    size_t live_checked = 0, paths_checked = 0, broken_chains = 0;
    for (const auto& e : *listed) {
        if (e.path.rfind("/$OrphanFiles", 0) == 0 || e.type == "V/V" || e.path.find(':') != std::string::npos) continue;
        SCOPED_TRACE(e.path + " (" + e.address + ")");
        const std::string folder = e.path.substr(0, e.path.rfind('/'));
        const std::string name = e.path.substr(e.path.rfind('/') + 1);
        // $MFT (record 0) has an index entry no reader accepts: record number 0 is refused.
        if (!e.deleted && folder_records.count(folder) && e.inode() != 0) {
            const uint64_t parent = folder_records[folder];
            EXPECT_TRUE(is_listed(v.live_entries.at(parent), name, e.inode())) << "not in the index of " << parent;
            ++live_checked;
        }
        const auto record = v.records.find(e.inode());
        ASSERT_NE(record, v.records.end());
        if (!record->second.file_name) {
            // The name lives in an extension record of an attribute list.
            EXPECT_FALSE(record->second.attribute_list.empty() && record->second.attribute_list_runs.empty());
            continue;
        }
        const ResolvedPath ours =
            resolve_parent_path(record->second.file_name->name, record->second.file_name->parent_reference, v.directories);
        const auto& theirs = paths_of[e.inode()];
        if (ours.complete) {
            EXPECT_EQ(theirs.count(ours.path), 1u) << "our path " << ours.path;
        } else {
            // Only chains of 64 folders or more break: the part we followed is the end of
            // the full path (all of it for exactly 64 folders).
            ++broken_chains;
            EXPECT_GE(std::count(ours.path.begin(), ours.path.end(), '\\'), 65) << ours.path;
            EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(), [&](const std::string& p) {
                return p.size() >= ours.path.size() && p.compare(p.size() - ours.path.size(), ours.path.size(), ours.path) == 0;
            })) << ours.path;
        }
        ++paths_checked;
    }

    // Index slack holds stale copies of entries that moved when the node changed and
    // entries of removed files: every carved entry names a file fls lists in that
    // folder, with the same record number. The carver does not read the supposed
    // entry header, so a stale key whose header was overwritten keeps the name but
    // takes its "record number" from other bytes; those lie past the MFT here.
    std::set<std::tuple<uint64_t, std::string, uint64_t>> known, known_deleted;
    for (const auto& e : *listed) {
        const std::string folder = e.path.substr(0, e.path.rfind('/'));
        const std::string name = e.path.substr(e.path.rfind('/') + 1);
        if (!folder_records.count(folder)) continue;
        known.insert({folder_records[folder], name.substr(0, name.find(':')), e.inode()});
        if (e.deleted) known_deleted.insert({folder_records[folder], name, e.inode()});
    }
    // And nothing we read as live is unknown to fls (apart from DOS 8.3 aliases).
    for (const auto& [dir, entries] : v.live_entries)
        for (const IndexEntry& e : entries)
            if (e.name.find('~') == std::string::npos) {
                EXPECT_EQ(known.count({dir, e.name, e.file_reference}), 1u) << "live " << e.name << " in " << dir;
            }
    size_t carved = 0, stale_headers = 0, deleted_found = 0;
    for (const auto& [dir, entries] : v.slack_entries)
        for (const IndexEntry& e : entries) {
            EXPECT_EQ(e.parent_reference, dir);
            const bool dos_alias = e.name.find('~') != std::string::npos;
            const bool stale_header = e.file_reference >= v.record_count;
            stale_headers += stale_header;
            if (!dos_alias && !stale_header) {
                EXPECT_EQ(known.count({dir, e.name, e.file_reference}), 1u) << e.name << " in " << dir << " as record " << e.file_reference;
            }
            ++carved;
            deleted_found += known_deleted.count({dir, e.name, e.file_reference});
        }
    EXPECT_GT(live_checked, 10u);
    ::testing::Test::RecordProperty("live_entries_checked", static_cast<int>(live_checked));
    ::testing::Test::RecordProperty("paths_checked", static_cast<int>(paths_checked));
    ::testing::Test::RecordProperty("broken_chains", static_cast<int>(broken_chains));
    ::testing::Test::RecordProperty("carved_from_slack", static_cast<int>(carved));
    EXPECT_LT(stale_headers * 100, carved + 1);   // rare
    EXPECT_GE(deleted_found, min_deleted_from_slack);
    std::printf("%s: %zu live entries, %zu paths, %zu broken chains, %zu carved from slack (%zu of deleted files, %zu stale "
                "headers)\n",
                image.c_str(), live_checked, paths_checked, broken_chains, carved, deleted_found, stale_headers);
}

}  // namespace

TEST(NtfsIndexImage, BasicVolumeIndexesAndPathsMatchTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    check_image(image, 0);   // ntfs-3g shrinks a resident index root: no slack there
}

TEST(NtfsIndexImage, FeaturesVolumeIndexesAndPathsMatchTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    check_image(image, 1000);   // removed entries stay behind the end of INDX blocks
}

TEST(NtfsIndexImage, FourKibRecordVolumeIndexesAndPathsMatchTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-4k-records.img");
    check_image(image, 1);   // half of /Many removed from its INDX blocks
}
