/*
 * Finds the volume's JBD2 journal, indexes the old block copies in its committed transactions and
 * serves them by volume block or by inode number. The first lookup that needs the index runs
 * build: locate settles on a journal through try_journal, the log is scanned through a moving
 * window, and index_ receives each block's copies, newest first. Later lookups use index_ and
 * fetch the bytes with read_copy. The scan and the lookups share extents_, the journal's own block
 * map, so it must stay as locate left it. A journal that cannot be used leaves a note and an empty
 * index, not an error.
 */
#include "ext/ext_journal.h"

#include <algorithm>
#include <map>

#include "ext/ext_records.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

// Journal structures are big-endian, unlike the rest of ext, hence the be16 and be32 reads below.
constexpr uint32_t JBD2_MAGIC = 0xC03B3998;
constexpr uint32_t BLOCK_DESCRIPTOR = 1;
constexpr uint32_t BLOCK_COMMIT = 2;
constexpr uint32_t BLOCK_SUPERBLOCK_V1 = 3;
constexpr uint32_t BLOCK_SUPERBLOCK_V2 = 4;
// The copy's first four bytes were blanked because they equalled the journal magic; read_copy puts
// them back.
constexpr uint32_t TAG_ESCAPED = 0x1;
// When this is not set, a 16-byte UUID follows the tag.
constexpr uint32_t TAG_SAME_UUID = 0x2;
constexpr uint32_t TAG_LAST = 0x8;
constexpr uint64_t DEFAULT_JOURNAL_INODE = 8;


}  // namespace

// The order of the result matters: the nth tag describes the nth block after the descriptor, and
// build pairs them by counting.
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
    // Tags start after the 12-byte block header. With 8-byte tags, where only the first carries a
    // UUID, they lie at 12, 36, 44 and so on.
    for (size_t at = 12; at + tag_bytes <= end;) {
        FieldReader r(block);
        uint64_t number = r.be32(at);
        // Version 3 tags have 32-bit flags at byte 4; the older layouts have 16-bit flags at byte
        // 6.
        const uint32_t flags = csum3 ? r.be32(at + 4) : r.be16(at + 6);
        if (wide) number |= uint64_t{r.be32(at + 8)} << 32;
        if (!r.ok()) break;
        tags.push_back({number, (flags & TAG_ESCAPED) != 0});
        at += tag_bytes;
        if ((flags & TAG_SAME_UUID) == 0) at += 16;
        // Tested after the push, because the tag with this flag still describes a block. What
        // follows it in the block is not a tag.
        if ((flags & TAG_LAST) != 0) break;
    }
    return tags;
}

// upper_bound finds the first extent that starts after the block, so the one before it is the only
// candidate. With extents starting at 0 and 100, block 120 belongs to the second, 20 blocks in. A
// block in a gap or in an unwritten extent has no place.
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

