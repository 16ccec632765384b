#include "windows_sources/snapshot_copies.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "disk/volume_reader.h"
#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/beneath_walk.h"
#include "windows_sources/file_times.h"

namespace vtr {
namespace {

std::mutex provider_mutex;
SnapshotProvider& provider_slot() {
    static SnapshotProvider provider;
    return provider;
}

// One snapshot being searched, with the mark its copies carry.
struct Snapshot {
    const SnapshotRoot* found = nullptr;
    std::shared_ptr<const CopyRoot> mark;
};

// A copy found: which snapshot, the copy's path beneath its root, size and time.
struct FoundCopy {
    const Snapshot* snapshot = nullptr;
    std::string relative;
    uint64_t size = 0;
    std::optional<int64_t> modified_ms;
};

// A deleted result's path, looked up once across the snapshots. Small, since
// there may be hundreds of thousands: what was found lives apart.
struct Wanted {
    size_t result = 0;
    std::string_view rest;  // the result's path without its leading backslashes
    std::string_view name;  // its last name
    std::unique_ptr<FoundCopy> copy;
};

// The wanted paths of one folder, so the folder is opened and listed once per
// snapshot however many deleted files it held.
// A folder is spelled as its paths spell it: on a mount holding both "a" and "A",
// "\A\x" is looked for in "A" (the walk's rule: the exact name first), never in the
// "a" of another path.
struct FolderGroup {
    std::vector<std::string> folder;  // names below the root
    std::string key;                  // the folder's path as spelled
    std::vector<size_t> members;      // indexes into the wanted list
};

struct WantedPaths {
    std::vector<Wanted> wanted;
    std::vector<FolderGroup> groups;
    std::vector<size_t> order;  // the groups in path order
};

// Paths compared with ASCII letters folded, held as views into the results: a
// million results cost no lower-cased copies.
struct FoldedHash {
    size_t operator()(std::string_view text) const { return static_cast<size_t>(fnv1a64_ascii_folded(text)); }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return eq_ignore_ascii_case(a, b); }
};

// The folder's path as its group key: "\" and each name, as spelled.
void folder_key(std::span<const std::string_view> names, std::string& key) {
    key.clear();
    for (const std::string_view name : names) {
        key += '\\';
        key += name;
    }
    if (key.empty()) key.push_back('\\');  // the root
}

// Folders in path order with letters folded, then as spelled: folders in turn
// share their first names, whatever their case, so those are opened once.
bool folder_before(std::string_view a, std::string_view b) {
    const auto folded_less = [](char x, char y) {
        return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less)) return false;
    return a < b;
}

// Views and one reused key buffer: only a new folder allocates.
WantedPaths gather_wanted(const std::vector<RecoverableFile>& results, size_t max_paths) {
    WantedPaths out;
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen;
    std::unordered_map<std::string, size_t> group_of;
    std::vector<std::string_view> names;
    std::string key;
    const size_t expected = std::min(results.size(), max_paths);
    out.wanted.reserve(expected);
    seen.reserve(expected);
    for (size_t i = 0; i < results.size() && out.wanted.size() < max_paths; ++i) {
        const RecoverableFile& r = results[i];
        if (r.state != FileState::Deleted || r.path.empty()) continue;
        const size_t start = r.path.find_first_not_of('\\');
        if (start == std::string::npos) continue;
        const std::string_view rest = std::string_view(r.path).substr(start);
        // Drive-letter paths (Recent clues) and stream names are not volume paths.
        if (rest.find(':') != std::string_view::npos) continue;
        // The path is tried once, for the first result that carries it.
        if (!seen.insert(rest).second) continue;
        if (!split_volume_path_views(rest, names) || names.empty()) continue;
        const std::string_view name = names.back();
        names.pop_back();
        folder_key(names, key);
        auto it = group_of.find(key);
        if (it == group_of.end()) {
            it = group_of.emplace(key, out.groups.size()).first;
            out.groups.push_back(FolderGroup{std::vector<std::string>(names.begin(), names.end()), key, {}});
        }
        out.groups[it->second].members.push_back(out.wanted.size());
        Wanted w;
        w.result = i;
        w.rest = rest;
        w.name = name;
        out.wanted.push_back(std::move(w));
    }
    out.order.resize(out.groups.size());
    for (size_t g = 0; g < out.order.size(); ++g) out.order[g] = g;
    std::sort(out.order.begin(), out.order.end(),
              [&](size_t a, size_t b) { return folder_before(out.groups[a].key, out.groups[b].key); });
    return out;
}

std::vector<SnapshotRoot> matching_snapshots(uint64_t serial, const CancelFlag& cancel, const SystemRoots& roots) {
    std::vector<SnapshotRoot> kept;
    for (const auto& device : list_snapshot_devices()) {
        if (is_cancelled(cancel)) break;
        const ShadowCopyDevice probed = open_shadow_volume(device);
        if (!probed.is_ntfs || probed.serial != serial) continue;
        auto root = open_device_root(device, roots);
        if (!root) continue;  // not mounted here: nothing to read it through
        kept.push_back(SnapshotRoot{device, std::move(*root)});
    }
    return kept;
}

