#include "ntfs/file_record.h"

#include <algorithm>
#include <cstring>

#include "util/saturating.h"

namespace vtr {

namespace {

constexpr size_t MIN_FILE_RECORD_BYTES = 48;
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
    const ByteView view(buffer);
    const size_t length = buffer.size();
    if (length <= 7) return fail(fixup_error("unexpected end of structure"));
    const size_t array_offset = view.le16_at(4);
    const size_t count = view.le16_at(6);
    if (count < 2 || array_offset + 2 * count > length) return fail(fixup_error("invalid update sequence array"));
    if (length % (count - 1) != 0) return fail(fixup_error("update sequence count does not divide the record"));
    const size_t stride = length / (count - 1);
    if (stride < 8 || stride % 2 != 0) return fail(fixup_error("implausible update sequence sector size"));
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
    if (buffer.size() < MIN_FILE_RECORD_BYTES || !ByteView(buffer).starts_with("FILE"))
        return std::optional<MftRecord>{};
    TRY(apply_update_sequence(buffer));
    return walk_record_attributes(ByteView(buffer), record_number, boot.bytes_per_sector, boot.sectors_per_cluster);
}

size_t record_used_length(ByteView record) {
    const size_t length = record.size();
    if (length >= 28) {
        const uint32_t in_use = record.le32_at(24);
        if (in_use >= 1 && in_use <= length) return in_use;
    }
    if (length < 22) return length;
    size_t position = record.le16_at(20);
    while (true) {
        if (!record.has(position, 8)) return length;
        if (record.le32_at(position) == ATTR_END) return position + 4;
        const size_t attribute_length = record.le32_at(position + 4);
        if (attribute_length == 0 || attribute_length > length - position) return length;
        position += attribute_length;
    }
}

uint64_t header_record_number(ByteView record, uint64_t fallback) {
    if (record.size() < MIN_FILE_RECORD_BYTES) return fallback;
    const uint32_t number = record.le32_at(44);
    return number != 0 ? number : fallback;
}

uint64_t get_index_block_size(const MftRecord& record) {
    if (!record.index_root || record.index_block_size <= DEFAULT_INDEX_BLOCK_BYTES) return DEFAULT_INDEX_BLOCK_BYTES;
    return std::min(record.index_block_size, MAX_INDEX_BLOCK_BYTES);
}

}  // namespace vtr
