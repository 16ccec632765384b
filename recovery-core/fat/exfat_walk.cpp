/*
 * Walks an exFAT volume's directories to list what was deleted, and loads the allocation bitmap
 * for callers that need only that. A walk finds the bitmap through the root directory, reads the
 * live directories from a queue that starts at the root, and only then reads the deleted ones. A
 * directory is turned into cluster runs, whose bytes the decoder splits into entry sets; from
 * these, more directories are queued and deleted items are listed. Both phases share one map of
 * visited clusters, one search budget and one set of bounds, so their order decides which
 * directory gets a cluster.
 */
#include "fat/exfat_walk.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "disk/layouts/fat_boot_copies.h"
#include "fat/cluster_heap.h"
#include "fat/exfat_entry_set.h"
#include "fat/fat_table.h"
#include "fat/walk_common.h"
#include "refine/unique_ids.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr std::string_view CONTIGUOUS_NOTE =
    "exFAT deleted directory entry; the NoFatChain flag indicates contiguous data, so full recovery is possible";
constexpr std::string_view CONTIGUOUS_DAMAGED_NOTE =
    "exFAT deleted directory entry; the NoFatChain flag indicates contiguous data";
constexpr std::string_view CHAINED_NOTE =
    "exFAT deleted directory entry; the cluster chain is gone, so recovery takes the free clusters from the start "
    "cluster on and a file whose clusters were reused may be incomplete";
constexpr std::string_view DELETED_DIRECTORY_NOTE =
    "exFAT deleted directory entry; this item locates directory contents and the directory itself does not need "
    "file recovery";
constexpr std::string_view DIRECTORY_REUSED_NOTE =
    "The directory's clusters are in use by other data now; its entries could not be read";

// exFAT FAT entries are plain 32-bit cluster numbers. The table is read a window
// at a time as chains ask for it: most directories are contiguous (NoFatChain) and
// never ask, and a large volume's table runs to gigabytes.
class ExFatTable {
public:
    // Clusters are numbered from 2 but the table is indexed from 0, so it has cluster_count + 2
    // entries. The sum is made in 64 bits so that a huge count cannot wrap.
    ExFatTable(ByteSource& source, const ExFatGeometry& g)
        : source_(source), offset_(g.fat_offset_bytes()), entries_(uint64_t{g.cluster_count} + 2) {}

    // Gives the raw FAT entry, leaving end marks and bad values to the caller; nothing when the
    // cluster lies past the table or its entry cannot be read. Cluster 20000 loads the window that
    // begins at entry 16384 and is read at byte (20000 - 16384) x 4 = 14464 of it.
    std::optional<uint32_t> next(uint32_t cluster) {
        if (cluster >= entries_) return std::nullopt;
        if (cluster < first_ || cluster - first_ >= loaded_) {
            first_ = cluster - cluster % WINDOW_ENTRIES;
            // The last window is shorter, so a read never goes past the table's end.
            loaded_ = std::min<uint64_t>(WINDOW_ENTRIES, entries_ - first_);
            window_.resize(static_cast<size_t>(loaded_ * 4));
            if (!source_.read_exact(sat_add(offset_, first_ * 4), window_)) {
                // One unreadable sector must not hide the entries around it.
                loaded_ = 0;
                std::array<uint8_t, 4> entry{};
                if (!source_.read_exact(sat_add(offset_, uint64_t{cluster} * 4), entry)) return std::nullopt;
                return ByteView(entry.data(), entry.size()).le32(0);
            }
        }
        return ByteView(window_).le32(static_cast<size_t>((cluster - first_) * 4));
    }

private:
    // 16384 entries of 4 bytes make a window of 64 KiB.
    static constexpr uint64_t WINDOW_ENTRIES = 16384;
    ByteSource& source_;
    uint64_t offset_;
    uint64_t entries_;
    Bytes window_;
    uint64_t first_ = 0;
    uint64_t loaded_ = 0;
};

// Rounds up without adding to `bytes` first, which could overflow for a damaged length. It also
// sizes bitmaps, with 8 as the divisor: 17 clusters need 3 bytes. The divisor must not be 0.
uint64_t clusters_for(uint64_t bytes, uint64_t cluster_bytes) {
    return bytes / cluster_bytes + (bytes % cluster_bytes != 0 ? 1 : 0);
}

