#include "ext/ext_scan.h"

#include "disk/byte_source.h"
#include "ext/ext_allocation.h"
#include "ext/ext_volume.h"
#include "ext/ext_walk.h"

namespace vtr {
namespace {

// The superblock through the reader, so a failed read keeps the reader's own error;
// then checked, with the backup in group 1 standing in for one whose groups cannot
// be placed (the warnings say which field was at fault).
Result<ExtSuperblock> read_superblock(VolumeReader& reader, std::vector<std::string>* warnings) {
    const Bytes bytes = TRY(read_volume_bytes(reader, EXT_SUPERBLOCK_START, EXT_SUPERBLOCK_BYTES));
    ReaderSource source(reader);
    return check_ext_superblock(source, ByteView(bytes), warnings);
}

}  // namespace

Result<std::vector<RecoverableFile>> scan_ext_deleted_entries(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                              std::vector<std::string>& warnings) {
    const ExtSuperblock sb = TRY(read_superblock(reader, &warnings));
    ReaderSource source(reader);
    ExtVolume volume(source, sb, readable_length(reader));
    return walk_ext_volume(volume, entry_limit, warnings);
}

Result<std::optional<AllocationBitmap>> read_ext_block_bitmaps(VolumeReader& reader, uint64_t limit_bytes) {
    // The entry scan, when it runs (it runs first), says what the superblock's fields hold.
    const ExtSuperblock sb = TRY(read_superblock(reader, nullptr));
    ReaderSource source(reader);
    ExtVolume volume(source, sb, readable_length(reader));
    return build_ext_allocation_map(volume, limit_bytes);
}

Result<void> check_ext_volume_superblock(VolumeReader& reader, std::vector<std::string>* warnings) {
    TRY(read_superblock(reader, warnings));
    return {};
}

}  // namespace vtr
