// Index entries, node slack, INDX blocks and directory-record slack over hostile bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/index_entries.h"
#include "ntfs/slack_carving.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    if (size < 2) return 0;
    // The first two bytes pick the directory record and a used length; the rest is the node.
    const uint64_t directory = data[0];
    const size_t used = static_cast<size_t>(data[1]) * 8;
    const ByteView node(data + 2, size - 2);
    for (const IndexEntry& e : parse_index_root_entries(node, directory, true))
        if (e.file_reference == 0 || e.name.empty()) __builtin_trap();
    std::vector<uint8_t> block(node.begin(), node.end());
    for (const IndexEntry& e : parse_indx_block(std::span<uint8_t>(block), directory, true))
        if (e.file_reference == 0 || e.name.empty()) __builtin_trap();
    for (const auto& [offset, e] : carve_index_entries_in_block(node, used, directory))
        if (offset >= node.size() || e.parent_reference != directory || !e.from_slack) __builtin_trap();
    for (const auto& [offset, f] : carve_file_name_attrs(node, used))
        if (offset % 2 != 0 || f.allocated_size < f.real_size) __builtin_trap();
    return 0;
}
