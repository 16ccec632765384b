// ext structures from hand-made bytes, where no tool makes the case: superblock
// geometry checks, 64-bit descriptors above 16 TiB, extent trees that loop, holes
// and unwritten extents, indirect maps, JBD2 descriptor tags of every layout,
// journal transactions without their commit block; records cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

#include "disk/layouts/ext_superblock.h"
#include "ext/ext_block_map.h"
#include "ext/ext_inode.h"
#include "ext/ext_journal.h"
#include "ext/ext_records.h"
#include "ext/ext_volume.h"

namespace vtr {
namespace {

// Copies the value in the host's byte order, which gives ext's little-endian fields on a
// little-endian host. Going through memcpy lets p point at an unaligned offset.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Shifts the bytes out one by one, so the big-endian form JBD2 uses comes out the same on any
// host: 0xC03B3998 is stored as C0 3B 39 98.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The defaults describe a volume the parser accepts: 8,192 blocks of 1 KiB, one group, 2,048
// inodes. A test changes only the fields it is about, so a refusal can be put down to that change.
struct SuperblockFields {
    uint32_t blocks = 8192;
    uint32_t log_block_size = 0;
    uint32_t first_data_block = 1;
    uint32_t blocks_per_group = 8192;
    uint32_t inodes_per_group = 2048;
    uint32_t revision = 1;
    uint16_t inode_size = 256;
    uint32_t incompat = 0x2;
    uint16_t desc_size = 0;
    uint32_t blocks_high = 0;
    uint16_t magic = 0xEF53;
    uint32_t first_meta_bg = 0;
    std::optional<uint32_t> inodes;  // by default every group's inodes
};

// Lays the fields out at their on-disk offsets and leaves the rest of the 1,024 bytes zero. Unless
// a test sets the inode count, it is worked out from the geometry so that the two agree; without
// that, changing the block count would also trip the inode count check.
Bytes superblock(const SuperblockFields& f) {
    Bytes b(1024);
    // The high half counts here only when the 64-bit feature (0x80) is set, though it is written
    // below either way.
    const uint64_t blocks = ((f.incompat & 0x80) != 0 ? uint64_t{f.blocks_high} << 32 : 0) | f.blocks;
    // Rounds up to whole groups: 300,000 blocks starting at block 1, with 8,192 a group, make 37.
    // The first two conditions keep damaged input from dividing by zero or wrapping below zero, as
    // with a first data block of 9000 on 8,192 blocks.
    const uint64_t groups = f.blocks_per_group == 0 || blocks <= f.first_data_block
                                ? 1
                                : (blocks - f.first_data_block + f.blocks_per_group - 1) / f.blocks_per_group;
    put32(&b[0], f.inodes.value_or(static_cast<uint32_t>(groups * f.inodes_per_group)));
    put32(&b[4], f.blocks);
    put32(&b[20], f.first_data_block);
    put32(&b[24], f.log_block_size);
    put32(&b[32], f.blocks_per_group);
    put32(&b[40], f.inodes_per_group);
    put16(&b[56], f.magic);
    put32(&b[76], f.revision);
    put16(&b[88], f.inode_size);
    put32(&b[96], f.incompat);
    put16(&b[254], f.desc_size);
    put32(&b[260], f.first_meta_bg);
    // Written even without the 64-bit feature, so that a case can show that the parser then
    // ignores it.
    put32(&b[336], f.blocks_high);
    return b;
}

// Runs each geometry through the parser and compares what it derives. The expected numbers matter
// only for accepted cases; refused ones leave them at zero. The first descriptor lies in the block
// after the superblock's: byte 2048 with 1 KiB blocks (superblock in block 1), byte 4096 with 4
// KiB blocks (superblock in block 0).
TEST(ExtSuperblock, RefusesOutOfFormatGeometryAndReadsTheRest) {
    struct Case {
        const char* name;
        SuperblockFields fields;
        bool accepted;
        uint64_t block_size = 0, blocks = 0, inode_size = 0, desc_size = 0, gdt = 0;
    };
    // Returns the changed fields, not bytes, so superblock() still derives a matching inode count
    // from them when the loop below builds the image.
    auto with = [](auto change) {
        SuperblockFields f;
        change(f);
        return f;
    };
    // Limits sit close to their edges. A 1 KiB bitmap block has 8,192 bits, so 8,193 blocks or
    // inodes a group are refused. One 1 KiB block holds four 256-byte inodes, so three a group are
    // too few. 32,736 groups of 32-byte descriptors fill 1,023 blocks, which with the superblock's
    // make exactly 1,024. The accepted 64-bit volume also sets META_BG (0x10), as its 524,289
    // groups need 32,769 descriptor blocks, more than one group has.
    const Case cases[] = {
        {"1 KiB blocks", {}, true, 1024, 8192, 256, 32, 2048},
        {"4 KiB blocks", with([](auto& f) { f.log_block_size = 2; f.first_data_block = 0; f.blocks_per_group = 32768; }),
         true, 4096, 8192, 256, 32, 4096},
        {"revision 0 has 128-byte inodes", with([](auto& f) { f.revision = 0; f.inode_size = 0; }), true, 1024, 8192,
         128, 32, 2048},
        {"high half ignored without 64-bit", with([](auto& f) { f.blocks_high = 1; }), true, 1024, 8192, 256, 32, 2048},
        {"64-bit with 64-byte descriptors", with([](auto& f) { f.incompat = 0x92; f.desc_size = 64; f.blocks_high = 1; }),
         true, 1024, (uint64_t{1} << 32) + 8192, 256, 64, 2048},
        // The inode count makes one group: the high half is the damage.
        {"high half past the inode count's groups",
         with([](auto& f) { f.incompat = 0x92; f.desc_size = 64; f.blocks_high = 0xFF; f.inodes = 2048; }), true, 1024,
         8192, 256, 64, 2048},
        {"block count past the inode count's groups, low half too",
         with([](auto& f) { f.blocks = 300000; f.inodes = 2 * 2048; }), true, 1024, 1 + 2 * 8192, 256, 32, 2048},
        // The kernel refuses a volume whose groups do not hold its inodes exactly: some
        // count is damaged, and which one only a backup can tell.
        {"inode count that is no whole number of groups",
         with([](auto& f) { f.blocks = 300000; f.inodes = 2049; }), false},
        {"inode count of more groups than the block count", with([](auto& f) { f.inodes = 2 * 2048; }), false},
        {"no inodes", with([](auto& f) { f.inodes = 0; }), false},
        {"fewer inodes per group than one inode-table block holds", with([](auto& f) { f.inodes_per_group = 3; }),
         false},
        {"first meta block group past the descriptor table", with([](auto& f) { f.incompat = 0x12; f.first_meta_bg = 2; }),
         false},
        {"first meta block group at the end of the table", with([](auto& f) { f.incompat = 0x12; f.first_meta_bg = 1; }),
         true, 1024, 8192, 256, 32, 2048},
        // 32,768 groups of 1 KiB blocks need 1,024 descriptor blocks; without META_BG
        // they would have to sit in the first group of 1,024 blocks.
        {"descriptor table wider than the first group",
         with([](auto& f) { f.blocks_per_group = 1024; f.blocks = 1 + 32768 * 1024; f.inodes_per_group = 16; }), false},
        {"descriptor table that just fits the first group",
         with([](auto& f) { f.blocks_per_group = 1024; f.blocks = 1 + 32736 * 1024; f.inodes_per_group = 16; }), true,
         1024, 1 + 32736 * 1024, 256, 32, 2048},
        {"descriptor table past a volume of two blocks", with([](auto& f) { f.blocks = 2; }), false},
        {"64-bit with 32-byte descriptors", with([](auto& f) { f.incompat = 0x82; f.desc_size = 32; }), false},
        {"bad magic", with([](auto& f) { f.magic = 0xEF52; }), false},
        {"log block size 7", with([](auto& f) { f.log_block_size = 7; f.first_data_block = 0; }), false},
        {"log block size 60", with([](auto& f) { f.log_block_size = 60; f.first_data_block = 0; }), false},
        {"no blocks", with([](auto& f) { f.blocks = 0; }), false},
        {"no blocks per group", with([](auto& f) { f.blocks_per_group = 0; }), false},
        {"more blocks per group than bitmap bits", with([](auto& f) { f.blocks_per_group = 8193; }), false},
        {"more inodes per group than bitmap bits", with([](auto& f) { f.inodes_per_group = 8193; }), false},
        {"inode size not a power of two", with([](auto& f) { f.inode_size = 384; }), false},
        {"inode size above the block", with([](auto& f) { f.inode_size = 2048; }), false},
        {"inode size below 128", with([](auto& f) { f.inode_size = 64; }), false},
        {"first data block past the volume", with([](auto& f) { f.first_data_block = 9000; }), false},
    };
    for (const Case& c : cases) {
        // The image is a temporary that is gone after this statement, so the parsed result must
        // hold values and not views into it.
        const auto sb = parse_ext_superblock(ByteView(superblock(c.fields)));
        ASSERT_EQ(sb.has_value(), c.accepted) << c.name;
        // A refused case has no superblock to look into, so the comparisons below must not be
        // reached.
        if (!c.accepted) continue;
        EXPECT_EQ(sb->block_size, c.block_size) << c.name;
        EXPECT_EQ(sb->blocks_count, c.blocks) << c.name;
        EXPECT_EQ(sb->inode_size, c.inode_size) << c.name;
        EXPECT_EQ(sb->desc_size, c.desc_size) << c.name;
        EXPECT_EQ(sb->descriptor_offset(0), c.gdt) << c.name;
    }
}

// Checks the wording at both outcomes of an odd count: a fault that refuses the volume, and a note
// on a volume that is still accepted with a smaller block count.
TEST(ExtSuperblock, GeometryFaultsAndTheTakenBackCountNameTheirFields) {
    SuperblockFields meta;
    meta.incompat = 0x12;
    meta.first_meta_bg = 0xFFFFFFFF;
    // Reads the fields without judging them, so that the geometry check can be called on its own
    // and its text compared.
    const auto fields = parse_ext_superblock_fields(ByteView(superblock(meta)));
    ASSERT_TRUE(fields.has_value());
    const auto fault = ext_geometry_fault(*fields);
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find("(s_first_meta_bg) is 4294967295"), std::string::npos) << *fault;

