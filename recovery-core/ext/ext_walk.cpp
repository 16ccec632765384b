#include "ext/ext_walk.h"

#include <array>
#include <cstring>
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "ext/ext_block_map.h"
#include "ext/ext_inode.h"
#include "ext/ext_journal.h"
#include "ext/ext_records.h"
#include "refine/unique_ids.h"
#include "refine/walk_bounds.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr std::string_view NOTE_DIRECTORY =
    "ext deleted directory entry; this item locates directory contents and the directory itself does not need file "
    "recovery";
constexpr std::string_view NOTE_JOURNAL =
    "Block pointers were taken from the pre-deletion inode copy in the ext journal (jbd2); the data may already be "
    "reused";
constexpr std::string_view NOTE_UNMAPPED = "ext inode has no readable block mapping; quick recovery is unavailable";
constexpr std::string_view NOTE_INODE_REUSED =
    "The inode now belongs to another file; its current blocks were not taken";
constexpr std::string_view NOTE_DIRECTORY_REUSED =
    "The directory's blocks are in use by other data now; its entries could not be read";
constexpr std::string_view NOTE_NAME_FROM_JOURNAL =
    "The name was found in an older copy of its directory in the ext journal (jbd2)";

constexpr size_t ENTRY_HEADER = EXT_DIR_ENTRY_HEADER;
constexpr uint64_t DIRECTORY_WINDOW_BYTES = 1 << 20;
constexpr uint8_t TYPE_DIRECTORY = 2;

std::string mapped_note(uint16_t links) {
    return "ext deleted directory entry/inode residue; link_count=" + std::to_string(links) +
           "; reused blocks can corrupt recovered files";
}

size_t entry_bytes(size_t name_len) { return (ENTRY_HEADER + name_len + 3) & ~size_t{3}; }

using RawEntry = ExtDirEntry;

// The entry at `at`; an empty record (rec_len 0, which every loop stops or steps
// over) when its header does not fit.
RawEntry entry_at(ByteView buf, size_t at) { return parse_ext_dir_entry(buf, at).value_or(RawEntry{}); }

bool is_dot_name(ByteView name) {
    return (name.size() == 1 && name[0] == '.') || (name.size() == 2 && name[0] == '.' && name[1] == '.');
}

// A live name the walk can put in a path: no NUL and no '/'.
bool name_is_usable(ByteView name) {
    for (const uint8_t c : name)
        if (c == 0 || c == '/') return false;
    return !name.empty();
}

// A deleted name (in slack or in an older copy of a folder block): one the kernel
// would have taken, which is any bytes but NUL and "/", so TAB, newlines and
// escapes included; the records and the page show such characters as they are,
// escaped where they are written. The entry's header and inode are what tell a
// name from stray bytes.
bool name_is_plausible(ByteView name) { return name_is_usable(name) && !is_dot_name(name); }

std::string name_text(ByteView name) {
    return sanitize_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// An interior node of a hashed directory: one empty entry over the whole block,
// followed by the node's count and limit.
bool is_hash_tree_node(ByteView buf) {
    const RawEntry e = entry_at(buf, 0);
    if (e.inode != 0 || e.rec_len != buf.size() || e.name_len != 0) return false;
    FieldReader r(buf);
    const uint16_t limit = r.le16(8);
    const uint16_t count = r.le16(10);
    if (!r.ok()) return false;
    const size_t full = (buf.size() - 8) / 8;
    return (limit == full || limit == full - 1) && count <= limit;
}

// The (inode, name) pairs of one directory block's or inline area's live entries,
// as views of the bytes being read (which outlive the lookups): sorted once, then
// searched for each entry of the journal's older copies.
class LiveNames {
public:
    void clear() {
        entries_.clear();
        sorted_ = true;
    }
    void add(uint32_t inode, ByteView name) {
        entries_.push_back({inode, name});
        sorted_ = false;
    }
    bool contains(uint32_t inode, ByteView name) {
        if (!sorted_) {
            std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.inode < b.inode; });
            sorted_ = true;
        }
        auto it = std::lower_bound(entries_.begin(), entries_.end(), inode,
                                   [](const Entry& e, uint32_t n) { return e.inode < n; });
        for (; it != entries_.end() && it->inode == inode; ++it)
            if (it->name.size() == name.size() && std::equal(name.begin(), name.end(), it->name.begin())) return true;
        return false;
    }

private:
    struct Entry {
        uint32_t inode = 0;
        ByteView name;
    };
    std::vector<Entry> entries_;
    bool sorted_ = true;
};

