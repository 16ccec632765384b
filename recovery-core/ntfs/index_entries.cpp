/*
 * Recovers file names and references from directory indexes, both the entries a node still lists
 * and the remains behind them. The node header gives the end of the used part: the live walk stops
 * there and the slack carver starts there. Both build entries with the same key decoder, but the
 * walk follows stored entry lengths, while the carver tries positions 8 bytes apart and tests
 * parent, name and reference. Parsing an INDX block changes the caller's buffer, because the
 * fixups are undone in place before either route reads it.
 */
#include "ntfs/index_entries.h"

#include <algorithm>

#include "ntfs/byte_readers.h"
#include "util/field_reader.h"
#include "util/hash.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

std::optional<IndexNodeHeader> read_index_node_header(ByteView bytes, size_t offset) {
    FieldReader f(bytes.clamp(offset, INDEX_NODE_HEADER_BYTES));
    IndexNodeHeader h;
    h.first_entry_offset = f.le32(0x00);
    h.bytes_in_use = f.le32(0x04);
    if (!f.ok()) return std::nullopt;
    return h;
}

std::optional<IndexEntryHeader> read_index_entry_header(ByteView bytes, size_t offset) {
    FieldReader f(bytes.clamp(offset, INDEX_ENTRY_HEADER_BYTES));
    IndexEntryHeader h;
    h.file_reference = f.le64(0x00);
    h.entry_length = f.le16(0x08);
    h.key_length = f.le16(0x0A);
    h.flags = f.le32(0x0C);
    if (!f.ok()) return std::nullopt;
    return h;
}

// The set holds positions in the list, not entries, and its hash and comparison look them up
// through a pointer. The list must therefore outlive the set, and an entry must be in the list
// before its position is inserted. Positions stay valid when the vector reallocates.
SeenIndexEntries::SeenIndexEntries(const std::vector<IndexEntry>& list) : seen_(Hash{&list}, Same{&list}) {}

size_t SeenIndexEntries::Hash::operator()(size_t position) const {
    const IndexEntry& e = (*list)[position];
    // The name is hashed with ASCII case folded because Same ignores case too: "A.TXT" and "a.txt"
    // under one reference must hash alike to be found equal.
    const uint64_t h = fnv1a64_ascii_folded(e.name) ^ (e.file_reference * 0x9E3779B97F4A7C15ULL);
    // Folding the high half in keeps its bits in play even where size_t has only 32.
    return static_cast<size_t>(h ^ (h >> 32));
}

bool SeenIndexEntries::Same::operator()(size_t a, size_t b) const {
    const IndexEntry& x = (*list)[a];
    const IndexEntry& y = (*list)[b];
    return x.file_reference == y.file_reference && eq_ignore_ascii_case(x.name, y.name);
}

// Both header fields count from the node header, not from the buffer start: with the header at 24,
// a first entry at 40 and 200 bytes in use, the end is 224. Taking the larger field keeps the end
// from falling before the first entry, and the buffer size caps it. An unreadable header counts as
// zeros, so the end is the header's own offset, or the buffer size if that is smaller.
size_t index_node_end(ByteView buffer, size_t header_offset) {
    const IndexNodeHeader node = read_index_node_header(buffer, header_offset).value_or(IndexNodeHeader{});
    const uint64_t end = sat_add(header_offset, std::max(node.first_entry_offset, node.bytes_in_use));
    return static_cast<size_t>(std::min<uint64_t>(buffer.size(), end));
}

namespace {

// The entry a $FILE_NAME key names, from fields already read off the key.
std::optional<IndexEntry> index_entry_of(uint64_t file_reference, ByteView key, const FileNameFields& fields,
                                         bool from_slack) {
    // A name of 0 units would decode to an empty string without failing, so it is refused here.
    if (fields.name_units == 0) return std::nullopt;
    auto name = decode_file_name(key, fields);
    if (!name || name->name == ".") return std::nullopt;
    IndexEntry e;
    e.name = std::move(name->name);
    e.file_reference = file_reference;
    e.parent_reference = name->parent_reference;
    e.created_ms = name->created_ms;
    e.modified_ms = name->modified_ms;
    e.accessed_ms = name->accessed_ms;
    e.allocated_size = name->allocated_size;
    e.real_size = name->real_size;
    e.from_slack = from_slack;
    return e;
}

}  // namespace

std::optional<IndexEntry> decode_index_entry_key(uint64_t file_reference, ByteView key, bool from_slack) {
    const auto fields = read_file_name_fields(key);
    if (!fields) return std::nullopt;
    return index_entry_of(file_reference, key, *fields, from_slack);
}

