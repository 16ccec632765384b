#pragma once
// Older copies of metadata blocks kept by the JBD2 journal of an ext3/ext4 volume
// (the journal file inside the volume). A file deleted by the kernel loses its
// directory entry's name and its inode's size and map, but the journal still holds
// the directory block and the inode-table block as they were before: this index
// finds those copies. Only transactions whose commit block is in the journal count,
// and copies are ordered by transaction sequence (newest first), which is not the
// order of their positions once the journal has wrapped.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ext/ext_block_map.h"
#include "ext/ext_inode.h"
#include "ext/ext_records.h"
#include "ext/ext_volume.h"
#include "util/byte_view.h"

namespace vtr {

// Journal blocks scanned at most (and never more than 64 MiB of them).
inline constexpr uint64_t JOURNAL_MAX_BLOCKS = 16384;
inline constexpr uint64_t JOURNAL_MAX_BYTES = uint64_t{64} << 20;

struct JournalTag {
    uint64_t block = 0;  // file-system block the data block is a copy of
    bool escaped = false;
    bool operator==(const JournalTag&) const = default;
};

// JBD2 incompatible-feature bits that change the tag layout.
inline constexpr uint32_t JBD2_FEATURE_64BIT = 0x2;
inline constexpr uint32_t JBD2_FEATURE_CSUM_V2 = 0x8;
inline constexpr uint32_t JBD2_FEATURE_CSUM_V3 = 0x10;

// The tags of one descriptor block, in order.
std::vector<JournalTag> parse_jbd2_descriptor_tags(ByteView block, uint32_t incompat_features);

struct JournalCopy {
    uint32_t sequence = 0;
    uint64_t journal_block = 0;  // position in the journal file
    bool escaped = false;
};

// A descriptor (type 1) or commit (type 2) block met while scanning the journal.
struct JournalMark {
    uint64_t position = 0;  // journal block
    uint32_t type = 0;
    uint32_t sequence = 0;
    bool operator==(const JournalMark&) const = default;
};

struct JournalInodeCopy {
    ExtInode inode;
    std::vector<DataRun> runs;
    Bytes resident;  // inline data, when the copy kept its bytes in the inode
};

class ExtJournal {
public:
    explicit ExtJournal(ExtVolume& volume) : volume_(volume) {}

    // Copies of file-system block `block`, newest committed transaction first.
    std::vector<Bytes> copies_of(uint64_t block);

    // Whether the journal holds any committed copy of `block`.
    bool has_copies(uint64_t block);

    // The newest copy of inode n of the given mode type that still maps data.
    std::optional<JournalInodeCopy> find_inode_copy(uint64_t inode, uint16_t type);

    // Whether the journal holds any committed copy of inode n's inode-table block.
    bool has_inode_copies(uint64_t inode);

    // Every readable copy of inode n, newest first.
    std::vector<ExtInode> inode_copies(uint64_t inode);

    // Every indexed copy, for tests: (file-system block, copy), newest first per block.
    const std::unordered_map<uint64_t, std::vector<JournalCopy>>& index() {
        build();
        return index_;
    }

    // The descriptor and commit blocks in journal order, for checks against other tools.
    const std::vector<JournalMark>& marks() {
        build();
        return marks_;
    }

    // What was wrong with the journal's places and superblock, and what was read
    // instead, or why the journal could not be read at all on a volume that says it
    // has one; once each, after the first use of the journal.
    std::vector<std::string> take_notes() { return std::move(notes_); }

    // The volume block that holds journal block `journal_block`.
    std::optional<uint64_t> journal_to_volume(uint64_t journal_block) {
        build();
        return volume_block_of(journal_block);
    }

private:
    // Where inode n's slot lies: its inode-table block and its place in the block.
    struct SlotPlace {
        uint64_t block = 0;
        size_t within = 0;
    };
    std::optional<SlotPlace> slot_place(uint64_t inode);
    void build();
    // Finds the journal: the superblock's journal inode, the other copy's, inode 8,
    // then the block maps kept in the superblocks, the first whose first block is a
    // JBD2 superblock; notes what was taken instead of the superblock's own. False
    // when none is.
    bool locate();
    // Takes `inode` as the journal when its first block is a JBD2 superblock; else
    // why not (`from_inode`: a real inode, whose mode must say regular file).
    std::string try_journal(const ExtInode& inode, bool from_inode);
    std::optional<ExtInode> inode_from_superblock_copy(const ExtJournalFields& fields) const;
    std::optional<uint64_t> volume_block_of(uint64_t journal_block) const;
    bool read_journal_block(uint64_t journal_block, Bytes& out);
    // `length` bytes at `within` of journal block `journal_block` through the copy
    // windows, with the escaped magic of an escaped copy put back; the view lasts
    // until the next read.
    std::optional<ByteView> read_copy(const JournalCopy& copy, size_t within, size_t length);
    // Journal block i from a window of up to 1 MiB of consecutive blocks, so the
    // scan reads the journal in large pieces where it goes block by block.
    std::optional<ByteView> scan_block(uint64_t journal_block);

    ExtVolume& volume_;
    bool built_ = false;
    std::vector<ExtExtent> extents_;
    uint64_t length_ = 0;  // journal blocks scanned
    Jbd2Superblock super_;
    uint64_t super_block_ = 0;  // the volume block holding the journal's superblock
    uint64_t journal_bytes_ = 0;  // the size of the journal's inode
    std::vector<std::string> notes_;
    std::unordered_map<uint64_t, std::vector<JournalCopy>> index_;
    std::vector<JournalMark> marks_;
    Bytes window_;
    uint64_t window_start_ = 0;
    uint64_t window_blocks_ = 0;
    uint64_t window_end_ = 0;  // the block after the last window, even once dropped
    uint64_t scan_run_ = 1;    // blocks the last window read
    Bytes patched_;
    // The journal read after the scan: the copies one folder asks for lie in a few
    // transactions, and the inodes of one folder ask for the same inode-table blocks.
    SourceWindows copy_windows_{uint64_t{64} << 10, 16};
};

}  // namespace vtr
