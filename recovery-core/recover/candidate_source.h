#pragma once
// Where a candidate's bytes come from. Preview and recovery take them from exactly
// one source, in one fixed order: the copy cached during the scan, the live file of
// a copy found in this run, the record's resident bytes, a raw byte range of the
// volume, then the data runs (NTFS-compressed or plain).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/volume_reader.h"
#include "recover/unique_fd.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

// Ids of the LiveCopy candidates found by scans of this run of the program. A
// LiveCopy candidate names a file to copy by its path; one read back from a session
// file could name any file, so only these are honoured.
using LiveCopyIds = std::unordered_set<std::string>;

enum class CandidateSource : uint8_t { CachedCopy, LiveCopy, Resident, RawRange, Compressed, Runs, None };

struct SourceChoice {
    CandidateSource kind = CandidateSource::None;
    std::string cached_path;  // CachedCopy kept by this scan's cache
    UniqueFd cached_fd;       // CachedCopy found beneath a mounted root, opened already
};

// The candidate's cached copy when it still names an existing regular file (a
// folder or a symlink does not count). A copy beneath a mounted root is no path of
// its own: nothing.
std::optional<std::string> find_cached_copy(const RecoverableFile& candidate);

// The recovery warning that says which kind of cached copy was used.
std::string cached_copy_note(const RecoverableFile& candidate);

// The candidate's notes as the recovery of its bytes from `kind` reports them. The
// scan's note that a snapshot was cached says recovery will use it; when the copy was
// gone by then (a session loaded later, a cleared temporary folder), that note says
// instead that the original data location was read.
std::vector<std::string> notes_for_source(const RecoverableFile& candidate, CandidateSource kind);

// The first source that applies. A LiveCopy candidate not found in this run fails,
// and so does a copy found on a mounted volume (ShadowCopy, AppArtifact without
// bytes of its own) that this run did not find (read back from a session), or
// whose copy is not there as it was found.
Result<SourceChoice> choose_byte_source(const RecoverableFile& candidate, const LiveCopyIds& live_copy_ids);

// Refuses, before anything is written, a recovery whose volume reads reach past the
// end of the source, or whose output would exceed everything the source holds (a
// damaged size or a hostile session file would otherwise fill the output disk).
Result<void> check_within_source(const RecoverableFile& candidate, CandidateSource kind, std::optional<uint64_t> readable);

}  // namespace vtr
