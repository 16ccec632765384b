/*
 * Turns an inode's 60-byte block area into extents sorted by file position, and those extents into
 * byte-exact data runs. map_ext_inode_blocks makes one MapBuilder per inode and feeds it either
 * the extent tree or the 15 block pointers. Both walks end in add, which clips and merges pieces,
 * and finish then sorts them and trims overlaps. ext_data_runs depends on that order: it finds
 * holes by comparing each extent's start with the end of the previous one.
 */
#include "ext/ext_block_map.h"

#include <algorithm>
#include <unordered_set>

#include "ext/ext_records.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Longer lengths mark an unwritten extent and carry this value on top of the real length: 32768 is
// 32768 written blocks, while 32769 is one unwritten block.
constexpr uint16_t MAX_INITIALISED_LENGTH = 32768;
// The kernel builds trees at most five levels below the inode.
constexpr int MAX_EXTENT_DEPTH = 5;
constexpr size_t DIRECT_POINTERS = 12;

// Holds the state of one map. Visited blocks and extents pile up across the walk calls, so a
// builder serves a single inode and finish comes last.
class MapBuilder {
public:
    MapBuilder(ExtVolume& volume, uint64_t max_blocks) : volume_(volume), max_blocks_(max_blocks) {}

    // The root node is the inode's block area at depth 0, and each child is a whole block. False
    // gives up the entire map, not just this branch.
    bool walk_extent_node(ByteView node, int depth) {
        const auto header = parse_ext_extent_header(node);
        // Depth is counted by the recursion and not taken from the header, so a damaged header
        // cannot make the walk go deeper.
        if (depth > MAX_EXTENT_DEPTH || !header || header->magic != EXT_EXTENT_MAGIC ||
            node.size() < EXT_EXTENT_RECORD_BYTES)
            return false;
        const bool leaf = header->depth == 0;
        for (size_t i = 0; i < header->entries; ++i) {
            if (leaf) {
                const auto e = parse_ext_extent_leaf(node, i);
                if (!e || e->logical >= max_blocks_) break;  // entries are sorted by logical block
                uint64_t length = e->length;
                const bool unwritten = length > MAX_INITIALISED_LENGTH;
                if (unwritten) length -= MAX_INITIALISED_LENGTH;
                add(e->logical, e->start, length, unwritten);
                continue;
            }
            const auto e = parse_ext_extent_index(node, i);
            if (!e || e->logical >= max_blocks_) break;
            const uint64_t child = e->child;
            // A child outside the volume leaves a hole and the walk goes on; a child inside it
            // that cannot be read or parsed fails the map.
            if (!volume_.valid_block(child)) continue;
            if (!visited_.insert(child).second) continue;
            Bytes bytes;
            if (!volume_.read_block(child, bytes) || !walk_extent_node(ByteView(bytes), depth + 1)) return false;
        }
        return true;
    }

    // Pointer `block` covers `span` logical blocks from `logical`; level 0 is a data block.
    bool walk_pointer(uint64_t block, int level, uint64_t logical) {
        // A zero pointer is a hole at any level, so a whole missing indirect block costs no read.
        if (logical >= max_blocks_ || block == 0) return true;
        if (level == 0) {
            add(logical, block, 1, false);
            return true;
        }
        // Indirect blocks are entered once, which stops loops; a repeated or invalid one leaves a
        // hole. Data blocks are not recorded here, so two pointers to the same data block both
        // count.
        if (!volume_.valid_block(block) || !visited_.insert(block).second) return true;
        Bytes bytes;
        if (!volume_.read_block(block, bytes)) return false;
        const uint64_t per_block = volume_.block_size() / 4;
        uint64_t span = 1;
        // Blocks covered by each pointer in this indirect block. With 4096-byte blocks that is 1
        // at level 1, 1024 at level 2 and 1048576 at level 3.
        for (int l = 1; l < level; ++l) span = sat_mul(span, per_block);
        FieldReader pointers{ByteView(bytes)};
        for (uint64_t i = 0; i < per_block; ++i) {
            const uint64_t at = sat_add(logical, sat_mul(i, span));
            if (at >= max_blocks_) break;
            const uint32_t pointer = pointers.le32(static_cast<size_t>(i * 4));
            if (!pointers.ok() || !walk_pointer(pointer, level - 1, at)) return false;
        }
        return true;
    }