// The returned view points into window_, which the next call may refill, so the caller must finish
// with it before asking for another block. The block must lie below length_.
std::optional<ByteView> ExtJournal::scan_block(uint64_t journal_block) {
    const uint64_t block_size = volume_.block_size();
    if (journal_block < window_start_ || journal_block >= window_start_ + window_blocks_) {
        // Emptied before anything can fail, so an early return does not leave a window whose
        // bounds no longer match its bytes.
        window_blocks_ = 0;
        auto it = std::upper_bound(extents_.begin(), extents_.end(), journal_block,
                                   [](uint64_t b, const ExtExtent& e) { return b < e.logical; });
        if (it == extents_.begin()) return std::nullopt;
        --it;
        if (journal_block - it->logical >= it->count || it->unwritten) return std::nullopt;
        // A window stays inside one extent, since the next extent can lie anywhere on the volume.
        const uint64_t in_extent = it->logical + it->count - journal_block;
        // The scan jumps over each transaction's data blocks, which it never reads: a
        // window after a jump is small, and it doubles while the scan goes on block
        // by block (through blocks that are no transaction's).
        const uint64_t max_run = std::max<uint64_t>(1, (uint64_t{1} << 20) / block_size);
        // True when this block directly follows the last window. With 4096-byte blocks, windows
        // after a jump hold 4 blocks, then 8, 16 and so on up to 256, which is 1 MiB.
        const bool sequential = window_end_ == journal_block;
        scan_run_ = sequential ? std::min(max_run, scan_run_ * 2) : std::min<uint64_t>(max_run, 4);
        const uint64_t count = std::min({in_extent, length_ - journal_block, scan_run_});
        window_.resize(count * block_size);
        if (!volume_.read((it->physical + (journal_block - it->logical)) * block_size, window_)) {
            // One unreadable block must not hide the rest of the window.
            window_.resize(block_size);
            // Tries the requested block alone. If that fails too, the window stays empty and the
            // scan in build ends here.
            if (!read_journal_block(journal_block, window_)) return std::nullopt;
            window_start_ = journal_block;
            // A window of one block, so the next block gets its own read instead of being taken
            // from the failed one.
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

// Returns an empty string on success and otherwise the reason, worded to follow the name of the
// place in a note. extents_ and length_ are set before the first block is checked because the
// block reads depend on them, and a failed check clears the extents again.
std::string ExtJournal::try_journal(const ExtInode& inode, bool from_inode) {
    const ExtSuperblock& sb = volume_.sb();
    // An inode built from a superblock copy has its mode filled in by this code, so only one read
    // from the inode table is tested.
    if (from_inode && !inode.is_regular())
        return "it is no regular file (i_mode 0x" + hex_upper(inode.mode, 4) + ")";
    if (inode.size == 0) return "its size is 0";
    // Only whole blocks count; a partial block at the end of the size is ignored.
    const uint64_t cap = std::min({JOURNAL_MAX_BLOCKS, JOURNAL_MAX_BYTES / sb.block_size, inode.size / sb.block_size});
    auto extents = map_ext_inode_blocks(volume_, inode, cap);
    if (!extents || extents->empty()) return "its block map cannot be read";
    extents_ = std::move(*extents);
    // The journal ends at its last mapped block, even when the inode's size promises more, so the
    // scan does not run on into blocks without a place.
    length_ = std::min(cap, extents_.back().logical + extents_.back().count);
    Bytes block;
    const auto first_block = volume_block_of(0);
    if (!first_block || !read_journal_block(0, block)) {
        extents_.clear();
        return "its first block cannot be read";
    }
    const auto super = parse_jbd2_superblock(ByteView(block));
    if (!super || super->header.magic != JBD2_MAGIC ||
        (super->header.type != BLOCK_SUPERBLOCK_V1 && super->header.type != BLOCK_SUPERBLOCK_V2)) {
        extents_.clear();
        const std::string at = " (volume block " + std::to_string(*first_block) + ")";
        if (!super) return "its first block" + at + " is cut short";
        if (super->header.magic != JBD2_MAGIC)
            return "its first block" + at + " holds no JBD2 superblock: its magic (h_magic) is 0x" +
                   hex_upper(super->header.magic, 8) + ", not 0xC03B3998";
        return "its first block" + at + " holds no JBD2 superblock: its block type (h_blocktype) is " +
               std::to_string(super->header.type) + ", not 3 or 4";
    }
    // Stored only after every check has passed, so a refused candidate leaves nothing behind for
    // build to use.
    super_ = *super;
    super_block_ = *first_block;
    journal_bytes_ = inode.size;
    return {};
}

// Builds just enough of an inode for try_journal: the 15 words of the block area, then the high
// and low halves of the size. Returns nothing when the superblock keeps no such copy.
std::optional<ExtInode> ExtJournal::inode_from_superblock_copy(const ExtJournalFields& fields) const {
    if (!fields.blocks) return std::nullopt;
    ExtInode inode;
    inode.mode = EXT_MODE_REGULAR;
    // The words go back as little-endian bytes, the form in which the block map code reads an
    // inode's area.
    for (size_t i = 0; i < 15; ++i)
        for (size_t b = 0; b < 4; ++b) inode.block[4 * i + b] = static_cast<uint8_t>((*fields.blocks)[i] >> (8 * b));
    inode.size = uint64_t{(*fields.blocks)[15]} << 32 | (*fields.blocks)[16];
    // The copy keeps the map area alone; an extent tree says so by its magic.
    if (inode.block[0] == (EXT_EXTENT_MAGIC & 0xFF) && inode.block[1] == (EXT_EXTENT_MAGIC >> 8))
        inode.flags = EXT_FLAG_EXTENTS;
    return inode;
}

// Collects the possible places in order of preference and takes the first that holds a valid
// journal. It returns true with super_, extents_ and length_ filled in, and adds a note whenever
// the journal was not where the superblock says.
bool ExtJournal::locate() {
    const ExtSuperblock& sb = volume_.sb();
    const std::string other = "the backup superblock in group " + std::to_string(sb.other_copy_group) + " (byte " +
                              std::to_string(sb.other_copy_at) + ")";
    struct Place {
        std::string what;
        std::optional<uint64_t> inode;              // a journal inode to read
        const ExtJournalFields* copy = nullptr;     // else the block map kept in the superblock
    };
    std::vector<Place> places;
    std::vector<uint64_t> inodes;
    // Skips 0 and numbers already listed, so a volume whose journal is inode 8 in both superblocks
    // tries that inode once and keeps the wording of the first mention.
    const auto add_inode = [&](uint64_t n, std::string what) {
        if (n == 0 || std::find(inodes.begin(), inodes.end(), n) != inodes.end()) return;
        inodes.push_back(n);
        places.push_back({std::move(what), n, nullptr});
    };
    // The superblock's own journal first; then what the other copy says, the inode
    // mkfs always gives the journal, and the copies of its block map.
    const uint64_t own = sb.journal.inode != 0 ? sb.journal.inode : DEFAULT_JOURNAL_INODE;
    // Without has_journal the superblock's own number is not trusted as the first choice, yet
    // inode 8 is still tried below.
    if (sb.journal.has_journal) add_inode(own, "inode " + std::to_string(own) + " (s_journal_inum)");
    if (sb.other_journal && sb.other_journal->inode != 0)
        add_inode(sb.other_journal->inode,
                  "inode " + std::to_string(sb.other_journal->inode) + " (the s_journal_inum of " + other + ")");
    add_inode(DEFAULT_JOURNAL_INODE, "inode " + std::to_string(DEFAULT_JOURNAL_INODE) + ", where mkfs puts the journal");
    if (sb.journal.blocks)
        places.push_back({"the copy of the journal inode's block map in the superblock (s_jnl_blocks)", std::nullopt,
                          &sb.journal});
    // A second copy equal to the first would fail for the same reason, so only a different one is
    // added.
    if (sb.other_journal && sb.other_journal->blocks && sb.other_journal->blocks != sb.journal.blocks)
        places.push_back({"the copy of the journal inode's block map in " + other + " (s_jnl_blocks)", std::nullopt,
                          &*sb.other_journal});

    // Either superblock is enough to say that a journal should exist; this decides whether finding
    // none is worth a note.
    const bool said = sb.journal.has_journal || (sb.other_journal && sb.other_journal->has_journal);
    std::string refused;
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& place = places[i];
        std::optional<ExtInode> inode;
        std::string why;
        if (place.inode) {
            inode = read_ext_inode(volume_, *place.inode);
            if (!inode) why = "it cannot be read";
        } else {
            inode = inode_from_superblock_copy(*place.copy);
        }
        if (inode) why = try_journal(*inode, place.inode.has_value());
        if (why.empty()) {
            // The superblock's own journal, as it says: nothing to tell.
            if (i == 0 && sb.journal.has_journal) return true;
            if (!sb.journal.has_journal) {
                notes_.push_back("The ext superblock's compatible features (s_feature_compat) are 0x" +
                                 hex_upper(sb.feature_compat, 8) + ", without has_journal (0x4), but " +
                                 (sb.other_journal && sb.other_journal->has_journal ? other + " sets it, and "
                                                                                    : std::string()) +
                                 place.what + " holds a JBD2 journal; the scan reads it");
            } else {
                // Here the superblock has a journal and an earlier place failed, so `refused`
                // already holds at least one reason.
                notes_.push_back("The ext journal in " + refused + "; the scan reads the journal in " + place.what);
            }
            return true;
        }
        // A journal-less volume (ext2) has none anywhere: only a volume that says it
        // has one hears why it could not be read.
        if (i == 0 || refused.empty()) refused = place.what + " cannot be used: " + why;
        else refused += "; " + place.what + ": " + why;
    }
    if (said)
        notes_.push_back("The ext volume has a journal (has_journal in s_feature_compat), but " +
                         (refused.empty() ? std::string("no place holds it") : refused) +
                         "; the deletions the journal holds (the names and block maps the kernel wiped) cannot be "
                         "found");
    return false;
}

// Runs once, at the first lookup. It has three stages: find the journal and settle its bounds,
// scan the log to gather tags and commits, then index the tags of committed transactions.
void ExtJournal::build() {
    if (built_) return;
    // Set before the work, so a journal that could not be used is not searched again and its notes
    // are not repeated.
    built_ = true;
    const ExtSuperblock& sb = volume_.sb();
    if (!locate()) return;
    const Jbd2Superblock& super = super_;
    if (super.block_size != sb.block_size)
        // A journal inside the volume is written in the volume's blocks whatever its
        // superblock's field holds.
        notes_.push_back("The ext journal's superblock (volume block " + std::to_string(super_block_) +
                         ") gives a block size (s_blocksize) of " + std::to_string(super.block_size) +
                         ", where the volume's is " + std::to_string(sb.block_size) +
                         "; a journal inside the volume is written in the volume's blocks, so the scan reads it in "
                         "those");
    const uint32_t features = super.incompat_features;
    // Block 0 holds the journal's superblock, so the log cannot start before block 1.
    uint64_t first = std::max<uint32_t>(1, super.first);
    const uint64_t inode_blocks = journal_bytes_ / sb.block_size;
    if (super.max_length != inode_blocks)
        // mkfs makes the two equal: a length the journal's own inode does not confirm
        // is damage, and would cut the scan short (or claim blocks nobody mapped).
        notes_.push_back("The ext journal's superblock (volume block " + std::to_string(super_block_) +
                         ") gives its length (s_maxlen) as " + std::to_string(super.max_length) +
                         " blocks, where the size of the journal's inode makes " + std::to_string(inode_blocks) +
                         "; the scan reads the blocks the inode maps");
    else if (super.max_length > first)
        length_ = std::min<uint64_t>(length_, super.max_length);
    if (first >= length_) {
        // mkfs starts the log in the block after the journal's superblock.
        notes_.push_back("The ext journal's superblock (volume block " + std::to_string(super_block_) +
                         ") puts its first log block (s_first) at " + std::to_string(super.first) + ", past its " +
                         std::to_string(length_) + " blocks; the scan reads the log from block 1");
        first = 1;
        // A journal of a single block has no log, and the index stays empty.
        if (first >= length_) return;
    }
    // Sequences compare against the oldest transaction the journal still needs, so
    // the order holds across the wrap of the sequence counter too.
    const uint32_t base = super.sequence;

    // Tags by transaction number, each with the journal block that holds its copy. They stay here
    // until a commit is found, and one transaction may add tags from several descriptors.
    std::map<uint32_t, std::vector<std::pair<JournalTag, uint64_t>>> pending;
    std::vector<uint32_t> committed;
    for (uint64_t i = first; i < length_;) {
        const auto scanned = scan_block(i);
        // An unreadable block ends the scan, but the transactions gathered so far are still
        // indexed below.
        if (!scanned) break;
        const ByteView view = *scanned;
        const auto header = parse_jbd2_header(view);
        // Without the magic the block is no journal record, perhaps data left from an older pass,
        // so the scan looks for the next record one block on.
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
        // Commit blocks and other record types have no data blocks behind them that need to be
        // skipped.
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
            // A damaged descriptor could reach further than one wrap; such tags are dropped.
            if (at < length_) pending[sequence].push_back({tag, at});
            ++position;
        }
        // Jumps over the data blocks, which could themselves contain bytes that look like journal
        // records. A descriptor at block 10 with 3 tags has its data in 11 to 13, and the scan
        // goes on at 14.
        i = position;
    }
    // Swapping with an empty buffer releases the memory, which clear() would keep.
    Bytes().swap(window_);
    // Must go with the line above: otherwise a later scan_block could take the released window for
    // a valid one.
    window_blocks_ = 0;
    // Done after the whole scan because a transaction that wraps has its commit near the start of
    // the log, where the scan meets it before the descriptor. Tags without a commit are left out,
    // since their copies may be incomplete.
    for (const uint32_t sequence : committed) {
        const auto it = pending.find(sequence);
        if (it == pending.end()) continue;
        for (const auto& [tag, at] : it->second) index_[tag.block].push_back({sequence, at, tag.escaped});
        // A second commit block with the same number then finds nothing, so no copy is listed
        // twice.
        pending.erase(it);
    }
    for (auto& [block_number, copies] : index_)
        std::stable_sort(copies.begin(), copies.end(), [base](const JournalCopy& a, const JournalCopy& b) {
            // The signed distance from base survives the counter's wrap: with base 0xFFFFFFFE,
            // sequence 1 is at 3 and sequence 0xFFFFFFFD at -1, so sequence 1 counts as newer.
            const auto age_a = static_cast<int32_t>(a.sequence - base);
            const auto age_b = static_cast<int32_t>(b.sequence - base);
            if (age_a != age_b) return age_a > age_b;
            // Within one transaction, the copy at the higher journal block comes first.
            return a.journal_block > b.journal_block;
        });
}

// Answers from the index alone: a listed copy may still turn out to be unreadable when it is
// fetched.
bool ExtJournal::has_copies(uint64_t block) {
    build();
    return index_.contains(block);
}

// Reads `length` bytes of a copy, starting `within` bytes into the block. The view can point into
// patched_, which the next escaped read overwrites, so callers parse or copy it before they read
// another.
std::optional<ByteView> ExtJournal::read_copy(const JournalCopy& copy, size_t within, size_t length) {
    const uint64_t block_size = volume_.block_size();
    auto it = std::upper_bound(extents_.begin(), extents_.end(), copy.journal_block,
                               [](uint64_t b, const ExtExtent& e) { return b < e.logical; });
    if (it == extents_.begin()) return std::nullopt;
    --it;
    // Comparing length with block_size - within avoids a sum that could overflow; the test on
    // within comes first, so the subtraction cannot wrap.
    if (copy.journal_block - it->logical >= it->count || it->unwritten || within > block_size ||
        length > block_size - within)
        return std::nullopt;
    const uint64_t block = it->physical + (copy.journal_block - it->logical);
    if (block >= volume_.block_limit()) return std::nullopt;
    uint64_t extent_start = 0;
    uint64_t extent_bytes = 0;
    // The extent is cut at the volume's end, so the window reader is not offered bytes beyond it.
    if (!checked_mul(it->physical, block_size, extent_start) ||
        !checked_mul(std::min(it->count, volume_.block_limit() - it->physical), block_size, extent_bytes))
        return std::nullopt;
    const auto bytes = copy_windows_.read(volume_.source(), extent_start, extent_bytes,
                                          (block - it->physical) * block_size + within, length);
    // Only the first four bytes of an escaped block differ from the original. A read that starts
    // at byte 4 or later, such as an inode slot at byte 256, needs no repair.
    if (!bytes || !copy.escaped || within >= 4) return bytes;
    // An escaped copy began with the journal's magic, which the journal had to hide.
    static constexpr uint8_t MAGIC[4] = {0xC0, 0x3B, 0x39, 0x98};
    // The repair is made on a private copy, because the bytes just read belong to copy_windows_.
    patched_.assign(bytes->begin(), bytes->end());
    // A read that starts at byte 2 gets only the last two magic bytes, 0x39 and 0x98, at its
    // positions 0 and 1.
    for (size_t i = within; i < 4 && i - within < patched_.size(); ++i) patched_[i - within] = MAGIC[i];
    return ByteView(patched_);
}

// Whole blocks, newest first. A copy that cannot be read is left out without a sign, so a position
// in the result does not match a position in the index.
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

// The journal stores whole blocks, so an inode is looked up by the block that holds its slot. With
// 4096-byte blocks, offset 4198656 is byte 256 of block 1025.
std::optional<ExtJournal::SlotPlace> ExtJournal::slot_place(uint64_t inode) {
    const auto offset = ext_inode_offset(volume_, inode);
    if (!offset) return std::nullopt;
    const uint64_t block_size = volume_.block_size();
    return SlotPlace{*offset / block_size, static_cast<size_t>(*offset % block_size)};
}

// True when the inode's table block was journaled. That block holds other inodes too, so the
// copies need not show a change to this one.
bool ExtJournal::has_inode_copies(uint64_t inode) {
    const auto place = slot_place(inode);
    return place && has_copies(place->block);
}

// Returns every state that can be read, newest first, including deleted and empty ones; the caller
// has to choose. Neighbouring states can be identical, since a change to another inode in the
// block also makes a copy.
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

// Returns the newest state that still leads to content: it must have the wanted type, a size and
// either inline bytes or at least one mapped data run. Older copies are tried until one qualifies.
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
        // An inode that was emptied on deletion shows up with size 0, so skipping it leads back to
        // the state before. The type test rejects a slot that was used for another kind of file at
        // that time.
        if (!parsed || parsed->type() != type || parsed->size == 0) continue;
        JournalInodeCopy found{*parsed, {}, {}};
        if (parsed->has_inline_data()) {
            found.resident = parsed->inline_data();
            return found;
        }
        // The inode comes from the journal, but its extent nodes and indirect blocks are read from
        // the volume as they are now. If those can no longer be read or parsed, an older copy may
        // still give a map.
        const auto extents = map_ext_inode_blocks(volume_, *parsed, ext_blocks_for_size(parsed->size, block_size));
        if (!extents) continue;
        found.runs = ext_data_runs(*extents, parsed->size, block_size);
        // No runs means that no extent holds data, so this copy leads to nothing and the next
        // older one is tried.
        if (!found.runs.empty()) return found;
    }
    return std::nullopt;
}

}  // namespace vtr