// The root directory's clusters through the FAT, for the bitmap entry search.
std::vector<ClusterRun> chain_runs(ExFatTable& table, const ClusterHeap& heap, uint32_t first,
                                   VisitedClusters& visited, uint64_t max_clusters, bool& cut) {
    std::vector<ClusterRun> runs;
    uint32_t cluster = first;
    uint64_t taken = 0;
    cut = false;
    // Clusters are marked as they are taken, so a chain that loops back, or runs into one already
    // read, ends here. A link to a cluster outside the heap ends it too.
    while (heap.contains(cluster) && !visited.seen(cluster)) {
        // `cut` is set only when another readable cluster was still to come; a chain of exactly
        // max_clusters is not cut.
        if (taken == max_clusters) {
            cut = true;
            break;
        }
        visited.visit(cluster);
        append_cluster(runs, cluster);
        ++taken;
        const auto next = table.next(cluster);
        // An unreadable entry, a free or reserved one (0 or 1) and the end marks at the top of the
        // range all end the chain; the clusters gathered so far are kept.
        if (!next || *next < 2 || *next >= 0xFFFFFFF8u) break;
        cluster = *next;
    }
    return runs;
}

std::optional<ExFatBitmapEntry> find_bitmap_entry(ByteSource& source, const ExFatGeometry& g, const ClusterHeap& heap,
                                                  ExFatTable& table, bool& read_failed) {
    // This search has its own map: marking the root in the walk's map would make the walk skip the
    // root directory.
    VisitedClusters visited(heap.cluster_count);
    bool cut = false;
    const auto runs = chain_runs(table, heap, g.root_cluster, visited,
                                 std::max<uint64_t>(1, EXFAT_MAX_DIRECTORY_BYTES / g.bytes_per_cluster), cut);
    std::optional<ExFatBitmapEntry> found;
    read_failed = !read_cluster_runs(source, heap, runs, [&](ByteView bytes) {
        for (size_t at = 0; at + EXFAT_ENTRY_BYTES <= bytes.size(); at += EXFAT_ENTRY_BYTES) {
            if (auto entry = parse_exfat_bitmap_entry(*bytes.slice(at, EXFAT_ENTRY_BYTES))) {
                found = entry;
                // Returning false stops the read, so the first bitmap entry wins and later root
                // clusters are not read.
                return false;
            }
        }
        return true;
    });
    // A read failure matters only when no entry was found; the caller uses it to tell a missing
    // bitmap from a root that could not be searched.
    if (found) read_failed = false;
    return found;
}

// Reads `bytes` of the bitmap at its first cluster; clusters of the heap only.
Result<AllocationBitmap> read_bitmap(ByteSource& source, const ExFatGeometry& g, const ClusterHeap& heap,
                                     const ExFatBitmapEntry& entry, uint64_t bytes) {
    // Bytes from the bitmap's first cluster to the end of the heap, the most it can fill. With 100
    // clusters the last is 101, so a bitmap at cluster 2 may take 101 - 2 + 1 = 100 clusters. The
    // inner min keeps the subtraction from wrapping when the entry names a cluster past the heap.
    const uint64_t available = sat_mul(heap.last_cluster() - std::min<uint64_t>(entry.first_cluster, heap.last_cluster()) + 1,
                                       g.bytes_per_cluster);
    AllocationBitmap bitmap;
    bitmap.bytes_per_unit = g.bytes_per_cluster;
    bitmap.start_offset = g.heap_offset_bytes();
    // Empty bits are how callers learn that there is no usable bitmap.
    if (!heap.contains(entry.first_cluster)) return bitmap;
    // The bitmap is read as one contiguous stretch. A partial read is kept, and only one that gave
    // no bytes at all is an error.
    if (!read_growing(source, heap.offset(entry.first_cluster), std::min(bytes, available), bitmap.bits) &&
        bitmap.bits.empty())
        return fail(RecoveryError::io("failed to read the exFAT allocation bitmap"));
    return bitmap;
}

// A directory found but not yet read. `item` is the index of its entry in the output, present for
// deleted directories only; an index stays valid while the output vector grows, where a pointer
// would not.
struct WaitingDirectory {
    std::string path;
    uint32_t first_cluster = 0;
    uint64_t length = 0;
    bool no_fat_chain = false;
    std::optional<size_t> item;
    bool cut = false;  // its path, or an ancestor's, was cut to the name
};

