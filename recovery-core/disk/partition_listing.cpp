#include "disk/partition_listing.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "disk/fs_names.h"
#include "disk/fs_probe.h"
#include "disk/volume_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr const char* LOST_LABEL = "Lost/unmounted partition";
constexpr const char* DISK_NOTE = "Found via partition table/boot sector sweep; scanned read-only at the partition offset";
constexpr const char* IMAGE_PARTITION_NOTE =
    "Partition found in the image partition table; scanned read-only at the partition offset";
constexpr const char* UNRECOGNISED_IMAGE_NOTE =
    "Could not recognize a file system or partition table in the image; confirm this is a valid disk/partition image";
constexpr uint64_t LAST_STEP_BOUNDARY = U64_MAX - U64_MAX % SWEEP_STEP_BYTES;

uint64_t round_up_to_step(uint64_t offset) {
    if (offset > LAST_STEP_BOUNDARY) return LAST_STEP_BOUNDARY;
    const uint64_t rest = offset % SWEEP_STEP_BYTES;
    return rest == 0 ? offset : std::min(LAST_STEP_BOUNDARY, offset + (SWEEP_STEP_BYTES - rest));
}

const PartitionEntry* entry_covering(const std::vector<PartitionEntry>& table, uint64_t offset) {
    for (const auto& e : table)
        if (e.offset <= offset && offset < sat_add(e.offset, e.size)) return &e;
    return nullptr;
}

// The device name that a lost partition's mount point starts with: the id after
// its last '/' or backslash ("sdb" of "/dev/sdb").
std::string id_tail(const std::string& id) {
    const size_t cut = id.find_last_of("/\\");
    return cut == std::string::npos ? id : id.substr(cut + 1);
}

std::string at_offset(const std::string& name, uint64_t offset) { return name + " @ 0x" + hex_upper(offset); }

std::string image_display_name(const std::string& path) {
    const std::string file = std::filesystem::path(path).filename().string();
    return sanitize_utf8(file.empty() ? path : file);
}

// An entry's note, followed by what is wrong with the table it came from.
std::string entry_note(const char* note, const PartitionEntry& entry) {
    if (!entry.table_warning) return note;
    return std::string(note) + "; " + *entry.table_warning;
}

constexpr const char* UNKNOWN_FS = "Unknown";

// A record no scan can read says why after its note: the page shows the note when
// the record is chosen.
void add_unrecognised_reason(VolumeInfo& volume, ByteSource& source, uint64_t source_size) {
    if (volume.is_read_only_scan_supported || volume.fs_type != UNKNOWN_FS) return;
    // A note that says the partition is scanned is followed by why it cannot be.
    const bool scanned_note = volume.reason && *volume.reason != UNRECOGNISED_IMAGE_NOTE;
    if (auto why = explain_unrecognised_filesystem(source, volume.read_offset, source_size))
        volume.reason = !volume.reason ? *why
                        : scanned_note ? *volume.reason + "; but nothing there can be scanned: " + *why
                                       : *volume.reason + "; " + *why;
}

VolumeInfo image_record(const std::string& path, std::string mount_point, std::string fs_type, uint64_t total,
                        uint64_t read_offset, std::string reason) {
    VolumeInfo v;
    v.id = path;
    v.mount_point = std::move(mount_point);
    v.is_read_only_scan_supported = is_supported_filesystem(fs_type);
    v.fs_type = std::move(fs_type);
    v.total_bytes = total;
    v.read_offset = read_offset;
    v.reason = std::move(reason);
    v.media_kind = StorageMediaKind::Unknown;
    return v;
}

}  // namespace

std::vector<PartitionEntry> sweep_for_filesystems(ByteSource& source, uint64_t source_size, bool size_known,
                                                  const std::vector<PartitionEntry>& table, const CancelFlag& flag) {
    std::vector<PartitionEntry> finds;
    uint64_t w = 0;
    while (sat_add(w, SWEEP_MIN_FIND_BYTES) <= source_size && !is_cancelled(flag)) {
        const uint64_t next = sat_add(w, SWEEP_STEP_BYTES);
        uint64_t after = next;
        if (const PartitionEntry* covering = entry_covering(table, w)) {
            after = std::max(next, round_up_to_step(sat_add(covering->offset, covering->size)));
        } else {
            ProbeMiss miss = ProbeMiss::NotRecognised;
            // Every MiB is probed: copies are looked for only where a table or an
            // image puts a volume.
            if (auto found = probe_filesystem_at(source, w, source_size, &miss, false)) {
                const uint64_t room = source_size - w;
                uint64_t size = found->size.value_or(room);
                size = std::min(std::max(size, SWEEP_MIN_FIND_BYTES), room);
                finds.push_back(PartitionEntry{found->fs_type, w, size});
                after = std::max(next, round_up_to_step(sat_add(w, size)));
            } else if (!size_known && miss == ProbeMiss::ReadFailed) {
                break;  // past the end of a device whose length nobody could tell
            }
        }
        // Near the top of the 64-bit range the position saturates: stop rather than
        // probe the same offset for ever.
        if (after <= w) break;
        w = after;
    }
    return finds;
}

