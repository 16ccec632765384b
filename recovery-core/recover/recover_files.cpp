#include "recover/recover_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "recover/compressed.h"
#include "recover/output_check.h"
#include "recover/output_file.h"
#include "recover/output_name.h"
#include "recover/pending_output.h"
#include "util/text.h"

namespace vtr {
namespace fs = std::filesystem;
namespace {

struct OutputFolder {
    UniqueFd fd;
    fs::path path;
};

// Checks the folder, creates it, and opens it; files are then created relative to
// the open folder, so a folder swapped for a link afterwards is not followed.
Result<OutputFolder> prepare_output_folder(const VolumeInfo& volume, std::string_view output_folder) {
    const ResolvedFolder resolved = TRY(check_output_outside_source(volume, output_folder));
    std::error_code ec;
    fs::create_directories(resolved.folder, ec);
    if (ec) return fail(RecoveryError::os(ec.value()).naming(resolved.folder.string()));
    UniqueFd fd(::open(resolved.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(RecoveryError::os(errno).naming(resolved.folder.string()));
    // The folder now exists: check where it really is, in case a link appeared
    // in the path while it was being made.
    const fs::path proc_path = "/proc/self/fd/" + std::to_string(fd.get());
    if (storage_overlaps(storage_written_through(proc_path), storage_read_by_source(volume)))
        return fail(RecoveryError::output_on_source_volume());
    return OutputFolder{std::move(fd), resolved.folder};
}

// Plain data runs, in list order, up to the candidate's size; sparse runs are zeros.
Result<uint64_t> copy_runs(VolumeReader& reader, const RecoverableFile& candidate, std::vector<std::string>& warnings,
                           RecoveryOutput& output) {
    uint64_t remaining = candidate.size;
    uint64_t written = 0;
    for (const auto& run : candidate.data_runs) {
        const uint64_t length = std::min(remaining, run.byte_len);
        if (run.byte_offset) {
            written += TRY(write_volume_extent(reader, output, *run.byte_offset, length));
        } else {
            warnings.push_back("sparse data run restored as zero bytes");
            written += TRY(write_zero_fill(output, length));
        }
        if (run.byte_len >= remaining) break;
        remaining -= length;
    }
    return written;
}

Result<uint64_t> write_from_source(VolumeReader& reader, const RecoverableFile& candidate, const SourceChoice& source,
                                   std::vector<std::string>& warnings, RecoveryOutput& output) {
    switch (source.kind) {
        case CandidateSource::CachedCopy:
            warnings.push_back(cached_copy_note(candidate));
            if (source.cached_fd.valid()) return copy_fd_into_output(source.cached_fd.get(), output);
            return copy_file_into_output(source.cached_path, output);
        case CandidateSource::LiveCopy:
            return copy_file_into_output(candidate.path, output);
        case CandidateSource::Resident:
            TRY(write_all_hashed(output, ByteView(*candidate.resident_data)));
            return candidate.resident_data->size();
        case CandidateSource::RawRange:
            return write_volume_extent(reader, output, *candidate.raw_offset, *candidate.raw_length);
        case CandidateSource::Compressed:
            return recover_compressed_file(reader, candidate, candidate.size, warnings, output);
        case CandidateSource::Runs:
            return copy_runs(reader, candidate, warnings, output);
        case CandidateSource::None:
            return 0;
    }
    return 0;
}

class FileRecovery {
public:
    FileRecovery(VolumeReader& reader, const OutputFolder& folder, const LiveCopyIds& live_copy_ids)
        : reader_(reader), folder_(folder), live_copy_ids_(live_copy_ids), readable_(readable_length(reader)) {}

    // The recovered file, or the failure's error text. A file that failed part-way (an
    // unreadable stretch of the source, a full disk, a writer that threw) is taken
    // out of the folder again: a file left under its name, empty or cut, would pass
    // for a recovered one, and a retry would land beside it. Where it cannot be taken
    // out, the error says so.
    Expected<RecoveredFile, std::string> recover(const RecoverableFile& candidate) {
        std::optional<PendingOutput> output;
        std::string error;
        try {
            auto recovered = recover_into(candidate, output);
            if (recovered) return std::move(*recovered);
            error = fmt_recovery_error(recovered.error());
        } catch (const std::exception& e) {
            error = fmt_recovery_error(
                RecoveryError::recovery_failed(candidate.path + " failed while it was written: " + e.what()));
        }
        if (output) {
            if (auto stays = output->discard()) error += "; " + *stays;
        }
        return Unexpected(std::move(error));
    }

private:
    Result<RecoveredFile> recover_into(const RecoverableFile& candidate, std::optional<PendingOutput>& output) {
        if (candidate.quality == RecoveryQuality::Unsupported)
            return fail(RecoveryError::recovery_failed(candidate.path + " is not recoverable"));
        const SourceChoice source = TRY(choose_byte_source(candidate, live_copy_ids_));
        if (source.kind == CandidateSource::None && candidate.size > 0)
            return fail(RecoveryError::recovery_failed(candidate.path + " has no readable data runs"));
        TRY(check_within_source(candidate, source.kind, readable_));

        CreatedOutput created = TRY(build_output_name(folder_.fd.get(), candidate.name));
        const std::string shown_path = sanitize_utf8((folder_.path / created.name).string());
        output.emplace(folder_.fd.get(), std::move(created), shown_path);
        return write_output(candidate, source, *output, shown_path);
    }

    // Everything after the output file exists; an error leaves it to the caller to
    // take out again.
    Result<RecoveredFile> write_output(const RecoverableFile& candidate, const SourceChoice& source,
                                       PendingOutput& file, const std::string& shown_path) {
        RecoveryOutput output(file.fd(), scratch_);
        std::vector<std::string> warnings = notes_for_source(candidate, source.kind);
        const uint64_t written = TRY(write_from_source(reader_, candidate, source, warnings, output));
        output.settle();

        if ((source.kind == CandidateSource::Compressed || source.kind == CandidateSource::Runs) && written < candidate.size)
            warnings.push_back("recovered output is shorter than the indexed file size");
        const bool output_warning = warn_suspicious_output(warnings, output.stats);
        if (is_degenerate_output(output.stats))
            return fail(RecoveryError::recovery_failed(candidate.path +
                                                       " restored to degenerate content; output was not kept"));
        TRY(file.keep());
        return RecoveredFile{candidate.id,
                             candidate.path,
                             shown_path,
                             written,
                             output.digest.finish_hex(),
                             output_warning ? RecoveryQuality::OverwrittenRisk : candidate.quality,
                             std::move(warnings)};
    }

    VolumeReader& reader_;
    const OutputFolder& folder_;
    const LiveCopyIds& live_copy_ids_;
    std::optional<uint64_t> readable_;
    CopyScratch scratch_;
};

}  // namespace

Result<RecoveryOutcome> recover_files(const ScanReport& report, const std::vector<std::string>& ids,
                                      std::string_view output_folder, const LiveCopyIds& live_copy_ids) {
    const OutputFolder folder = TRY(prepare_output_folder(report.volume, output_folder));
    VolumeReader reader = TRY(open_volume_reader(report.volume));

    // The first candidate of each id, so a long selection does not rescan the list.
    std::unordered_map<std::string_view, const RecoverableFile*> by_id;
    by_id.reserve(report.results.size());
    for (const auto& candidate : report.results) by_id.try_emplace(candidate.id, &candidate);

    FileRecovery recovery(reader, folder, live_copy_ids);
    RecoveryOutcome outcome;
    for (const auto& id : ids) {
        auto found = by_id.find(id);
        if (found == by_id.end()) {
            outcome.failed.push_back({id, "", id, id + " not in scan"});
            continue;
        }
        const RecoverableFile& candidate = *found->second;
        auto recovered = recovery.recover(candidate);
        if (recovered)
            outcome.recovered.push_back(std::move(*recovered));
        else
            outcome.failed.push_back({id, candidate.path, candidate.name, std::move(recovered.error())});
    }
    return outcome;
}

}  // namespace vtr