// One walk over one volume. It is used once: `run` moves the results out and the visited map is
// not reset. The source and the geometry are held by reference and must outlive it.
class ExFatWalk {
public:
    ExFatWalk(ByteSource& source, const ExFatGeometry& g, std::optional<uint64_t> limit)
        : source_(source),
          g_(g),
          heap_(cluster_heap_held_by(source, g.heap_offset_bytes(), g.bytes_per_cluster, g.cluster_count)),
          table_(source, g),
          visited_(heap_.cluster_count),
          bounds_(limit),
          max_directory_clusters_(std::max<uint64_t>(1, EXFAT_MAX_DIRECTORY_BYTES / g.bytes_per_cluster)) {
        // The bitmap is optional to the walk: when it cannot be found or read, bitmap_ stays empty
        // and the walk goes on with less certain results.
        bool read_failed = false;
        if (const auto entry = find_bitmap_entry(source, g, heap_, table_, read_failed)) {
            // One bit per cluster of the heap is enough, so 1000 clusters ask for 125 bytes even
            // if the entry claims more.
            const uint64_t wanted = std::min<uint64_t>(entry->data_length, clusters_for(heap_.cluster_count, 8));
            if (auto bitmap = read_bitmap(source, g, heap_, *entry, wanted); bitmap && !bitmap->bits.empty())
                bitmap_ = std::move(*bitmap);
        }
    }

    std::vector<RecoverableFile> run(std::vector<std::string>& warnings) {
        // The root has no entry set of its own, hence no length; its extent comes from the FAT
        // chain alone.
        queue(live_, {"\\", g_.root_cluster, 0, false, std::nullopt});
        bool root = true;
        while (!live_.empty() && !bounds_.entry_limit_reached()) {
            WaitingDirectory dir = std::move(live_.front());
            live_.pop_front();
            read_live_directory(dir, root);
            root = false;
        }
        // Deleted directories wait until the live ones are done, so that clusters read for a live
        // directory are already marked and cannot be decoded again as deleted content. Reading
        // them adds only to deleted_, never to live_.
        while (!deleted_.empty() && !bounds_.entry_limit_reached()) {
            WaitingDirectory dir = std::move(deleted_.front());
            deleted_.pop_front();
            read_deleted_directory(dir);
        }
        // Directories left in a queue mean that the entry limit ended a loop above.
        if (!live_.empty() || !deleted_.empty()) bounds_.note_limit_hit();
        bounds_.report("exFAT", "256 MiB", warnings);
        // This check looks at out_, so it must come before the results are moved out.
        warn_if_root_holds_nothing(warnings);
        make_ids_unique(out_);
        return std::move(out_);
    }

private:
    // One directory's entries, fed a piece at a time; a set cut by the end of a piece
    // waits for the next.
    class Decoder {
    public:
        Decoder(ExFatWalk& walk, std::string path, bool path_cut, bool in_deleted_directory)
            : walk_(walk),
              path_(std::move(path)),
              path_cut_(path_cut),
              in_deleted_(in_deleted_directory),
              root_(std::exchange(walk.root_pending_, false)) {}

        bool feed(ByteView bytes, bool last) {
            if (pending_.empty()) return decode(bytes, last);
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            // The bytes are moved to a local buffer because decode may assign to pending_ while it
            // still reads from its input.
            Bytes joined = std::move(pending_);
            pending_.clear();
            return decode(ByteView(joined), last);
        }
        // Decodes what still waits when no more bytes will come. A set still short of its span is
        // then parsed as incomplete, and the entries after its File entry get their own turn.
        bool finish() { return pending_.empty() || feed(ByteView(), true); }

    private:
        bool decode(ByteView bytes, bool last) {
            size_t at = 0;
            while (at + EXFAT_ENTRY_BYTES <= bytes.size()) {
                const ByteView rest = bytes.tail(at);
                const uint8_t type = rest[0];
                // An end entry closes the directory: false stops the cluster read, and leftover
                // bytes beyond it are not decoded.
                if (type == EXFAT_TYPE_END) return false;
                if (root_ && type == EXFAT_TYPE_ALLOCATION_BITMAP) ++walk_.root_bitmap_entries_;
                const size_t span = exfat_set_span(rest);
                if (span == 0) {
                    at += EXFAT_ENTRY_BYTES;
                    continue;
                }
                // A set of 19 entries needs 608 bytes; if only 320 remain in this piece, they wait
                // for the next one. This comes before the set is counted, so a set split over two
                // pieces counts once against the limit.
                if (!last && span * EXFAT_ENTRY_BYTES > rest.size()) {
                    pending_.assign(rest.begin(), rest.end());
                    return true;
                }
                if (!walk_.bounds_.count_entry()) return false;
                const auto set = parse_exfat_entry_set(rest);
                // `set` has a value here: a nonzero span already proved that a whole File entry
                // starts `rest`.
                walk_.take_set(*set, path_, path_cut_, in_deleted_);
                // A set that fails its checks gives up only its File entry, so the
                // entries after it are decoded whatever its count said.
                at += (set->usable() ? set->entry_count : 1) * EXFAT_ENTRY_BYTES;
            }
            return true;
        }

