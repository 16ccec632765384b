#include "ntfs/index_entries.h"

#include <algorithm>
#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "util/hash.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace vtr {

namespace {

constexpr size_t KEY_NAME_LENGTH = 64;
constexpr size_t KEY_NAMESPACE = 65;

}  // namespace

SeenIndexEntries::SeenIndexEntries(const std::vector<IndexEntry>& list) : seen_(0, Hash{&list}, Equal{&list}) {}

bool SeenIndexEntries::insert(size_t position) { return seen_.insert(position).second; }

size_t SeenIndexEntries::Hash::operator()(size_t position) const {
    const IndexEntry& e = (*list)[position];
    return static_cast<size_t>(fnv1a64_ascii_folded(e.name) ^ (e.file_reference * 0x9E3779B97F4A7C15ULL));
}

bool SeenIndexEntries::Equal::operator()(size_t a, size_t b) const {
    const IndexEntry& x = (*list)[a];
    const IndexEntry& y = (*list)[b];
    return x.file_reference == y.file_reference && eq_ignore_ascii_case(x.name, y.name);
}

size_t index_node_end(ByteView buffer, size_t header_offset) {
    const uint32_t first = buffer.le32(header_offset).value_or(0);
    const uint32_t used = buffer.le32(header_offset + 4).value_or(0);
    const uint64_t end = sat_add(header_offset, std::max(first, used));
    return static_cast<size_t>(std::min<uint64_t>(buffer.size(), end));
}

std::optional<IndexEntry> decode_index_entry_key(uint64_t file_reference, ByteView key, bool from_slack) {
    if (key.size() < FILE_NAME_FIXED_BYTES) return std::nullopt;
    const size_t units = key[KEY_NAME_LENGTH];
    if (units == 0 || key.size() < FILE_NAME_FIXED_BYTES + 2 * units) return std::nullopt;
    IndexEntry e;
    e.name = utf16le_to_utf8(ByteView(key.data() + FILE_NAME_FIXED_BYTES, 2 * units));
    if (e.name == ".") return std::nullopt;
    e.file_reference = file_reference;
    e.parent_reference = key.le64_at(0) & FILE_REFERENCE_RECORD_MASK;
    e.created_ms = filetime_to_unix_ms(key.le64_at(8));
    e.modified_ms = filetime_to_unix_ms(key.le64_at(16));
    e.accessed_ms = filetime_to_unix_ms(key.le64_at(32));
    e.allocated_size = key.le64_at(40);
    e.real_size = key.le64_at(48);
    e.from_slack = from_slack;
    return e;
}

std::optional<std::pair<IndexEntry, uint16_t>> parse_index_entry_at(ByteView buffer, size_t offset, size_t limit) {
    if (sat_add(offset, INDEX_ENTRY_HEADER_BYTES) > limit || !buffer.has(offset, INDEX_ENTRY_HEADER_BYTES))
        return std::nullopt;
    const uint64_t file_reference = buffer.le64_at(offset) & FILE_REFERENCE_RECORD_MASK;
    if (file_reference == 0) return std::nullopt;
    if ((buffer.le32_at(offset + 12) & INDEX_ENTRY_LAST_FLAG) != 0) return std::nullopt;
    const uint16_t entry_length = buffer.le16_at(offset + 8);
    if (entry_length < INDEX_ENTRY_HEADER_BYTES || entry_length > INDEX_ENTRY_MAX_BYTES) return std::nullopt;
    const uint16_t key_length = buffer.le16_at(offset + 10);
    if (key_length < FILE_NAME_FIXED_BYTES) return std::nullopt;
    const size_t key_start = offset + INDEX_ENTRY_HEADER_BYTES;
    if (key_start + key_length > limit || !buffer.has(key_start, key_length)) return std::nullopt;
    auto entry = decode_index_entry_key(file_reference, ByteView(buffer.data() + key_start, key_length), false);
    if (!entry) return std::nullopt;
    return std::pair<IndexEntry, uint16_t>{std::move(*entry), entry_length};
}

std::vector<IndexEntry> parse_index_node_entries(ByteView buffer, size_t header_offset) {
    std::vector<IndexEntry> out;
    if (!buffer.has(header_offset, 16)) return out;
    const size_t end = index_node_end(buffer, header_offset);
    uint64_t p = sat_add(header_offset, buffer.le32_at(header_offset));
    // The end entry is refused like any damaged entry, and the walk resynchronises
    // in 8-byte steps up to the node end, so one bad entry costs only itself.
    while (sat_add(p, INDEX_ENTRY_HEADER_BYTES) <= end) {
        uint64_t step = 8;
        if (auto found = parse_index_entry_at(buffer, static_cast<size_t>(p), end)) {
            step = std::max<uint64_t>(8, found->second);
            out.push_back(std::move(found->first));
        }
        p = sat_add(p, step);
    }
    return out;
}

