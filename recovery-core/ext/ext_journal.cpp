#include "ext/ext_journal.h"

#include <algorithm>
#include <map>

#include "ext/ext_records.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint32_t JBD2_MAGIC = 0xC03B3998;
constexpr uint32_t BLOCK_DESCRIPTOR = 1;
constexpr uint32_t BLOCK_COMMIT = 2;
constexpr uint32_t BLOCK_SUPERBLOCK_V1 = 3;
constexpr uint32_t BLOCK_SUPERBLOCK_V2 = 4;
constexpr uint32_t TAG_ESCAPED = 0x1;
constexpr uint32_t TAG_SAME_UUID = 0x2;
constexpr uint32_t TAG_LAST = 0x8;
constexpr uint64_t DEFAULT_JOURNAL_INODE = 8;


}  // namespace

std::vector<JournalTag> parse_jbd2_descriptor_tags(ByteView block, uint32_t incompat_features) {
    const bool csum3 = (incompat_features & JBD2_FEATURE_CSUM_V3) != 0;
    const bool csum2 = (incompat_features & JBD2_FEATURE_CSUM_V2) != 0;
    const bool wide = (incompat_features & JBD2_FEATURE_64BIT) != 0;
    // The layouts the kernel writes: version 3 tags are 16 bytes; the others are 12,
    // two more with version 2 checksums, four fewer without 64-bit block numbers.
    const size_t tag_bytes = csum3 ? 16 : 12 + (csum2 ? 2 : 0) - (wide ? 0 : 4);
    // With checksums the block ends in a 4-byte tail that holds no tag.
    const size_t end = block.size() >= 4 && (csum2 || csum3) ? block.size() - 4 : block.size();
    std::vector<JournalTag> tags;
    for (size_t at = 12; at + tag_bytes <= end;) {
        FieldReader r(block);
        uint64_t number = r.be32(at);
        const uint32_t flags = csum3 ? r.be32(at + 4) : r.be16(at + 6);
        if (wide) number |= uint64_t{r.be32(at + 8)} << 32;
        if (!r.ok()) break;
        tags.push_back({number, (flags & TAG_ESCAPED) != 0});
        at += tag_bytes;
        if ((flags & TAG_SAME_UUID) == 0) at += 16;
        if ((flags & TAG_LAST) != 0) break;
    }
    return tags;
}

std::optional<uint64_t> ExtJournal::volume_block_of(uint64_t journal_block) const {
    auto it = std::upper_bound(extents_.begin(), extents_.end(), journal_block,
                               [](uint64_t b, const ExtExtent& e) { return b < e.logical; });
    if (it == extents_.begin()) return std::nullopt;
    --it;
    if (journal_block - it->logical >= it->count || it->unwritten) return std::nullopt;
    return it->physical + (journal_block - it->logical);
}

bool ExtJournal::read_journal_block(uint64_t journal_block, Bytes& out) {
    const auto block = volume_block_of(journal_block);
    return block && volume_.read_block(*block, out);
}

std::optional<ByteView> ExtJournal::scan_block(uint64_t journal_block) {
    const uint64_t block_size = volume_.block_size();
    if (journal_block < window_start_ || journal_block >= window_start_ + window_blocks_) {
        window_blocks_ = 0;
        auto it = std::upper_bound(extents_.begin(), extents_.end(), journal_block,
                                   [](uint64_t b, const ExtExtent& e) { return b < e.logical; });
        if (it == extents_.begin()) return std::nullopt;
        --it;
        if (journal_block - it->logical >= it->count || it->unwritten) return std::nullopt;
        const uint64_t in_extent = it->logical + it->count - journal_block;
        // The scan jumps over each transaction's data blocks, which it never reads: a
        // window after a jump is small, and it doubles while the scan goes on block
        // by block (through blocks that are no transaction's).
        const uint64_t max_run = std::max<uint64_t>(1, (uint64_t{1} << 20) / block_size);
        const bool sequential = window_end_ == journal_block;
        scan_run_ = sequential ? std::min(max_run, scan_run_ * 2) : std::min<uint64_t>(max_run, 4);
        const uint64_t count = std::min({in_extent, length_ - journal_block, scan_run_});
        window_.resize(count * block_size);
        if (!volume_.read((it->physical + (journal_block - it->logical)) * block_size, window_)) {
            // One unreadable block must not hide the rest of the window.
            window_.resize(block_size);
            if (!read_journal_block(journal_block, window_)) return std::nullopt;
            window_start_ = journal_block;
            window_blocks_ = 1;
            window_end_ = journal_block + 1;
            return ByteView(window_);
        }
        window_start_ = journal_block;
        window_blocks_ = count;
        window_end_ = journal_block + count;
    }
    return ByteView(window_.data() + (journal_block - window_start_) * block_size, block_size);
}

