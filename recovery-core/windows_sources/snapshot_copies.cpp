#include "windows_sources/snapshot_copies.h"

#include <algorithm>
#include <cstring>
#include <mutex>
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

// A deleted result's path, looked up once across the snapshots.
struct Wanted {
    size_t result = 0;
    std::string rest;                 // the path without its leading backslashes
    std::string name;                 // its last name
    // Found: which snapshot, the copy's path beneath its root, size and time.
    const Snapshot* snapshot = nullptr;
    std::string relative;
    uint64_t size = 0;
    std::optional<int64_t> modified_ms;
};

// The wanted paths of one folder, so the folder is opened and listed once per
// snapshot however many deleted files it held.
struct FolderGroup {
    std::vector<std::string> folder;  // names below the root
    std::string key;                  // the folder's path, ASCII-lower-cased
    std::vector<size_t> members;      // indexes into the wanted list
};

struct WantedPaths {
    std::vector<Wanted> wanted;
    std::vector<FolderGroup> groups;
    std::vector<size_t> order;  // the groups in path order
};

WantedPaths gather_wanted(const std::vector<RecoverableFile>& results) {
    WantedPaths out;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, size_t> group_of;
    for (size_t i = 0; i < results.size() && out.wanted.size() < MAX_SNAPSHOT_LOOKUPS; ++i) {
        const RecoverableFile& r = results[i];
        if (r.state != FileState::Deleted || r.path.empty()) continue;
        const size_t start = r.path.find_first_not_of('\\');
        if (start == std::string::npos) continue;
        std::string rest = r.path.substr(start);
        // Drive-letter paths (Recent clues) and stream names are not volume paths.
        if (rest.find(':') != std::string::npos) continue;
        // The path is tried once, for the first result that carries it.
        if (!seen.insert(ascii_lower(rest)).second) continue;
        auto names = split_volume_path(rest);
        if (!names || names->empty()) continue;
        std::string name = std::move(names->back());
        names->pop_back();
        const std::string folder_key = ascii_lower(join_volume_path(*names));
        auto [it, added] = group_of.emplace(folder_key, out.groups.size());
        if (added) out.groups.push_back(FolderGroup{std::move(*names), folder_key, {}});
        out.groups[it->second].members.push_back(out.wanted.size());
        Wanted w;
        w.result = i;
        w.rest = std::move(rest);
        w.name = std::move(name);
        out.wanted.push_back(std::move(w));
    }
    out.order.resize(out.groups.size());
    for (size_t g = 0; g < out.order.size(); ++g) out.order[g] = g;
    std::sort(out.order.begin(), out.order.end(),
              [&](size_t a, size_t b) { return out.groups[a].key < out.groups[b].key; });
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
        if (names.size() > MAX_KEPT_DEPTH) return open_alone(names);
        for (size_t i = common; i < names.size(); ++i) {
            const int parent = fd();
            // The exact name first: one call where it is there.
            std::optional<std::string> stored = names[i];
            auto child = walk_.open_child_folder(parent, names[i]);
            if (!child) {
                stored = walk_.resolve_name(parent, names[i]);
                if (!stored || *stored == names[i]) return false;
                child = walk_.open_child_folder(parent, *stored);
                if (!child) return false;
            }
            wanted_.push_back(names[i]);
            stored_.push_back(std::move(*stored));
            fds_.push_back(std::move(*child));
        }
        return true;
    }
    // Closes a deep folder opened on its own, before the next folder is opened.
    void forget_alone() { alone_.reset(); }
    int fd() const {
        if (alone_) return alone_->fd.get();
        return fds_.empty() ? walk_.root().fd.get() : fds_.back().get();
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
    std::optional<OpenedBeneath> alone_;
};

