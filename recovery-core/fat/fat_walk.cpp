#include "fat/fat_walk.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "disk/layouts/boot_sector_text.h"
#include "disk/layouts/fat_boot_copies.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_geometry_check.h"
#include "fat/fat_table.h"
#include "fat/long_names.h"
#include "fat/walk_common.h"
#include "refine/unique_ids.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr std::string_view DELETED_FILE_NOTE =
    "FAT deleted marker 0xE5; the cluster chain is gone, so recovery takes the free clusters from the start "
    "cluster on and a file whose clusters were reused may be incomplete";
constexpr std::string_view UNMARKED_FILE_NOTE =
    "FAT directory entry; the cluster chain is gone, so recovery takes the free clusters from the start cluster on "
    "and a file whose clusters were reused may be incomplete";
constexpr std::string_view DELETED_DIRECTORY_NOTE =
    "FAT deleted directory entry; this item locates directory contents and the directory itself does not need file "
    "recovery";
constexpr std::string_view INCOMPLETE_NAME_NOTE =
    "The end of the long name was overwritten; the short name's extension was added";
constexpr std::string_view DIRECTORY_REUSED_NOTE =
    "The directory's clusters are in use by other data now; its entries could not be read";

struct WaitingDirectory {
    std::string path;
    uint32_t start_cluster = 0;
    std::optional<size_t> item;  // the locating item of a deleted directory
    bool cut = false;            // its path, or an ancestor's, was cut to the name
};

class FatWalk {
public:
    FatWalk(ByteSource& source, const FatBootInfo& boot, std::optional<uint64_t> limit)
        : source_(source),
          boot_(boot),
          heap_(cluster_heap_held_by(source, boot.data_offset(), boot.bytes_per_cluster(), boot.cluster_count)),
          table_(load_fat_table(source, boot, heap_.cluster_count)),
          visited_(heap_.cluster_count),
          bounds_(limit),
          max_directory_clusters_(std::max<uint64_t>(1, FAT_MAX_DIRECTORY_BYTES / boot.bytes_per_cluster())) {}

    std::vector<RecoverableFile> run(std::vector<std::string>& warnings) {
        if (boot_.fat_type == FatType::Fat32)
            queue(live_, {"\\", boot_.root_cluster, std::nullopt});
        else
            read_root_region();
        while (!live_.empty() && !bounds_.entry_limit_reached()) {
            WaitingDirectory dir = std::move(live_.front());
            live_.pop_front();
            read_live_directory(dir);
        }
        while (!deleted_.empty() && !bounds_.entry_limit_reached()) {
            WaitingDirectory dir = std::move(deleted_.front());
            deleted_.pop_front();
            read_deleted_directory(dir);
        }
        if (!live_.empty() || !deleted_.empty()) bounds_.note_limit_hit();
        bounds_.report("FAT", "2 MiB", warnings);
        warn_if_root_holds_nothing(warnings);
        make_ids_unique(out_);
        return std::move(out_);
    }

private:
    // One directory's entries, fed a piece at a time. Long-name pieces carry over
    // from one piece to the next.
    class Decoder {
    public:
        Decoder(FatWalk& walk, std::string path, bool path_cut, bool in_deleted_directory)
            : walk_(walk),
              path_(std::move(path)),
              path_cut_(path_cut),
              in_deleted_(in_deleted_directory),
              root_(std::exchange(walk.root_pending_, false)) {}
        // False once the directory's end mark or the entry limit is reached.
        bool feed(ByteView bytes) {
            for (size_t at = 0; at + FAT_DIR_ENTRY_BYTES <= bytes.size(); at += FAT_DIR_ENTRY_BYTES) {
                const auto slot = bytes.slice(at, FAT_DIR_ENTRY_BYTES);
                if (!slot || (*slot)[0] == 0x00) return false;
                const auto entry = parse_fat_dir_entry(*slot);
                if (!entry) return false;
                // Bytes that are not a directory count for nothing: a root cluster
                // damaged to point at a file's data reads as entries no driver wrote.
                if (root_ && walk_.is_confirmed_entry(*entry)) ++walk_.root_entries_;
                if (entry->is_long_name()) {
                    if (gathered_.size() > FAT_MAX_LONG_NAME_PIECES) gathered_.erase(gathered_.begin());
                    if (auto piece = parse_fat_long_name_entry(*slot)) gathered_.push_back(*piece);
                    continue;
                }
                if (!walk_.bounds_.count_entry()) return false;
                walk_.take_entry(*entry, fat_entry_name(gathered_, *entry), path_, path_cut_, in_deleted_);
                gathered_.clear();
            }
            return true;
        }