    std::vector<ExtExtent> finish() {
        // The sort must be stable: of two extents with the same logical start, the one the walk
        // met first stays in front and wins the overlap below.
        std::stable_sort(extents_.begin(), extents_.end(),
                         [](const ExtExtent& a, const ExtExtent& b) { return a.logical < b.logical; });
        // Overlapping extents (a damaged tree) keep the first claim on each block.
        std::vector<ExtExtent> out;
        uint64_t next = 0;
        for (ExtExtent e : extents_) {
            if (e.logical < next) {
                // With blocks 0 to 9 already claimed, an extent of 10 blocks at logical 5 and
                // physical 100 loses 5 and becomes logical 10, physical 105, count 5. One that is
                // covered completely is dropped.
                const uint64_t skip = next - e.logical;
                if (skip >= e.count) continue;
                e.logical += skip;
                e.physical += skip;
                e.count -= skip;
            }
            next = e.logical + e.count;
            out.push_back(e);
        }
        return out;
    }

private:
    // Clips to the file's blocks and the volume; a start outside the volume is a hole.
    void add(uint64_t logical, uint64_t physical, uint64_t count, bool unwritten) {
        if (count == 0 || !volume_.valid_block(physical)) return;
        // Both walks have checked that logical is below max_blocks_ before they call this, so that
        // subtraction cannot wrap.
        count = std::min({count, max_blocks_ - logical, volume_.block_limit() - physical});
        if (!extents_.empty()) {
            ExtExtent& last = extents_.back();
            // Merging needs the same written state and adjacency both in the file and on the
            // volume. Pointers 500, 501 and 502 for blocks 0 to 2 thus become one extent of 3
            // blocks.
            if (last.unwritten == unwritten && last.logical + last.count == logical &&
                last.physical + last.count == physical) {
                last.count += count;
                return;
            }
        }
        extents_.push_back({logical, physical, count, unwritten});
    }

    ExtVolume& volume_;
    uint64_t max_blocks_;
    std::unordered_set<uint64_t> visited_;
    std::vector<ExtExtent> extents_;
};

}  // namespace

uint64_t ext_blocks_for_size(uint64_t size, uint64_t block_size) {
    return size / block_size + (size % block_size != 0);
}

std::optional<std::vector<ExtExtent>> map_ext_inode_blocks(ExtVolume& volume, const ExtInode& inode,
                                                            uint64_t max_blocks) {
    if (inode.has_inline_data()) return std::nullopt;
    MapBuilder builder(volume, max_blocks);
    const ByteView area(inode.block.data(), inode.block.size());
    if ((inode.flags & EXT_FLAG_EXTENTS) != 0) {
        if (!builder.walk_extent_node(area, 0)) return std::nullopt;
        return builder.finish();
    }
    const uint64_t per_block = volume.block_size() / 4;
    FieldReader pointers(area);
    for (size_t i = 0; i < DIRECT_POINTERS; ++i)
        if (!builder.walk_pointer(pointers.le32(i * 4), 0, i)) return std::nullopt;
    uint64_t logical = DIRECT_POINTERS;
    // The indirect trees follow each other in the file. With 4096-byte blocks the single one
    // starts at block 12, the double at 1036 and the triple at 1049612.
    uint64_t span = per_block;
    for (int level = 1; level <= 3; ++level) {
        if (!builder.walk_pointer(pointers.le32(DIRECT_POINTERS * 4 + (level - 1) * 4), level, logical))
            return std::nullopt;
        logical = sat_add(logical, span);
        span = sat_mul(span, per_block);
    }
    return builder.finish();
}

// For 10000 bytes in 4096-byte blocks with data at logical 0 and 2, the runs are 4096 bytes of
// data, a sparse run of 4096 bytes and 1808 bytes of data.
std::vector<DataRun> ext_data_runs(const std::vector<ExtExtent>& extents, uint64_t size, uint64_t block_size) {
    std::vector<DataRun> runs;
    if (std::none_of(extents.begin(), extents.end(), [](const ExtExtent& e) { return !e.unwritten; })) return runs;
    uint64_t vcn = 0;
    uint64_t remaining = size;
    auto push = [&](std::optional<uint64_t> lcn, uint64_t count) {
        // Only the byte length is cut at the file's end; the cluster count stays whole, so the
        // last run can have fewer bytes than its clusters hold.
        const uint64_t bytes = std::min(remaining, sat_mul(count, block_size));
        if (bytes == 0) return;
        DataRun run;
        run.vcn = vcn;
        run.lcn = lcn;
        run.clusters = count;
        if (lcn) run.byte_offset = *lcn * block_size;
        run.byte_len = bytes;
        runs.push_back(run);
        remaining -= bytes;
        vcn += count;
    };
    for (const ExtExtent& e : extents) {
        if (remaining == 0) break;
        if (e.logical > vcn) push(std::nullopt, e.logical - vcn);
        push(e.unwritten ? std::nullopt : std::optional<uint64_t>(e.physical), e.count);
    }
    // A hole to the end of the file (a file extended by truncate).
    if (remaining > 0) push(std::nullopt, ext_blocks_for_size(remaining, block_size));
    return runs;
}

}  // namespace vtr
