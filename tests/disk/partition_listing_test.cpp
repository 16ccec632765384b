/*
 * Lists the partitions of fixture images in two ways, as image files and as disks, and compares
 * each record's offset, size, file system and reason with what the fixtures are known to hold.
 * Image listing reads the tables or a whole-image file system; disk listing also sweeps for file
 * systems that no table entry covers. The expectations come from a TSV beside the image, from
 * values in the tests, and from mmls, fsstat, sgdisk and sfdisk as independent readers. Tests that
 * need damage of their own make it on a copy in a temporary directory, so the shared fixtures stay
 * as built.
 */
#include "disk/partition_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/volume_reader.h"
#include "support/fixtures.h"
#include "temp_files.h"
#include "util/text.h"

namespace vtr {
namespace {

// Reasons start with one of these two notes, by the way the source was listed; table warnings and
// refusals follow after "; ". The tests compare the text exactly, so a change of wording has to be
// made here too.
constexpr const char* DISK_NOTE = "Found via partition table/boot sector sweep; scanned read-only at the partition offset";
constexpr const char* IMAGE_NOTE = "Partition found in the image partition table; scanned read-only at the partition offset";

// IMAGE.partitions.tsv: what the fixture script put in the image's tables.
std::vector<PartitionEntry> expected_partitions(const std::string& image) {
    // Each row holds a byte offset, a byte size and a file-system name, with "-" for a partition
    // that has none. A TSV that cannot be opened gives an empty vector rather than an error, so
    // callers have to check the count before indexing.
    std::vector<PartitionEntry> out;
    std::ifstream in(image + ".partitions.tsv");
    std::string offset, size, fs;
    while (in >> offset >> size >> fs)
        out.push_back({fs == "-" ? std::nullopt : std::optional<std::string>(fs), std::stoull(offset), std::stoull(size)});
    return out;
}

// Start offsets of the partitions that mmls lists (slot "NNN" or "NNN:NNN").
std::optional<std::vector<uint64_t>> mmls_offsets(const std::string& image) {
    auto out = test::command_output("mmls " + test::shell_quote(image));
    if (!out) return std::nullopt;
    std::vector<uint64_t> offsets;
    std::istringstream lines(*out);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream words(l);
        std::string row, slot, start;
        // Partition rows start with a number and a colon. Titles and column headings fail this and
        // are skipped before their third word could reach stoull.
        if (!(words >> row >> slot >> start) || row.empty() || row.back() != ':') continue;
        // Metadata and unallocated rows have words or dashes in the slot column, so only digits
        // and colons mark a real partition. The cast matters because isdigit is undefined for
        // negative char values.
        if (slot.empty() || !std::all_of(slot.begin(), slot.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == ':'; }))
            continue;
        // mmls counts in sectors: a start of 0000002048 becomes 2048 * 512 = 1048576, comparable
        // with read_offset.
        offsets.push_back(std::stoull(start) * 512);
    }
    return offsets;
}