    private:
        FatWalk& walk_;
        std::string path_;
        bool path_cut_;
        bool in_deleted_;
        bool root_;
        std::vector<FatLongNameEntry> gathered_;
    };

    // An entry the volume confirms: a well-formed deleted entry, or a well-formed one
    // that holds nothing (a label, an empty file) or whose first cluster the FAT marks
    // in use. A long-name piece alone confirms nothing: one slot in 256 of random bytes
    // carries its attribute byte.
    bool is_confirmed_entry(const FatDirEntry& entry) const {
        if (entry.is_long_name() || !entry.is_well_formed()) return false;
        if (entry.is_deleted()) return true;
        const uint32_t start = entry.start_cluster();
        if (start == 0) return entry.size == 0;
        return heap_.contains(start) && !table_.is_free(start);
    }

    // A walk that read no entry the volume confirms where the boot sector puts the
    // root directory, while the FAT says clusters hold data, read the wrong place: a
    // damaged geometry that passed the boot sector's checks. It says so instead of
    // ending empty.
    void warn_if_root_holds_nothing(std::vector<std::string>& warnings) const {
        if (!out_.empty() || root_entries_ != 0) return;
        // A root cluster outside the volume, or one the FAT marks free, is the boot
        // sector's own fault, named where the boot sector copy was chosen.
        if (boot_.fat_type == FatType::Fat32 &&
            (!heap_.contains(boot_.root_cluster) || table_.is_free(boot_.root_cluster)))
            return;
        uint64_t in_use = 0;
        for (uint64_t c = 2; c < uint64_t{heap_.cluster_count} + 2; ++c) {
            const auto value = table_.entry(static_cast<uint32_t>(c));
            if (value && *value != 0 && !visited_.seen(static_cast<uint32_t>(c))) ++in_use;
        }
        if (in_use == 0) return;
        const uint64_t root_offset = boot_.fat_type == FatType::Fat32 ? boot_.cluster_offset(boot_.root_cluster)
                                                                       : boot_.root_dir_start * boot_.bytes_per_sector;
        std::string where = boot_.fat_type == FatType::Fat32
                                ? "cluster " + std::to_string(boot_.root_cluster) + ", byte " + std::to_string(root_offset)
                                : "the fixed root region at sector " + std::to_string(boot_.root_dir_start) +
                                      ", byte " + std::to_string(root_offset);
        // What is there instead: zeros, another structure's bytes, or noise.
        std::array<uint8_t, 8> first{};
        if (source_.read_exact(root_offset, first))
            where += ", which begins " + bytes_hex_text(ByteView(first.data(), first.size()), 0, first.size());
        warnings.push_back("The FAT root directory (" + where + ") holds no directory entry the FAT confirms, yet the FAT marks " +
                           std::to_string(in_use) + " clusters in use: the boot sector's geometry (" +
                           std::to_string(boot_.reserved) + " reserved sectors, FATs of " +
                           std::to_string(boot_.fat_size) + " sectors, data region at sector " +
                           std::to_string(boot_.first_data_sector) +
                           ") does not lead to the volume's folders, so no deleted entry could be read");
    }

    void queue(std::deque<WaitingDirectory>& into, WaitingDirectory dir) {
        if (live_.size() + deleted_.size() >= MAX_WAITING_DIRECTORIES) {
            bounds_.note_queue_bound_hit(1);
            return;
        }
        into.push_back(std::move(dir));
    }