    // The two halves claim 0xFFFFFFFF × 2^32 + 8,192 blocks, but 2,048 inodes at 2,048 a group
    // make one group. The parser keeps the claim in stated_blocks_count for the note and works
    // with the one group.
    SuperblockFields high;
    high.incompat = 0x92;
    high.desc_size = 64;
    high.blocks_high = 0xFFFFFFFF;
    high.inodes = 2048;
    const auto taken = parse_ext_superblock(ByteView(superblock(high)));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->stated_blocks_count, (uint64_t{0xFFFFFFFF} << 32) + 8192);
    EXPECT_EQ(taken->group_count, 1u);
    const auto note = ext_block_count_note(*taken);
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find("(s_blocks_count) claims 18446744069414592512 blocks"), std::string::npos) << *note;
    EXPECT_NE(note->find("(s_inodes_count) makes 1 groups; the scan takes their 8192 blocks"), std::string::npos)
        << *note;
    // When the claim and the inode count agree there is nothing to tell, so the default volume
    // must give no note.
    EXPECT_FALSE(ext_block_count_note(*parse_ext_superblock(ByteView(superblock({})))));
}

// Each case breaks one field and expects the error text to name that field with its value. Where
// two counts disagree, the text has to give both, since either could be the damaged one.
TEST(ExtSuperblock, EachFieldThatFailsItsChecksIsNamed) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<uint64_t> source_bytes;
        const char* named;
    };
    // Changes the field before the image is built, so the inode count follows the change and
    // cannot be the reason for the refusal.
    auto with = [](auto change) {
        SuperblockFields f;
        change(f);
        return superblock(f);
    };
    // Changes the finished image instead, so nothing is recomputed. Setting 8 blocks a group
    // through the fields would raise the inode count to 1,024 × 2,048 and hide the conflict;
    // written here, the count stays at 2,048.
    auto written = [](size_t at, uint32_t value) {
        Bytes b = superblock({});
        put32(&b[at], value);
        return b;
    };
    // 8 blocks a group on a volume the source holds whole: 1,024 groups where the
    // inode count has one. Without the source's length the block count might be the
    // damaged one and is taken back, as for a claim past the source's end.
    const Case cases[] = {
        {"block size", with([](auto& f) { f.log_block_size = 0x1F; }), {}, "(s_log_block_size) is 31, past the 6"},
        {"descriptor size", with([](auto& f) { f.incompat = 0x82; f.desc_size = 0xFFFF; }), {},
         "(s_desc_size) is 65535, not a power of two from 64"},
        {"first data block", with([](auto& f) { f.first_data_block = 0xFFFFFFFF; }), {},
         "(s_first_data_block) is 4294967295"},
        {"no blocks per group", with([](auto& f) { f.blocks_per_group = 0; }), {}, "(s_blocks_per_group) is 0"},
        {"one inode per group", with([](auto& f) { f.inodes_per_group = 1; }), {}, "(s_inodes_per_group) is 1"},
        {"no inodes", written(0, 0), {}, "(s_inodes_count) is 0, but its block count (s_blocks_count) of 8192 makes 1 "
                                         "groups of 8192 blocks (s_blocks_per_group), which hold 2048 inodes"},
        {"eight blocks a group", written(32, 8), 8192 * 1024,
         "(s_inodes_count) is 2048, but its block count (s_blocks_count) of 8192 makes 1024 groups of 8 blocks"},
        {"inode size", with([](auto& f) { f.inode_size = 100; }), {}, "(s_inode_size) is 100"},
        {"first meta block group", with([](auto& f) { f.incompat = 0x12; f.first_meta_bg = 9; }), {},
         "(s_first_meta_bg) is 9, past the 1 group descriptor blocks"},
    };
    for (const Case& c : cases) {
        // The second argument is the length of the source. Only the case of eight blocks a group
        // gives one, 8,192 × 1,024 bytes, which is just what its block count claims.
        const auto sb = parse_ext_superblock(ByteView(c.bytes), c.source_bytes);
        ASSERT_FALSE(sb.has_value()) << c.name;
        EXPECT_EQ(sb.error().kind, RecoveryErrorKind::UnsupportedFileSystem) << c.name;
        const std::string text = fmt_recovery_error(sb.error());
        EXPECT_TRUE(text.starts_with("This file system does not currently support read-only scanning: The ext "
                                     "superblock's "))
            << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << c.name << ": " << text;
    }
    // The same bytes that are refused above with a length are accepted without one, so the outcome
    // hangs on that argument alone.
    EXPECT_TRUE(parse_ext_superblock(ByteView(written(32, 8))).has_value());
}