// "File System Type" that fsstat reads at a byte offset, lower-cased.
std::string fsstat_type(const std::string& image, uint64_t offset) {
    // fsstat takes its offset in sectors, so the byte offset must be a multiple of 512; a
    // remainder would be dropped silently.
    auto out = test::command_output("fsstat -o " + std::to_string(offset / 512) + " " + test::shell_quote(image));
    const std::string key = "File System Type: ";
    // A command that gave no output and an output without the key both end as npos, and so as
    // "(none)", which equals no file-system name and makes the caller's comparison fail.
    const size_t at = out ? out->find(key) : std::string::npos;
    if (at == std::string::npos) return "(none)";
    std::istringstream rest(out->substr(at + key.size()));
    std::string word;
    rest >> word;
    return ascii_lower(word);
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Presents an image file as a physical disk: its path serves as the id that gets opened, and its
// real length as the disk size. file_size throws when the path does not exist, so the image must
// be there first. The Hdd kind is there to be found again in the listed records.
PhysicalDiskInfo disk_for(const std::string& path) {
    PhysicalDiskInfo disk;
    disk.id = path;
    disk.index = 1;
    disk.size_bytes = std::filesystem::file_size(path);
    disk.media_kind = StorageMediaKind::Hdd;
    return disk;
}

TEST(ImageListing, FindsTheTablePartitionsWithTheOffsetsMmlsGives) {
    VTR_REQUIRE_TOOL("mmls");
    for (const char* name : {"mbr-extended.img", "gpt-three.img", "gpt-backup-only.img", "stale-gpt.img",
                             "gpt-lost.img"}) {
        VTR_REQUIRE_FIXTURE(image, name);
        const auto expected = expected_partitions(image);
        // An empty expectation would let the loop below pass without comparing anything.
        ASSERT_FALSE(expected.empty()) << name;
        auto listed = list_partitions_in_image(image);
        ASSERT_TRUE(listed.has_value()) << name;
        ASSERT_EQ(listed->size(), expected.size()) << name;
        // Records are matched by position, so the listing must keep the order of the TSV as well
        // as its contents.
        for (size_t i = 0; i < expected.size(); ++i) {
            const VolumeInfo& v = (*listed)[i];
            const std::string fs = expected[i].fs_type.value_or("Unknown");
            EXPECT_EQ(v.id, image);
            EXPECT_EQ(v.read_offset, expected[i].offset) << name << " #" << i;
            EXPECT_EQ(v.total_bytes, expected[i].size) << name << " #" << i;
            EXPECT_EQ(v.fs_type, fs) << name << " #" << i;
            // The mount point carries the start in upper-case hex without padding: offset 1048576
            // reads "@ 0x100000".
            EXPECT_EQ(v.mount_point, file_name(image) + " @ 0x" + hex_upper(expected[i].offset));
            // The primary header of gpt-backup-only is gone: its entries say the backup was read.
            const std::string note =
                std::string(name) == "gpt-backup-only.img"
                    ? std::string(IMAGE_NOTE) +
                          "; The primary GPT header (LBA 1) fails its own checks: it has no \"EFI PART\" signature "
                          "(bytes 0-7 hold 00 00 00 00 00 00 00 00); the partitions are those of the backup GPT "
                          "header (LBA 196607), whose checks hold"
                    : IMAGE_NOTE;
            if (fs != "Unknown") {
                EXPECT_EQ(v.reason, note);
            } else {
                // An entry no scan can read says what its start holds instead: the
                // 0x83 partitions here were never formatted.
                EXPECT_EQ(v.reason, note + "; but nothing there can be scanned: the partition holds no file system: "
                                           "its first 2048 bytes are all zeros (never formatted, or wiped); byte "
                                           "offsets count from the partition's first byte, byte " +
                                           std::to_string(v.read_offset) + " of the source");
            }
            // A partition stays in the list when its file system is unknown, but it must not be
            // offered for scanning.
            EXPECT_EQ(v.is_read_only_scan_supported, fs != "Unknown");
            EXPECT_FALSE(v.label.has_value());
            EXPECT_EQ(v.media_kind, StorageMediaKind::Unknown);
            // Only partitions with a named file system are put to fsstat, since there is nothing
            // for it to read in the unformatted ones.
            if (expected[i].fs_type) {
                EXPECT_EQ(fsstat_type(image, v.read_offset), ascii_lower(fs)) << name << " #" << i;
            }
        }
        // The primary header of gpt-backup-only is gone, so mmls cannot read it.
        if (std::string(name) == "gpt-backup-only.img") continue;
        auto mmls = mmls_offsets(image);
        ASSERT_TRUE(mmls.has_value()) << name;
        std::vector<uint64_t> ours;
        for (const auto& v : *listed) ours.push_back(v.read_offset);
        // Compares whole vectors, so an extra, missing or reordered partition fails as well as a
        // wrong start.
        EXPECT_EQ(ours, *mmls) << name;
    }
}

TEST(ImageListing, PartitionAtLba63HasItsMountPoint) {
    VTR_REQUIRE_FIXTURE(image, "mbr-extended.img");
    auto listed = list_partitions_in_image(image);
    ASSERT_TRUE(listed.has_value());
    // Sector 63 starts at 63 * 512 = 32256, which is 0x7E00; such a start is not aligned to 4096
    // bytes or to 1 MiB.
    EXPECT_EQ(listed->front().read_offset, 32256u);
    EXPECT_EQ(listed->front().mount_point, "mbr-extended.img @ 0x7E00");
}

TEST(ImageListing, WholeFileSystemImages) {
    struct Case { const char* image; const char* fs; };
    const Case cases[] = {{"whole-fat32.img", "FAT32"}, {"whole-ntfs.img", "NTFS"}, {"whole-ext4.img", "ext4"},
                          {"whole-exfat.img", "exFAT"}};
    for (const auto& c : cases) {
        VTR_REQUIRE_FIXTURE(image, c.image);
        auto listed = list_partitions_in_image(image);
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1u) << c.image;
        const VolumeInfo& v = listed->front();
        EXPECT_EQ(v.fs_type, c.fs);
        EXPECT_EQ(v.mount_point, std::string(c.image) + " @ 0x0");
        EXPECT_EQ(v.reason, std::string("Entire image file recognized as ") + c.fs + " file system; scanned read-only");
        EXPECT_EQ(v.read_offset, 0u);
        EXPECT_TRUE(v.is_read_only_scan_supported);
        ASSERT_TRUE(v.total_bytes.has_value());
        // The size comes from the file system's own fields and may fall short of the file, as NTFS
        // does not count the sector of its backup boot record. Hence a range: no larger than the
        // file, yet more than half of it, which would catch a wrong sector or cluster unit.
        EXPECT_LE(*v.total_bytes, std::filesystem::file_size(image));
        EXPECT_GT(*v.total_bytes, std::filesystem::file_size(image) / 2);
        if (test::tool_available("fsstat")) {
            EXPECT_EQ(fsstat_type(image, 0), ascii_lower(c.fs)) << c.image;
        }
    }
}