class ExtWalk {
public:
    ExtWalk(ExtVolume& volume, std::optional<uint64_t> limit)
        : volume_(volume), sb_(volume.sb()), journal_(volume), bounds_(limit) {}

    std::vector<RecoverableFile> run(const ExtInode& root, std::vector<std::string>& warnings) {
        visited_.insert(EXT_ROOT_INODE);
        read_directory("\\", EXT_ROOT_INODE, root);
        while (!live_.empty() && !bounds_.entry_limit_reached()) {
            Waiting dir = std::move(live_.front());
            live_.pop_front();
            if (!visited_.insert(dir.inode).second) continue;
            const auto inode = read_ext_inode(volume_, dir.inode);
            if (!inode) {
                bounds_.note_unreadable(dir.path);
                continue;
            }
            folder_cut_ = dir.cut;
            if (inode->is_directory()) read_directory(dir.path, dir.inode, *inode);
        }
        while (!deleted_.empty() && !bounds_.entry_limit_reached()) {
            Waiting dir = std::move(deleted_.front());
            deleted_.pop_front();
            if (!visited_.insert(dir.inode).second) continue;
            folder_cut_ = dir.cut;
            read_deleted_directory(dir);
        }
        if (!live_.empty() || !deleted_.empty()) bounds_.note_limit_hit();
        bounds_.report("ext", "its size", warnings);
        report_zeroed_inodes(warnings);
        for (std::string& note : journal_.take_notes()) warnings.push_back(std::move(note));
        make_ids_unique(out_);
        return std::move(out_);
    }

    // The root directory's inode the walk reads by, where the inode itself does not
    // lead to the root's first block ("." and ".." naming inode 2): the same inode
    // with a field its own bytes contradict set right (an extent tree's magic
    // against i_flags, inline data the volume does not have, a size below one
    // block), else the newest copy of inode 2 in the journal that leads there. Each
    // says so in a warning; when none does, the warning names what the inode holds
    // and the root is read as it is. Nothing when the inode leads there itself or no
    // other does.
    std::optional<ExtInode> substitute_root(const ExtInode& root, std::vector<std::string>& warnings) {
        if (leads_to_root(root)) return std::nullopt;
        const std::string fault = "The ext root directory's inode (inode 2" + root_slot_text() + ") " + root_fault(root);
        std::string repaired;
        const ExtInode fixed = repaired_root(root, repaired);
        if (!repaired.empty() && leads_to_root(fixed)) {
            warnings.push_back(fault + "; " + repaired + ", and so read it leads to the root directory's first block, " +
                               "so the scan reads the root by it");
            return fixed;
        }
        if (journal_.has_inode_copies(EXT_ROOT_INODE))
            for (const ExtInode& copy : journal_.inode_copies(EXT_ROOT_INODE))
                if (copy.in_use() && leads_to_root(copy)) {
                    warnings.push_back(fault + "; the scan reads the root directory by the newest older copy of inode "
                                       "2 in the ext journal (jbd2) that leads to its first block");
                    return copy;
                }
        warnings.push_back(fault + (sb_.journal.has_journal ? ", and no older copy of it in the ext journal leads to "
                                                              "the root directory either"
                                                            : ", and the volume keeps no journal with an older copy") +
                           ": the entries below the root cannot be read, so the deleted files under it are not listed");
        return std::nullopt;
    }

private:
    // ", byte 1,234": where inode 2's slot lies, when it can be placed.
    std::string root_slot_text() {
        const auto at = ext_inode_offset(volume_, EXT_ROOT_INODE);
        return at ? ", byte " + std::to_string(*at) : std::string();
    }

    // Whether `dir`, read as the root directory's inode, leads to the root's first
    // block: a directory whose size covers a block and whose map gives as its first
    // block one with the form of the root's (is_block_of_directory), or an inline
    // directory, on a volume that keeps inline data, naming inode 2 its parent.
    bool leads_to_root(const ExtInode& dir) {
        if (!dir.is_directory()) return false;
        if (dir.has_inline_data())
            return sb_.has_incompat(EXT_INCOMPAT_INLINE_DATA) && FieldReader(ByteView(dir.block)).le32(0) == EXT_ROOT_INODE;
        if (ext_blocks_for_size(dir.size, sb_.block_size) == 0) return false;
        const auto first = first_mapped_block(dir);
        Bytes bytes;
        return first && volume_.read_block(*first, bytes) && names_root(bytes);
    }

