#include "ntfs/file_record.h"

#include <algorithm>
#include <cstring>

#include "ntfs/attribute_header.h"
#include "ntfs/file_record_header.h"
#include "util/saturating.h"

namespace vtr {

namespace {

// Windows and mkntfs write 4096-byte index blocks whatever the sector and cluster
// size, so a smaller stored size is read as 4096: reading a real 4096-byte block
// as several small ones would lose all but its first part.
constexpr uint64_t DEFAULT_INDEX_BLOCK_BYTES = 4096;
// No NTFS writes index blocks above 64 KiB; a larger stored size is cut there, the
// largest block the index pass reads, so nobody allocates what damage asks for.
constexpr uint64_t MAX_INDEX_BLOCK_BYTES = 64 * 1024;

RecoveryError fixup_error(const char* what) { return RecoveryError::invalid_ntfs(what); }

}  // namespace

Result<void> apply_update_sequence(std::span<uint8_t> buffer) {
    const size_t length = buffer.size();
    const auto header = read_multi_sector_header(ByteView(buffer));
    if (!header) return fail(fixup_error("unexpected end of structure"));
    const size_t array_offset = header->update_sequence_offset;
    const size_t count = header->update_sequence_count;
    if (count < 2 || array_offset + 2 * count > length) return fail(fixup_error("invalid update sequence array"));
    if (length % (count - 1) != 0) return fail(fixup_error("update sequence count does not divide the record"));
    const size_t stride = length / (count - 1);
    if (stride < 8 || stride % 2 != 0) return fail(fixup_error("implausible update sequence sector size"));
    // The array fits and the strides tile the buffer: every byte touched below is inside.
    uint8_t* bytes = buffer.data();
    const uint8_t* check = bytes + array_offset;
    for (size_t i = 1; i < count; ++i) {
        uint8_t* tail = bytes + i * stride - 2;
        if (tail[0] != check[0] || tail[1] != check[1])
            return fail(fixup_error("update sequence check mismatch; record is torn or overwritten"));
        std::memcpy(tail, bytes + array_offset + 2 * i, 2);
    }
    return {};
}

Result<std::optional<MftRecord>> parse_file_record(std::span<uint8_t> buffer, uint64_t record_number,
                                                   const NtfsBootSector& boot) {
    if (buffer.size() < FILE_RECORD_HEADER_BYTES || !ByteView(buffer).starts_with(FILE_RECORD_MAGIC))
        return std::optional<MftRecord>{};
    TRY(apply_update_sequence(buffer));
    return walk_record_attributes(ByteView(buffer), record_number, boot.bytes_per_sector, boot.sectors_per_cluster);
}

size_t record_used_length(ByteView record) {
    const size_t length = record.size();
    const auto header = read_file_record_header(record);
    if (!header) return length;
    if (header->bytes_in_use >= 1 && header->bytes_in_use <= length) return header->bytes_in_use;
    size_t position = header->first_attribute_offset;
    while (const auto attribute = read_attribute_bounds(record, position)) {
        if (attribute->type == ATTR_END) return position + 4;
        const size_t attribute_length = attribute->length;
        if (attribute_length == 0 || attribute_length > length - position) return length;
        position += attribute_length;
    }
    return length;
}

uint64_t header_record_number(ByteView record, uint64_t fallback) {
    const auto header = read_file_record_header(record);
    return header && header->record_number != 0 ? header->record_number : fallback;
}

uint64_t get_index_block_size(const MftRecord& record) {
    if (!record.index_root || record.index_block_size <= DEFAULT_INDEX_BLOCK_BYTES) return DEFAULT_INDEX_BLOCK_BYTES;
    return std::min(record.index_block_size, MAX_INDEX_BLOCK_BYTES);
}

}  // namespace vtr