// The file-system images of the other fixture families, where they were built:
// the names that no partition fixture carries (FAT12, FAT16, ext2, ext3).
TEST(ImageListing, OtherFamiliesWholeImages) {
    struct Case { const char* image; const char* fs; };
    const Case cases[] = {{"fat12.img", "FAT12"}, {"fat16.img", "FAT16"}, {"ext2.img", "ext2"},
                          {"ext3.img", "ext3"},   {"exfat.img", "exFAT"}, {"ntfs-basic.img", "NTFS"}};
    // Images that were not built are passed over, so this counts the ones really examined. Without
    // it a run with no images at all would look like a pass.
    int checked = 0;
    for (const auto& c : cases) {
        const auto image = test::fixture_path_if_built(c.image);
        if (!image) continue;
        auto listed = list_partitions_in_image(*image);
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1u) << c.image;
        EXPECT_EQ(listed->front().fs_type, c.fs) << c.image;
        if (test::tool_available("fsstat")) {
            EXPECT_EQ(fsstat_type(*image, 0), ascii_lower(c.fs)) << c.image;
        }
        ++checked;
    }
    if (checked == 0) VTR_SKIP_OR_FAIL_IN_CI("no file-system fixture images built");
}

TEST(ImageListing, TextFileAndMissingFile) {
    test::TempDir dir;
    // The text is 28 bytes long including the newline, the number that both total_bytes and the
    // reason must give.
    test::write_text(dir.file("notes.txt"), "just some words, not a disk\n");
    auto listed = list_partitions_in_image(dir.file("notes.txt"));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    const VolumeInfo& v = listed->front();
    // An unrecognised file is not an error: it gives one Unknown record for the whole file, whose
    // mount point is the bare name without an offset.
    EXPECT_EQ(v.fs_type, "Unknown");
    EXPECT_EQ(v.mount_point, "notes.txt");
    EXPECT_FALSE(v.is_read_only_scan_supported);
    EXPECT_EQ(v.total_bytes, 28u);
    EXPECT_EQ(v.reason, "Could not recognize a file system or partition table in the image; confirm this is a valid "
                        "disk/partition image; the source holds 28 bytes from the file system's start, fewer than the "
                        "512 of a boot sector");

    // A file that cannot be opened, unlike one that cannot be recognised, must come back as an
    // error carrying the system's message and the path.
    auto missing = list_partitions_in_image(dir.file("absent.img"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_recovery_error(missing.error()),
              "I/O error: No such file or directory (os error 2): " + dir.file("absent.img"));
}

// Truncated copies: entries that point past the end are cut or dropped, and every
// record stays inside the file.
TEST(ImageListing, TruncatedImagesStayInsideTheFile) {
    test::TempDir dir;
    for (const char* name : {"mbr-extended.img", "gpt-three.img"}) {
        VTR_REQUIRE_FIXTURE(image, name);
        // The lengths fall on both sides of the sector boundary (511, 512), inside the second
        // sector (1000), one sector past 17 MiB and at 50 MiB, so the cut hits the tables
        // themselves as well as the partitions behind them.
        for (uint64_t length : {0ull, 100ull, 511ull, 512ull, 1000ull, 17825792ull + 512, 52428800ull}) {
            const std::string copy = dir.file("cut.img");
            // The same copy is reused for each length, so it is first restored in full; without
            // overwrite_existing the second round would throw because the file exists.
            std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(copy, length);
            auto listed = list_partitions_in_image(copy);
            ASSERT_TRUE(listed.has_value()) << name << " " << length;
            ASSERT_FALSE(listed->empty());
            for (const auto& v : *listed) {
                // At length 0 this record sits at offset 0, which is not below the length, so the
                // first check cannot apply to it.
                if (v.fs_type == "Unknown" && v.read_offset == 0) continue;  // the unrecognised-image record
                EXPECT_LT(v.read_offset, length) << name << " " << length;
                // The end of the partition may touch the end of the file but not pass it. An
                // unknown size counts as 0, which leaves just the start to be checked.
                EXPECT_LE(v.read_offset + v.total_bytes.value_or(0), length) << name << " " << length;
            }
            // disk_for takes the size from the cut file, so the disk listing works with the
            // shortened length, not that of the original image.
            auto on_disk = list_partitions_on_disk(disk_for(copy), new_cancel_flag());
            ASSERT_TRUE(on_disk.has_value());
            for (const auto& v : *on_disk) EXPECT_LE(v.read_offset + v.total_bytes.value_or(0), length) << name;
        }
    }
}

// An NTFS partition whose boot sector was wiped is named by the backup in its own
// last sector, wherever on the disk it lies: the probe looked in the disk's last
// sector and called the partition one that holds no file system.
TEST(ImageListing, AWipedNtfsPartitionIsNamedByItsOwnBackup) {
    test::TempDir dir;
    const struct {
        const char* image;
        uint64_t ntfs_offset;
    } cases[] = {{"mbr-extended.img", 81920ull * 512}, {"gpt-three.img", 2048ull * 512}};
    for (const auto& c : cases) {
        VTR_REQUIRE_FIXTURE(image, c.image);
        const std::string copy = dir.file("wiped.img");
        std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
        {
            // Opening for both reading and writing keeps the existing content, where an output
            // stream opened for writing alone would truncate the copy to nothing. The inner scope
            // closes the stream, which flushes the zeros to the file before the listing reads it.
            std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(c.ntfs_offset));
            const std::string zeros(512, '\0');
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        auto listed = list_partitions_in_image(copy);
        ASSERT_TRUE(listed.has_value()) << c.image;
        // The partition is looked up by its start because the images hold others too: sector 81920
        // is byte 41943040, sector 2048 is byte 1048576. The check against end() has to come
        // before the iterator is used.
        const auto it = std::find_if(listed->begin(), listed->end(),
                                     [&](const VolumeInfo& v) { return v.read_offset == c.ntfs_offset; });
        ASSERT_NE(it, listed->end()) << c.image;
        EXPECT_EQ(it->fs_type, "NTFS") << c.image;
    }
}

// A file system whose table entry was deleted: the table lists only its neighbour
// (as mmls does), the sweep finds the rest, and both come back labelled as lost.
TEST(DiskListing, SweepFindsTheFileSystemWhoseEntryWasDeleted) {
    struct Case { const char* image; const char* table_fs; uint64_t table_offset; const char* lost_fs;
                  uint64_t lost_offset; uint64_t lost_size; const char* lost_mount; };
    const Case cases[] = {
        {"disk-lost.img", "FAT16", 1048576, "ext4", 16777216, 16777216, "disk-lost.img @ 0x1000000"},
        // mkntfs keeps the last sector of its space for the backup boot sector.
        {"gpt-lost.img", "ext4", 1048576, "NTFS", 41943040, 16777216 - 512, "gpt-lost.img @ 0x2800000"},
    };
    for (const auto& c : cases) {
        VTR_REQUIRE_FIXTURE(image, c.image);
        auto in_image = list_partitions_in_image(image);
        ASSERT_TRUE(in_image.has_value());
        // The image listing gives just the table's own entry, so the second record further down
        // can only come from the disk listing's sweep.
        ASSERT_EQ(in_image->size(), 1u) << c.image;  // images are not swept

        auto listed = list_partitions_on_disk(disk_for(image), new_cancel_flag());
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 2u) << c.image;
        // The table's partition lies at the lower offset in both cases and comes first, and the
        // found one follows it.
        const VolumeInfo& table = (*listed)[0];
        const VolumeInfo& lost = (*listed)[1];
        EXPECT_EQ(table.fs_type, c.table_fs);
        EXPECT_EQ(table.read_offset, c.table_offset);
        EXPECT_EQ(lost.fs_type, c.lost_fs);
        EXPECT_EQ(lost.read_offset, c.lost_offset);
        // The size of a found partition comes from its file system, as no table entry gives one:
        // 16777216 for ext4, but 16777216 - 512 = 16776704 for NTFS.
        EXPECT_EQ(lost.total_bytes, c.lost_size);
        EXPECT_EQ(lost.mount_point, c.lost_mount);
        // The label and note are the same for both records: a disk listing does not tell a table
        // partition from a swept one by them, so callers cannot use them for that.
        for (const auto& v : *listed) {
            EXPECT_EQ(v.label, "Lost/unmounted partition");
            EXPECT_EQ(v.reason, DISK_NOTE);
            EXPECT_EQ(v.media_kind, StorageMediaKind::Hdd);
            EXPECT_EQ(v.id, image);
            EXPECT_TRUE(v.is_read_only_scan_supported);
        }
        if (test::tool_available("mmls")) {
            // mmls must list the table's partition alone, which confirms that the other entry
            // really is gone from the image.
            EXPECT_EQ(mmls_offsets(image), std::vector<uint64_t>{c.table_offset}) << c.image;
        }
        if (test::tool_available("fsstat")) {
            // fsstat recognising the same type at the found offset shows that the sweep hit the
            // true start of the file system.
            EXPECT_EQ(fsstat_type(image, lost.read_offset), ascii_lower(c.lost_fs)) << c.image;
        }
    }
}