    void take_entry(const FatDirEntry& entry, const FatEntryName& name, const std::string& dir_path, bool dir_cut,
                    bool in_deleted_directory) {
        bool cut = false;
        const std::string path = bounded_child_path(dir_path, name.name, dir_cut, cut);
        const uint32_t start = entry.start_cluster();
        // Windows can delete a folder by marking its own entry alone: the entries
        // inside keep their live look while their chains went with the folder's. Read
        // from the folder's free clusters, such an entry is as deleted as a marked one.
        const bool unmarked = !entry.is_deleted();
        if (unmarked && !in_deleted_directory) {
            if (entry.is_directory() && !entry.is_dot_entry() && heap_.contains(start))
                queue(live_, {path, start, std::nullopt, cut});
            return;
        }
        if (entry.is_volume_label()) return;
        // A free cluster after a deleted folder's first one may hold anything: an
        // unmarked entry counts only when it is written as a real one is.
        if (unmarked && (entry.is_dot_entry() || !entry.is_well_formed())) return;
        if (entry.is_directory()) {
            std::vector<std::string> notes{std::string(DELETED_DIRECTORY_NOTE)};
            if (unmarked) notes.emplace_back(IN_DELETED_FOLDER_NOTE);
            if (cut) notes.emplace_back(PATH_CUT_NOTE);
            out_.push_back(build_directory_item("fat-dir", DiscoverySource::FatDirectory, path, start, std::move(notes)));
            if (start >= 2) queue(deleted_, {path, start, out_.size() - 1, cut});
            return;
        }
        if (start < 2 || entry.size == 0) return;
        DeletedFileEntry file{"fat", DiscoverySource::FatDirectory, name.name, path, start, entry.size,
                              std::string(unmarked ? UNMARKED_FILE_NOTE : DELETED_FILE_NOTE), false, {}};
        if (unmarked) file.extra_notes.emplace_back(IN_DELETED_FOLDER_NOTE);
        if (name.long_name_incomplete) file.extra_notes.emplace_back(INCOMPLETE_NAME_NOTE);
        if (cut) file.extra_notes.emplace_back(PATH_CUT_NOTE);
        const DeletedFileRuns plan = plan_free_cluster_runs(
            heap_, start, entry.size, [this](uint32_t c) { return table_.is_free(c); }, run_budget_);
        if (run_budget_ == 0) bounds_.note_run_budget_spent();
        out_.push_back(build_deleted_file(file, plan, table_.complete));
    }

    void read_root_region() {
        const uint64_t length = std::min(boot_.root_dir_sectors * boot_.bytes_per_sector, FAT_MAX_DIRECTORY_BYTES);
        const uint64_t offset = boot_.root_dir_start * boot_.bytes_per_sector;
        Decoder decoder(*this, "\\", false, false);
        Bytes bytes(length);
        if (source_.read_exact(offset, bytes)) {
            decoder.feed(ByteView(bytes));
            return;
        }
        // Keep the sectors before the first one that fails.
        bytes.resize(boot_.bytes_per_sector);
        for (uint64_t at = 0; at < length; at += boot_.bytes_per_sector) {
            if (!source_.read_exact(offset + at, bytes)) {
                bounds_.note_unreadable("\\");
                return;
            }
            if (!decoder.feed(ByteView(bytes))) return;
        }
    }

    void read_live_directory(const WaitingDirectory& dir) {
        const ChainClusters chain = follow_fat_chain(table_, heap_, dir.start_cluster, visited_, max_directory_clusters_);
        if (chain.cut) bounds_.note_too_long(dir.path);
        Decoder decoder(*this, dir.path, dir.cut, false);
        if (!read_cluster_runs(source_, heap_, chain.runs, [&](ByteView bytes) { return decoder.feed(bytes); }))
            bounds_.note_unreadable(dir.path);
    }

    // A deleted directory's chain is gone: its first cluster is read when it is
    // free now and still begins with the directory's own "." entry, and the free
    // clusters right after it while no end mark has been seen.
    void read_deleted_directory(const WaitingDirectory& dir) {
        const uint32_t start = dir.start_cluster;
        if (!heap_.contains(start)) return;
        if (visited_.seen(start) || !table_.is_free(start)) {
            mark_reused(dir);
            return;
        }
        Bytes cluster(heap_.bytes_per_cluster);
        if (!source_.read_exact(heap_.offset(start), cluster)) {
            bounds_.note_unreadable(dir.path);
            return;
        }
        if (!starts_with_own_dot_entry(ByteView(cluster), start)) {
            mark_reused(dir);
            return;
        }
        Decoder decoder(*this, dir.path, dir.cut, true);
        uint32_t c = start;
        for (uint64_t taken = 0;; ++taken) {
            visited_.visit(c);
            if (!decoder.feed(ByteView(cluster))) return;
            if (taken + 1 == max_directory_clusters_) {
                bounds_.note_too_long(dir.path);
                return;
            }
            ++c;
            if (!heap_.contains(c) || visited_.seen(c) || !table_.is_free(c)) return;
            if (!source_.read_exact(heap_.offset(c), cluster)) {
                bounds_.note_unreadable(dir.path);
                return;
            }
        }
    }