// A volume of the standard layout (1 KiB blocks, 8,192 a group, two groups) of which
// only the primary superblock and the backup in group 1 are written.
struct TwoSuperblocks {
    // Group 1 starts 8,192 blocks after first data block 1, at block 8,193, which is byte 8389632,
    // the number the warning is expected to quote.
    static constexpr uint64_t BACKUP_AT = (1 + 8192) * 1024;
    // Ends right after the backup, short of the 16,384 blocks the superblocks claim: a read beyond
    // group 1's superblock finds no bytes.
    Bytes bytes = Bytes(BACKUP_AT + 1024);
    Bytes primary = standard(0);
    Bytes backup = standard(1);

    // Both copies get the same UUID and differ only in the group number. Their 16,384 blocks make
    // two groups, hence 4,096 inodes, the count the warnings quote from the backup.
    static Bytes standard(uint16_t group) {
        SuperblockFields f;
        f.blocks = 2 * 8192;
        Bytes b = superblock(f);
        put16(&b[0x5A], group);  // s_block_group_nr
        for (size_t i = 0; i < 16; ++i) b[0x68 + i] = static_cast<uint8_t>(0xA0 + i);  // UUID
        return b;
    }
    // Copies both superblocks into the volume at the time of the call, so damage done to primary
    // or backup after construction is seen. The primary is also passed by itself, and must be the
    // same bytes as those in the source.
    Result<ExtSuperblock> check(std::vector<std::string>& warnings) {
        std::memcpy(bytes.data() + 1024, primary.data(), 1024);
        std::memcpy(bytes.data() + BACKUP_AT, backup.data(), 1024);
        MemorySource source{ByteView(bytes)};
        return check_ext_superblock(source, ByteView(primary), &warnings);
    }
};