// The old GPT of stale-gpt.img is really there, and still not believed.
TEST(DiskListing, StaleGptIsPresentButNotUsed) {
    VTR_REQUIRE_FIXTURE(image, "stale-gpt.img");
    // Reads the image as one raw source, so that the parsers can be called directly on the whole
    // disk instead of through a listing.
    auto reader = open_volume_reader(raw_source_volume(image));
    ASSERT_TRUE(reader.has_value());
    ReaderSource source(*reader);
    const uint64_t size = *reader->source_length();
    // Aims the GPT parser at the last sector, where the backup header lies. This step makes no
    // choice between tables, so it shows that the old GPT can still be parsed, with its partition
    // at 8192 * 512 = 4194304.
    auto stale = parse_gpt(source, size, size - 512);
    ASSERT_TRUE(stale.has_value());
    ASSERT_EQ(stale->size(), 1u);
    EXPECT_EQ(stale->front().offset, 8192u * 512);
    // Here the choice between the tables is made. The single result starts at 2048 * 512 =
    // 1048576, not at the old GPT's offset, so the stale entry was neither used nor added.
    auto listed = read_partition_tables(source, size);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().offset, 2048u * 512);
}

TEST(DiskListing, TablesOfFixtureDisksAndNothingMoreInTheirGaps) {
    // The counts must equal those of the TSV, so a sweep that reported a partition twice, or took
    // stray data in a gap for a file system, would fail here.
    for (const char* name : {"mbr-extended.img", "gpt-three.img", "gpt-backup-only.img", "stale-gpt.img"}) {
        VTR_REQUIRE_FIXTURE(image, name);
        const auto expected = expected_partitions(image);
        auto listed = list_partitions_on_disk(disk_for(image), new_cancel_flag());
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*listed)[i].read_offset, expected[i].offset) << name;
            EXPECT_EQ((*listed)[i].fs_type, expected[i].fs_type.value_or("Unknown")) << name;
        }
    }
}

