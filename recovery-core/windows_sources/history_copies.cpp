#include "windows_sources/history_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/file_times.h"
#include "windows_sources/history_name_key.h"

namespace vtr {

namespace {

struct HistoryRoot {
    const char* folder;
    const char* description;
};

constexpr HistoryRoot HISTORY_ROOTS[] = {
    {"Windows.old", "the Windows.old system upgrade backup"},
    {"FileHistory", "the Windows File History backup"},
};

// A folder waiting to be listed: opened from its parent only when its turn comes,
// so a wide tree holds open only the folders on the way down.
struct PendingFolder {
    std::shared_ptr<const UniqueFd> parent;
    std::string name;
    std::string relative;  // "Windows.old/Users/bob", names as the mount shows them
};

// The keys of the deleted candidates' names, as hashes in an open-addressed table
// (one or two memory reads per look-up, where a sorted list of a million takes
// twenty); a hash that matches is confirmed by comparing the keys themselves, so a
// collision never makes a copy.
class WantedNames {
public:
    explicit WantedNames(const std::vector<RecoverableFile>& results) : results_(results) {
        // Sized for every candidate, so the list is read once; eight bytes a slot.
        slots_.assign(std::bit_ceil(std::max<size_t>(results.size(), 1) * 2), Slot{});
        const size_t mask = slots_.size() - 1;
        for (uint32_t i = 0; i < results.size(); ++i) {
            if (!is_wanted(results[i])) continue;
            any_ = true;
            const uint64_t hash = history_name_key_hash(results[i].name);
            size_t at = hash & mask;
            while (slots_[at].index_plus_one != 0) at = (at + 1) & mask;
            slots_[at] = {static_cast<uint32_t>(hash >> 32), i + 1};
        }
    }

    bool empty() const { return !any_; }

    bool contains(std::string_view name) const {
        if (!any_) return false;
        const uint64_t hash = history_name_key_hash(name);
        const size_t mask = slots_.size() - 1;
        std::optional<std::string> key;
        for (size_t at = hash & mask; slots_[at].index_plus_one != 0; at = (at + 1) & mask) {
            if (slots_[at].tag != static_cast<uint32_t>(hash >> 32)) continue;
            if (!key) key = history_name_key(name);
            if (history_name_key(results_[slots_[at].index_plus_one - 1].name) == *key) return true;
        }
        return false;
    }

private:
    struct Slot {
        uint32_t tag = 0;             // the hash's high half (the low half picks the slot)
        uint32_t index_plus_one = 0;  // 0: empty
    };
    static bool is_wanted(const RecoverableFile& file) { return file.state == FileState::Deleted && !file.name.empty(); }

    const std::vector<RecoverableFile>& results_;
    std::vector<Slot> slots_;
    bool any_ = false;
};

// The entry's type, asking the file system only when the listing did not say.
unsigned char entry_type(int dir_fd, const FolderEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    struct stat st {};
    if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

std::optional<std::string> extension_of_copy(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

std::string volume_path_of(std::string_view relative) {
    std::string path = "\\";
    for (char c : relative) path.push_back(c == '/' ? '\\' : c);
    return path;
}

class HistoryWalk {
public:
    HistoryWalk(BeneathWalker& walker, const WantedNames& wanted, const CancelFlag& cancel, size_t max_entries)
        : walker_(walker), wanted_(wanted), cancel_(cancel), max_entries_(max_entries) {}

    // Walks one backup folder; false once the whole search must end.
    bool walk(const HistoryRoot& root, std::vector<RecoverableFile>& out) {
        const std::string names[] = {root.folder};
        std::optional<OpenedBeneath> top = walker_.open_folder(names);
        if (!top) return true;
        copy_root_ = make_copy_root(walker_.root(), std::string("Read from a same-name copy in ") + root.description);
        description_ = root.description;
        std::vector<PendingFolder> stack;
        auto top_fd = std::make_shared<const UniqueFd>(std::move(top->fd));
        if (!list_folder(top_fd, top->relative_path(), stack, out)) return false;
        while (!stack.empty()) {
            if (cancel_.is_set()) return false;
            PendingFolder next = std::move(stack.back());
            stack.pop_back();
            std::optional<UniqueFd> fd = walker_.open_child_folder(next.parent->get(), next.name);
            next.parent.reset();
            if (!fd) continue;
            if (!list_folder(std::make_shared<const UniqueFd>(std::move(*fd)), next.relative, stack, out)) return false;
        }
        return true;
    }

private:
    bool list_folder(const std::shared_ptr<const UniqueFd>& dir, const std::string& relative,
                     std::vector<PendingFolder>& stack, std::vector<RecoverableFile>& out) {
        std::optional<FolderListing> listing = FolderListing::read(dir->get());
        if (!listing) return true;
        for (const FolderEntry& entry : listing->entries()) {
            if (entries_read_ >= max_entries_) return false;
            ++entries_read_;
            const unsigned char type = entry_type(dir->get(), entry);
            if (type == DT_DIR) {
                stack.push_back({dir, entry.name, relative + "/" + entry.name});
            } else if (type == DT_REG && is_valid_utf8(entry.name) && wanted_.contains(entry.name)) {
                add_copy(dir->get(), entry.name, relative + "/" + entry.name, out);
                if (out.size() >= HISTORY_MAX_COPIES) return false;
            }
        }
        return true;
    }

    // The copy, when the entry opens as a regular file of this mount.
    void add_copy(int dir_fd, const std::string& name, std::string relative, std::vector<RecoverableFile>& out) {
        const std::optional<UniqueFd> fd = walker_.open_child_file(dir_fd, name);
        if (!fd) return;
        const std::optional<FileTimes> times = read_file_times(fd->get());
        if (!times) return;
        RecoverableFile copy;
        copy.path = volume_path_of(relative);
        copy.id = "artifact-" + std::to_string(fnv1a64_ascii_folded(copy.path));
        copy.name = name;
        copy.extension = extension_of_copy(name);
        copy.size = times->size;
        copy.state = FileState::Deleted;
        copy.quality = RecoveryQuality::Excellent;
        copy.source = DiscoverySource::AppArtifact;
        copy.modified_ms = copy_time_ms(times->modified_ms);
        copy.notes.push_back(std::string("Found a same-name historical copy in ") + description_);
        copy.cached_copy_path = std::move(relative);
        copy.cached_copy_root = copy_root_;
        out.push_back(std::move(copy));
    }

    BeneathWalker& walker_;
    const WantedNames& wanted_;
    const CancelFlag& cancel_;
    const size_t max_entries_;
    size_t entries_read_ = 0;
    std::shared_ptr<const CopyRoot> copy_root_;
    const char* description_ = "";
};

}  // namespace

std::vector<RecoverableFile> find_historical_copies(BeneathWalker& walker, const std::vector<RecoverableFile>& results,
                                                    const CancelFlag& cancel, const CopySourceLimits& limits) {
    std::vector<RecoverableFile> out;
    const WantedNames wanted(results);
    if (wanted.empty()) return out;
    HistoryWalk walk(walker, wanted, cancel, limits.history_entries);
    for (const HistoryRoot& root : HISTORY_ROOTS)
        if (!walk.walk(root, out)) break;
    return out;
}

}  // namespace vtr