    // Whether a block opens with the root directory's "." and ".." (both inode 2),
    // whatever its later records hold.
    static bool names_root(ByteView buf) {
        const auto dot = parse_ext_dir_entry(buf, 0);
        if (!dot || dot->inode != EXT_ROOT_INODE || dot->name.size() != 1 || dot->name[0] != '.' ||
            dot->rec_len < ENTRY_HEADER)
            return false;
        const auto dotdot = parse_ext_dir_entry(buf, dot->rec_len);
        return dotdot && dotdot->inode == EXT_ROOT_INODE && dotdot->name.size() == 2 && dotdot->name[0] == '.' &&
               dotdot->name[1] == '.';
    }

    // The volume block of the inode's first logical block, whatever its size says.
    std::optional<uint64_t> first_mapped_block(const ExtInode& dir) {
        const auto extents = map_ext_inode_blocks(volume_, dir, 1);
        if (!extents || extents->empty() || extents->front().logical != 0 || extents->front().unwritten)
            return std::nullopt;
        return extents->front().physical;
    }

    // What keeps the root's inode from leading to the root, naming the field and value.
    std::string root_fault(const ExtInode& dir) {
        const std::string flags = "i_flags 0x" + hex_upper(dir.flags, 8);
        if (!dir.is_directory()) return "holds no directory: its mode (i_mode) is 0x" + hex_upper(dir.mode, 4);
        if (dir.has_inline_data())
            return sb_.has_incompat(EXT_INCOMPAT_INLINE_DATA)
                       ? "keeps its entries inline (" + flags + "), but they do not name inode 2 its parent"
                       : "keeps its entries inline by its " + flags + ", a feature the volume does not have";
        if (ext_blocks_for_size(dir.size, sb_.block_size) == 0)
            return "gives its size (i_size) as 0 bytes: no block of it is read";
        const auto extents = map_ext_inode_blocks(volume_, dir, 1);
        const std::string map = "its block map (i_block, " + flags + ")";
        if (!extents) return "has " + map + " that cannot be read";
        if (!first_mapped_block(dir)) return "has " + map + " that gives no first block inside the volume";
        return "has " + map + " that gives block " + std::to_string(*first_mapped_block(dir)) +
               " as its first, which holds no entries \".\" and \"..\" naming inode 2, as the root directory's first "
               "block does";
    }

    // The root's inode with the fields its own bytes or the volume contradict set
    // right, and in `said` what was changed; `said` empty when nothing was.
    ExtInode repaired_root(const ExtInode& root, std::string& said) const {
        ExtInode fixed = root;
        const auto add = [&](const std::string& text) { said += (said.empty() ? "" : "; ") + text; };
        const std::string flags = "i_flags 0x" + hex_upper(root.flags, 8);
        if (!sb_.has_incompat(EXT_INCOMPAT_INLINE_DATA) && root.has_inline_data()) {
            fixed.flags &= ~EXT_FLAG_INLINE_DATA;
            add("the volume keeps no inline data, so its block map is read whatever its " + flags + " says");
        }
        const bool extent_magic = FieldReader(ByteView(root.block)).le16(0) == EXT_EXTENT_MAGIC;
        if (!fixed.has_inline_data() && extent_magic != ((root.flags & EXT_FLAG_EXTENTS) != 0)) {
            fixed.flags ^= EXT_FLAG_EXTENTS;
            add(extent_magic ? "its block map area begins with an extent tree's magic (0xF30A), so it is read as one "
                               "whatever its " + flags + " says"
                             : "its block map area holds no extent tree's magic (0xF30A), so it is read as block "
                               "pointers whatever its " + flags + " says");
        }
        if (!fixed.has_inline_data() && ext_blocks_for_size(fixed.size, sb_.block_size) == 0) {
            fixed.size = sb_.block_size;
            add("a directory keeps at least one block, so its first block is read whatever its size (i_size) of " +
                std::to_string(root.size) + " says");
        }
        return fixed;
    }

    // Deleted entries whose inode holds only zeros, with no journal copy: damage,
    // since the kernel and every tool leave a freed inode's mode and deletion time.
    // Said once for all of them, the first few named.
    void report_zeroed_inodes(std::vector<std::string>& warnings) const {
        if (zeroed_count_ == 0) return;
        warnings.push_back(std::to_string(zeroed_count_) + " deleted ext directory entries name inodes that hold only "
                           "zeros (" + summarize_paths(zeroed_) +
                           (zeroed_count_ > zeroed_.size()
                                ? " and " + std::to_string(zeroed_count_ - zeroed_.size()) + " more"
                                : std::string()) +
                           "), and the ext journal keeps no older copy of "
                           "them: their names were found, but nothing says how large they were or where their data "
                           "lay");
    }

