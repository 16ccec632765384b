#include "ntfs/directory_map.h"

#include <algorithm>
#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "ntfs/usn.h"
#include "util/text.h"

namespace vtr {

ResolvedPath resolve_parent_path(std::string_view name, uint64_t parent, const DirectoryMap& map) {
    // At most 64 lookups, so the names fit a fixed array: no allocation but the path.
    // Plain pieces, left unset: only the first `count` are read, and clearing 65 views
    // on every call cost more than the lookups of a usual shallow path.
    struct Piece {
        const char* data;
        size_t size;
    };
    Piece names[MAX_PARENT_STEPS + 1];
    size_t count = 0;
    names[count++] = {name.data(), name.size()};
    uint64_t current = parent;
    bool complete = false;
    for (size_t steps = 0;; ++steps) {
        // The step limit comes first: reaching the root only after 64 lookups still
        // counts as a broken chain.
        if (steps >= MAX_PARENT_STEPS) break;
        if (current == ROOT_DIRECTORY_RECORD) {
            complete = true;
            break;
        }
        const auto it = map.find(current);
        if (it == map.end()) break;
        if (it->second.name != ".") names[count++] = {it->second.name.data(), it->second.name.size()};
        if (it->second.parent == current) break;
        current = it->second.parent;
    }
    size_t total = count;
    for (size_t i = 0; i < count; ++i) total += names[i].size;
    ResolvedPath out;
    out.complete = complete;
    out.path.reserve(total);
    for (size_t i = count; i-- > 0;) {
        out.path.push_back('\\');
        out.path.append(names[i].data, names[i].size);
    }
    return out;
}

AlternativePath path_with_alternative_parent(std::string_view name, uint64_t parent,
                                             const std::optional<UsnRenameEntry>& rename, const DirectoryMap& map) {
    ResolvedPath first = resolve_parent_path(name, parent, map);
    if (first.complete || !rename || rename->parent_reference == parent)
        return {std::move(first.path), first.complete, std::nullopt};
    ResolvedPath second = resolve_parent_path(name, rename->parent_reference, map);
    if (!second.complete) return {std::move(first.path), false, std::nullopt};
    std::string note =
        "Original parent directory chain is incomplete in the current MFT; path was completed via the $UsnJrnl "
        "rename event chain (latest rename record name: " +
        rename->name + ", time: " + std::to_string(rename->timestamp_ms) + ")";
    return {std::move(second.path), true, std::move(note)};
}

AlternativePath path_with_alternative_parent(const UsnRecord& item, const std::optional<UsnRenameEntry>& rename,
                                             const DirectoryMap& map) {
    return path_with_alternative_parent(item.name, item.parent_reference, rename, map);
}

std::vector<RecoverableFile> build_directory_map(std::vector<CarvedRecord> records, const NtfsBootSector& boot,
                                                 const ResidualCandidateCollector& collect) {
    std::unordered_set<uint64_t> offsets;
    std::vector<CarvedRecord> kept;
    kept.reserve(records.size());
    DirectoryMap map;
    for (CarvedRecord& carved : records) {
        if (!offsets.insert(carved.second).second) continue;   // the first record at an offset wins
        const MftRecord& r = carved.first;
        if (r.is_directory && r.file_name) map[r.record_number] = {r.file_name->name, r.file_name->parent_reference};
        kept.push_back(std::move(carved));
    }
    records.clear();
    return collect(std::move(kept), map, boot);
}

namespace {

// Length of the Unicode white-space character that starts at text[i], or 0.
size_t space_length_at(std::string_view text, size_t i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c > 0x20 && c < 0x80) return 0;  // printable ASCII, the usual case
    if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return is_unicode_white_space(cp) ? len : 0;
}

// Start of the last UTF-8 character of text (text not empty).
size_t last_char_start(std::string_view text) {
    size_t i = text.size() - 1;
    while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80 && text.size() - i < 4) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const size_t n = space_length_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const size_t start = last_char_start(text);
        if (space_length_at(text, start) != text.size() - start) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::optional<std::string> name_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

std::vector<std::string> split_path_components(std::string_view path) {
    std::vector<std::string> out;
    while (auto piece = next_path_component(path)) out.push_back(ascii_lower(*piece));
    return out;
}

}  // namespace vtr
