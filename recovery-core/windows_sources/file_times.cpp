/*
 * Reads a file's size and times through statx and converts them to signed Unix milliseconds. Both
 * readers share times_of, which fills a time only when its mask bit is set. The descriptor reader
 * then tries the NTFS attribute for a missing birth time, while the folder-entry reader, which
 * opens nothing, returns nothing instead.
 */
#include "windows_sources/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <array>
#include <string_view>

#include "util/byte_view.h"

namespace vtr {
namespace {

constexpr uint64_t FILETIME_OF_1970 = 116444736000000000ULL;
constexpr unsigned TIMES_MASK = STATX_BASIC_STATS | STATX_BTIME;

// One millisecond before 1970 arrives as -1 s plus 999,000,000 ns: -1000 + 999 = -1.
int64_t statx_ms(const struct statx_timestamp& t) {
    // Whole seconds first: tv_nsec is never negative, so this floors.
    return t.tv_sec * 1000 + static_cast<int64_t>(t.tv_nsec / 1'000'000);
}

std::optional<int64_t> ntfs_crtime_ms(int fd) {
    std::array<uint8_t, 8> raw{};
    // A longer value makes the call fail and a shorter one returns a smaller count, so the
    // dereference below has all eight bytes.
    if (::fgetxattr(fd, "system.ntfs_crtime", raw.data(), raw.size()) != static_cast<ssize_t>(raw.size()))
        return std::nullopt;
    return signed_filetime_to_unix_ms(*ByteView(raw.data(), raw.size()).le64(0));
}

// Size, modification time and, when given, birth time.
FileTimes times_of(const struct statx& stx) {
    FileTimes times;
    times.size = stx.stx_size;
    if (stx.stx_mask & STATX_MTIME) times.modified_ms = statx_ms(stx.stx_mtime);
    if (stx.stx_mask & STATX_BTIME) times.created_ms = statx_ms(stx.stx_btime);
    return times;
}

}  // namespace

// Comparing first keeps the unsigned subtractions from wrapping. One tick before 1970 gives (1 +
// 9999) / 10000 = 1, so -1; plain truncation would give 0, which copy_time_ms accepts as a real
// time.
int64_t signed_filetime_to_unix_ms(uint64_t filetime) {
    if (filetime >= FILETIME_OF_1970) return static_cast<int64_t>((filetime - FILETIME_OF_1970) / 10000);
    // Rounded away from zero, so that any time before 1970 stays below 0.
    return -static_cast<int64_t>((FILETIME_OF_1970 - filetime + 9999) / 10000);
}

std::optional<FileTimes> read_file_times(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, TIMES_MASK, &stx) != 0) return std::nullopt;
    FileTimes times = times_of(stx);
    if (!(stx.stx_mask & STATX_BTIME)) times.created_ms = ntfs_crtime_ms(fd);
    return times;
}

std::optional<FileTimes> read_regular_file_times_at(int dir_fd, const char* name, dev_t device) {
    // One entry of the folder only: never a path, never a way up.
    const std::string_view entry = name;
    if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string_view::npos) return std::nullopt;
    struct statx stx {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, TIMES_MASK, &stx) != 0) return std::nullopt;
    const bool regular = (stx.stx_mask & STATX_TYPE) && S_ISREG(stx.stx_mode);
    if (!regular || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return times_of(stx);
}

}  // namespace vtr
