#pragma once
// Every byte taken from a scanned source passes through a VolumeReader: a mounted
// volume, a whole disk, a partition or an image file, opened strictly read-only.
// The volume's read_offset is added to every request, so a file system inside a
// disk or an image reads as if it started at byte 0, and any byte range can be read
// at any offset.
//
// Positioned reads (read_volume_at, read_volume_bytes) are safe from several threads
// at once on one reader: a read keeps no position (pread), and the window that aligns
// a device request serves one read at a time while a concurrent one uses a buffer of
// its own. Opening, moving and destroying a reader are not shared operations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disk/bad_ranges.h"
#include "records/volume.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// Device requests are served in whole blocks of this size, which covers both
// 512-byte and 4096-byte sectors.
inline constexpr uint64_t DEVICE_ALIGNMENT = 4096;

class VolumeReader {
public:
    VolumeReader(VolumeReader&& other) noexcept;
    VolumeReader& operator=(VolumeReader&& other) noexcept;
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;
    ~VolumeReader();

    // The record the reader was opened from (its id and read_offset).
    const VolumeInfo& volume() const { return volume_; }
    // Length in bytes of the opened source (the whole device or image file, not
    // reduced by read_offset), when the system could tell it.
    std::optional<uint64_t> source_length() const { return source_length_; }
    bool is_device() const { return is_device_; }
    // The ranges of this source that failed to read, shared with every other open
    // reader of the same source.
    const BadRangeMemory& bad_ranges() const { return *bad_ranges_; }

private:
    friend Result<VolumeReader> open_volume_reader(const VolumeInfo& volume);
    friend Result<void> read_volume_at(VolumeReader& reader, uint64_t offset, std::span<uint8_t> buffer);
    friend void note_unreadable_stretch(VolumeReader& reader, uint64_t offset, uint64_t length);
    VolumeReader(VolumeInfo volume, int fd, std::optional<uint64_t> length, bool device);
    // One request of the source itself, refused at once when it holds a range that
    // failed before, remembered when it fails.
    Result<void> read_source(uint64_t position, uint8_t* data, size_t length);

    VolumeInfo volume_;
    int fd_ = -1;
    std::optional<uint64_t> source_length_;
    bool is_device_ = false;
    std::shared_ptr<BadRangeMemory> bad_ranges_;
    std::mutex window_mutex_;  // held by the one read that uses window_
    Bytes window_;  // reused for unaligned device requests, so reads allocate once
};

// Opens the source named by volume.id read-only. A volume marked unsupported fails
// with UnsupportedFileSystem before the source is touched; a refused open gives
// AdminRequired, any other failure Io with the system's message.
Result<VolumeReader> open_volume_reader(const VolumeInfo& volume);

// Fills the whole buffer with the bytes at read_offset + offset, or fails: a request
// never returns fewer bytes. A request that holds a range of the source that failed
// before, or touches a stretch found unreadable, fails at once with the same kind of
// error, without asking the source. Errors: InvalidNtfs "read offset overflow" or
// "read range overflow", Io "failed to fill whole buffer" when the source ends first,
// Io with the system's message otherwise. A failed read leaves the reader usable.
Result<void> read_volume_at(VolumeReader& reader, uint64_t offset, std::span<uint8_t> buffer);

// [offset, offset + length) of the volume was found unreadable from end to end: every
// later request of this source touching it, by any of its readers, fails at once.
void note_unreadable_stretch(VolumeReader& reader, uint64_t offset, uint64_t length);

// A record that only opens a whole source (a disk or an image file) for reading at
// offset 0, before anything is known of the file systems inside it.
VolumeInfo raw_source_volume(const std::string& id, std::optional<uint64_t> size = std::nullopt,
                             StorageMediaKind media = StorageMediaKind::Unknown);

// The bytes of the source from the volume's start (read_offset) on, when the system
// could tell the source's length.
std::optional<uint64_t> readable_length(const VolumeReader& reader);

// The length a block device gives when asked directly (BLKGETSIZE64); nothing for
// anything else or when it cannot be opened.
std::optional<uint64_t> block_device_length(const std::string& path);

// The same read into a new buffer of `length` bytes.
Result<Bytes> read_volume_bytes(VolumeReader& reader, uint64_t offset, size_t length);

// True when the path names a raw device rather than a file: the Linux device tree
// (/dev/...), or the Windows device forms \\.\ and \\?\GLOBALROOT (any case).
bool is_device_path(std::string_view path);

// The error for a failed open of the source at `path`: a refusal (EACCES, EPERM)
// means the user lacks the rights to read the device; anything else is an I/O
// error. Either names the path, so the user sees which source could not be opened.
RecoveryError open_error_from_errno(int error_number, const std::string& path);

}  // namespace vtr