// A stick formatted without a partition table: its boot code is not read as one.
TEST(DiskListing, FileSystemAtSectorZero) {
    VTR_REQUIRE_FIXTURE(image, "whole-fat32.img");
    auto listed = list_partitions_on_disk(disk_for(image), new_cancel_flag());
    ASSERT_TRUE(listed.has_value());
    // A FAT boot sector ends in the same 0x55AA as an MBR, so a reader that went by the signature
    // alone could turn boot code into partitions. One record at offset 0 shows that the file
    // system was tried as such.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().fs_type, "FAT32");
    EXPECT_EQ(listed->front().read_offset, 0u);
    EXPECT_EQ(listed->front().mount_point, "whole-fat32.img @ 0x0");
}

TEST(DiskListing, ReadingNeverChangesTheSource) {
    VTR_REQUIRE_FIXTURE(image, "mbr-extended.img");
    // Hashes the whole file, so that a changed byte anywhere shows, including places the listings
    // do not report.
    auto digest = [&] {
        std::vector<uint8_t> bytes(std::filesystem::file_size(image));
        std::ifstream in(image, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return test::sha256_hex(bytes);
    };
    // The times are taken as well as the hash because rewriting the same bytes would leave the
    // hash equal. Only the modification time is compared, since reading alone may change the
    // access time.
    struct stat before_stat{};
    ASSERT_EQ(::stat(image.c_str(), &before_stat), 0);
    const std::string before = digest();

    ASSERT_TRUE(list_partitions_in_image(image).has_value());
    ASSERT_TRUE(list_partitions_on_disk(disk_for(image), new_cancel_flag()).has_value());
    VolumeInfo volume = raw_source_volume(image);
    // Starts the volume at the partition at sector 63, so the reads below also go through a volume
    // that does not begin at the start of the file.
    volume.read_offset = 32256;
    auto reader = open_volume_reader(volume);
    ASSERT_TRUE(reader.has_value());
    // The extra 7 bytes move the reads off sector boundaries: the offsets run 0, 1048583, 2097166
    // and so on up to 7340081, eight reads of 64 KiB.
    for (uint64_t offset = 0; offset < 8 * 1048576; offset += 1048576 + 7)
        ASSERT_TRUE(read_volume_bytes(*reader, offset, 65536).has_value());

    struct stat after_stat{};
    ASSERT_EQ(::stat(image.c_str(), &after_stat), 0);
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
    // The nanoseconds are needed too, as a write within the same second would leave tv_sec
    // unchanged.
    EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
}

// A partition from a damaged table keeps its note and says what was wrong with the table.
TEST(DiskListing, TableWarningFollowsTheNote) {
    PhysicalDiskInfo disk;
    disk.id = "/dev/vtr-disk";
    const PartitionEntry plain{"NTFS", 1048576, 1048576, std::nullopt};
    // The two entries differ in the warning alone, so any difference between their reasons comes
    // from it. Without a warning the note must stand bare, with no trailing separator.
    PartitionEntry looped = plain;
    looped.table_warning = EBR_LOOP_WARNING;
    EXPECT_EQ(lost_partition_volume(disk, plain).reason, DISK_NOTE);
    EXPECT_EQ(lost_partition_volume(disk, looped).reason, std::string(DISK_NOTE) + "; " + EBR_LOOP_WARNING);
}

// Start sectors of the partitions that sgdisk lists: it reads the backup header when
// the primary fails its CRC, as the listing must.
std::optional<std::vector<uint64_t>> sgdisk_offsets(const std::string& image) {
    // Diagnostics are sent away from the parsed output, since sgdisk may complain about the copies
    // damaged on purpose.
    auto out = test::command_output("sgdisk -p " + test::shell_quote(image) + " 2>/dev/null");
    if (!out) return std::nullopt;
    std::vector<uint64_t> offsets;
    std::istringstream lines(*out);
    // Rows count only after the "Number" heading; a summary line before it that began with two
    // numbers would otherwise pass for a partition. Blank lines fail the extraction and are
    // skipped.
    bool table = false;
    for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("Number")) {
            table = true;
            continue;
        }
        std::istringstream words(l);
        uint64_t number = 0, start = 0;
        if (table && words >> number >> start) offsets.push_back(start * 512);
    }
    return offsets;
}

