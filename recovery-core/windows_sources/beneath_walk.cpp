/*
 * Resolves volume paths one name at a time beneath a root folder descriptor. Each name is tried as
 * spelled, then looked up without ASCII case in a listing of its folder, and the stored spelling
 * is opened relative to that folder's descriptor. Opened folders and files must lie on the root's
 * device, and a link is not followed by the system calls; only the existence check follows links,
 * by putting the target's names into its own queue. Folder listings are kept by inode in the
 * walker, so repeated lookups in one folder share a listing. The remaining functions split and
 * join paths and read from opened descriptors.
 */
#include "windows_sources/beneath_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "util/text.h"

namespace vtr {
namespace {

// A NUL inside a name would end the C string handed to the system calls, so they would act on a
// shorter name than the one checked.
bool is_refused_name(std::string_view name) {
    return name == ".." || name.find('\0') != std::string_view::npos;
}

// Splits a link's target at "/", keeping ".." (resolved by the caller) and
// dropping empty and "." names.
// Calls visit(name) for each piece of `text` between separators; stops at the
// first visit that returns false and answers whether none did.
template <typename Visit>
bool for_each_name(std::string_view text, std::string_view separators, Visit visit) {
    size_t start = 0;
    // `<=` lets a trailing separator, or an empty text, produce a last empty piece: "a//b/" visits
    // "a", "", "b" and "". Callers drop the empty ones themselves.
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (!visit(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::deque<std::string> split_link_target(std::string_view target) {
    std::deque<std::string> out;
    for_each_name(target, "/", [&](std::string_view name) {
        if (!name.empty() && name != ".") out.emplace_back(name);
        return true;
    });
    return out;
}

// The part of an absolute link target beneath the mount folder, or nothing when it
// points elsewhere.
std::optional<std::string_view> beneath_mount(std::string_view target, std::string_view mount_dir) {
    while (mount_dir.size() > 1 && mount_dir.back() == '/') mount_dir.remove_suffix(1);
    // With "/" as the mount folder, the prefix test below would leave "etc" of "/etc", which lacks
    // the leading slash it asks for, so the whole target is returned here.
    if (mount_dir == "/") return target;
    if (!target.starts_with(mount_dir)) return std::nullopt;
    std::string_view rest = target.substr(mount_dir.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // /mnt/winx is not beneath /mnt/win
    return rest;
}

std::optional<std::string> read_link_at(int dir_fd, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t got = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    // readlinkat cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold only part of the target and counts as a failure.
    if (got < 0 || static_cast<size_t>(got) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(got));
    return target;
}

}  // namespace

// Both "\" and "/" separate names, while empty and "." names are dropped. The views point into
// `path`, which must outlive them. After a refusal `names` still holds the names found before the
// refused one.
bool split_volume_path_views(std::string_view path, std::vector<std::string_view>& names) {
    names.clear();
    return for_each_name(path, "\\/", [&](std::string_view name) {
        if (is_refused_name(name)) return false;
        if (!name.empty() && name != ".") names.push_back(name);
        return true;
    });
}

std::optional<std::vector<std::string>> split_volume_path(std::string_view path) {
    std::vector<std::string_view> views;
    if (!split_volume_path_views(path, views)) return std::nullopt;
    return std::vector<std::string>(views.begin(), views.end());
}

// Puts a "\" before each name, so Users and a.txt give "\Users\a.txt"; no names at all give "\",
// the root.
std::string join_volume_path(std::span<const std::string> names) {
    std::string out;
    for (const auto& name : names) out += "\\" + name;
    return out.empty() ? "\\" : out;
}

std::string OpenedBeneath::relative_path() const {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

bool FolderListing::read_entries(int fd, size_t max_entries) {
    // getdents64 itself: readdir would want a DIR of its own, whose opening costs an
    // fstat and two fcntl calls per folder.
    alignas(dirent64) char buffer[32 * 1024];
    while (true) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_reclen == 0) return false;  // never from a sound file system
            // Moves on before the tests below, so that `continue` goes to the next record. `entry`
            // still points at the current one.
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Tested only once a further entry has turned up, so a folder with exactly
            // `max_entries` names is not marked truncated.
            if (entries_.size() >= max_entries) {
                truncated_ = true;
                return true;
            }
            entries_.push_back(FolderEntry{std::string(name), entry->d_type});
        }
    }
}

// A read that fails part way still gives a listing of the entries gathered before the error; only
// a failure with nothing gathered gives no listing. The index is built here, after the last entry
// is in, because it stores positions in `entries_`.
std::optional<FolderListing> FolderListing::finish(FolderListing listing, bool failed) {
    if (failed && listing.entries_.empty()) return std::nullopt;
    listing.index();
    return listing;
}

std::optional<FolderListing> FolderListing::read(int dir_fd, size_t max_entries) {
    // A descriptor of its own, so the caller's keeps its position.
    const UniqueFd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return std::nullopt;
    FolderListing listing;
    const bool failed = !listing.read_entries(own.get(), max_entries);
    return finish(std::move(listing), failed);
}

std::optional<FolderListing> FolderListing::read_in_place(int dir_fd, size_t max_entries) {
    // The descriptor may already have been read to its end, in which case getdents64 would return
    // nothing more. The caller's position is moved by this read.
    if (::lseek(dir_fd, 0, SEEK_SET) != 0) return std::nullopt;
    FolderListing listing;
    const bool failed = !listing.read_entries(dir_fd, max_entries);
    return finish(std::move(listing), failed);
}

void FolderListing::index() {
    // Small listings get no index; find() scans them, and must use the same limit to know which
    // form it has.
    if (entries_.size() <= SMALL) return;
    exact_.reserve(entries_.size());
    folded_.reserve(entries_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        exact_.emplace(entries_[i].name, i);
        auto [it, added] = folded_.emplace(ascii_lower(entries_[i].name), i);
        // Two stored names that differ only in case, such as "Foo" and "foo", share one folded
        // key. The mark makes find() refuse a guess between them, though each is still found by
        // its exact spelling.
        if (!added) it->second = AMBIGUOUS;
    }
}

// An exact match wins over names that differ only in case, and a case-insensitive match counts
// only when it is the sole one. The view returned points into this listing's entries and lives no
// longer than they do.
std::optional<std::string_view> FolderListing::find(std::string_view wanted) const {
    if (entries_.size() <= SMALL) {
        const FolderEntry* folded = nullptr;
        size_t folded_count = 0;
        for (const FolderEntry& entry : entries_) {
            if (entry.name == wanted) return std::string_view(entry.name);
            if (eq_ignore_ascii_case(entry.name, wanted)) {
                folded = &entry;
                ++folded_count;
            }
        }
        if (folded_count != 1) return std::nullopt;
        return std::string_view(folded->name);
    }
    if (auto it = exact_.find(wanted); it != exact_.end()) return std::string_view(entries_[it->second].name);
    auto it = folded_.find(ascii_lower(wanted));
    if (it == folded_.end() || it->second == AMBIGUOUS) return std::nullopt;
    return std::string_view(entries_[it->second].name);
}

bool BeneathWalker::same_device(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == root_.device;
}

// Checks the device first because listings are kept by inode number alone, which is unique only
// within one file system.
const FolderListing* BeneathWalker::listing(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0 || st.st_dev != root_.device) return nullptr;
    return listing(dir_fd, st.st_ino);
}

// The caller vouches that `inode` belongs to `dir_fd` and is on the root's device. A listing
// already kept is returned without reading the folder again, so later changes to the folder do not
// show in it.
const FolderListing* BeneathWalker::listing(int dir_fd, ino_t inode) {
    if (auto it = listings_.find(inode); it != listings_.end()) return &it->second;
    auto read = FolderListing::read_in_place(dir_fd);
    if (!read) return nullptr;
    // Drops all the listings at once when the total of names would pass the limit, which
    // invalidates pointers returned earlier. A single listing above the limit is still kept, on
    // its own.
    if (listed_names_ + read->entries().size() > MAX_KEPT_LISTING_NAMES) {
        listings_.clear();
        listed_names_ = 0;
    }
    listed_names_ += read->entries().size();
    return &listings_.emplace(inode, std::move(*read)).first->second;
}

std::optional<std::string> BeneathWalker::resolve_name(int dir_fd, std::string_view wanted) {
    if (wanted.empty() || wanted == "." || is_refused_name(wanted) || wanted.find('/') != std::string_view::npos)
        return std::nullopt;
    const std::string exact(wanted);
    struct stat st {};
    // The common case of a correctly spelled name costs one call and no listing. Links are not
    // followed, so a link with a missing target still resolves to its own name.
    if (::fstatat(dir_fd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    const FolderListing* names = listing(dir_fd);
    if (!names) return std::nullopt;
    auto found = names->find(wanted);
    if (!found) return std::nullopt;
    return std::string(*found);
}

std::optional<UniqueFd> BeneathWalker::open_child_folder(int dir_fd, const std::string& name, ino_t* inode) const {
    if (is_refused_name(name) || name.find('/') != std::string::npos) return std::nullopt;
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    // Checks the opened descriptor rather than the name, so the answer holds for the very folder
    // returned. Another file system mounted on a folder is refused here. `inode` is written on
    // success only.
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != root_.device) return std::nullopt;
    if (inode) *inode = st.st_ino;
    return fd;
}

std::optional<UniqueFd> BeneathWalker::open_child_file(int dir_fd, const std::string& name) const {
    if (is_refused_name(name) || name.find('/') != std::string::npos) return std::nullopt;
    // O_NONBLOCK: opening a FIFO stored on the volume must not wait for a writer.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != root_.device) return std::nullopt;
    return fd;
}

std::optional<OpenedBeneath> BeneathWalker::open_folder(std::span<const std::string> names) {
    // Opens the root anew, so the result owns its descriptor and `root_.fd` stays with the walker.
    // With no names, the root itself is returned.
    UniqueFd current(::openat(root_.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid() || !same_device(current.get())) return std::nullopt;
    OpenedBeneath out;
    for (const auto& wanted : names) {
        auto stored = resolve_name(current.get(), wanted);
        if (!stored) return std::nullopt;
        auto next = open_child_folder(current.get(), *stored);
        if (!next) return std::nullopt;
        current = std::move(*next);
        out.names.push_back(std::move(*stored));
    }
    out.fd = std::move(current);
    return out;
}

std::optional<OpenedBeneath> BeneathWalker::open_file(std::span<const std::string> names) {
    if (names.empty()) return std::nullopt;
    auto folder = open_folder(names.first(names.size() - 1));
    if (!folder) return std::nullopt;
    auto stored = resolve_name(folder->fd.get(), names.back());
    if (!stored) return std::nullopt;
    auto file = open_child_file(folder->fd.get(), *stored);
    if (!file) return std::nullopt;
    // The result object of the folder walk is reused: its descriptor is replaced by the file's,
    // which closes the folder, and the file's stored name completes the path.
    folder->fd = std::move(*file);
    folder->names.push_back(std::move(*stored));
    return folder;
}

// Walks a queue of names with a stack of open folders. Example: for a, link, c, where link points
// to "../b", the queue becomes "..", b, c once link is read; ".." pops a, b is opened from the
// root, and c is looked up there.
bool BeneathWalker::exists_beneath(std::span<const std::string> names) {
    std::deque<std::string> pending(names.begin(), names.end());
    std::vector<UniqueFd> folders;  // the open folders below the root along the way
    auto current_fd = [&] { return folders.empty() ? root_.fd.get() : folders.back().get(); };
    int hops = 0;
    while (!pending.empty()) {
        std::string wanted = std::move(pending.front());
        pending.pop_front();
        if (wanted == "..") {  // only from a link's target
            // An empty stack means the walk is at the root, so ".." would leave it and the path
            // counts as absent.
            if (folders.empty()) return false;
            folders.pop_back();
            continue;
        }
        auto stored = resolve_name(current_fd(), wanted);
        if (!stored) return false;
        struct stat st {};
        if (::fstatat(current_fd(), stored->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            // Counted over the whole path, so links that point at each other end the walk instead
            // of looping.
            if (++hops > MAX_LINK_HOPS) return false;
            auto target = read_link_at(current_fd(), *stored);
            if (!target || target->empty()) return false;
            std::deque<std::string> more;
            if (target->front() == '/') {
                auto rest = beneath_mount(*target, root_.mount_dir);
                if (!rest) return false;
                more = split_link_target(*rest);
                // An absolute target starts again from the mount folder, so the folders walked so
                // far no longer apply. A relative one continues from the folder holding the link.
                folders.clear();
            } else {
                more = split_link_target(*target);
            }
            // The target's names go before those still waiting, because the rest of the path is
            // relative to where the link leads.
            pending.insert(pending.begin(), more.begin(), more.end());
            continue;
        }
        // The last name need only exist; it is not opened, so its type does not matter.
        if (pending.empty()) return true;
        auto next = open_child_folder(current_fd(), *stored);
        if (!next) return false;
        folders.push_back(std::move(*next));
    }
    return true;  // the path named the root, or a link to it
}

// Repeats pread until the buffer is full, since one call may return less. A count below the
// buffer's size means the file ended; an error gives nothing, even after some bytes were read. The
// descriptor's own position does not move.
std::optional<size_t> read_file_at(int fd, uint64_t offset, std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

std::optional<Bytes> read_file_head_bounded(int fd, size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // The file's own size caps the buffer, so a small file costs a small one.
    const size_t want = st.st_size > 0 ? std::min<size_t>(max_bytes, static_cast<size_t>(st.st_size)) : 0;
    Bytes bytes(want);
    auto got = read_file_at(fd, 0, bytes);
    if (!got) return std::nullopt;
    // The file may have shrunk since fstat, so the buffer is cut to the bytes actually read.
    bytes.resize(*got);
    return bytes;
}

}  // namespace vtr
