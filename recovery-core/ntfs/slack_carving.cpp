/*
 * Probes the bytes behind a directory record's used length for structures that still parse, and
 * filters what is found. The two carvers step through the buffer at a fixed alignment and return
 * offsets with the parsed results; carved_name_is_candidate then judges a $FILE_NAME find against
 * the volume's size.
 */
#include "ntfs/slack_carving.h"

#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr size_t ENTRY_FIXED_BYTES = INDEX_ENTRY_HEADER_BYTES + FILE_NAME_FIXED_BYTES;   // 82

}  // namespace

std::vector<std::pair<size_t, IndexEntry>> carve_index_entries_in_block(ByteView record, size_t used_length,
                                                                        uint64_t directory_record) {
    std::vector<std::pair<size_t, IndexEntry>> out;
    const size_t length = record.size();
    if (length <= 81 || used_length >= length) return out;
    std::unordered_set<std::string> seen;
    // Only entries whose fixed part ends at or after the used length can be slack.
    size_t first = used_length > ENTRY_FIXED_BYTES ? used_length - ENTRY_FIXED_BYTES : 0;
    first = (first + 7) & ~size_t{7};
    // The strict bound leaves at least one byte behind the fixed part for the name.
    for (size_t e = first; e + ENTRY_FIXED_BYTES < length; e += 8) {
        auto found = parse_index_entry_at(record, e, length);
        if (!found || found->first.parent_reference != directory_record) continue;
        IndexEntry& entry = found->first;
        if (!is_plausible_file_name(entry.name)) continue;
        std::string key = std::to_string(entry.file_reference) + '/' + ascii_lower(entry.name);
        // The first offset wins; names differing only in ASCII case count as equal.
        if (!seen.insert(std::move(key)).second) continue;
        entry.from_slack = true;
        out.emplace_back(e, std::move(entry));
    }
    return out;
}

std::vector<std::pair<size_t, FileNameAttr>> carve_file_name_attrs(ByteView buffer, size_t start) {
    std::vector<std::pair<size_t, FileNameAttr>> out;
    const size_t length = buffer.size();
    if (length <= 65) return out;
    size_t first = start > FILE_NAME_FIXED_BYTES ? start - FILE_NAME_FIXED_BYTES : 0;
    // Rounded up to even: a start of 101 gives 35, then 36.
    first = (first + 1) & ~size_t{1};
    for (size_t p = first; p + FILE_NAME_FIXED_BYTES < length; p += 2)
        if (auto f = parse_file_name_at(buffer, p)) out.emplace_back(p, std::move(*f));
    return out;
}

// Saturating keeps absurd boot sector values from wrapping to a small limit.
uint64_t slack_volume_bytes(const NtfsBootSector& boot) { return sat_mul(boot.bytes_per_sector, boot.total_sectors); }

bool carved_name_is_candidate(const NtfsBootSector& boot, const FileNameAttr& name) {
    if ((name.flags & 0x10) != 0 || !is_plausible_file_name(name.name) || name.name.starts_with('$')) return false;
    // With 1000000 sectors of 512 bytes and 4096-byte clusters, up to 512004096 bytes pass.
    return name.allocated_size <= sat_add(slack_volume_bytes(boot), bytes_per_cluster(boot));
}

}  // namespace vtr