// Returns the entry with its stored length, which the node walk uses as its step. The reference
// must be non-zero once its sequence bits are masked off, and the whole key must end by `limit`.
std::optional<std::pair<IndexEntry, uint16_t>> parse_index_entry_at(ByteView buffer, size_t offset, size_t limit) {
    // The saturating sum keeps a huge offset from wrapping to a small one and passing; the plain
    // sum for key_start below relies on this test.
    if (sat_add(offset, INDEX_ENTRY_HEADER_BYTES) > limit) return std::nullopt;
    const auto header = read_index_entry_header(buffer, offset);
    if (!header) return std::nullopt;
    const uint64_t file_reference = header->file_reference & FILE_REFERENCE_RECORD_MASK;
    if (file_reference == 0) return std::nullopt;
    // The last entry of a node only closes the list and carries no file name.
    if ((header->flags & INDEX_ENTRY_LAST_FLAG) != 0) return std::nullopt;
    const uint16_t entry_length = header->entry_length;
    if (entry_length < INDEX_ENTRY_HEADER_BYTES || entry_length > INDEX_ENTRY_MAX_BYTES) return std::nullopt;
    const uint16_t key_length = header->key_length;
    if (key_length < FILE_NAME_FIXED_BYTES) return std::nullopt;
    const size_t key_start = offset + INDEX_ENTRY_HEADER_BYTES;
    if (key_start + key_length > limit) return std::nullopt;
    const auto key = buffer.slice(key_start, key_length);
    if (!key) return std::nullopt;
    auto entry = decode_index_entry_key(file_reference, *key, false);
    if (!entry) return std::nullopt;
    return std::pair<IndexEntry, uint16_t>{std::move(*entry), entry_length};
}

namespace {

// Whether a key names its folder itself: the "." entry that some writers (ntfs-3g)
// put in a folder's index. It names no file of the folder, so it is refused.
bool is_self_entry_key(ByteView key) {
    const auto fields = read_file_name_fields(key);
    if (!fields || fields->name_units != 1) return false;
    const auto unit = key.le16(FILE_NAME_FIXED_BYTES);
    return unit && *unit == '.';
}

// The length of a sound entry that parse_index_entry_at refuses by design: the one
// naming record 0 (the $MFT's own entry in the root) or a folder's "." entry.
// Stepping into it in 8-byte steps reads its key as headers: the key's parent
// reference is a plausible record number and its times plausible lengths, and the
// walk then jumps over the real entries behind it. Nothing when the entry is not
// whole and sound, or is neither of those.
std::optional<uint16_t> refused_whole_entry_length(ByteView buffer, size_t offset, size_t limit) {
    if (sat_add(offset, INDEX_ENTRY_HEADER_BYTES) > limit) return std::nullopt;
    const auto header = read_index_entry_header(buffer, offset);
    if (!header || (header->flags & INDEX_ENTRY_LAST_FLAG) != 0) return std::nullopt;
    const size_t length = header->entry_length;
    // A length of 0 passes this line but fails the next, which needs room for the 16-byte header
    // and a key of at least 66 bytes. A "." entry has a 68-byte key, so it needs 84 bytes and is
    // stored as 88.
    if (length % 8 != 0 || length > INDEX_ENTRY_MAX_BYTES || sat_add(offset, length) > limit) return std::nullopt;
    if (header->key_length < FILE_NAME_FIXED_BYTES || INDEX_ENTRY_HEADER_BYTES + header->key_length > length)
        return std::nullopt;
    if ((header->file_reference & FILE_REFERENCE_RECORD_MASK) == 0) return header->entry_length;
    const auto key = buffer.slice(offset + INDEX_ENTRY_HEADER_BYTES, header->key_length);
    if (key && is_self_entry_key(*key)) return header->entry_length;
    return std::nullopt;
}

}  // namespace

std::vector<IndexEntry> parse_index_node_entries(ByteView buffer, size_t header_offset) {
    std::vector<IndexEntry> out;
    const auto node = read_index_node_header(buffer, header_offset);
    if (!node) return out;
    const size_t end = index_node_end(buffer, header_offset);
    // A first entry offset beyond the buffer leaves p past `end`, and the loop does not run.
    uint64_t p = sat_add(header_offset, node->first_entry_offset);
    // The end entry is refused like any damaged entry, and the walk resynchronises
    // in 8-byte steps up to the node end, so one bad entry costs only itself.
    while (sat_add(p, INDEX_ENTRY_HEADER_BYTES) <= end) {
        uint64_t step = 8;
        if (auto found = parse_index_entry_at(buffer, static_cast<size_t>(p), end)) {
            // An accepted entry is at least as long as its header, so p moves forward on every
            // pass and the walk ends.
            step = std::max<uint64_t>(8, found->second);
            out.push_back(std::move(found->first));
        } else if (const auto whole = refused_whole_entry_length(buffer, static_cast<size_t>(p), end)) {
            step = *whole;
        }
        p = sat_add(p, step);
    }
    return out;
}

