#pragma once
// What the FAT, exFAT and ext deleted-entry walks share about their bounds: the
// entry limit, the bound on waiting directories and the directories that could not
// be read, turned into scan warnings so a walk never stops quietly; and the naming
// helpers every walk uses for its candidates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

inline constexpr uint64_t DEFAULT_ENTRY_LIMIT = 500000;
inline constexpr size_t MAX_WAITING_DIRECTORIES = 20001;

// The extension of a name: the text after its last '.', ASCII-lower-cased; nothing
// when there is no '.' or nothing follows it.
std::optional<std::string> extension_of(const std::string& name);

// "\" + name under the root, else parent + "\" + name.
std::string child_path(const std::string& parent, const std::string& name);

// The longest path a candidate keeps, in UTF-16 units as Windows counts them.
inline constexpr size_t MAX_PATH_CHARS = 32767;
inline constexpr std::string_view PATH_CUT_NOTE =
    "Parent directory chain is incomplete; original path may be a fragment";

// A path's length in UTF-16 units.
size_t path_chars(std::string_view utf8);

// child_path, unless that passes MAX_PATH_CHARS: then the path starts again at the
// name. `cut` says the path no longer reaches the root, because it was cut here or
// because its folder's was (`parent_cut`); such candidates carry PATH_CUT_NOTE.
// Without the cut a deep chain of long names makes every entry's path longer than
// the last, and the walk's memory grows with the square of the depth.
std::string bounded_child_path(const std::string& parent, const std::string& name, bool parent_cut, bool& cut);

// Comma-separated list of at most ten paths, then "and N more".
std::string summarize_paths(const std::vector<std::string>& paths);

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

    // `family` is "FAT", "exFAT" or "ext"; `directory_cap` the largest directory read, as text.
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