        ExFatWalk& walk_;
        std::string path_;
        bool path_cut_;
        bool in_deleted_;
        bool root_;
        Bytes pending_;
    };

    // A sound root directory always names the allocation bitmap: a walk that found no
    // such entry there read the wrong place, by a geometry that passed the boot
    // region's checks, and says so instead of ending empty.
    void warn_if_root_holds_nothing(std::vector<std::string>& warnings) const {
        // Either a bitmap entry or any listed item shows that the walk reached real directory
        // data, so both must be missing for the warning.
        if (!out_.empty() || root_bitmap_entries_ != 0) return;
        warnings.push_back("The exFAT root directory (cluster " + std::to_string(g_.root_cluster) + ", byte " +
                           std::to_string(g_.cluster_offset(g_.root_cluster)) +
                           ") holds no allocation bitmap entry, which a sound one always holds: the boot sector's "
                           "geometry (cluster heap at sector " +
                           std::to_string(g_.cluster_heap_offset) + ", FAT at sector " +
                           std::to_string(g_.fat_offset) + ", root cluster " + std::to_string(g_.root_cluster) +
                           ") does not lead to the volume's folders, so no deleted entry could be read");
    }

    bool is_free(uint32_t cluster) const {
        // Code that must not guess has to test bitmap_ itself, as read_deleted_directory does.
        if (!bitmap_) return true;  // unknown; the candidates say so
        // Bit 0 of the bitmap stands for cluster 2.
        return !is_unit_allocated(*bitmap_, cluster - 2);
    }

    void queue(std::deque<WaitingDirectory>& into, WaitingDirectory dir) {
        // The bound covers both queues together. A directory dropped here is counted for the
        // report, and a deleted one keeps its item in the output.
        if (live_.size() + deleted_.size() >= MAX_WAITING_DIRECTORIES) {
            bounds_.note_queue_bound_hit(1);
            return;
        }
        into.push_back(std::move(dir));
    }

    // Decides what one set leads to: a live directory is queued, a live file is ignored, a deleted
    // directory is both listed and queued, and a deleted file is listed with its planned runs.
    void take_set(const ExFatEntrySet& set, const std::string& dir_path, bool dir_cut, bool in_deleted_directory) {
        if (set.name.empty() || !set.complete) return;
        bool cut = false;
        const std::string path = bounded_child_path(dir_path, set.name, dir_cut, cut);
        // Windows can delete a folder by clearing the in-use bits of its own set
        // alone: the sets inside keep theirs while their clusters went with the
        // folder's. Read from the folder's free clusters, such a set is as deleted as
        // a cleared one.
        const bool unmarked = set.in_use;
        // The checksum is not asked for here, so a live folder whose set fails it is still
        // entered.
        if (unmarked && !in_deleted_directory) {
            if (set.is_directory() && heap_.contains(set.first_cluster))
                queue(live_, {path, set.first_cluster, set.data_length, set.no_fat_chain, std::nullopt, cut});
            return;
        }
        // From here on a set becomes output, so its checksum must match and its start must be a
        // possible cluster number.
        if (!set.checksum_ok || set.first_cluster < 2) return;
        if (set.is_directory()) {
            std::vector<std::string> notes{std::string(DELETED_DIRECTORY_NOTE)};
            if (unmarked) notes.emplace_back(IN_DELETED_FOLDER_NOTE);
            if (cut) notes.emplace_back(PATH_CUT_NOTE);
            out_.push_back(build_directory_item("exfat-dir", DiscoverySource::ExFatDirectory, path, set.first_cluster,
                                                std::move(notes)));
            // The item must already be in out_, since its index is passed along for a later note.
            queue(deleted_, {path, set.first_cluster, set.data_length, set.no_fat_chain, out_.size() - 1, cut});
            return;
        }
        if (set.length() == 0) return;
        const auto free = [this](uint32_t c) { return is_free(c); };
        // Both planners draw on run_budget_ by reference, so one huge or damaged size leaves less
        // searching for all later files and deleted directories.
        const DeletedFileRuns plan = set.no_fat_chain
                                         ? plan_contiguous_runs(heap_, set.first_cluster, set.length(), free, run_budget_)
                                         : plan_free_cluster_runs(heap_, set.first_cluster, set.length(), free, run_budget_);
        if (run_budget_ == 0) bounds_.note_run_budget_spent();
        // The note promising full recovery needs a plan with no cluster in use, nothing clipped,
        // and a bitmap to prove it; without a bitmap every cluster merely looks free.
        const bool damaged = plan.start_in_use || plan.clusters_in_use || plan.clipped || !bitmap_;
        const std::string_view note =
            set.no_fat_chain ? (damaged ? CONTIGUOUS_DAMAGED_NOTE : CONTIGUOUS_NOTE) : CHAINED_NOTE;
        DeletedFileEntry file{"exfat", DiscoverySource::ExFatDirectory, set.name, path, set.first_cluster,
                              set.length(), std::string(note), set.no_fat_chain, {}};
        if (unmarked) file.extra_notes.emplace_back(IN_DELETED_FOLDER_NOTE);
        if (cut) file.extra_notes.emplace_back(PATH_CUT_NOTE);
        out_.push_back(build_deleted_file(file, plan, bitmap_.has_value()));
    }