std::vector<IndexEntry> carve_index_node_slack(ByteView node, uint64_t directory_record, size_t slack_start) {
    std::vector<IndexEntry> out;
    const size_t length = node.size();
    if (length <= 81) return out;
    const size_t last = length - FILE_NAME_FIXED_BYTES;
    SeenIndexEntries seen(out);
    for (size_t p = std::min(last, slack_start); p < last; p += 8) {
        // p is where a $FILE_NAME key would start; its entry header lies 16 bytes before.
        if ((node.le64_at(p) & FILE_REFERENCE_RECORD_MASK) != directory_record) continue;
        const size_t units = node[p + KEY_NAME_LENGTH];
        if (units == 0 || node[p + KEY_NAMESPACE] > 3) continue;
        if (p < INDEX_ENTRY_HEADER_BYTES || p + FILE_NAME_FIXED_BYTES + 2 * units > length) continue;
        const uint64_t file_reference = node.le64_at(p - INDEX_ENTRY_HEADER_BYTES) & FILE_REFERENCE_RECORD_MASK;
        if (file_reference == 0 || file_reference == directory_record) continue;
        auto entry = decode_index_entry_key(file_reference, node.tail(p), true);
        if (!entry || !is_plausible_file_name(entry->name)) continue;
        out.push_back(std::move(*entry));
        if (!seen.insert(out.size() - 1)) out.pop_back();
    }
    return out;
}

std::vector<IndexEntry> parse_index_root_entries(ByteView value, uint64_t directory_record, bool include_live) {
    std::vector<IndexEntry> out;
    if (value.size() < 32) return out;
    if (include_live) out = parse_index_node_entries(value, INDEX_ROOT_NODE_HEADER);
    auto slack = carve_index_node_slack(value, directory_record, index_node_end(value, INDEX_ROOT_NODE_HEADER));
    out.insert(out.end(), std::make_move_iterator(slack.begin()), std::make_move_iterator(slack.end()));
    return out;
}

std::vector<IndexEntry> parse_indx_block(std::span<uint8_t> block, uint64_t directory_record, bool include_live) {
    std::vector<IndexEntry> out;
    if (block.size() < 40 || !ByteView(block).starts_with("INDX")) return out;
    // A torn block still yields what its bytes show.
    if (auto fixed = apply_update_sequence(block); !fixed) drop_parse_error(std::move(fixed).error());
    const ByteView view(block);
    if (include_live) out = parse_index_node_entries(view, INDX_BLOCK_NODE_HEADER);
    auto slack = carve_index_node_slack(view, directory_record, index_node_end(view, INDX_BLOCK_NODE_HEADER));
    out.insert(out.end(), std::make_move_iterator(slack.begin()), std::make_move_iterator(slack.end()));
    return out;
}

std::optional<FileNameAttr> parse_file_name_at(ByteView buffer, size_t offset) {
    if (!buffer.has(offset, FILE_NAME_FIXED_BYTES)) return std::nullopt;
    const uint64_t parent = buffer.le64_at(offset) & FILE_REFERENCE_RECORD_MASK;
    if (parent == 0) return std::nullopt;
    const size_t units = buffer[offset + KEY_NAME_LENGTH];
    if (units == 0 || buffer[offset + KEY_NAMESPACE] >= 4) return std::nullopt;
    if (!buffer.has(offset + FILE_NAME_FIXED_BYTES, 2 * units)) return std::nullopt;
    const uint64_t allocated = buffer.le64_at(offset + 40);
    const uint64_t real = buffer.le64_at(offset + 48);
    if (allocated < real) return std::nullopt;
    std::string name = utf16le_to_utf8(ByteView(buffer.data() + offset + FILE_NAME_FIXED_BYTES, 2 * units));
    if (!is_plausible_file_name(name)) return std::nullopt;
    FileNameAttr f;
    f.name = std::move(name);
    f.parent_reference = parent;
    f.allocated_size = allocated;
    f.real_size = real;
    f.created_ms = filetime_to_unix_ms(buffer.le64_at(offset + 8));
    f.modified_ms = filetime_to_unix_ms(buffer.le64_at(offset + 16));
    f.accessed_ms = filetime_to_unix_ms(buffer.le64_at(offset + 32));
    f.flags = buffer.le32_at(offset + 56);
    return f;
}

}  // namespace vtr
