#include "disk/volume_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/read_hook.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr uint64_t KEPT_WINDOW_BYTES = 1048576 + 2 * DEVICE_ALIGNMENT;

// pread until the buffer is full: interrupted reads are retried, an early end of
// the source is the "failed to fill whole buffer" error.
Result<void> read_full(int fd, uint64_t position, uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        uint64_t at = 0;
        if (!checked_add(position, done, at) || at > static_cast<uint64_t>(INT64_MAX))
            return fail(RecoveryError::os(EINVAL));
        ssize_t got = ::pread(fd, data + done, length - done, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(RecoveryError::os(errno));
        }
        if (got == 0) return fail(RecoveryError::io("failed to fill whole buffer"));
        done += static_cast<size_t>(got);
    }
    return {};
}

// Only files and devices hold bytes at offsets: a folder or a pipe is refused with
// the error that says why (0 when the source is fine).
int unreadable_kind(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return ESPIPE;
    return 0;
}

std::optional<uint64_t> length_of(int fd) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

}  // namespace

VolumeReader::VolumeReader(VolumeInfo volume, int fd, std::optional<uint64_t> length, bool device)
    : volume_(std::move(volume)),
      fd_(fd),
      source_length_(length),
      is_device_(device),
      bad_ranges_(bad_range_memory_for(fd)) {}

VolumeReader::VolumeReader(VolumeReader&& other) noexcept
    : volume_(std::move(other.volume_)),
      fd_(other.fd_),
      source_length_(other.source_length_),
      is_device_(other.is_device_),
      bad_ranges_(other.bad_ranges_),
      window_(std::move(other.window_)) {
    other.fd_ = -1;
}

VolumeReader& VolumeReader::operator=(VolumeReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        volume_ = std::move(other.volume_);
        fd_ = other.fd_;
        source_length_ = other.source_length_;
        is_device_ = other.is_device_;
        bad_ranges_ = other.bad_ranges_;
        window_ = std::move(other.window_);
        other.fd_ = -1;
    }
    return *this;
}

VolumeReader::~VolumeReader() {
    if (fd_ >= 0) ::close(fd_);
}

RecoveryError open_error_from_errno(int error_number, const std::string& path) {
    if (error_number == EACCES || error_number == EPERM) return RecoveryError::admin_required().naming(path);
    return RecoveryError::os(error_number).naming(path);
}

Result<VolumeReader> open_volume_reader(const VolumeInfo& volume) {
    if (!volume.is_read_only_scan_supported) return fail(RecoveryError::unsupported_file_system());
    // Read access only: no flag here can create, truncate or write the source. The
    // open does not wait, so a named pipe given as an image cannot hang the caller.
    int fd = ::open(volume.id.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(open_error_from_errno(errno, volume.id));
    if (int refused = unreadable_kind(fd); refused != 0) {
        ::close(fd);
        return fail(RecoveryError::os(refused).naming(volume.id));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return VolumeReader(volume, fd, length_of(fd), is_device_path(volume.id));
}

Result<void> VolumeReader::read_source(uint64_t position, uint8_t* data, size_t length) {
    if (bad_ranges_->refuses(position, length)) return fail(RecoveryError::os(EIO));
    Result<void> read;
    if (const int fault = ask_source_fault_hook(volume_, position, length); fault != 0)
        read = fail(RecoveryError::os(fault));
    else
        read = read_full(fd_, position, data, length);
    // A source that ends early fails the same way every time and costs nothing to
    // ask: only errors of the source itself are remembered.
    if (!read && read.error().os_code) bad_ranges_->note_failure(position, length);
    return read;
}

Result<void> read_volume_at(VolumeReader& reader, uint64_t offset, std::span<uint8_t> buffer) {
    pass_source_read_hook(reader.volume_, offset, buffer.size());
    uint64_t absolute = 0;
    if (!checked_add(reader.volume_.read_offset, offset, absolute))
        return fail(RecoveryError::invalid_ntfs("read offset overflow"));
    const uint64_t n = buffer.size();
    if (!reader.is_device_ || (absolute % DEVICE_ALIGNMENT == 0 && n % DEVICE_ALIGNMENT == 0))
        return reader.read_source(absolute, buffer.data(), buffer.size());

    uint64_t end = 0;
    uint64_t aligned_end = 0;
    if (!checked_add(absolute, n, end) || !checked_add(end, DEVICE_ALIGNMENT - 1, aligned_end))
        return fail(RecoveryError::invalid_ntfs("read range overflow"));
    aligned_end -= aligned_end % DEVICE_ALIGNMENT;
    const uint64_t aligned_start = absolute - absolute % DEVICE_ALIGNMENT;
    // A device whose length is not a multiple of the block size ends inside its last
    // block: clamp the window there, so the last bytes (the backup GPT header) stay
    // readable, and fail only when the requested range itself passes the end.
    uint64_t window_end = aligned_end;
    if (reader.source_length_ && *reader.source_length_ < window_end)
        window_end = std::max(end, *reader.source_length_);
    const uint64_t window_length = window_end - aligned_start;
    if (window_length > SIZE_MAX) return fail(RecoveryError::invalid_ntfs("read range overflow"));
    // Small windows (sectors, records, probes) reuse one buffer; a large one is
    // released again, so a reader never keeps more than a little memory. A read that
    // finds the buffer in use by another thread takes one of its own rather than wait.
    Bytes own;
    std::unique_lock window_lock(reader.window_mutex_, std::defer_lock);
    const bool reuse = window_length <= KEPT_WINDOW_BYTES && window_lock.try_lock();
    Bytes& window = reuse ? reader.window_ : own;
    if (window.size() < window_length) window.resize(static_cast<size_t>(window_length));
    TRY(reader.read_source(aligned_start, window.data(), static_cast<size_t>(window_length)));
    if (n != 0) std::memcpy(buffer.data(), window.data() + (absolute - aligned_start), n);
    return {};
}

void note_unreadable_stretch(VolumeReader& reader, uint64_t offset, uint64_t length) {
    uint64_t absolute = 0;
    if (length == 0 || !checked_add(reader.volume_.read_offset, offset, absolute)) return;
    reader.bad_ranges_->note_unreadable_stretch(absolute, length);
}

VolumeInfo raw_source_volume(const std::string& id, std::optional<uint64_t> size, StorageMediaKind media) {
    VolumeInfo v;
    v.id = id;
    v.mount_point = id;
    v.fs_type = "RAW";
    v.total_bytes = size;
    v.media_kind = media;
    v.is_read_only_scan_supported = true;
    return v;
}

std::optional<uint64_t> readable_length(const VolumeReader& reader) {
    const auto length = reader.source_length();
    if (!length) return std::nullopt;
    return sat_sub(*length, reader.volume().read_offset);
}

std::optional<uint64_t> block_device_length(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    uint64_t bytes = 0;
    const bool known = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    ::close(fd);
    if (!known || bytes == 0) return std::nullopt;
    return bytes;
}

Result<Bytes> read_volume_bytes(VolumeReader& reader, uint64_t offset, size_t length) {
    Bytes bytes(length);
    TRY(read_volume_at(reader, offset, bytes));
    return bytes;
}

bool is_device_path(std::string_view path) {
    if (path.starts_with("/dev/")) return true;
    if (path.starts_with("\\\\.\\")) return true;
    return starts_with_ignore_ascii_case(path, "\\\\?\\GLOBALROOT");
}

}  // namespace vtr
