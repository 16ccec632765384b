#pragma once
// What the FAT and exFAT directory walks share: the locating item of a deleted
// directory, the candidate of a deleted file with its runs and notes, and the
// walk's bounds with the warnings that say which one stopped it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat/cluster_heap.h"
#include "records/candidate.h"

namespace vtr {

inline constexpr uint64_t DEFAULT_ENTRY_LIMIT = 500000;
inline constexpr size_t MAX_WAITING_DIRECTORIES = 20001;

// The item that locates a deleted directory: quality Unsupported, no runs.
RecoverableFile build_directory_item(std::string_view prefix, DiscoverySource source, const std::string& path,
                                     uint64_t start_cluster, std::vector<std::string> notes);

// A deleted file's candidate: id "{prefix}-{start}-{size}", the planned runs, and
// the quality and notes they call for. `base_note` describes the entry kind;
// `excellent_when_whole` says a fully free contiguous layout is certain (NoFatChain).
struct DeletedFileEntry {
    std::string_view prefix;
    DiscoverySource source;
    std::string name;
    std::string path;
    uint32_t start_cluster = 0;
    uint64_t size = 0;
    std::string base_note;
    bool excellent_when_whole = false;
    std::vector<std::string> extra_notes;
};
RecoverableFile build_deleted_file(const DeletedFileEntry& entry, const DeletedFileRuns& plan, bool free_state_known);

// The entry limit, the queue bound and the directories that could not be read,
// shared by all directories of one walk; `report` turns what was hit into warnings.
class WalkBounds {
public:
    explicit WalkBounds(std::optional<uint64_t> limit) : limit_(limit.value_or(DEFAULT_ENTRY_LIMIT)) {}

    bool entry_limit_reached() const { return counted_ >= limit_; }
    // Counts one entry; false when the limit was already reached (the entry is not decoded).
    bool count_entry() {
        if (counted_ >= limit_) {
            limit_hit_ = true;
            return false;
        }
        ++counted_;
        return true;
    }
    void note_limit_hit() { limit_hit_ = true; }
    void note_queue_bound_hit(size_t dropped) {
        queue_hit_ = true;
        dropped_directories_ += dropped;
    }
    void note_unreadable(const std::string& path) { unreadable_.push_back(path); }
    void note_too_long(const std::string& path) { too_long_.push_back(path); }
    void note_run_budget_spent() { budget_spent_ = true; }
    uint64_t limit() const { return limit_; }
    uint64_t counted() const { return counted_; }

    // `family` is "FAT" or "exFAT"; `directory_cap` the largest directory read, as text.
    void report(std::string_view family, std::string_view directory_cap, std::vector<std::string>& warnings) const;

private:
    uint64_t limit_;
    uint64_t counted_ = 0;
    bool limit_hit_ = false;
    bool queue_hit_ = false;
    bool budget_spent_ = false;
    uint64_t dropped_directories_ = 0;
    std::vector<std::string> unreadable_;
    std::vector<std::string> too_long_;
};

}  // namespace vtr