// A GPT disk made by sgdisk, FAT16 at 1 MiB and exFAT at 20 MiB, one copy of its table
// damaged in turn: the copy whose header and array CRCs hold is read (the primary
// whenever it is sound), each entry saying which copy and why; with both damaged the
// primary is read as it stands and the entries say so.
TEST(ImageListing, TheGptCopyWhoseChecksHoldIsReadAndTheNoteSaysWhich) {
    // The fragments in told must all occur in the reason of each listed partition, and an empty
    // told demands the plain note with nothing after it. They stop short of the checksum values,
    // so the test does not depend on the CRCs of a particular build of the fixture.
    struct Case {
        const char* image;
        size_t listed;
        bool tools_agree;  // sgdisk lists the same partitions
        std::vector<std::string> told;
    };
    // A damaged backup goes unmentioned while the primary is sound, so that case expects no added
    // text. With both headers damaged the primary is taken as it stands and yields one partition
    // instead of two; there sgdisk is not asked to agree.
    const Case cases[] = {
        {"gpt-copies.img", 2, true, {}},
        {"gpt-copies-primary-count1.img", 2, true,
         {"The primary GPT header (LBA 1) fails its own checks: its header CRC-32 (bytes 16-19) is 0x",
          ", but its 92 header bytes sum to 0x",
          "; the partitions are those of the backup GPT header (LBA 98303), whose checks hold"}},
        {"gpt-copies-primary-array.img", 2, true,
         {"The primary GPT header (LBA 1) fails its own checks: its entry array CRC-32 (bytes 88-91) is 0x",
          "but the 128 entries of 128 bytes at LBA 2 sum to 0x",
          "; the partitions are those of the backup GPT header (LBA 98303), whose checks hold"}},
        {"gpt-copies-backup-count1.img", 2, true, {}},
        {"gpt-copies-both-count1.img", 1, false,
         {"Neither GPT header passes its own checks (the primary GPT header (LBA 1): its header CRC-32",
          "; the backup GPT header (LBA 98303): its header CRC-32",
          "; the partitions are read from the primary header as it stands"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        VTR_REQUIRE_FIXTURE(image, c.image);
        auto listed = list_partitions_in_image(image);
        ASSERT_TRUE(listed.has_value());
        const auto expected = expected_partitions(image);
        ASSERT_EQ(listed->size(), c.listed);
        std::vector<uint64_t> offsets;
        for (size_t i = 0; i < c.listed; ++i) {
            const VolumeInfo& v = (*listed)[i];
            offsets.push_back(v.read_offset);
            EXPECT_EQ(v.read_offset, expected[i].offset);
            EXPECT_EQ(v.total_bytes, expected[i].size);
            EXPECT_EQ(v.fs_type, expected[i].fs_type.value_or("Unknown"));
            const std::string reason = v.reason.value_or("");
            // The note has to come first whatever follows; stopping here also keeps the fragment
            // checks from running on an unrelated or missing reason.
            ASSERT_TRUE(reason.starts_with(IMAGE_NOTE)) << reason;
            if (c.told.empty()) {
                EXPECT_EQ(reason, IMAGE_NOTE);
            }
            for (const std::string& part : c.told) EXPECT_NE(reason.find(part), std::string::npos) << part;
        }
        if (c.tools_agree && test::tool_available("sgdisk")) {
            // Compares all starts in order with a separate GPT reader, so both the choice of copy
            // and the decoding of its entries are checked.
            EXPECT_EQ(sgdisk_offsets(image), offsets);
        }
    }
}

// Unformatted MBR partitions of types 0x07 and 0x0C hold no file system: neither is
// named by its type, nor refused as a damaged NTFS or FAT boot sector.
TEST(ImageListing, AnUnformattedPartitionHoldsNoFileSystemWhateverItsType) {
    VTR_REQUIRE_FIXTURE(image, "mbr-empty.img");
    auto listed = list_partitions_in_image(image);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].fs_type, "FAT16");
    // The formatted FAT16 partition comes first; the other two are still listed, as their table
    // entries are real, but cannot be scanned.
    for (size_t i = 1; i < 3; ++i) {
        const VolumeInfo& v = (*listed)[i];
        SCOPED_TRACE(v.mount_point);
        EXPECT_EQ(v.fs_type, "Unknown");
        EXPECT_FALSE(v.is_read_only_scan_supported);
        // The explanation counts bytes from the partition's own start and then gives that start
        // within the source, which lets a reader find the place in the image.
        const std::string why = "the partition holds no file system: its first 2048 bytes are all zeros (never "
                                "formatted, or wiped); byte offsets count from the partition's first byte, byte " +
                                std::to_string(v.read_offset) + " of the source";
        EXPECT_EQ(v.reason, std::string(IMAGE_NOTE) + "; but nothing there can be scanned: " + why);
        // The same sentence must come from the listed reason and from unsupported_volume_reason,
        // so that a refusal reads alike wherever it is shown.
        EXPECT_EQ(unsupported_volume_reason(v), why);
    }
}