// The folders leading to the last folder opened, kept open: folders taken in path
// order share their first names, which are then opened once, not once per folder.
class FolderChain {
public:
    explicit FolderChain(BeneathWalker& walk) : walk_(walk) {}

    // Opens the folder `names` beneath the root; false when it is not there.
    bool open(const std::vector<std::string>& names) {
        size_t common = 0;
        while (common < wanted_.size() && common < names.size() && wanted_[common] == names[common]) ++common;
        wanted_.resize(common);
        stored_.resize(common);
        fds_.resize(common);
        inodes_.resize(common);
        if (names.size() > MAX_KEPT_DEPTH) return open_alone(names);
        for (size_t i = common; i < names.size(); ++i) {
            const int parent = fd();
            // The exact name first: one call where it is there.
            std::optional<std::string> stored = names[i];
            ino_t inode = 0;
            auto child = walk_.open_child_folder(parent, names[i], &inode);
            if (!child) {
                stored = walk_.resolve_name(parent, names[i]);
                if (!stored || *stored == names[i]) return false;
                child = walk_.open_child_folder(parent, *stored, &inode);
                if (!child) return false;
            }
            wanted_.push_back(names[i]);
            stored_.push_back(std::move(*stored));
            fds_.push_back(std::move(*child));
            inodes_.push_back(inode);
        }
        return true;
    }
    // Closes a deep folder opened on its own, before the next folder is opened.
    void forget_alone() { alone_.reset(); }
    int fd() const {
        if (alone_) return alone_->fd.get();
        return fds_.empty() ? walk_.root().fd.get() : fds_.back().get();
    }
    // The listing of the folder opened last (its device was checked on opening).
    const FolderListing* listing() {
        if (alone_ || fds_.empty()) return walk_.listing(fd());
        return walk_.listing(fds_.back().get(), inodes_.back());
    }
    std::string relative_path() const {
        if (alone_) return alone_->relative_path();
        std::string out;
        for (const auto& name : stored_) {
            if (!out.empty()) out += '/';
            out += name;
        }
        return out;
    }

private:
    // Deeper folders are opened on their own: the chain holds one descriptor a level.
    static constexpr size_t MAX_KEPT_DEPTH = 32;
    bool open_alone(const std::vector<std::string>& names) {
        alone_ = walk_.open_folder(names);
        return alone_.has_value();
    }
    BeneathWalker& walk_;
    std::vector<std::string> wanted_;
    std::vector<std::string> stored_;
    std::vector<UniqueFd> fds_;
    std::vector<ino_t> inodes_;
    std::optional<OpenedBeneath> alone_;
};

// The size and times of the regular file `name` of the open folder: one statx where
// that tells all, else through the file opened as read_file_times wants it.
std::optional<FileTimes> regular_file_times(const BeneathWalker& walk, int folder_fd, const std::string& name) {
    if (auto quick = read_regular_file_times_at(folder_fd, name.c_str(), walk.root().device)) return quick;
    auto file = walk.open_child_file(folder_fd, name);
    if (!file) return std::nullopt;
    return read_file_times(file->get());
}

// Looks every still-missing name up in one snapshot, folder by folder. Returns
// false when the look-up budget or the stop flag ended the search.
bool search_snapshot(const Snapshot& snapshot, WantedPaths& paths, SnapshotSearchStats& stats, const CancelFlag& cancel,
                     size_t max_lookups) {
    BeneathWalker walk(snapshot.found->root);
    FolderChain chain(walk);
    for (size_t g : paths.order) {
        const FolderGroup& group = paths.groups[g];
        if (is_cancelled(cancel)) return false;
        if (std::all_of(group.members.begin(), group.members.end(),
                        [&](size_t m) { return paths.wanted[m].copy != nullptr; }))
            continue;
        chain.forget_alone();
        if (!chain.open(group.folder)) continue;
        const int folder_fd = chain.fd();
        const FolderListing* listing = chain.listing();
        if (!listing) continue;
        ++stats.folders_listed;
        const std::string folder_path = chain.relative_path();
        for (size_t m : group.members) {
            Wanted& w = paths.wanted[m];
            if (w.copy) continue;
            if (stats.lookups >= max_lookups) return false;
            ++stats.lookups;
            auto stored = listing->find(w.name);
            if (!stored) continue;
            // Folders, links, FIFOs and device nodes are no copies.
            const std::string stored_name(*stored);
            auto times = regular_file_times(walk, folder_fd, stored_name);
            if (!times) continue;
            w.copy = std::make_unique<FoundCopy>(FoundCopy{
                &snapshot, folder_path.empty() ? stored_name : folder_path + "/" + stored_name, times->size,
                copy_time_ms(times->modified_ms)});
        }
    }
    return true;
}