    static bool starts_with_own_dot_entry(ByteView bytes, uint32_t start) {
        const auto slot = bytes.slice(0, FAT_DIR_ENTRY_BYTES);
        if (!slot) return false;
        auto entry = parse_fat_dir_entry(*slot);
        if (!entry || !entry->is_directory()) return false;
        if (entry->short_name[0] == FAT_DELETED_MARK) entry->short_name[0] = '.';
        return entry->short_name[1] == ' ' && entry->is_dot_entry() && entry->start_cluster() == start;
    }

    void mark_reused(const WaitingDirectory& dir) {
        if (dir.item) out_[*dir.item].notes.emplace_back(DIRECTORY_REUSED_NOTE);
    }

    ByteSource& source_;
    const FatBootInfo& boot_;
    ClusterHeap heap_;
    FatTable table_;
    VisitedClusters visited_;
    WalkBounds bounds_;
    uint64_t max_directory_clusters_;
    uint64_t run_budget_ = RUN_SEARCH_BUDGET;
    bool root_pending_ = true;   // the next directory decoded is the root
    uint64_t root_entries_ = 0;  // confirmed entries read in the root directory
    std::deque<WaitingDirectory> live_;
    std::deque<WaitingDirectory> deleted_;
    std::vector<RecoverableFile> out_;
};

}  // namespace

Result<FatBootInfo> read_fat_boot_info(ByteSource& source, std::vector<std::string>* warnings) {
    // FAT12/16 keep no second boot sector: what the volume confirms of the geometry
    // stands in for one.
    FixedRootGeometry confirmed = check_fixed_root_geometry(source);
    const auto tell = [&](std::vector<std::string>& told) {
        if (warnings) warnings->insert(warnings->end(), told.begin(), told.end());
    };
    if (confirmed.info) {
        tell(confirmed.warnings);
        return *confirmed.info;
    }
    FatBootChoice choice = TRY(choose_fat_boot_sector(source));
    if (warnings && choice.warning) warnings->push_back(std::move(*choice.warning));
    tell(confirmed.warnings);
    return choice.info;
}

std::vector<RecoverableFile> walk_fat_volume(ByteSource& source, const FatBootInfo& boot,
                                             std::optional<uint64_t> entry_limit, std::vector<std::string>& warnings) {
    if (entry_limit && *entry_limit == 0) return {};
    FatWalk walk(source, boot, entry_limit);
    return walk.run(warnings);
}

Result<std::optional<AllocationBitmap>> build_fat_allocation_map(ByteSource& source, const FatBootInfo& boot,
                                                                 std::optional<uint64_t> limit_bytes) {
    const uint64_t bytes_per_cluster = boot.bytes_per_cluster();
    const ClusterHeap held = cluster_heap_held_by(source, boot.data_offset(), bytes_per_cluster, boot.cluster_count);
    const uint64_t count = bound_cluster_count(boot.data_offset(), bytes_per_cluster, held.cluster_count, limit_bytes);
    if (count == 0) return std::optional<AllocationBitmap>{};
    if (fat_bytes_for_entries(boot.fat_type, count + 2) == 0 || boot.fat_size == 0)
        return std::optional<AllocationBitmap>{};
    const FatTable table = load_fat_table(source, boot, count);
    if (table.bytes.empty()) return fail(RecoveryError::io("failed to read the file allocation table"));
    AllocationBitmap bitmap = new_allocation_bitmap(count, bytes_per_cluster, boot.data_offset(), true);
    const ByteView fat(table.bytes);
    for (uint64_t i = 0; i < count; ++i) {
        const auto value = read_fat_entry(fat, boot.fat_type, static_cast<uint32_t>(i + 2));
        if (!value) break;  // entries past the bytes read stay allocated
        if (*value == 0) set_unit_allocated(bitmap, i, false);
    }
    return std::optional<AllocationBitmap>(std::move(bitmap));
}

}  // namespace vtr