    void read_live_directory(const WaitingDirectory& dir, bool root) {
        std::vector<ClusterRun> runs;
        bool cut = false;
        if (dir.no_fat_chain && !root) {
            // Contiguous: the FAT holds nothing for it, the length says how far it goes.
            const uint64_t wanted = clusters_for(dir.length, g_.bytes_per_cluster);
            cut = wanted > max_directory_clusters_;
            uint64_t cluster = dir.first_cluster;
            // A cluster already read by another directory ends the run, as does the end of the
            // heap; what came before is still decoded. The 64-bit counter cannot wrap after the
            // last cluster.
            for (uint64_t k = 0; k < std::min(wanted, max_directory_clusters_); ++k, ++cluster) {
                if (!heap_.contains(cluster) || !visited_.visit(static_cast<uint32_t>(cluster))) break;
                append_cluster(runs, static_cast<uint32_t>(cluster));
            }
        } else {
            uint64_t wanted = max_directory_clusters_;
            // A known length shortens the chain: 10000 bytes in 4096-byte clusters allow 3
            // clusters, even if the FAT links more.
            if (!root && dir.length != 0) wanted = std::min(wanted, clusters_for(dir.length, g_.bytes_per_cluster));
            runs = chain_runs(table_, heap_, dir.first_cluster, visited_, wanted, cut);
            // chain_runs also reports a cut when the chain outruns the directory's length. If that
            // length fits the size bound, the stop is not reported as a directory that is too
            // long.
            if (!root && clusters_for(dir.length, g_.bytes_per_cluster) <= max_directory_clusters_) cut = false;
        }
        if (cut) bounds_.note_too_long(dir.path);
        decode_runs(dir.path, dir.cut, runs, false);
    }

    // A deleted directory's chain is gone; its clusters are the free ones from its
    // first cluster on (all of them in a row with NoFatChain), as for a file.
    void read_deleted_directory(const WaitingDirectory& dir) {
        if (!heap_.contains(dir.first_cluster)) return;
        // A start cluster that was read before or is in use holds other content. Without a bitmap
        // this cannot be ruled out, so the directory is left unread then too.
        if (visited_.seen(dir.first_cluster) || !is_free(dir.first_cluster) || !bitmap_) {
            if (dir.item) out_[*dir.item].notes.emplace_back(DIRECTORY_REUSED_NOTE);
            return;
        }
        uint64_t wanted = clusters_for(dir.length, g_.bytes_per_cluster);
        if (wanted > max_directory_clusters_) {
            bounds_.note_too_long(dir.path);
            wanted = max_directory_clusters_;
        }
        std::vector<ClusterRun> runs;
        uint64_t cluster = dir.first_cluster;
        // `cluster` moves on at every step, but `taken` only when a cluster is used. For 3
        // clusters from 10 on with 11 in use, a chained directory takes 10, 12 and 13, while a
        // contiguous one stops after 10. Each cluster looked at costs one unit of the budget, used
        // or not.
        for (uint64_t taken = 0; taken < wanted && heap_.contains(cluster) && run_budget_ > 0; ++cluster) {
            --run_budget_;
            const auto c = static_cast<uint32_t>(cluster);
            if (visited_.seen(c) || !is_free(c)) {
                if (dir.no_fat_chain) break;
                continue;
            }
            visited_.visit(c);
            append_cluster(runs, c);
            ++taken;
        }
        decode_runs(dir.path, dir.cut, runs, true);
    }