// A damaged field may be the one that says where group 1 starts: the backup is
// looked for where the standard layouts put it, and taken only when it is a sound
// superblock of group 1 of the same volume.
TEST(ExtSuperblock, TheBackupStandsInWhereverTheDamagedFieldPutsGroupOne) {
    // A case damages a fresh volume through a plain function pointer, so its lambda can capture
    // nothing and works only on the volume it is given.
    struct Case {
        const char* name;
        void (*damage)(TwoSuperblocks&);
        const char* held;  // what the warning says the backup holds; null: refused
    };
    const Case cases[] = {
        {"no blocks per group", [](TwoSuperblocks& v) { put32(&v.primary[32], 0); },
         "which holds s_blocks_per_group 8192 (this one 0)"},
        {"no blocks per group, nor inodes to tell it", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             // With the inode count gone as well, nothing in the primary says how large a group
             // is. The warning then has to list both fields, in their order on disk.
             put32(&v.primary[0], 0);
         },
         "which holds s_inodes_count 4096 (this one 0) and s_blocks_per_group 8192 (this one 0)"},
        {"block size", [](TwoSuperblocks& v) { put32(&v.primary[24], 0xFFFFFFFF); },
         "which holds s_log_block_size 0 (this one 4294967295)"},
        {"first data block", [](TwoSuperblocks& v) { put32(&v.primary[20], 0xFFFFFFFF); },
         "which holds s_first_data_block 1 (this one 4294967295)"},
        // The kernel sets this on the primary alone while the journal needs replay.
        {"journal replay pending", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             // The feature words now differ, 0x6 on the primary against 0x2 on the backup, and the
             // backup must still count as the same volume's.
             put32(&v.primary[96], 0x2 | 0x4);
         },
         "which holds s_blocks_per_group 8192 (this one 0)"},
        {"backup not numbered group 1", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             // Everything else in this backup is sound and matches, so its group number alone has
             // to rule it out.
             put16(&v.backup[0x5A], 3);
         },
         nullptr},
        // The UUID and the incompatible features tell the volume: a damaged one of
        // the two still leaves the other to tell it.
        {"backup of another volume", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             // The UUID and the features (0x42 against 0x2) both differ here. One of them would
             // not be enough, as the next two cases show.
             v.backup[0x68] ^= 0xFF;
             put32(&v.backup[96], 0x2 | 0x40);
         },
         nullptr},
        {"primary's UUID damaged too", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             v.primary[0x68] ^= 0xFF;
         },
         "which holds s_blocks_per_group 8192 (this one 0)"},
        {"primary's incompatible features damaged too", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             put32(&v.primary[96], 0x2 | 0x40);
         },
         "which holds s_blocks_per_group 8192 (this one 0)"},
        {"backup damaged too", [](TwoSuperblocks& v) {
             put32(&v.primary[32], 0);
             // The backup has to pass the same checks as the primary; with no blocks per group it
             // cannot stand in.
             put32(&v.backup[32], 0);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // Built anew for each case so that damage does not add up from one to the next.
        TwoSuperblocks v;
        c.damage(v);
        std::vector<std::string> warnings;
        const auto sb = v.check(warnings);
        // Exactly one warning is due whether the backup is taken or not; ASSERT stops here because
        // the lines below read warnings[0].
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_NE(warnings[0].find("(s_"), std::string::npos) << c.name << ": " << warnings[0];
        if (!c.held) {
            ASSERT_FALSE(sb.has_value()) << c.name << ": " << warnings[0];
            EXPECT_NE(fmt_recovery_error(sb.error())
                          .find("; no backup superblock in group 1 or in the further groups that keep one (2, 3, 5, 7, "
                                "9, 25, 27, 49, the last group and those s_backup_bgs names) makes up for it"),
                      std::string::npos)
                << c.name;
            continue;
        }
        ASSERT_TRUE(sb.has_value()) << c.name << ": " << warnings[0];
        // The primary's value is damaged in most cases, so 8,192 blocks a group and two groups
        // show that the geometry was taken from the backup.
        EXPECT_EQ(sb->blocks_per_group, 8192u) << c.name;
        EXPECT_EQ(sb->group_count, 2u) << c.name;
        EXPECT_NE(warnings[0].find("; the scan takes the backup superblock in group 1 (byte 8389632) instead"),
                  std::string::npos)
            << c.name << ": " << warnings[0];
        EXPECT_NE(warnings[0].find(c.held), std::string::npos) << c.name << ": " << warnings[0];
    }
}