// Looks every still-missing name up in one snapshot, folder by folder. Returns
// false when the look-up budget or the stop flag ended the search.
bool search_snapshot(const Snapshot& snapshot, WantedPaths& paths, SnapshotSearchStats& stats, const CancelFlag& cancel) {
    BeneathWalker walk(snapshot.found->root);
    FolderChain chain(walk);
    for (size_t g : paths.order) {
        const FolderGroup& group = paths.groups[g];
        if (is_cancelled(cancel)) return false;
        if (std::all_of(group.members.begin(), group.members.end(),
                        [&](size_t m) { return paths.wanted[m].snapshot != nullptr; }))
            continue;
        chain.forget_alone();
        if (!chain.open(group.folder)) continue;
        const int folder_fd = chain.fd();
        const FolderListing* listing = walk.listing(folder_fd);
        if (!listing) continue;
        ++stats.folders_listed;
        const std::string folder_path = chain.relative_path();
        for (size_t m : group.members) {
            Wanted& w = paths.wanted[m];
            if (w.snapshot) continue;
            if (stats.lookups >= MAX_SNAPSHOT_LOOKUPS) return false;
            ++stats.lookups;
            auto stored = listing->find(w.name);
            if (!stored) continue;
            // Folders, links, FIFOs and device nodes are no copies.
            auto file = walk.open_child_file(folder_fd, std::string(*stored));
            if (!file) continue;
            auto times = read_file_times(file->get());
            if (!times) continue;
            w.snapshot = &snapshot;
            w.relative = folder_path.empty() ? std::string(*stored) : folder_path + "/" + std::string(*stored);
            w.size = times->size;
            w.modified_ms = copy_time_ms(times->modified_ms);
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
        if (w.snapshot) found_paths.insert(results[w.result].path);
    std::unordered_set<ResultKey, ResultKeyHash> keys;
    for (const auto& r : results)
        if (r.quality == RecoveryQuality::Excellent && found_paths.contains(r.path))
            keys.insert(ResultKey{r.path, r.size, r.modified_ms});
    return keys;
}

RecoverableFile shadow_candidate(const RecoverableFile& result, const Wanted& w, size_t matching) {
    RecoverableFile c;
    c.id = "shadow-" + std::to_string(matching) + "-" +
           std::to_string(fnv1a64_ascii_folded(w.snapshot->found->device + "\\" + w.rest));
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
                                                      const CancelFlag& cancel, SnapshotSearchStats* stats) {
    if (snapshots.empty()) return {};
    std::vector<Snapshot> searched;
    for (const auto& found : snapshots)
        searched.push_back(Snapshot{&found, make_copy_root(found.root, "recovered from the snapshot copy on " + found.device)});
    WantedPaths paths = gather_wanted(results);
    SnapshotSearchStats counted;
    // The newest snapshot (listed last) first: a copy is taken from the newest one
    // that holds it.
    for (auto it = searched.rbegin(); it != searched.rend(); ++it)
        if (!search_snapshot(*it, paths, counted, cancel)) break;
    if (stats) *stats = counted;

    const auto excellent = excellent_keys_at(results, paths.wanted);
    std::vector<RecoverableFile> out;
    for (const auto& w : paths.wanted) {
        if (out.size() >= MAX_SHADOW_CANDIDATES) break;
        if (!w.snapshot) continue;
        const RecoverableFile& result = results[w.result];
        if (excellent.contains(ResultKey{result.path, w.size, w.modified_ms})) continue;
        out.push_back(shadow_candidate(result, w, snapshots.size()));
    }
    return out;
}

std::vector<RecoverableFile> find_shadow_copy_versions(const VolumeInfo& volume,
                                                       const std::vector<RecoverableFile>& results,
                                                       const CancelFlag& cancel, const SystemRoots& roots) {
    const ShadowCopyDevice own = open_shadow_volume(volume.id);
    if (!own.is_ntfs) return {};
    return find_copies_in_snapshots(matching_snapshots(own.serial, cancel, roots), results, cancel);
}

}  // namespace vtr
