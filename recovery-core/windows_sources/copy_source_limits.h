#pragma once
// The bounds that keep the copy sources from stalling the end of a scan on a
// hostile or very busy volume. Reaching one is no error and adds no warning: the
// search ends and what was found stays. Scans use the defaults; tests set small
// bounds to reach them with small trees.
#include <cstddef>

namespace vtr {

inline constexpr size_t RECENT_MAX_SHORTCUTS = 20'000;   // shortcuts read across the Recent folders
inline constexpr size_t MAX_PROFILE_ENTRIES = 10'000;    // entries of \Users taken as profiles
inline constexpr size_t HISTORY_MAX_ENTRIES = 199'999;   // entries examined in Windows.old and FileHistory
inline constexpr size_t MAX_SNAPSHOT_LOOKUPS = 200'000;  // names looked up in snapshot folder listings

struct CopySourceLimits {
    size_t shortcuts = RECENT_MAX_SHORTCUTS;
    size_t profile_entries = MAX_PROFILE_ENTRIES;
    size_t history_entries = HISTORY_MAX_ENTRIES;
    size_t snapshot_lookups = MAX_SNAPSHOT_LOOKUPS;
};

}  // namespace vtr