// Bytes at chosen offsets of a huge volume; everything else reads as zeros.
class SparseSource final : public ByteSource {
public:
    // Pieces are keyed by offset: a second put at the same offset replaces the first, and where
    // pieces overlap the one that starts later wins, because reads copy them in ascending order.
    void put(uint64_t offset, Bytes bytes) { pieces_[offset] = std::move(bytes); }
    // Clears the buffer, then copies in the part of each piece that falls inside the request. It
    // succeeds at any offset, so a reader that computes a wrong place gets zeros and not an error.
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        std::fill(out.begin(), out.end(), 0);
        for (const auto& [at, bytes] : pieces_) {
            const uint64_t end = at + bytes.size();
            // Both ranges are half-open, so a piece that merely touches the request is skipped.
            if (end <= offset || at >= offset + out.size()) continue;
            // For a 64-byte piece at 4096 and a read of 16 bytes at 4100, from is 4100 and to is
            // 4116: bytes 4 to 19 of the piece go to the start of the buffer.
            const uint64_t from = std::max(at, offset);
            const uint64_t to = std::min(end, offset + out.size());
            std::memcpy(out.data() + (from - offset), bytes.data() + (from - at), to - from);
        }
        return true;
    }

private:
    std::map<uint64_t, Bytes> pieces_;
};

// Places one descriptor and one inode where correct 64-bit arithmetic looks for them. If the high
// half of the table's block number were dropped, the read would land on zeros, which are no
// regular file.
TEST(ExtInode, SixtyFourBitDescriptorsReachInodeTablesAbove16TiB) {
    // 17 TiB of 4 KiB blocks, 8,192 inodes a group.
    SuperblockFields f;
    f.log_block_size = 2;
    f.first_data_block = 0;
    f.blocks_per_group = 32768;
    f.inodes_per_group = 8192;
    f.incompat = 0x2C2;
    f.desc_size = 64;
    // 4,563,402,752 blocks, which does not fit 32 bits: the high half is 1 and the low half
    // 268,435,456.
    const uint64_t blocks = (uint64_t{17} << 40) / 4096;
    f.blocks = static_cast<uint32_t>(blocks);
    f.blocks_high = static_cast<uint32_t>(blocks >> 32);
    Bytes sb_bytes = superblock(f);
    auto sb = parse_ext_superblock(ByteView(sb_bytes));
    ASSERT_TRUE(sb.has_value());

    const uint64_t inode = 276561922;
    // Inode numbers start at 1, hence the subtraction: 276,561,921 / 8,192 gives group 33,760 with
    // remainder 1, the second slot of that group's table.
    const uint64_t group = (inode - 1) / 8192;
    const uint64_t table = 4424990752;  // above 2^32
    SparseSource source;
    Bytes descriptor(64);
    // The table's block number is split, low half at byte 8 and high half at byte 40. The second
    // lies beyond a 32-byte descriptor, so it is there only with 64-byte ones.
    put32(&descriptor[8], static_cast<uint32_t>(table));
    put32(&descriptor[40], static_cast<uint32_t>(table >> 32));
    // The descriptor table starts in block 1, after the 4 KiB block with the superblock; 64 bytes
    // a group put this descriptor at byte 2,164,736.
    source.put(4096 + group * 64, descriptor);
    Bytes slot(256);
    // Mode 0x81A4 is a regular file with permissions 0644; size and link count follow at bytes 4
    // and 26.
    put16(&slot[0], 0x81A4);
    put32(&slot[4], 7000);
    put16(&slot[26], 1);
    source.put(table * 4096 + ((inode - 1) % 8192) * 256, slot);

    ExtVolume volume(source, *sb, std::nullopt);
    const auto read = read_ext_inode(volume, inode);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->is_regular());
    EXPECT_EQ(read->size, 7000u);
}

