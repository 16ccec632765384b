#include "ext/ext_scan.h"

#include <algorithm>

#include "disk/byte_source.h"
#include "ext/ext_allocation.h"
#include "ext/ext_volume.h"
#include "ext/ext_walk.h"

namespace vtr {
namespace {

// The superblock through the reader, so a failed read keeps the reader's own error;
// then the choice between it and the backups (the warnings say which copy and which
// field was at fault, or that the primary could not be read).
Result<ExtSuperblock> read_superblock(VolumeReader& reader, std::vector<std::string>* warnings) {
    const Result<Bytes> bytes = read_volume_bytes(reader, EXT_SUPERBLOCK_START, EXT_SUPERBLOCK_BYTES);
    ReaderSource source(reader);
    if (!bytes) return check_ext_superblock(source, fail(bytes.error()), warnings);
    return check_ext_superblock(source, ByteView(*bytes), warnings);
}

}  // namespace

Result<std::vector<RecoverableFile>> scan_ext_deleted_entries(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                              std::vector<std::string>& warnings) {
    const ExtSuperblock sb = TRY(read_superblock(reader, &warnings));
    ReaderSource source(reader);
    ExtVolume volume(source, sb, readable_length(reader));
    auto found = walk_ext_volume(volume, entry_limit, warnings);
    for (std::string& note : volume.take_notes()) warnings.push_back(std::move(note));
    return found;
}

Result<std::optional<AllocationBitmap>> read_ext_block_bitmaps(VolumeReader& reader, uint64_t limit_bytes,
                                                               std::vector<std::string>* warnings) {
    // Step 0 or the entry scan said what the superblock's fields hold.
    const ExtSuperblock sb = TRY(read_superblock(reader, nullptr));
    ReaderSource source(reader);
    ExtVolume volume(source, sb, readable_length(reader));
    auto map = build_ext_allocation_map(volume, limit_bytes);
    if (warnings)
        for (std::string& note : volume.take_notes())
            if (std::find(warnings->begin(), warnings->end(), note) == warnings->end()) warnings->push_back(std::move(note));
    return map;
}

Result<void> check_ext_volume_superblock(VolumeReader& reader, std::vector<std::string>* warnings) {
    TRY(read_superblock(reader, warnings));
    return {};
}

}  // namespace vtr