// Looks for $FILE_NAME keys at 8-byte steps from `slack_start`, so that offset also sets the
// alignment of every position tried. Results are marked as slack and are unique by reference and
// case-folded name; the first copy found is kept.
std::vector<IndexEntry> carve_index_node_slack(ByteView node, uint64_t directory_record, size_t slack_start) {
    std::vector<IndexEntry> out;
    const size_t length = node.size();
    // The smallest candidate is a 16-byte entry header plus the 66 fixed bytes of a key, 82 in
    // all.
    if (length <= 81) return out;
    const size_t last = length - FILE_NAME_FIXED_BYTES;
    SeenIndexEntries seen(out);
    for (size_t p = std::min(last, slack_start); p < last; p += 8) {
        // p is where a $FILE_NAME key would start; its entry header lies 16 bytes before.
        const ByteView key = node.tail(p);
        const auto fields = read_file_name_fields(key);
        // The parent must be this very directory, which rejects most chance matches before any
        // name is decoded.
        if (!fields || (fields->parent_reference & FILE_REFERENCE_RECORD_MASK) != directory_record) continue;
        const size_t units = fields->name_units;
        if (units == 0 || fields->name_namespace > 3) continue;
        // The first test keeps p - 16 from wrapping below zero. The second needs the whole name
        // inside the node: at p = 4000 in 4096 bytes, 10 units end at 4086 and pass, while 16
        // units end at 4098 and are refused.
        if (p < INDEX_ENTRY_HEADER_BYTES || p + FILE_NAME_FIXED_BYTES + 2 * units > length) continue;
        const auto header = read_index_entry_header(node, p - INDEX_ENTRY_HEADER_BYTES);
        const uint64_t file_reference = header ? header->file_reference & FILE_REFERENCE_RECORD_MASK : 0;
        if (file_reference == 0 || file_reference == directory_record) continue;
        auto entry = index_entry_of(file_reference, key, *fields, true);
        if (!entry || !is_plausible_file_name(entry->name)) continue;
        // The entry goes in first because the set reads it through its position; a duplicate is
        // then taken off again, and its position was never stored.
        out.push_back(std::move(*entry));
        if (!seen.insert(out.size() - 1)) out.pop_back();
    }
    return out;
}

// Live entries come first, then slack finds. Duplicates are removed only among the slack finds, so
// a name can appear once from each part.
std::vector<IndexEntry> parse_index_root_entries(ByteView value, uint64_t directory_record, bool include_live) {
    std::vector<IndexEntry> out;
    if (value.size() < 32) return out;
    if (include_live) out = parse_index_node_entries(value, INDEX_ROOT_NODE_HEADER);
    auto slack = carve_index_node_slack(value, directory_record, index_node_end(value, INDEX_ROOT_NODE_HEADER));
    out.insert(out.end(), std::make_move_iterator(slack.begin()), std::make_move_iterator(slack.end()));
    return out;
}

// The magic is tested before the fixups, so a block without "INDX" is left unmodified. With
// `include_live` false only the slack is carved, still starting at the end the node header gives.
std::vector<IndexEntry> parse_indx_block(std::span<uint8_t> block, uint64_t directory_record, bool include_live) {
    std::vector<IndexEntry> out;
    if (block.size() < 40 || !ByteView(block).starts_with(INDEX_BLOCK_MAGIC)) return out;
    // A torn block still yields what its bytes show.
    if (auto fixed = apply_update_sequence(block); !fixed) drop_parse_error(std::move(fixed).error());
    // The view covers the same bytes the fixups have just restored; after a mismatch, sectors from
    // that point on still hold the check value in their last two bytes.
    const ByteView view(block);
    if (include_live) out = parse_index_node_entries(view, INDX_BLOCK_NODE_HEADER);
    auto slack = carve_index_node_slack(view, directory_record, index_node_end(view, INDX_BLOCK_NODE_HEADER));
    out.insert(out.end(), std::make_move_iterator(slack.begin()), std::make_move_iterator(slack.end()));
    return out;
}

// Tests a lone $FILE_NAME structure with no entry header to back it, so its own fields must be
// plausible. An allocated size of 4096 with a real size of 5000 is refused, while two zero sizes
// pass.
std::optional<FileNameAttr> parse_file_name_at(ByteView buffer, size_t offset) {
    const ByteView bytes = buffer.tail(offset);
    const auto fields = read_file_name_fields(bytes);
    if (!fields || (fields->parent_reference & FILE_REFERENCE_RECORD_MASK) == 0) return std::nullopt;
    if (fields->name_units == 0 || fields->name_namespace >= 4) return std::nullopt;
    if (fields->allocated_size < fields->real_size) return std::nullopt;
    auto f = decode_file_name(bytes, *fields);
    if (!f || !is_plausible_file_name(f->name)) return std::nullopt;
    return f;
}

}  // namespace vtr
