#pragma once
// One ext volume as the readers see it: the checked superblock, the byte source,
// the blocks that can really be read (the block count clamped to the source's
// length), and the group descriptors, each read once, a damaged place taken from
// the descriptor's backup copy.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/byte_source.h"
#include "disk/layouts/ext_superblock.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// A few windows of the source kept after reading: reads that fall close together
// (the inodes of one folder, the journal copies of one transaction) cost one read.
// A window lies inside one region (an inode table, a journal extent) and is read
// whole; when it cannot be read the bytes asked for are read alone.
class SourceWindows {
public:
    SourceWindows(uint64_t window_bytes, size_t windows) : window_bytes_(window_bytes), capacity_(windows) {}

    // `length` bytes at `within` of the region of `region_bytes` bytes that begins at
    // byte `region_start`; the view lasts until the next call. Nothing when they lie
    // outside the region or cannot be read.
    std::optional<ByteView> read(ByteSource& source, uint64_t region_start, uint64_t region_bytes, uint64_t within,
                                 size_t length);

private:
    struct Window {
        uint64_t region = 0;
        uint64_t region_bytes = 0;
        uint64_t index = 0;  // window number inside the region
        uint64_t last_use = 0;
        Bytes bytes;
    };
    uint64_t window_bytes_;
    size_t capacity_;
    std::vector<Window> windows_;
    uint64_t clock_ = 0;
    Bytes alone_;
};

class ExtVolume {
public:
    // `source_bytes`: the readable length of the file system when known; blocks at
    // or past it count as outside the volume.
    ExtVolume(ByteSource& source, const ExtSuperblock& sb, std::optional<uint64_t> source_bytes);

    const ExtSuperblock& sb() const { return sb_; }
    uint64_t block_size() const { return sb_.block_size; }
    // Blocks below this number exist and can be read.
    uint64_t block_limit() const { return block_limit_; }
    bool valid_block(uint64_t block) const { return block != 0 && block < block_limit_; }
    // Groups below this number begin inside the source. A superblock may claim far
    // more groups than the source holds (a damaged high half of the block count):
    // loops over groups stop here, so they cost what the source holds.
    uint64_t group_limit() const { return group_limit_; }

    bool read(uint64_t offset, std::span<uint8_t> out) { return source_.read_exact(offset, out); }
    ByteSource& source() { return source_; }
    // A whole block into `out` (resized to the block size); false outside the volume
    // or when the read fails.
    bool read_block(uint64_t block, Bytes& out);

    // Group g's descriptor; nothing past the last group or when neither it nor its
    // backup copy can be read. Each place it gives (block bitmap, inode bitmap, inode
    // table) that lies past the volume's blocks (the inode table also at block 0) is
    // taken from the backup copy where the copy's is sound, and is 0 where neither
    // is; a descriptor that cannot be read is replaced by the copy whole, but for the
    // flags, which the kernel keeps up to date on the primary alone.
    std::optional<ExtGroupDescriptor> descriptor(uint64_t group);
    // Whether the place `place` (&ExtGroupDescriptor::inode_table, ...) of group g's
    // descriptor could be taken from neither copy.
    bool descriptor_damaged(uint64_t group, uint64_t ExtGroupDescriptor::*place) const;
    // Why group g's descriptor (`place` null), or that place of it, cannot be used,
    // naming the field and its value (UnsupportedFileSystem), or the reads that
    // failed (an I/O error).
    RecoveryError descriptor_error(uint64_t group, uint64_t ExtGroupDescriptor::*place = nullptr) const;
    // What was wrong with descriptors so far and what was taken instead, once each.
    std::vector<std::string> take_notes();

    // The `length` bytes at `within` of the inode table that starts at block `table`
    // (`table_bytes` long), through windows of the table; the view lasts until the
    // next call. Nothing when the bytes cannot be read.
    std::optional<ByteView> read_inode_table(uint64_t table, uint64_t table_bytes, uint64_t within, size_t length);

private:
    std::optional<ExtGroupDescriptor> read_descriptor_at(uint64_t offset);
    void note(std::string text);

    ByteSource& source_;
    ExtSuperblock sb_;
    uint64_t block_limit_ = 0;
    uint64_t group_limit_ = 0;
    std::unordered_map<uint64_t, std::optional<ExtGroupDescriptor>> descriptors_;
    // By group and place: the whole descriptor under the null place.
    std::map<std::pair<uint64_t, int>, RecoveryError> descriptor_errors_;
    std::vector<std::string> notes_;
    uint64_t notes_left_out_ = 0;
    SourceWindows inode_tables_;
};

// The superblock the volume is read by (choose_ext_superblock): `primary` holds the
// 1,024 bytes at byte 1,024 of the source, or the error of their read. `warnings`,
// when given, gets what was wrong and what was taken instead; a volume with no
// superblock to work from is an error naming what failed.
Result<ExtSuperblock> check_ext_superblock(ByteSource& source, const Result<ByteView>& primary,
                                           std::vector<std::string>* warnings);

// Reads the superblock at byte 1,024 of the source and checks it as above.
Result<ExtSuperblock> read_ext_superblock(ByteSource& source, std::vector<std::string>* warnings = nullptr);

}  // namespace vtr
