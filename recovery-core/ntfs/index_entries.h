#pragma once
// Directory index ($I30) entries: the node header, live entries with their
// $FILE_NAME keys, entries left in node slack behind the last live entry, and
// standalone $FILE_NAME structures in raw bytes. Every reader is tolerant: what
// fails a test is skipped, never reported.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/file_record.h"
#include "util/byte_view.h"
#include "util/position_set.h"

namespace vtr {

// One member named by an index entry, live or carved from slack.
struct IndexEntry {
    std::string name;
    uint64_t file_reference = 0;    // member's record number (low 48 bits)
    uint64_t parent_reference = 0;  // low 48 bits of the key's parent reference
    uint64_t allocated_size = 0;
    uint64_t real_size = 0;
    int64_t created_ms = 0;
    int64_t modified_ms = 0;
    int64_t accessed_ms = 0;
    bool from_slack = false;

    bool operator==(const IndexEntry&) const = default;
};

// The node header before a node's entries; its offsets count from the header.
struct IndexNodeHeader {
    uint32_t first_entry_offset = 0;   // 0x00
    uint32_t bytes_in_use = 0;         // 0x04 the end of the last live entry
};
inline constexpr size_t INDEX_NODE_HEADER_BYTES = 16;
inline constexpr size_t INDEX_ROOT_NODE_HEADER = 16;   // node header offset in an $INDEX_ROOT value
inline constexpr size_t INDX_BLOCK_NODE_HEADER = 24;   // node header offset in an INDX block

// The header of one index entry; its $FILE_NAME key follows it.
struct IndexEntryHeader {
    uint64_t file_reference = 0;       // 0x00 the member's record in the low 48 bits
    uint16_t entry_length = 0;         // 0x08
    uint16_t key_length = 0;           // 0x0A
    uint32_t flags = 0;                // 0x0C INDEX_ENTRY_LAST_FLAG: the node's end entry
};
inline constexpr size_t INDEX_ENTRY_HEADER_BYTES = 16;
inline constexpr uint32_t INDEX_ENTRY_LAST_FLAG = 0x2;
inline constexpr uint16_t INDEX_ENTRY_MAX_BYTES = 16384;

// Each reads the header at `offset`; nothing when it does not fit in `bytes`.
std::optional<IndexNodeHeader> read_index_node_header(ByteView bytes, size_t offset);
std::optional<IndexEntryHeader> read_index_entry_header(ByteView bytes, size_t offset);

// Entries of one list already met, by (member, name compared case-insensitively in
// ASCII): positions in the list, hashed without lower-cased copies, so the list may
// grow between calls but must outlive the set. A directory's index holds thousands
// of entries: a set of positions, not of nodes.
class SeenIndexEntries {
public:
    explicit SeenIndexEntries(const std::vector<IndexEntry>& list);
    // Whether list[position] is the first entry of its key met so far.
    bool insert(size_t position) { return seen_.insert(position); }

private:
    struct Hash {
        const std::vector<IndexEntry>* list;
        size_t operator()(size_t position) const;
    };
    struct Same {
        const std::vector<IndexEntry>* list;
        bool operator()(size_t a, size_t b) const;
    };
    PositionSet<Hash, Same> seen_;
};

// Live entries (when include_live) then the slack entries of an $INDEX_ROOT value.
std::vector<IndexEntry> parse_index_root_entries(ByteView value, uint64_t directory_record, bool include_live);

// The same for one INDX block; applies its update sequence in place (a failed
// fixup is ignored and the block is read as it stands).
std::vector<IndexEntry> parse_indx_block(std::span<uint8_t> block, uint64_t directory_record, bool include_live);

// Deleted entries in a node's slack from `slack_start`, keyed to `directory_record`.
std::vector<IndexEntry> carve_index_node_slack(ByteView node, uint64_t directory_record, size_t slack_start);

// The live entries of the node whose header is at `header_offset`.
std::vector<IndexEntry> parse_index_node_entries(ByteView buffer, size_t header_offset);

// One live entry at `offset` that ends by `limit`: the entry and its length.
std::optional<std::pair<IndexEntry, uint16_t>> parse_index_entry_at(ByteView buffer, size_t offset, size_t limit);

// Builds an entry from a $FILE_NAME key; nothing when the key holds no usable name.
std::optional<IndexEntry> decode_index_entry_key(uint64_t file_reference, ByteView key, bool from_slack);

// One standalone $FILE_NAME structure at `offset`, with its plausibility tests.
std::optional<FileNameAttr> parse_file_name_at(ByteView buffer, size_t offset);

// End of the live area of the node whose header is at `header_offset`: the smaller
// of the buffer length and header + max(first-entry offset, bytes in use).
size_t index_node_end(ByteView buffer, size_t header_offset);

}  // namespace vtr