VolumeInfo lost_partition_volume(const PhysicalDiskInfo& disk, const PartitionEntry& entry) {
    VolumeInfo v;
    v.id = disk.id;
    v.read_offset = entry.offset;
    v.total_bytes = entry.size;
    v.fs_type = entry.fs_type.value_or(UNKNOWN_FS);
    v.is_read_only_scan_supported = is_supported_filesystem(v.fs_type);
    v.label = LOST_LABEL;
    v.reason = entry_note(DISK_NOTE, entry);
    v.mount_point = at_offset(id_tail(disk.id), entry.offset);
    v.media_kind = disk.media_kind;
    return v;
}

std::vector<VolumeInfo> partitions_to_volumes(const std::vector<PartitionEntry>& entries, const PhysicalDiskInfo& disk) {
    std::vector<VolumeInfo> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(lost_partition_volume(disk, e));
    return out;
}

Result<std::vector<VolumeInfo>> list_partitions_on_disk(const PhysicalDiskInfo& disk, const CancelFlag& flag) {
    auto reader = TRY(open_volume_reader(raw_source_volume(disk.id, disk.size_bytes, disk.media_kind)));
    // Linux can always tell a device's length; the listed size is taken first, as
    // the caller saw it.
    std::optional<uint64_t> known = disk.size_bytes ? disk.size_bytes : reader.source_length();
    const uint64_t size = known.value_or(U64_MAX);
    ReaderSource source(reader);
    std::vector<PartitionEntry> entries = read_partition_tables(source, size);
    std::vector<PartitionEntry> finds = sweep_for_filesystems(source, size, known.has_value(), entries, flag);
    entries.insert(entries.end(), finds.begin(), finds.end());
    std::vector<VolumeInfo> volumes = partitions_to_volumes(entries, disk);
    for (VolumeInfo& v : volumes) add_unrecognised_reason(v, source, size);
    return volumes;
}

Result<std::vector<VolumeInfo>> list_partitions_in_image(const std::string& path) {
    auto opened = open_volume_reader(raw_source_volume(path, std::nullopt, StorageMediaKind::Unknown));
    if (!opened) {
        // An image is a file: a refused open is a plain I/O error, not a missing right.
        if (opened.error().kind == RecoveryErrorKind::AdminRequired) return fail(RecoveryError::os(EACCES).naming(path));
        return fail(std::move(opened).error());
    }
    VolumeReader reader = std::move(*opened);
    if (!reader.source_length()) return fail(RecoveryError::os(ESPIPE).naming(path));
    const uint64_t length = *reader.source_length();
    const std::string name = image_display_name(path);
    ReaderSource source(reader);

    if (auto whole = probe_filesystem_at(source, 0, length)) {
        std::string note = "Entire image file recognized as " + whole->fs_type + " file system; scanned read-only";
        return std::vector<VolumeInfo>{
            image_record(path, at_offset(name, 0), whole->fs_type, whole->size.value_or(length), 0, std::move(note))};
    }
    std::vector<VolumeInfo> out;
    for (const auto& e : read_partition_tables(source, length))
        out.push_back(image_record(path, at_offset(name, e.offset), e.fs_type.value_or(UNKNOWN_FS), e.size, e.offset,
                                   entry_note(IMAGE_PARTITION_NOTE, e)));
    if (out.empty()) out.push_back(image_record(path, name, UNKNOWN_FS, length, 0, UNRECOGNISED_IMAGE_NOTE));
    for (VolumeInfo& v : out) add_unrecognised_reason(v, source, length);
    return out;
}

std::string unsupported_volume_reason(const VolumeInfo& volume) {
    const std::string named = "the file system \"" + volume.fs_type + "\" is not one the scans read";
    if (volume.fs_type != UNKNOWN_FS) {
        if (is_supported_filesystem(volume.fs_type))
            return "the volume record marks its file system \"" + volume.fs_type + "\" as not scannable";
        return named + " (NTFS, FAT12/16/32, exFAT, ext2/3/4)";
    }
    auto reader = open_volume_reader(raw_source_volume(volume.id));
    if (!reader) return "nothing was recognised where the file system starts, and the source cannot be opened: " +
                        fmt_recovery_error(reader.error());
    ReaderSource source(*reader);
    const uint64_t limit = source.length().value_or(U64_MAX);
    const auto why = explain_unrecognised_filesystem(source, volume.read_offset, limit);
    // A source that holds a file system now was listed before it did: listed again,
    // it can be scanned.
    return why ? *why : "the volume was listed with no file system recognised; list the source again";
}

}  // namespace vtr