    struct Waiting {
        std::string path;
        uint64_t inode = 0;
        size_t item = 0;  // the locating item of a deleted directory
        bool cut = false;  // its path, or an ancestor's, was cut to the name
    };

    // What the named entries of a block are: live ones, or (in a block of a deleted
    // directory) deleted ones, from the block as it is or from a journal copy.
    enum class Named { Live, Deleted, DeletedInJournal };

    bool queue(std::deque<Waiting>& to, Waiting dir) {
        if (live_.size() + deleted_.size() >= MAX_WAITING_DIRECTORIES) {
            bounds_.note_queue_bound_hit(1);
            return false;
        }
        to.push_back(std::move(dir));
        return true;
    }

    // The path of entry `name` of the folder being read. A path longer than the
    // limit starts again at the name, and everything below such a folder is marked
    // as cut too: its path no longer reaches the root.
    std::string child(const std::string& parent, const std::string& name, bool& cut) const {
        return bounded_child_path(parent, name, folder_cut_, cut);
    }

    // Inline directories keep the parent's number in their first four bytes and
    // their entries after it and in the "system.data" attribute; the others keep
    // them in blocks, read only as far as the directory's size.
    bool read_directory(const std::string& path, uint64_t number, const ExtInode& dir) {
        if (dir.has_inline_data()) {
            read_inline_directory(path, number, dir);
            return true;
        }
        const auto extents = map_ext_inode_blocks(volume_, dir, ext_blocks_for_size(dir.size, sb_.block_size));
        if (!extents) {
            bounds_.note_unreadable(path);
            return false;
        }
        const bool hashed = (dir.flags & EXT_FLAG_INDEX) != 0;
        window_count_ = 0;
        for (const ExtExtent& e : *extents) {
            if (e.unwritten) continue;
            window_failed_ = false;
            for (uint64_t k = 0; k < e.count && !bounds_.entry_limit_reached(); ++k) {
                const uint64_t physical = e.physical + k;
                if (!read_blocks_.insert(physical).second) continue;
                const auto view = directory_block(e, k);
                if (!view) {
                    bounds_.note_unreadable(path);
                    break;
                }
                if (hashed && e.logical + k > 0 && is_hash_tree_node(*view)) continue;
                decode_block(*view, path, hashed && e.logical + k == 0, physical);
            }
        }
        return true;
    }

    // Block k of a directory extent, read with the blocks after it in the extent (up
    // to 1 MiB), so a folder costs a read per extent rather than one per block. Once
    // such a read fails, the rest of the extent is read block by block.
    std::optional<ByteView> directory_block(const ExtExtent& e, uint64_t k) {
        const uint64_t physical = e.physical + k;
        const uint64_t block_size = sb_.block_size;
        if (physical < window_first_ || physical - window_first_ >= window_count_) {
            window_count_ = 0;
            const uint64_t count = std::min(e.count - k, std::max<uint64_t>(1, DIRECTORY_WINDOW_BYTES / block_size));
            if (window_failed_ || count == 1 || physical >= volume_.block_limit() ||
                count > volume_.block_limit() - physical) {
                if (!volume_.read_block(physical, block_)) return std::nullopt;
                return ByteView(block_);
            }
            window_.resize(static_cast<size_t>(count * block_size));
            if (!volume_.read(sat_mul(physical, block_size), window_)) {
                window_failed_ = true;
                if (!volume_.read_block(physical, block_)) return std::nullopt;
                return ByteView(block_);
            }
            window_first_ = physical;
            window_count_ = count;
        }
        return ByteView(window_.data() + (physical - window_first_) * block_size, static_cast<size_t>(block_size));
    }