    void decode_runs(const std::string& path, bool path_cut, const std::vector<ClusterRun>& runs,
                     bool in_deleted_directory) {
        Decoder decoder(*this, path, path_cut, in_deleted_directory);
        bool open = true;
        const bool readable = read_cluster_runs(source_, heap_, runs, [&](ByteView bytes) {
            open = decoder.feed(bytes, false);
            return open;
        });
        // After a read error the waiting bytes are still decoded, but not after the decoder itself
        // has stopped.
        if (open) decoder.finish();
        if (!readable) bounds_.note_unreadable(path);
    }

    ByteSource& source_;
    const ExFatGeometry& g_;
    // Members are initialised in this order: heap_ must come before visited_, which takes its size
    // from it.
    ClusterHeap heap_;
    ExFatTable table_;
    VisitedClusters visited_;
    WalkBounds bounds_;
    uint64_t max_directory_clusters_;
    uint64_t run_budget_ = RUN_SEARCH_BUDGET;
    // Empty when the allocation state is unknown.
    std::optional<AllocationBitmap> bitmap_;
    bool root_pending_ = true;   // the next directory decoded is the root
    uint64_t root_bitmap_entries_ = 0;  // allocation bitmap entries read in the root directory
    std::deque<WaitingDirectory> live_;
    std::deque<WaitingDirectory> deleted_;
    std::vector<RecoverableFile> out_;
};

}  // namespace

Result<ExFatGeometry> read_exfat_geometry(ByteSource& source, std::vector<std::string>* warnings) {
    ExFatBootChoice choice = TRY(choose_exfat_boot_region(source));
    // A caller that passes null gets the same geometry and loses only the warning.
    if (warnings && choice.warning) warnings->push_back(std::move(*choice.warning));
    return choice.geometry;
}

std::vector<RecoverableFile> walk_exfat_volume(ByteSource& source, const ExFatGeometry& geometry,
                                               std::optional<uint64_t> entry_limit, std::vector<std::string>& warnings) {
    // Returns before the walk is built, because its constructor already reads the root directory
    // and the bitmap.
    if (entry_limit && *entry_limit == 0) return {};
    ExFatWalk walk(source, geometry, entry_limit);
    return walk.run(warnings);
}

// An empty optional means there is no map to give: no cluster below the limit, no bitmap entry, or
// an entry without usable data. An error is returned only when the root directory or the bitmap
// could not be read.
Result<std::optional<AllocationBitmap>> load_exfat_allocation_map(ByteSource& source, const ExFatGeometry& g,
                                                                  std::optional<uint64_t> limit_bytes) {
    const ClusterHeap heap = cluster_heap_held_by(source, g.heap_offset_bytes(), g.bytes_per_cluster, g.cluster_count);
    const uint64_t count =
        bound_cluster_count(g.heap_offset_bytes(), g.bytes_per_cluster, heap.cluster_count, limit_bytes);
    if (count == 0) return std::optional<AllocationBitmap>{};
    ExFatTable table(source, g);
    bool read_failed = false;
    const auto entry = find_bitmap_entry(source, g, heap, table, read_failed);
    if (!entry) {
        if (read_failed) return fail(RecoveryError::io("failed to read the exFAT root directory"));
        return std::optional<AllocationBitmap>{};
    }
    if (entry->first_cluster < 2 || entry->data_length == 0) return std::optional<AllocationBitmap>{};
    // Only the bytes covering clusters below the limit are read: 20 clusters need 3 bytes, or
    // fewer if the entry declares a shorter bitmap.
    AllocationBitmap bitmap = TRY(read_bitmap(source, g, heap, *entry, std::min(clusters_for(count, 8), entry->data_length)));
    if (bitmap.bits.empty()) return std::optional<AllocationBitmap>{};
    return std::optional<AllocationBitmap>(std::move(bitmap));
}

}  // namespace vtr