// Start sectors of the partitions that `sfdisk --dump` lists.
std::optional<std::vector<uint64_t>> sfdisk_offsets(const std::string& image) {
    auto out = test::command_output("sfdisk --dump " + test::shell_quote(image) + " 2>/dev/null");
    if (!out) return std::nullopt;
    std::vector<uint64_t> offsets;
    std::istringstream lines(*out);
    for (std::string l; std::getline(lines, l);) {
        const size_t at = l.find("start=");
        // The six characters of "start=" are skipped; stoull then passes over the padding and
        // stops at the comma, so "start=        2048, size=" gives 2048 * 512 = 1048576. Header
        // lines have no such key and add nothing.
        if (at != std::string::npos) offsets.push_back(std::stoull(l.substr(at + 6)) * 512);
    }
    return offsets;
}

// An MBR entry whose boot indicator is neither 0x00 nor 0x80 (sfdisk's disk, damaged
// by make-copy-damage.sh): the table is read as sfdisk and fdisk read it, every
// partition saying which entry and byte.
TEST(ImageListing, AnOddBootIndicatorIsReadAsDiskToolsReadIt) {
    VTR_REQUIRE_FIXTURE(image, "mbr-bootind.img");
    auto listed = list_partitions_in_image(image);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].fs_type, "FAT16");
    EXPECT_TRUE((*listed)[0].is_read_only_scan_supported);
    // Byte 446 is where the first of the MBR's 16-byte entries begins, and its first byte is the
    // boot indicator. The text names both, so the damage can be found with a hex viewer.
    const std::string note = "MBR partition entry 1 holds the boot indicator 0x12 (byte 446), neither 0x00 nor 0x80: "
                             "the table is read as disk tools read it, that entry as not bootable";
    std::vector<uint64_t> offsets;
    // The warning concerns the table as a whole, so each partition carries it and not only the one
    // from entry 1.
    for (const VolumeInfo& v : *listed) {
        offsets.push_back(v.read_offset);
        ASSERT_TRUE(v.reason.has_value());
        // A search rather than a comparison, because a partition without a recognised file system
        // has its refusal added after the warning.
        EXPECT_NE(v.reason->find(std::string(IMAGE_NOTE) + "; " + note), std::string::npos) << *v.reason;
    }
    if (test::tool_available("sfdisk")) {
        // The odd byte must not cost or shift a partition: the starts have to equal those sfdisk
        // reads from the same table.
        EXPECT_EQ(sfdisk_offsets(image), offsets);
    }
}

