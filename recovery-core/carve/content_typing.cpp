#include "carve/content_typing.h"

#include <algorithm>

#include "carve/content_kind.h"
#include "parallel/list_walk.h"
#include "recover/compressed.h"
#include "refine/sample_checks.h"

namespace vtr {
namespace {

constexpr uint64_t SAMPLE_BYTES = 32768;
constexpr size_t SAMPLES_PER_CALL = 2048;

std::optional<Bytes> read_sample(VolumeReader& reader, uint64_t offset, uint64_t length) {
    Bytes sample(static_cast<size_t>(length));
    if (!read_volume_at(reader, offset, sample)) return std::nullopt;
    return sample;
}

}  // namespace

std::optional<Bytes> take_content_sample(VolumeReader& reader, const RecoverableFile& file) {
    if (file.resident_data) {
        const auto& data = *file.resident_data;
        return Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(data.size(), SAMPLE_BYTES)));
    }
    if (file.raw_offset) {
        const uint64_t extent = file.raw_length.value_or(file.size);
        if (extent == 0) return std::nullopt;
        return read_sample(reader, *file.raw_offset, std::min({file.size, extent, SAMPLE_BYTES}));
    }
    // The units of a compressed file are LZNT1 data: its first bytes are what
    // decompression gives, as preview shows them.
    if (file.compression_unit) {
        Bytes sample;
        std::vector<std::string> ignored;
        if (!read_compressed_stream(reader, file, std::min(file.size, SAMPLE_BYTES), ignored, sample)) return std::nullopt;
        return sample;
    }
    for (const DataRun& run : file.data_runs) {
        if (run.byte_len == 0) continue;
        // A file that begins with a sparse run begins with zeros no cluster holds:
        // the next run's bytes are not its first bytes.
        if (!run.byte_offset) return std::nullopt;
        return read_sample(reader, *run.byte_offset, std::min({file.size, run.byte_len, SAMPLE_BYTES}));
    }
    return std::nullopt;
}

namespace {

// Each candidate's place in the typing, written once by the part that decides it:
// the part may run again (after its thread failed) and must then leave it as it is.
enum class Typing : uint8_t { Undecided, Skipped, Worth };

// Reads the kind the extension promises into the candidate and says whether its
// content is worth a sample. Decided before anything is sampled, so the answer is
// the candidate's own and not what an earlier sample made of it.
Typing type_by_extension(RecoverableFile& file) {
    std::optional<std::string> extension;
    if (file.extension) extension = normalize_extension(*file.extension);
    std::optional<ContentKind> kind = file.content_kind;
    if (!kind && extension) kind = content_kind_from_extension(*extension);
    const bool worth = !kind || (extension && has_signature_check(*extension)) || has_recoverable_data(file);
    const bool sampled = worth && file.size != 0 && file.quality != RecoveryQuality::Unsupported;
    file.content_kind = kind;
    return sampled ? Typing::Worth : Typing::Skipped;
}

// A sample read and judged: a sample per file, so a part running twice judges its
// files once more with the same sample, which adds nothing (notes are unique and
// qualities only drop). Whether the read gave a sample.
bool sample_and_judge(VolumeReader& reader, RecoverableFile& file) {
    const std::optional<Bytes> sample = take_content_sample(reader, file);
    if (!sample) return false;
    judge_content_sample(file, ByteView(*sample), detect_content_kind(ByteView(*sample)));
    return true;
}

constexpr uint8_t NOT_YET = 0;
constexpr uint8_t SAMPLED = 1;
constexpr uint8_t NO_SAMPLE = 2;

// Samples cost a read and a pass over 32 KiB each: worth a thread from a few on.
constexpr size_t SAMPLES_PER_PART = 16;

}  // namespace

void sample_candidate_content(VolumeReader& reader, std::span<RecoverableFile> added) {
    std::vector<Typing> typing(added.size(), Typing::Undecided);
    run_walk_items(added.size(), walk_part_count(added.size()), [&](size_t i) {
        if (typing[i] == Typing::Undecided) typing[i] = type_by_extension(added[i]);
    });
    // The first SAMPLES_PER_CALL worthy candidates, in list order, whose read gives a
    // sample are judged. Each round samples as many of the next ones as are still
    // wanted: all of them would be sampled one after another as well, since fewer
    // than the wanted samples come before any of them. Reads that fail leave
    // their wants to the next round.
    size_t taken = 0;
    size_t scanned = 0;  // candidates before this place are sampled or passed over
    std::vector<size_t> round;
    while (taken < SAMPLES_PER_CALL && scanned < added.size()) {
        round.clear();
        for (; scanned < added.size() && round.size() < SAMPLES_PER_CALL - taken; ++scanned)
            if (typing[scanned] == Typing::Worth) round.push_back(scanned);
        std::vector<uint8_t> sampled(round.size(), NOT_YET);  // NOT_YET, SAMPLED or NO_SAMPLE
        run_walk_items(round.size(), walk_part_count(round.size(), SAMPLES_PER_PART), [&](size_t k) {
            if (sampled[k] == NOT_YET) sampled[k] = sample_and_judge(reader, added[round[k]]) ? SAMPLED : NO_SAMPLE;
        });
        taken += static_cast<size_t>(std::count(sampled.begin(), sampled.end(), SAMPLED));
    }
}

}  // namespace vtr