// A 1 KiB-block volume in memory with room for hand-made blocks.
struct SmallVolume {
    // Must be declared before source, which is built from a view of it; the vector must not be
    // resized afterwards. Blocks written later through block() are what the source then reads.
    Bytes bytes = Bytes(256 * 1024);
    MemorySource source{ByteView(bytes)};
    ExtSuperblock sb;
    SmallVolume() {
        SuperblockFields f;
        f.blocks = 256;
        std::memcpy(bytes.data() + 1024, superblock(f).data(), 1024);
        sb = *parse_ext_superblock(ByteView(superblock(f)));
    }
    // Does no range check: b has to be below 256.
    uint8_t* block(uint64_t b) { return bytes.data() + b * 1024; }
};

// The capacity is 84 for every node, as a 1 KiB block holds (1024 - 12) / 12 entries. Roots in the
// inode get the same number, though an ext inode has 60 bytes there, room for only four.
void put_extent_header(uint8_t* node, uint16_t entries, uint16_t depth) {
    put16(node, 0xF30A);
    put16(node + 2, entries);
    put16(node + 4, 84);
    put16(node + 6, depth);
}
// Entries are 12 bytes each after a 12-byte header. A length above 32,768 marks an unwritten
// extent of length - 32,768 blocks. The high 16 bits of the start, at bytes 6 and 7, are not set,
// so the node must have zeros there.
void put_leaf(uint8_t* node, int i, uint32_t logical, uint16_t length, uint32_t start) {
    uint8_t* e = node + 12 + 12 * i;
    put32(e, logical);
    put16(e + 4, length);
    put32(e + 8, start);
}
// Has the leaf's spacing, but the child's block number comes right after the logical block. Its
// high bits at byte 8 are likewise left as they are.
void put_index(uint8_t* node, int i, uint32_t logical, uint32_t child) {
    uint8_t* e = node + 12 + 12 * i;
    put32(e, logical);
    put32(e + 4, child);
}

// Follows a file of 13,212 bytes from its extents to its data runs. The map lists just the three
// extents; the runs fill the gaps so that they cover the file from start to end.
TEST(ExtBlockMap, ExtentsKeepLogicalPlacesAndUnwrittenOnesReadAsZeros) {
    SmallVolume v;
    ExtVolume volume(v.source, v.sb, v.bytes.size());
    ExtInode inode;
    inode.flags = EXT_FLAG_EXTENTS;
    put_extent_header(inode.block.data(), 3, 0);
    put_leaf(inode.block.data(), 0, 0, 2, 100);           // blocks 0-1 data
    put_leaf(inode.block.data(), 1, 8, 32768 + 3, 120);   // blocks 8-10 unwritten
    put_leaf(inode.block.data(), 2, 12, 1, 140);          // block 12 data
    inode.size = 13 * 1024 - 100;
    const auto extents = map_ext_inode_blocks(volume, inode, ext_blocks_for_size(inode.size, 1024));
    ASSERT_TRUE(extents.has_value());
    ASSERT_EQ(extents->size(), 3u);
    EXPECT_TRUE((*extents)[1].unwritten);
    const auto runs = ext_data_runs(*extents, inode.size, 1024);
    // data, hole, unwritten, hole, data
    ASSERT_EQ(runs.size(), 5u);
    // Runs start at logical blocks 0, 2, 8, 11 and 12. The unwritten one has no disk location,
    // just like a hole: its blocks on disk hold old content that is not the file's.
    const uint64_t vcns[] = {0, 2, 8, 11, 12};
    const bool mapped[] = {true, false, false, false, true};
    uint64_t total = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].vcn, vcns[i]) << i;
        EXPECT_EQ(runs[i].lcn.has_value(), mapped[i]) << i;
        total += runs[i].byte_len;
    }
    // 2,048 + 6,144 + 3,072 + 1,024 + 924 bytes: only the last run is cut to the file's size, and
    // a hole counts in full.
    EXPECT_EQ(total, inode.size);
    EXPECT_EQ(runs.back().byte_len, 1024u - 100);
    // Nothing past the size is mapped, and an extent past the volume is a hole.
    EXPECT_EQ(map_ext_inode_blocks(volume, inode, 2)->size(), 1u);
    // Blocks 255 and 256 are asked for, but the volume's last block is 255, so one block of the
    // extent is left.
    put_leaf(inode.block.data(), 0, 0, 2, 255);  // runs past block 256
    EXPECT_EQ(map_ext_inode_blocks(volume, inode, 2)->front().count, 1u);
}