    // A deleted directory is read only when its first block still names itself as
    // "."; otherwise its blocks belong to something else now. One the kernel deleted
    // maps nothing any more: its blocks come from an older copy of its inode.
    void read_deleted_directory(const Waiting& dir) {
        const auto inode = read_ext_inode(volume_, dir.inode);
        if (!inode || inode->in_use() || !inode->is_directory()) return;
        if (!inode->has_inline_data()) {
            const auto extents = map_ext_inode_blocks(volume_, *inode, 1);
            if (extents && extents->empty()) {
                read_directory_from_journal(dir);
                return;
            }
            Bytes first;
            const bool read = extents && !extents->empty() && volume_.read_block(extents->front().physical, first);
            const auto dot = read ? parse_ext_dir_entry(first, 0) : std::nullopt;
            const bool own = dot && dot->inode == dir.inode && dot->name_len == 1 && dot->name.size() == 1 &&
                             dot->name[0] == '.';
            if (!own) {
                if (extents && !extents->empty()) out_[dir.item].notes.emplace_back(NOTE_DIRECTORY_REUSED);
                return;
            }
        }
        read_directory(dir.path, dir.inode, *inode);
    }

    // A deleted directory whose inode the kernel zeroed, through the newest copy of
    // its inode in the journal from before the deletion (a directory still linked):
    // the blocks that copy maps, as they are now and as the journal's copies of them
    // were, each read only when it has the form of a block of this directory. Every
    // entry in them is a deleted one, since the directory is.
    void read_directory_from_journal(const Waiting& dir) {
        if (!journal_.has_inode_copies(dir.inode)) return;
        for (const ExtInode& copy : journal_.inode_copies(dir.inode)) {
            if (!copy.is_directory() || !copy.in_use() || copy.has_inline_data()) continue;
            const auto extents =
                map_ext_inode_blocks(volume_, copy, ext_blocks_for_size(copy.size, sb_.block_size));
            if (!extents || extents->empty()) continue;
            const bool hashed = (copy.flags & EXT_FLAG_INDEX) != 0;
            for (const ExtExtent& e : *extents) {
                if (e.unwritten) continue;
                for (uint64_t k = 0; k < e.count && !bounds_.entry_limit_reached(); ++k) {
                    const uint64_t logical = e.logical + k;
                    const bool hash_root = hashed && logical == 0;
                    const auto entries_of = [&](ByteView buf) {
                        return is_block_of_directory(buf, logical, dir.inode) &&
                               !(hashed && logical > 0 && is_hash_tree_node(buf));
                    };
                    if (volume_.read_block(e.physical + k, block_) && entries_of(block_))
                        decode(block_, dir.path, hash_root, nullptr, Named::Deleted);
                    for (const Bytes& old : journal_.copies_of(e.physical + k))
                        if (entries_of(old)) decode(old, dir.path, hash_root, nullptr, Named::DeletedInJournal);
                }
            }
            return;
        }
    }

    // Whether `buf` has the form of block `logical` of directory `inode`: records
    // that run from its start exactly to its end, the first block beginning with "."
    // naming the directory and "..", and on volumes with checksums the tail record
    // that ends every leaf block. Blocks freed with the directory may hold anything
    // since, and the journal may hold copies from before the directory had them.
    bool is_block_of_directory(ByteView buf, uint64_t logical, uint64_t inode) const {
        size_t at = 0;
        size_t index = 0;
        size_t last = 0;
        while (at < buf.size()) {
            const auto e = parse_ext_dir_entry(buf, at);
            if (!e || e->rec_len < ENTRY_HEADER || e->rec_len % 4 != 0 || e->rec_len > buf.size() - at ||
                e->name_len > e->rec_len - ENTRY_HEADER)
                return false;
            if (logical == 0 && index == 0 && (e->inode != inode || e->name.size() != 1 || e->name[0] != '.'))
                return false;
            if (logical == 0 && index == 1 &&
                (e->inode == 0 || e->name.size() != 2 || e->name[0] != '.' || e->name[1] != '.'))
                return false;
            last = at;
            at += e->rec_len;
            ++index;
        }
        if (logical == 0 && index < 2) return false;
        if (!sb_.has_ro_compat(EXT_RO_COMPAT_METADATA_CSUM)) return true;
        // The first block of a hashed directory and its interior nodes end in a tail
        // of their own inside a record spanning the block.
        if (index == 1 || (logical == 0 && index == 2)) return true;
        const auto tail = parse_ext_dir_entry(buf, last);
        return tail && tail->inode == 0 && tail->rec_len == EXT_DIR_TAIL_BYTES && tail->name_len == 0 &&
               tail->file_type == EXT_DIR_TAIL_TYPE;
    }

