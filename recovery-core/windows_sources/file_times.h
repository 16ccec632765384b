#pragma once
// A file's times as the mount reports them. The creation time is the birth time
// when the file system gives one (statx), else the FILETIME that ntfs-3g shows as
// the extended attribute "system.ntfs_crtime", else absent: never invented from the
// change time.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vtr {

struct FileTimes {
    // Unix milliseconds, negative before 1970 (each use decides what that means).
    std::optional<int64_t> created_ms;
    std::optional<int64_t> modified_ms;
    uint64_t size = 0;
};

// The times of an open file; nothing when the file cannot be queried.
std::optional<FileTimes> read_file_times(int fd);

// The times of the entry `name` of the open folder `dir_fd` from one statx, no link
// followed and nothing opened, when that says everything read_file_times would: a
// regular file on `device` whose birth time is given. Nothing otherwise (a folder,
// link or special file, another mount, no birth time): the caller then opens the
// entry as a regular file and asks read_file_times.
std::optional<FileTimes> read_regular_file_times_at(int dir_fd, const char* name, dev_t device);

// A FILETIME (100 ns ticks since 1601) in Unix milliseconds, truncated, and never 0
// or above for a time before 1970.
int64_t signed_filetime_to_unix_ms(uint64_t filetime);

// Deletion clues carry 0 for a time before 1970; copies carry none.
inline std::optional<int64_t> clue_time_ms(std::optional<int64_t> ms) {
    if (!ms) return std::nullopt;
    return *ms < 0 ? 0 : *ms;
}
inline std::optional<int64_t> copy_time_ms(std::optional<int64_t> ms) {
    if (!ms || *ms < 0) return std::nullopt;
    return ms;
}

}  // namespace vtr