// A damaged tree must neither hang the walk nor repeat extents. Loops are passed over and what
// lies beyond them is still found, while a tree that is too deep is refused as a whole.
TEST(ExtBlockMap, LoopingAndTooDeepTreesEnd) {
    SmallVolume v;
    ExtVolume volume(v.source, v.sb, v.bytes.size());
    // Block 50 is an index node pointing at itself and at block 51, which points back.
    put_extent_header(v.block(50), 2, 1);
    put_index(v.block(50), 0, 0, 50);
    put_index(v.block(50), 1, 4, 51);
    put_extent_header(v.block(51), 2, 1);
    put_index(v.block(51), 0, 4, 50);
    put_index(v.block(51), 1, 5, 52);
    put_extent_header(v.block(52), 1, 0);
    put_leaf(v.block(52), 0, 5, 1, 200);
    ExtInode inode;
    inode.flags = EXT_FLAG_EXTENTS;
    inode.size = 10 * 1024;
    put_extent_header(inode.block.data(), 1, 2);
    put_index(inode.block.data(), 0, 0, 50);
    const auto extents = map_ext_inode_blocks(volume, inode, 10);
    ASSERT_TRUE(extents.has_value());
    ASSERT_EQ(extents->size(), 1u);
    // The leaf in block 52 is reached by way of 50 and 51, and its extent appears once despite the
    // pointers back.
    EXPECT_EQ((*extents)[0], (ExtExtent{5, 200, 1, false}));

    // A chain of seven index levels is malformed.
    for (uint32_t b = 60; b < 67; ++b) {
        put_extent_header(v.block(b), 1, 1);
        put_index(v.block(b), 0, 0, b + 1);
    }
    put_index(inode.block.data(), 0, 0, 60);
    EXPECT_FALSE(map_ext_inode_blocks(volume, inode, 10).has_value());
}

TEST(ExtBlockMap, IndirectMapsMergeRunsAndKeepHoles) {
    SmallVolume v;
    ExtVolume volume(v.source, v.sb, v.bytes.size());
    // Without the extents flag the area is read as block pointers: twelve direct ones, then the
    // single and the double indirect one, at bytes 48 and 52.
    ExtInode inode;
    uint8_t* area = inode.block.data();
    put32(area + 0, 100);
    put32(area + 4, 101);
    put32(area + 8, 102);
    put32(area + 16, 200);  // pointer 3 is a hole
    put32(area + 48, 30);   // single indirect at block 30: logical 12, 13
    put32(v.block(30), 210);
    put32(v.block(30) + 4, 211);
    put32(v.block(30) + 8, 999);  // outside the volume: a hole
    put32(area + 52, 31);   // double indirect pointing at itself
    put32(v.block(31), 31);
    inode.size = 14 * 1024;
    const auto extents = map_ext_inode_blocks(volume, inode, 14);
    ASSERT_TRUE(extents.has_value());
    // Neighbours on disk that are also neighbours in the file join, even when read from an
    // indirect block: 100 to 102 become one extent, 210 and 211 another. The zero pointer at
    // logical 3 keeps 200 apart.
    const std::vector<ExtExtent> want = {{0, 100, 3, false}, {4, 200, 1, false}, {12, 210, 2, false}};
    EXPECT_EQ(*extents, want);
}

// Builds the same three tags in each layout. The size of a tag decides where the next is looked
// for, so a wrong size shows up as a wrong second tag.
TEST(Jbd2Tags, EveryLayoutGivesItsBlockNumbersAndEscapes) {
    struct Case {
        const char* name;
        uint32_t features;
        size_t tag_bytes;
    };
    const Case cases[] = {
        {"32-bit", 0, 8},
        {"64-bit", JBD2_FEATURE_64BIT, 12},
        {"checksum v2", JBD2_FEATURE_CSUM_V2, 10},
        {"checksum v2, 64-bit", JBD2_FEATURE_CSUM_V2 | JBD2_FEATURE_64BIT, 14},
        {"checksum v3", JBD2_FEATURE_CSUM_V3, 16},
        {"checksum v3, 64-bit", JBD2_FEATURE_CSUM_V3 | JBD2_FEATURE_64BIT, 16},
    };
    for (const Case& c : cases) {
        Bytes block(1024);
        const bool v3 = (c.features & JBD2_FEATURE_CSUM_V3) != 0;
        const bool wide = (c.features & JBD2_FEATURE_64BIT) != 0;
        // Flags are 32 bits at byte 4 in checksum v3 tags, and 16 bits at byte 6 in the others.
        auto put_tag = [&](size_t at, uint32_t low, uint32_t high, uint32_t flags) {
            put_be32(&block[at], low);
            if (v3)
                put_be32(&block[at + 4], flags);
            else
                put_be16(&block[at + 6], static_cast<uint16_t>(flags));
            // Checksum v3 tags have this word even without the 64-bit feature. The high half of 1
            // is then present but must be ignored: the first tag is block 500, not 2^32 + 500.
            if (wide || v3) put_be32(&block[at + 8], high);
        };
        // The first tag carries a UUID; the second is escaped and the last.
        put_tag(12, 500, 1, 0x0);
        // A tag without flag 0x2 is followed by a 16-byte UUID, so in the 8-byte layout this one
        // starts at 12 + 8 + 16 = 36. Its flags mean escaped (0x1), same UUID (0x2) and last
        // (0x8).
        put_tag(12 + c.tag_bytes + 16, 600, 0, 0x1 | 0x2 | 0x8);
        put_tag(12 + 2 * c.tag_bytes + 16, 700, 0, 0x2);  // after the last tag: ignored
        const auto tags = parse_jbd2_descriptor_tags(ByteView(block), c.features);
        ASSERT_EQ(tags.size(), 2u) << c.name;
        EXPECT_EQ(tags[0], (JournalTag{wide ? (uint64_t{1} << 32) + 500 : 500, false})) << c.name;
        EXPECT_EQ(tags[1], (JournalTag{600, true})) << c.name;
    }
}