void ExtJournal::build() {
    if (built_) return;
    built_ = true;
    const ExtSuperblock& sb = volume_.sb();
    if ((sb.feature_compat & EXT_COMPAT_HAS_JOURNAL) == 0) return;
    const uint64_t inode_number = sb.journal_inode != 0 ? sb.journal_inode : DEFAULT_JOURNAL_INODE;
    const auto inode = read_ext_inode(volume_, inode_number);
    if (!inode || !inode->is_regular() || inode->size == 0) return;
    const uint64_t cap = std::min({JOURNAL_MAX_BLOCKS, JOURNAL_MAX_BYTES / sb.block_size, inode->size / sb.block_size});
    auto extents = map_ext_inode_blocks(volume_, *inode, cap);
    if (!extents || extents->empty()) return;
    extents_ = std::move(*extents);
    length_ = std::min(cap, extents_.back().logical + extents_.back().count);

    Bytes block;
    if (!read_journal_block(0, block)) return;
    const auto super = parse_jbd2_superblock(ByteView(block));
    if (!super || super->header.magic != JBD2_MAGIC ||
        (super->header.type != BLOCK_SUPERBLOCK_V1 && super->header.type != BLOCK_SUPERBLOCK_V2) ||
        super->block_size != sb.block_size)
        return;
    const uint32_t features = super->incompat_features;
    const uint64_t first = std::max<uint32_t>(1, super->first);
    if (const uint64_t max_length = super->max_length; max_length > first) length_ = std::min(length_, max_length);
    // Sequences compare against the oldest transaction the journal still needs, so
    // the order holds across the wrap of the sequence counter too.
    const uint32_t base = super->sequence;
    if (first >= length_) return;

    std::map<uint32_t, std::vector<std::pair<JournalTag, uint64_t>>> pending;
    std::vector<uint32_t> committed;
    for (uint64_t i = first; i < length_;) {
        const auto scanned = scan_block(i);
        if (!scanned) break;
        const ByteView view = *scanned;
        const auto header = parse_jbd2_header(view);
        if (!header || header->magic != JBD2_MAGIC) {
            ++i;
            continue;
        }
        const uint32_t type = header->type;
        const uint32_t sequence = header->sequence;
        if (type == BLOCK_COMMIT) {
            committed.push_back(sequence);
            marks_.push_back({i, type, sequence});
        }
        if (type != BLOCK_DESCRIPTOR) {
            ++i;
            continue;
        }
        marks_.push_back({i, type, sequence});
        const auto tags = parse_jbd2_descriptor_tags(view, features);
        uint64_t position = i + 1;
        for (const JournalTag& tag : tags) {
            // A transaction may run past the journal's end and go on at its first block.
            const uint64_t at = position < length_ ? position : first + (position - length_);
            if (at < length_) pending[sequence].push_back({tag, at});
            ++position;
        }
        i = position;
    }
    Bytes().swap(window_);
    window_blocks_ = 0;
    for (const uint32_t sequence : committed) {
        const auto it = pending.find(sequence);
        if (it == pending.end()) continue;
        for (const auto& [tag, at] : it->second) index_[tag.block].push_back({sequence, at, tag.escaped});
        pending.erase(it);
    }
    for (auto& [block_number, copies] : index_)
        std::stable_sort(copies.begin(), copies.end(), [base](const JournalCopy& a, const JournalCopy& b) {
            const auto age_a = static_cast<int32_t>(a.sequence - base);
            const auto age_b = static_cast<int32_t>(b.sequence - base);
            if (age_a != age_b) return age_a > age_b;
            return a.journal_block > b.journal_block;
        });
}

bool ExtJournal::has_copies(uint64_t block) {
    build();
    return index_.contains(block);
}