// A GPT partition that no family recognises: the refusal says that the partition
// cannot be scanned after all, and where its byte offsets count from.
TEST(ImageListing, AGptPartitionsRefusalSaysWhereItsBytesCountFrom) {
    VTR_REQUIRE_FIXTURE(image, "gpt-copies-part1-wiped.img");
    auto listed = list_partitions_in_image(image);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    const VolumeInfo& wiped = (*listed)[0];
    EXPECT_EQ(wiped.fs_type, "Unknown");
    // This sector still ends in 0x55AA but has zeros where a boot sector names its system, so the
    // text reports signatures that were looked for and not found instead of calling the start
    // blank. The partition begins at sector 2048, hence byte 1048576.
    const std::string why =
        "the partition holds no file system with a known signature: no NTFS, exFAT or FAT boot sector at byte 0 "
        "(bytes 3-10 hold 00 00 00 00 00 00 00 00, bytes 510-511 0x55AA) "
        "and no ext superblock at byte 1024 (its s_magic is not 0xEF53); byte offsets count from the partition's "
        "first byte, byte 1048576 of the source";
    EXPECT_EQ(wiped.reason, std::string(IMAGE_NOTE) + "; but nothing there can be scanned: " + why);
    EXPECT_EQ(unsupported_volume_reason(wiped), why);
    // The neighbour keeps its name: one unreadable partition must not affect the rest of the
    // table.
    EXPECT_EQ((*listed)[1].fs_type, "exFAT");
}

TEST(DiskListing, MissingDiskFailsToOpen) {
    PhysicalDiskInfo disk;
    // No such path exists, so the open fails and the call must return an Io error, not an empty
    // list or an Unknown record.
    disk.id = "/nonexistent/vtr-disk";
    auto listed = list_partitions_on_disk(disk, new_cancel_flag());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind, RecoveryErrorKind::Io);
}

}  // namespace
}  // namespace vtr
