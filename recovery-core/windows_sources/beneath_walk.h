#pragma once
// Walking beneath a volume's root (volume_root.h) with nothing but the root's own
// file system in reach. A mounted NTFS volume can hold links into the host
// (Windows.old -> /), FIFOs that block a read for ever, and device nodes that open
// the host's devices; paths taken from the volume's records can hold "..". So:
// - names are taken one at a time from the root's descriptor; ".." and names with
//   "/" or NUL are refused;
// - a name is the exact entry, else the single entry equal to it with ASCII letters
//   folded (Windows names are case-insensitive, the mount is not); two such entries
//   and none is chosen;
// - no link is followed (except by exists_beneath, below), no other mount entered;
// - a file is opened only when O_NOFOLLOW|O_NONBLOCK and fstat say regular, and is
//   read through a bounded window.
// Each folder is listed at most once per walker: the listing is kept and looked up
// in memory.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/byte_view.h"
#include "windows_sources/volume_root.h"

namespace vtr {

// The names of a volume path ("\Users\bob\a.txt", "/" also separates), in order;
// empty and "." names are dropped. Nothing when a name is "..", or holds a NUL.
std::optional<std::vector<std::string>> split_volume_path(std::string_view path);
// The same names as views into `path`, into `names` (cleared first, so one vector
// serves many paths without allocating); false when the path is refused.
bool split_volume_path_views(std::string_view path, std::vector<std::string_view>& names);

// The volume path ("\a\b") of names found beneath a root.
std::string join_volume_path(std::span<const std::string> names);

struct FolderEntry {
    std::string name;
    unsigned char type = 0;  // the listing's d_type (DT_DIR, DT_REG, DT_LNK, ... or DT_UNKNOWN)
};

// One folder's entries ("." and ".." left out), read once, looked up in memory.
class FolderListing {
public:
    FolderListing() = default;
    // The index points into the entries, so a listing moves but is never copied.
    FolderListing(FolderListing&&) = default;
    FolderListing& operator=(FolderListing&&) = default;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    // Lists the open folder `dir_fd` (which stays open and unmoved). Nothing when it
    // cannot be listed. At most `max_entries` are kept; truncated() tells.
    static std::optional<FolderListing> read(int dir_fd, size_t max_entries = MAX_ENTRIES);
    // Lists the open folder through `dir_fd` itself, rewound first: no descriptor of
    // its own to open and close, but the descriptor's position moves, so nothing
    // else may list through it meanwhile.
    static std::optional<FolderListing> read_in_place(int dir_fd, size_t max_entries = MAX_ENTRIES);

    // The entry's name as stored: `wanted` itself when listed, else the single entry
    // equal to it with ASCII letters folded; nothing when there is none, or several.
    std::optional<std::string_view> find(std::string_view wanted) const;

    const std::vector<FolderEntry>& entries() const { return entries_; }
    bool truncated() const { return truncated_; }

    static constexpr size_t MAX_ENTRIES = 1'000'000;

private:
    std::vector<FolderEntry> entries_;
    // Built only for listings longer than SMALL: a short one is searched in place,
    // sparing the allocations of two maps per folder.
    std::unordered_map<std::string_view, uint32_t> exact_;   // name -> index
    std::unordered_map<std::string, uint32_t> folded_;       // folded name -> index, or AMBIGUOUS
    bool truncated_ = false;
    static constexpr uint32_t AMBIGUOUS = UINT32_MAX;
    static constexpr size_t SMALL = 8;
    // Appends the entries read through `fd` from its position; false on a read error.
    bool read_entries(int fd, size_t max_entries);
    static std::optional<FolderListing> finish(FolderListing listing, bool failed);
    void index();
};

// A folder or file opened beneath the root, with the names as the mount shows them.
struct OpenedBeneath {
    UniqueFd fd;
    std::vector<std::string> names;
    std::string relative_path() const;  // "a/b/c", for a copy's cached_copy_path
};

class BeneathWalker {
public:
    explicit BeneathWalker(const VolumeRoot& root) : root_(root) {}

    const VolumeRoot& root() const { return root_; }

    // The listing of an open folder of this root, read on first use and kept. It is
    // read through `dir_fd` itself (FolderListing::read_in_place): nothing else lists
    // through the descriptors a walker is given.
    const FolderListing* listing(int dir_fd);
    // The same for a folder whose inode open_child_folder gave, sparing its fstat.
    const FolderListing* listing(int dir_fd, ino_t inode);

    // The stored name of `wanted` in the open folder (exact, else the single folded
    // match).
    std::optional<std::string> resolve_name(int dir_fd, std::string_view wanted);

    // The folder `names` beneath the root (empty: the root itself), every name a
    // real folder of the root's own file system.
    std::optional<OpenedBeneath> open_folder(std::span<const std::string> names);
    // The child folder `name` of the open folder `dir_fd`, stored name as given; its
    // inode number into `inode` when asked.
    std::optional<UniqueFd> open_child_folder(int dir_fd, const std::string& name, ino_t* inode = nullptr) const;
    // The regular file `names` beneath the root.
    std::optional<OpenedBeneath> open_file(std::span<const std::string> names);
    // The child regular file `name` of the open folder `dir_fd`, stored name as given.
    std::optional<UniqueFd> open_child_file(int dir_fd, const std::string& name) const;

    // Whether `names` leads to an entry beneath the root. Here alone links are
    // followed, and only those whose target lies beneath the mount (a same-volume
    // junction shows as an absolute link into the mount folder), at most 40.
    bool exists_beneath(std::span<const std::string> names);

private:
    bool same_device(int fd) const;
    const VolumeRoot& root_;
    std::unordered_map<ino_t, FolderListing> listings_;
    size_t listed_names_ = 0;
};

inline constexpr int MAX_LINK_HOPS = 40;
// Listings kept by one walker, in names, before the kept ones are dropped.
inline constexpr size_t MAX_KEPT_LISTING_NAMES = 4'000'000;

// Reads up to buffer.size() bytes at `offset` of an open file (short only at its
// end). Nothing on a read error.
std::optional<size_t> read_file_at(int fd, uint64_t offset, std::span<uint8_t> buffer);

// The first `max_bytes` of an open file at most.
std::optional<Bytes> read_file_head_bounded(int fd, size_t max_bytes);

}  // namespace vtr