// (path, size, time) of the Excellent results at the found paths: a copy equal to
// one of them would be dropped by the final de-duplication, after being counted.
struct ResultKey {
    std::string_view path;
    uint64_t size;
    std::optional<int64_t> modified_ms;
    bool operator==(const ResultKey&) const = default;
};
struct ResultKeyHash {
    size_t operator()(const ResultKey& k) const {
        return static_cast<size_t>(fnv1a64(k.path) ^ (k.size * 0x9E3779B97F4A7C15ULL) ^
                                   static_cast<uint64_t>(k.modified_ms.value_or(-1)));
    }
};

std::unordered_set<ResultKey, ResultKeyHash> excellent_keys_at(const std::vector<RecoverableFile>& results,
                                                                const std::vector<Wanted>& wanted) {
    std::unordered_set<std::string_view> found_paths;
    for (const auto& w : wanted)
        if (w.copy) found_paths.insert(results[w.result].path);
    std::unordered_set<ResultKey, ResultKeyHash> keys;
    for (const auto& r : results)
        if (r.quality == RecoveryQuality::Excellent && found_paths.contains(r.path))
            keys.insert(ResultKey{r.path, r.size, r.modified_ms});
    return keys;
}

RecoverableFile shadow_candidate(const RecoverableFile& result, const Wanted& wanted, size_t matching) {
    const FoundCopy& w = *wanted.copy;
    RecoverableFile c;
    c.id = "shadow-" + std::to_string(matching) + "-" +
           std::to_string(fnv1a64_ascii_folded(w.snapshot->found->device + "\\" + std::string(wanted.rest)));
    c.name = result.name;
    c.path = result.path;
    c.extension = result.extension;
    c.content_kind = result.content_kind;
    c.size = w.size;
    c.state = FileState::Deleted;
    c.quality = RecoveryQuality::Excellent;
    c.source = DiscoverySource::ShadowCopy;
    c.modified_ms = w.modified_ms;
    c.cached_copy_path = w.relative;
    c.cached_copy_root = w.snapshot->mark;
    c.notes.push_back(SHADOW_COPY_NOTE);
    return c;
}

}  // namespace

void set_snapshot_provider(SnapshotProvider provider) {
    std::lock_guard lock(provider_mutex);
    provider_slot() = std::move(provider);
}

std::vector<std::string> list_snapshot_devices() {
    SnapshotProvider provider;
    {
        std::lock_guard lock(provider_mutex);
        provider = provider_slot();
    }
    return provider ? provider() : std::vector<std::string>{};
}

ShadowCopyDevice open_shadow_volume(const std::string& device) {
    ShadowCopyDevice out;
    out.device = device;
    VolumeInfo v;
    v.id = device;
    v.fs_type = "NTFS";
    v.media_kind = StorageMediaKind::Unknown;
    v.is_read_only_scan_supported = true;
    auto reader = open_volume_reader(v);
    if (!reader) return out;
    Bytes first(4096);
    if (!read_volume_at(*reader, 0, first)) return out;
    if (std::memcmp(first.data() + 3, "NTFS", 4) != 0) return out;
    out.is_ntfs = true;
    out.serial = *ByteView(first).le64(72);
    return out;
}

std::vector<RecoverableFile> find_copies_in_snapshots(const std::vector<SnapshotRoot>& snapshots,
                                                      const std::vector<RecoverableFile>& results,
                                                      const CancelFlag& cancel, SnapshotSearchStats* stats,
                                                      const CopySourceLimits& limits) {
    if (snapshots.empty()) return {};
    std::vector<Snapshot> searched;
    for (const auto& found : snapshots)
        searched.push_back(Snapshot{&found, make_copy_root(found.root, "recovered from the snapshot copy on " + found.device)});
    WantedPaths paths = gather_wanted(results, limits.snapshot_lookups);
    SnapshotSearchStats counted;
    // The newest snapshot (listed last) first: a copy is taken from the newest one
    // that holds it.
    for (auto it = searched.rbegin(); it != searched.rend(); ++it)
        if (!search_snapshot(*it, paths, counted, cancel, limits.snapshot_lookups)) break;
    if (stats) *stats = counted;

    const auto excellent = excellent_keys_at(results, paths.wanted);
    std::vector<RecoverableFile> out;
    for (const auto& w : paths.wanted) {
        if (out.size() >= MAX_SHADOW_CANDIDATES) break;
        if (!w.copy) continue;
        const RecoverableFile& result = results[w.result];
        if (excellent.contains(ResultKey{result.path, w.copy->size, w.copy->modified_ms})) continue;
        out.push_back(shadow_candidate(result, w, snapshots.size()));
    }
    return out;
}

std::vector<RecoverableFile> find_shadow_copy_versions(const VolumeInfo& volume,
                                                       const std::vector<RecoverableFile>& results,
                                                       const CancelFlag& cancel, const SystemRoots& roots,
                                                       const CopySourceLimits& limits) {
    const ShadowCopyDevice own = open_shadow_volume(volume.id);
    if (!own.is_ntfs) return {};
    return find_copies_in_snapshots(matching_snapshots(own.serial, cancel, roots), results, cancel, nullptr, limits);
}

}  // namespace vtr