// Each record reads its fields (the journal's big-endian) from bytes that hold it
// whole, and reads as nothing from bytes one short of it: a truncated record is
// never read past its buffer.
TEST(ExtRecords, FieldsReadFromWholeRecordsAndNothingFromTruncatedOnes) {
    // Eight bytes of header and a three-byte name, padded to a multiple of four: the record length
    // of 12.
    Bytes entry(12);
    put32(&entry[0], 77);
    put16(&entry[4], 12);
    entry[6] = 3;
    entry[7] = 1;
    std::memcpy(&entry[8], "abc", 3);
    Bytes extents(24);
    put16(&extents[0], EXT_EXTENT_MAGIC);
    put16(&extents[2], 1);
    put32(&extents[12], 5);
    put16(&extents[16], 7);
    // The start block is split, with the high 16 bits here and the low 32 after them, giving 2^32
    // + 2.
    put16(&extents[18], 0x1);
    put32(&extents[20], 0x2);
    Bytes xattr(20);
    xattr[0] = 4;
    xattr[1] = 7;
    // The value's offset of 40 lies past these 20 bytes. The entry still has to parse, since only
    // its header and name are read.
    put16(&xattr[2], 40);
    put32(&xattr[8], 9);
    std::memcpy(&xattr[16], "data", 4);
    // Ends right after the incompatible features at bytes 40 to 43, the last field the parser is
    // asked for here.
    Bytes jbd2(44);
    put_be32(&jbd2[0], 0xC03B3998);
    put_be32(&jbd2[4], 4);
    put_be32(&jbd2[8], 17);
    put_be32(&jbd2[12], 4096);
    put_be32(&jbd2[40], 0x12);

    const auto d = parse_ext_dir_entry(entry, 0);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->inode, 77u);
    EXPECT_EQ(d->rec_len, 12u);
    EXPECT_EQ(d->file_type, 1u);
    EXPECT_TRUE(d->name.equals_at(0, "abc"));
    const auto leaf = parse_ext_extent_leaf(extents, 0);
    ASSERT_TRUE(leaf.has_value());
    EXPECT_EQ(leaf->logical, 5u);
    EXPECT_EQ(leaf->length, 7u);
    EXPECT_EQ(leaf->start, (uint64_t{1} << 32) | 2);
    const auto x = parse_ext_xattr_entry(xattr, 0);
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->name_index, 7u);
    EXPECT_EQ(x->value_size, 9u);
    EXPECT_TRUE(x->name.equals_at(0, "data"));
    const auto sb = parse_jbd2_superblock(jbd2);
    ASSERT_TRUE(sb.has_value());
    EXPECT_EQ(sb->header.sequence, 17u);
    EXPECT_EQ(sb->block_size, 4096u);
    EXPECT_EQ(sb->incompat_features, 0x12u);

    // The view is shortened but the bytes behind it stay in place, so a parser that ignored the
    // view's length would find a whole record and fail the checks below.
    const auto short_of = [](const Bytes& b, size_t keep) { return ByteView(b.data(), keep); };
    EXPECT_FALSE(parse_ext_dir_entry(short_of(entry, 7), 0).has_value());
    // Seven bytes cut the depth field, which ends at byte 8, in half.
    EXPECT_FALSE(parse_ext_extent_header(short_of(extents, 7)).has_value());
    EXPECT_FALSE(parse_ext_extent_leaf(short_of(extents, 23), 0).has_value());
    EXPECT_FALSE(parse_ext_extent_index(short_of(extents, 23), 0).has_value());
    // Nineteen bytes hold the whole 16-byte header but only three of the four name bytes, so the
    // name's length has to be checked too.
    EXPECT_FALSE(parse_ext_xattr_entry(short_of(xattr, 19), 0).has_value());
    EXPECT_FALSE(parse_jbd2_header(short_of(jbd2, 11)).has_value());
    EXPECT_FALSE(parse_jbd2_superblock(short_of(jbd2, 43)).has_value());
}

}  // namespace
}  // namespace vtr
