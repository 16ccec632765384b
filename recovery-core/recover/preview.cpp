#include "recover/preview.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/huge_pages.h"
#include "recover/compressed.h"
#include "recover/output_file.h"
#include "recover/unique_fd.h"
#include "util/saturating.h"

namespace vtr {
namespace {

const RecoverableFile* find_candidate(const ScanReport& report, std::string_view id) {
    for (const auto& candidate : report.results)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

// One buffer for the whole preview (count is capped by the preview limit), backed
// by huge pages where the kernel allows: touching 32 MiB page by page costs more
// than reading it from the page cache.
Bytes reserve_preview(uint64_t count) {
    Bytes bytes;
    bytes.reserve(static_cast<size_t>(count));
    prefer_huge_pages(bytes.data(), bytes.capacity());
    return bytes;
}

RecoveryError no_preview_data(const RecoverableFile& candidate) {
    return RecoveryError::recovery_failed(candidate.path + " has no readable preview data");
}

// Plain runs in list order. A run whose read stops part-way ends the preview there:
// the next run's bytes would otherwise sit at the wrong offset.
Result<Bytes> read_runs(VolumeReader& reader, const RecoverableFile& candidate, uint64_t count) {
    Bytes bytes = reserve_preview(count);
    for (const auto& run : candidate.data_runs) {
        const uint64_t length = std::min(count, run.byte_len);
        if (run.byte_offset) {
            const uint64_t got = TRY(append_volume_extent(reader, *run.byte_offset, length, bytes));
            if (got < length) break;
        } else {
            bytes.resize(bytes.size() + static_cast<size_t>(length), 0);
        }
        if (run.byte_len >= count) break;
        count -= length;
    }
    if (bytes.empty()) return fail(no_preview_data(candidate));
    return bytes;
}

Result<Bytes> read_from_source(VolumeReader& reader, const RecoverableFile& candidate, const SourceChoice& source,
                               uint64_t count) {
    switch (source.kind) {
        case CandidateSource::CachedCopy:
            if (source.cached_fd.valid()) return read_fd_head(source.cached_fd.get(), count);
            return read_file_head(source.cached_path, count);
        case CandidateSource::LiveCopy:
            return read_file_head(candidate.path, count);
        case CandidateSource::Resident: {
            const Bytes& resident = *candidate.resident_data;
            return Bytes(resident.begin(), resident.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(count, resident.size())));
        }
        case CandidateSource::RawRange:
            return read_volume_extent(reader, *candidate.raw_offset, std::min(count, *candidate.raw_length));
        case CandidateSource::Compressed: {
            Bytes bytes = reserve_preview(count);
            std::vector<std::string> discarded_warnings;
            TRY(read_compressed_stream(reader, candidate, count, discarded_warnings, bytes));
            return bytes;
        }
        case CandidateSource::Runs:
            return read_runs(reader, candidate, count);
        case CandidateSource::None:
            break;
    }
    return fail(no_preview_data(candidate));
}

}  // namespace

Result<Bytes> read_file_head(const std::string& path, uint64_t count) {
    UniqueFd in = TRY(open_regular_file(path));
    return read_fd_head(in.get(), count);
}

// Read calls until the count or the file's end: one call may deliver less than
// asked (a file on a network or FUSE mount), and the copy is read as far as any other
// source would be.
Result<Bytes> read_fd_head(int fd, uint64_t count) {
    const size_t wanted = static_cast<size_t>(std::min(count, MAX_PREVIEW_BYTES));
    Bytes bytes = reserve_preview(wanted);
    bytes.resize(wanted);
    size_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::read(fd, bytes.data() + done, std::min<size_t>(wanted - done, COPY_CHUNK_BYTES));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(RecoveryError::os(errno));
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

Result<uint64_t> append_volume_extent(VolumeReader& reader, uint64_t offset, uint64_t length, Bytes& out) {
    uint64_t done = 0;
    while (done < length) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, COPY_CHUNK_BYTES));
        uint64_t at = 0;
        if (!checked_add(offset, done, at)) {
            if (done == 0) return fail(RecoveryError::invalid_ntfs("read offset overflow"));
            break;
        }
        const size_t start = out.size();
        out.resize(start + chunk);
        auto read = read_volume_at(reader, at, std::span<uint8_t>(out.data() + start, chunk));
        if (!read) {
            out.resize(start);
            if (done == 0) return fail(std::move(read).error());
            break;
        }
        done += chunk;
    }
    return done;
}

Result<Bytes> read_volume_extent(VolumeReader& reader, uint64_t offset, uint64_t length) {
    Bytes bytes = reserve_preview(std::min<uint64_t>(length, MAX_PREVIEW_BYTES));
    TRY(append_volume_extent(reader, offset, length, bytes));
    return bytes;
}

Result<Bytes> read_preview_bytes(const ScanReport& report, std::string_view file_id, uint64_t limit,
                                 const LiveCopyIds& live_copy_ids) {
    const RecoverableFile* candidate = find_candidate(report, file_id);
    if (!candidate) return fail(RecoveryError::recovery_failed(std::string(file_id) + " not in scan"));
    VolumeReader reader = TRY(open_volume_reader(report.volume));
    if (candidate->quality == RecoveryQuality::Unsupported)
        return fail(RecoveryError::recovery_failed(candidate->path + " is not previewable"));
    const uint64_t count = std::min(limit, candidate->size);
    if (count == 0) return Bytes{};
    const SourceChoice source = TRY(choose_byte_source(*candidate, live_copy_ids));
    // What recovery refuses before it reads (runs past the end of the source, a size
    // no source of this length can hold), preview refuses too: the two never disagree
    // about one candidate.
    TRY(check_within_source(*candidate, source.kind, readable_length(reader)));
    return read_from_source(reader, *candidate, source, count);
}

Result<PreviewContent> build_preview_content(const ScanReport& report, const std::string& file_id,
                                             uint64_t max_bytes, const LiveCopyIds& live_copy_ids) {
    const uint64_t limit = std::min(max_bytes, MAX_PREVIEW_BYTES);
    Bytes bytes = TRY(read_preview_bytes(report, file_id, limit, live_copy_ids));
    const RecoverableFile* candidate = find_candidate(report, file_id);
    const bool truncated = candidate && bytes.size() < candidate->size;
    return PreviewContent{file_id, std::move(bytes), truncated};
}

}  // namespace vtr