    // An inline directory's two areas, then the entries its inode's older copies in
    // the journal held that it no longer does (the kernel wipes a deleted entry in
    // the inode as it does in a block).
    void read_inline_directory(const std::string& path, uint64_t number, const ExtInode& dir) {
        const auto areas = [](const ExtInode& inode) {
            return std::array<ByteView, 2>{ByteView(inode.block.data() + 4, inode.block.size() - 4),
                                           ByteView(inode.inline_tail)};
        };
        const bool has_copies = journal_.has_inode_copies(number);
        live_names_.clear();
        for (const ByteView area : areas(dir)) decode(area, path, false, has_copies ? &live_names_ : nullptr);
        if (!has_copies) return;
        for (const ExtInode& copy : journal_.inode_copies(number)) {
            if (!copy.is_directory() || !copy.has_inline_data()) continue;
            for (const ByteView area : areas(copy)) journal_entries(area, path);
        }
    }

    // One directory block, then the entries the journal's older copies of it held.
    void decode_block(ByteView buf, const std::string& path, bool hash_root, uint64_t physical) {
        // The live names matter only against the journal's older copies of this block.
        // The journal is looked for whatever the superblock's has_journal says: a
        // damaged flag must not hide it (ExtJournal tells when it does).
        const bool has_copies = journal_.has_copies(physical);
        live_names_.clear();
        decode(buf, path, hash_root, has_copies ? &live_names_ : nullptr);
        if (!has_copies) return;
        for (const Bytes& copy : journal_.copies_of(physical)) journal_entries(ByteView(copy), path);
    }

    // The entries of one directory block (or inline area), with their inode numbers
    // and names put in `live_here` when it is given. In the first block of a hashed
    // directory ".." spans the hash root, whose bytes are not entries. In a block of
    // a deleted directory every named entry is a deleted one.
    void decode(ByteView buf, const std::string& path, bool hash_root, LiveNames* live_here,
                Named named = Named::Live) {
        size_t at = 0;
        int index = 0;
        while (at + ENTRY_HEADER <= buf.size() && !bounds_.entry_limit_reached()) {
            const RawEntry e = entry_at(buf, at);
            if (e.rec_len < ENTRY_HEADER || e.rec_len % 4 != 0 || e.rec_len > buf.size() - at) break;
            const ByteView record = *buf.slice(at, e.rec_len);
            at += e.rec_len;
            ++index;
            if (e.inode == 0) {
                search_slack(record, path);
                continue;
            }
            if (e.name_len == 0 || e.name_len > e.rec_len - ENTRY_HEADER) continue;
            if (named != Named::Live) {
                if (e.inode <= sb_.inodes_count && name_is_plausible(e.name))
                    deleted_entry(e, path, named == Named::DeletedInJournal);
            } else {
                if (!bounds_.count_entry()) break;
                if (live_here) live_here->add(e.inode, e.name);
                if (name_is_usable(e.name) && !is_dot_name(e.name) && may_be_directory(e)) {
                    bool cut = false;
                    std::string child_text = child(path, name_text(e.name), cut);
                    queue(live_, {std::move(child_text), e.inode, 0, cut});
                }
            }
            // The hash root follows a ".." spanning the rest of the block; a ".." that
            // does not is a plain block, whatever the inode's flags say.
            if (hash_root && index == 2 && at == buf.size()) break;
            const size_t used = entry_bytes(e.name_len);
            if (used < e.rec_len) search_slack(record.tail(used), path);
        }
    }

    bool may_be_directory(const RawEntry& e) {
        if (sb_.has_incompat(EXT_INCOMPAT_FILETYPE) && e.file_type != 0) return e.file_type == TYPE_DIRECTORY;
        const auto inode = read_ext_inode(volume_, e.inode);
        return inode && inode->is_directory();
    }

    // Entries an older copy of a directory block or inline area holds that the
    // directory itself no longer does, whose inode is free now: the kernel deleted
    // them in place.
    // `live_names_` holds the directory's own live entries.
    void journal_entries(ByteView buf, const std::string& path) {
        for (size_t at = 0; at + ENTRY_HEADER <= buf.size();) {
            const RawEntry e = entry_at(buf, at);
            if (e.rec_len < ENTRY_HEADER || e.rec_len % 4 != 0 || e.rec_len > buf.size() - at) break;
            at += e.rec_len;
            if (e.inode == 0 || e.name_len == 0 || e.name_len > e.rec_len - ENTRY_HEADER) continue;
            if (!name_is_plausible(e.name)) continue;
            if (live_names_.contains(e.inode, e.name)) continue;
            deleted_entry(e, path, true);
        }
    }

