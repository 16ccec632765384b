#include "carve/content_typing.h"

#include <algorithm>

#include "carve/content_kind.h"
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

void sample_candidate_content(VolumeReader& reader, std::span<RecoverableFile> added) {
    size_t taken = 0;
    for (RecoverableFile& file : added) {
        std::optional<std::string> extension;
        if (file.extension) extension = normalize_extension(*file.extension);
        if (!file.content_kind && extension) file.content_kind = content_kind_from_extension(*extension);
        const bool worth = !file.content_kind || (extension && has_signature_check(*extension)) ||
                           has_recoverable_data(file);
        if (!worth || file.size == 0 || file.quality == RecoveryQuality::Unsupported || taken >= SAMPLES_PER_CALL)
            continue;
        const std::optional<Bytes> sample = take_content_sample(reader, file);
        if (!sample) continue;
        judge_content_sample(file, ByteView(*sample), detect_content_kind(ByteView(*sample)));
        ++taken;
    }
}

}  // namespace vtr
