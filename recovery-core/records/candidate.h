#pragma once
// RecoverableFile: one candidate file, as every scan produces it and every later
// stage consumes it. Field order is the JSON order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/enums.h"
#include "records/ntfs_summary.h"

namespace vtr {

// Where a copy found on a mounted volume lives (a snapshot's or the scanned
// volume's own root), kept in memory only. Recovery reopens the folder it was
// mounted on and uses it only while its device and inode are still these, then
// opens the copy beneath it without following any link or leaving that mount.
// One is shared by every candidate found beneath the same root.
struct CopyRoot {
    std::string mount_dir;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string note;  // the recovery warning naming where the copy came from
};

struct RecoverableFile {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> extension;
    std::optional<ContentKind> content_kind;
    uint64_t size = 0;
    FileState state = FileState::Deleted;
    RecoveryQuality quality = RecoveryQuality::Excellent;
    DiscoverySource source = DiscoverySource::Mft;
    std::optional<uint64_t> record_number;
    std::optional<uint64_t> parent_record;
    std::optional<int64_t> created_ms;
    std::optional<int64_t> modified_ms;
    std::optional<int64_t> accessed_ms;
    std::vector<DataRun> data_runs;
    std::optional<std::vector<uint8_t>> resident_data;
    std::optional<uint64_t> raw_offset;
    std::optional<uint64_t> raw_length;
    std::optional<uint64_t> compression_unit;
    std::vector<std::string> notes;

    // In memory only, never written or read: a copy of the bytes kept on disk during
    // the scan, which preview and recovery read first while it exists.
    std::optional<std::string> cached_copy_path;
    // In memory only: set for a copy found beneath a mounted root, and then
    // cached_copy_path is the copy's path relative to that root ("a/b/c", names as
    // the mount shows them).
    std::shared_ptr<const CopyRoot> cached_copy_root;
    // In memory only: a carved candidate whose length no rule found (the row's default
    // length, cut to the free run when that is shorter). Its end says nothing of the
    // file's, so it claims a scan-time copy after whole files and the pieces in them.
    bool length_guessed = false;

    // Equality over the serialised fields (the cached copy is not part of the record).
    bool operator==(const RecoverableFile& o) const {
        return id == o.id && name == o.name && path == o.path && extension == o.extension &&
               content_kind == o.content_kind && size == o.size && state == o.state && quality == o.quality &&
               source == o.source && record_number == o.record_number && parent_record == o.parent_record &&
               created_ms == o.created_ms && modified_ms == o.modified_ms && accessed_ms == o.accessed_ms &&
               data_runs == o.data_runs && resident_data == o.resident_data && raw_offset == o.raw_offset &&
               raw_length == o.raw_length && compression_unit == o.compression_unit && notes == o.notes;
    }
};

}  // namespace vtr
