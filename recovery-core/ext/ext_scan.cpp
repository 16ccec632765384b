#include "ext/ext_scan.h"

#include "disk/byte_source.h"
#include "ext/ext_allocation.h"
#include "ext/ext_volume.h"
#include "ext/ext_walk.h"

namespace vtr {
namespace {

// The superblock through the reader, so a failed read keeps the reader's own error.
// A superblock whose groups cannot be placed is refused, and the warnings say which
// field was at fault; one whose block count was taken back to its inode count's
// groups says so.
Result<ExtSuperblock> read_superblock(VolumeReader& reader, std::vector<std::string>* warnings) {
    const Bytes bytes = TRY(read_volume_bytes(reader, EXT_SUPERBLOCK_START, EXT_SUPERBLOCK_BYTES));
    const ExtSuperblock sb = TRY(parse_ext_superblock_fields(ByteView(bytes)));
    if (auto fault = ext_geometry_fault(sb)) {
        if (warnings) warnings->push_back(std::move(*fault));
        return fail(RecoveryError::unsupported_file_system());
    }
    if (auto note = ext_block_count_note(sb); note && warnings) warnings->push_back(std::move(*note));
    return sb;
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

}  // namespace vtr
