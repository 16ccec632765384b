#pragma once
// The first bytes of a candidate, for the page to show before recovery: read from
// the same source as recovery would use, into memory, up to a limit.
#include <cstdint>
#include <string>
#include <string_view>

#include "disk/volume_reader.h"
#include "records/replies.h"
#include "records/scan_report.h"
#include "recover/candidate_source.h"
#include "util/result.h"

namespace vtr {

// A preview lives wholly in memory: no request gets more than this, whatever the
// source (a cached or live copy as much as the volume).
inline constexpr uint64_t MAX_PREVIEW_BYTES = 32 << 20;

// Up to `limit` bytes of the candidate with this id (the first one in the report).
Result<Bytes> read_preview_bytes(const ScanReport& report, std::string_view file_id, uint64_t limit,
                                 const LiveCopyIds& live_copy_ids);

// The first bytes of a file, up to count (the caller's limit) or the file's end.
Result<Bytes> read_file_head(const std::string& path, uint64_t count);
// The same from a file opened already, from where it stands.
Result<Bytes> read_fd_head(int fd, uint64_t count);

// Up to length bytes of the volume: a read that fails after the first chunk ends
// the extent there (the bytes before it are kept); a failing first chunk is an error.
Result<Bytes> read_volume_extent(VolumeReader& reader, uint64_t offset, uint64_t length);
// The same, appended to `out`; returns the bytes appended.
Result<uint64_t> append_volume_extent(VolumeReader& reader, uint64_t offset, uint64_t length, Bytes& out);

// The body of the preview_file_content command, after the report was found, copied
// and the id checked: caps max_bytes at 32 MiB and says whether the bytes fall
// short of the candidate's size.
Result<PreviewContent> build_preview_content(const ScanReport& report, const std::string& file_id,
                                             uint64_t max_bytes, const LiveCopyIds& live_copy_ids);

}  // namespace vtr