std::optional<ByteView> ExtJournal::read_copy(const JournalCopy& copy, size_t within, size_t length) {
    const uint64_t block_size = volume_.block_size();
    auto it = std::upper_bound(extents_.begin(), extents_.end(), copy.journal_block,
                               [](uint64_t b, const ExtExtent& e) { return b < e.logical; });
    if (it == extents_.begin()) return std::nullopt;
    --it;
    if (copy.journal_block - it->logical >= it->count || it->unwritten || within > block_size ||
        length > block_size - within)
        return std::nullopt;
    const uint64_t block = it->physical + (copy.journal_block - it->logical);
    if (block >= volume_.block_limit()) return std::nullopt;
    uint64_t extent_start = 0;
    uint64_t extent_bytes = 0;
    if (!checked_mul(it->physical, block_size, extent_start) ||
        !checked_mul(std::min(it->count, volume_.block_limit() - it->physical), block_size, extent_bytes))
        return std::nullopt;
    const auto bytes = copy_windows_.read(volume_.source(), extent_start, extent_bytes,
                                          (block - it->physical) * block_size + within, length);
    if (!bytes || !copy.escaped || within >= 4) return bytes;
    // An escaped copy began with the journal's magic, which the journal had to hide.
    static constexpr uint8_t MAGIC[4] = {0xC0, 0x3B, 0x39, 0x98};
    patched_.assign(bytes->begin(), bytes->end());
    for (size_t i = within; i < 4 && i - within < patched_.size(); ++i) patched_[i - within] = MAGIC[i];
    return ByteView(patched_);
}

std::vector<Bytes> ExtJournal::copies_of(uint64_t block) {
    build();
    std::vector<Bytes> out;
    const auto it = index_.find(block);
    if (it == index_.end()) return out;
    for (const JournalCopy& copy : it->second) {
        const auto bytes = read_copy(copy, 0, static_cast<size_t>(volume_.block_size()));
        if (bytes) out.push_back(bytes->to_bytes());
    }
    return out;
}

std::optional<ExtJournal::SlotPlace> ExtJournal::slot_place(uint64_t inode) {
    const auto offset = ext_inode_offset(volume_, inode);
    if (!offset) return std::nullopt;
    const uint64_t block_size = volume_.block_size();
    return SlotPlace{*offset / block_size, static_cast<size_t>(*offset % block_size)};
}

bool ExtJournal::has_inode_copies(uint64_t inode) {
    const auto place = slot_place(inode);
    return place && has_copies(place->block);
}

std::vector<ExtInode> ExtJournal::inode_copies(uint64_t inode) {
    std::vector<ExtInode> out;
    const auto place = slot_place(inode);
    if (!place) return out;
    build();
    const auto copies = index_.find(place->block);
    if (copies == index_.end()) return out;
    for (const JournalCopy& copy : copies->second) {
        const auto slot = read_copy(copy, place->within, static_cast<size_t>(volume_.sb().inode_size));
        if (!slot) continue;
        if (auto parsed = parse_ext_inode(*slot)) out.push_back(std::move(*parsed));
    }
    return out;
}

std::optional<JournalInodeCopy> ExtJournal::find_inode_copy(uint64_t inode, uint16_t type) {
    const auto place = slot_place(inode);
    if (!place) return std::nullopt;
    const uint64_t block_size = volume_.block_size();
    build();
    const auto copies = index_.find(place->block);
    if (copies == index_.end()) return std::nullopt;
    for (const JournalCopy& copy : copies->second) {
        const auto slot = read_copy(copy, place->within, static_cast<size_t>(volume_.sb().inode_size));
        if (!slot) continue;
        auto parsed = parse_ext_inode(*slot);
        if (!parsed || parsed->type() != type || parsed->size == 0) continue;
        JournalInodeCopy found{*parsed, {}, {}};
        if (parsed->has_inline_data()) {
            found.resident = parsed->inline_data();
            return found;
        }
        const auto extents = map_ext_inode_blocks(volume_, *parsed, ext_blocks_for_size(parsed->size, block_size));
        if (!extents) continue;
        found.runs = ext_data_runs(*extents, parsed->size, block_size);
        if (!found.runs.empty()) return found;
    }
    return std::nullopt;
}

}  // namespace vtr