    // Deleted entries inside the slack of one record, in 4-byte steps.
    void search_slack(ByteView slack, const std::string& path) {
        for (size_t p = 0; p + ENTRY_HEADER <= slack.size();) {
            const RawEntry e = entry_at(slack, p);
            const bool qualifies = e.inode != 0 && e.inode <= sb_.inodes_count && e.rec_len >= ENTRY_HEADER &&
                                   e.rec_len % 4 == 0 && e.rec_len <= slack.size() - p && e.name_len != 0 &&
                                   e.name_len <= e.rec_len - ENTRY_HEADER && name_is_plausible(e.name);
            if (!qualifies) {
                p += 4;
                continue;
            }
            // Entries deleted later were merged into this one's record: go on after
            // its name, not after its record, or they would be skipped.
            p += entry_bytes(e.name_len);
            deleted_entry(e, path, false);
        }
    }

    RecoverableFile candidate(uint64_t n, const std::string& name, const std::string& path, bool cut) const {
        RecoverableFile f;
        f.name = name;
        f.path = path;
        f.state = FileState::Deleted;
        f.source = DiscoverySource::ExtDirectory;
        f.record_number = n;
        if (cut) f.notes.emplace_back(PATH_CUT_NOTE);
        return f;
    }

    void deleted_entry(const RawEntry& e, const std::string& path, bool via_journal) {
        // One candidate per inode and name, however many copies of the entry there are.
        std::string key(sizeof e.inode, '\0');
        std::memcpy(key.data(), &e.inode, sizeof e.inode);
        key.append(reinterpret_cast<const char*>(e.name.data()), e.name.size());
        if (!seen_.insert(std::move(key)).second) return;
        const auto inode = read_ext_inode(volume_, e.inode);
        if (!inode) return;
        // What the entry was: its type byte when the volume keeps one, else the inode's.
        uint16_t type = sb_.has_incompat(EXT_INCOMPAT_FILETYPE) ? ext_entry_type_to_mode(e.file_type) : 0;
        if (type == 0) type = inode->type();
        // An inode in use with the entry's type is a live file: the entry is a stale
        // copy (hashed folders move entries between blocks and leave the old bytes
        // in slack; renames and removed hard links do the same). Nothing was deleted.
        if (inode->in_use() && inode->type() == type) return;
        // The kernel leaves the mode of an inode it frees; a zeroed one says nothing.
        const bool reused = inode->in_use() || (inode->type() != 0 && inode->type() != type);
        // A file the kernel deleted keeps no size or map: only a journal copy can give
        // it back. Most have none, so the candidate is built only once one is found.
        std::optional<JournalInodeCopy> early_copy;
        if (type == EXT_MODE_REGULAR && !reused && inode->size == 0) {
            early_copy = journal_.find_inode_copy(e.inode, type);
            if (!early_copy) {
                if (is_zeroed(*inode)) note_zeroed(e, path);
                return;  // nothing left to recover or to locate
            }
        }
        bool cut = false;
        const std::string name = name_text(e.name);
        const std::string child_path_text = child(path, name, cut);
        RecoverableFile f = candidate(e.inode, name, child_path_text, cut);
        if (via_journal) f.notes.emplace_back(NOTE_NAME_FROM_JOURNAL);

        if (type == EXT_MODE_DIRECTORY) {
            f.id = "ext-dir-" + std::to_string(e.inode);
            f.quality = RecoveryQuality::Unsupported;
            f.notes.insert(f.notes.begin(), std::string(NOTE_DIRECTORY));
            if (reused) f.notes.emplace_back(NOTE_INODE_REUSED);
            out_.push_back(std::move(f));
            if (!reused) queue(deleted_, {child_path_text, e.inode, out_.size() - 1, cut});
            return;
        }
        if (type != EXT_MODE_REGULAR) {
            if (type == 0 && is_zeroed(*inode)) note_zeroed(e, path);
            return;
        }
        f.extension = extension_of(name);

        if (!reused && inode->size > 0) {
            if (inode->has_inline_data()) {
                f.resident_data = inode->inline_data();
                if (!f.resident_data->empty()) {
                    finish(f, "ext-" + std::to_string(e.inode) + "-" + std::to_string(inode->size), inode->size,
                           RecoveryQuality::Partial, mapped_note(inode->link_count));
                    return;
                }
                f.resident_data.reset();
            } else if (const auto extents = map_ext_inode_blocks(volume_, *inode,
                                                                 ext_blocks_for_size(inode->size, sb_.block_size))) {
                f.data_runs = ext_data_runs(*extents, inode->size, sb_.block_size);
                if (!f.data_runs.empty()) {
                    finish(f, "ext-" + std::to_string(e.inode) + "-" + std::to_string(inode->size), inode->size,
                           RecoveryQuality::Partial, mapped_note(inode->link_count));
                    return;
                }
            }
        }
        // A copy of the entry's type from before the deletion (an inode reused by
        // another kind of file keeps older copies of the right type).
        {
            if (auto copy = early_copy ? std::move(early_copy) : journal_.find_inode_copy(e.inode, type)) {
                f.data_runs = std::move(copy->runs);
                if (!copy->resident.empty()) f.resident_data = std::move(copy->resident);
                finish(f, "ext-journal-" + std::to_string(e.inode) + "-" + std::to_string(copy->inode.size),
                       copy->inode.size, RecoveryQuality::Partial, std::string(NOTE_JOURNAL));
                return;
            }
        }
        if (!reused && inode->size == 0) return;  // nothing left to recover or to locate
        f.data_runs.clear();
        finish(f, "ext-unsupported-" + std::to_string(e.inode), reused ? 0 : inode->size, RecoveryQuality::Unsupported,
               std::string(NOTE_UNMAPPED));
        if (reused) out_.back().notes.emplace_back(NOTE_INODE_REUSED);
    }

    static bool is_zeroed(const ExtInode& inode) {
        return inode.mode == 0 && inode.link_count == 0 && inode.dtime == 0 && inode.size == 0 && inode.flags == 0 &&
               std::all_of(inode.block.begin(), inode.block.end(), [](uint8_t b) { return b == 0; });
    }

    void note_zeroed(const RawEntry& e, const std::string& path) {
        constexpr size_t NAMED = 10;
        ++zeroed_count_;
        bool cut = false;
        if (zeroed_.size() < NAMED)
            zeroed_.push_back("inode " + std::to_string(e.inode) + " " + child(path, name_text(e.name), cut));
    }

    void finish(RecoverableFile& f, std::string id, uint64_t size, RecoveryQuality quality, std::string note) {
        f.id = std::move(id);
        f.size = size;
        f.quality = quality;
        f.notes.insert(f.notes.begin(), std::move(note));
        out_.push_back(std::move(f));
    }

    ExtVolume& volume_;
    const ExtSuperblock& sb_;
    ExtJournal journal_;
    WalkBounds bounds_;
    std::deque<Waiting> live_;
    std::deque<Waiting> deleted_;
    std::unordered_set<uint64_t> visited_;
    std::unordered_set<uint64_t> read_blocks_;
    std::unordered_set<std::string> seen_;
    Bytes block_;
    Bytes window_;
    uint64_t window_first_ = 0;
    uint64_t window_count_ = 0;
    bool window_failed_ = false;
    bool folder_cut_ = false;  // the path of the folder being read was cut
    LiveNames live_names_;
    std::vector<RecoverableFile> out_;
    // Deleted entries naming an inode of zeros: how many, and the first few.
    uint64_t zeroed_count_ = 0;
    std::vector<std::string> zeroed_;
};

}  // namespace

Result<std::vector<RecoverableFile>> walk_ext_volume(ExtVolume& volume, std::optional<uint64_t> entry_limit,
                                                     std::vector<std::string>& warnings) {
    const auto root = read_ext_inode(volume, EXT_ROOT_INODE);
    // Every entry hangs below the root: without it the walk has nothing to start
    // from, and says why.
    const std::string cannot = "The ext root directory (inode " + std::to_string(EXT_ROOT_INODE) + ") ";
    if (!root) {
        RecoveryError error = ext_inode_error(volume, EXT_ROOT_INODE);
        error.detail = cannot + "cannot be read: " + error.detail;
        return fail(std::move(error));
    }
    ExtWalk walk(volume, entry_limit);
    // A root inode that does not lead to the root directory is read by what its own
    // bytes or the journal say, or named in a warning.
    std::vector<std::string> root_warnings;
    const auto substitute = walk.substitute_root(*root, root_warnings);
    if (!substitute && !root->is_directory())
        return fail(RecoveryError::unsupported_file_system(cannot + "is no directory: its mode (i_mode) is " +
                                          "0x" + hex_upper(root->mode, 4)));
    warnings.insert(warnings.end(), root_warnings.begin(), root_warnings.end());
    return walk.run(substitute ? *substitute : *root, warnings);
}

}  // namespace vtr
