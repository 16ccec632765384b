// The content-sample checks over arbitrary samples and extensions: no crash, notes
// never repeated, quality never raised.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "refine/sample_checks.h"

// Cuts the input into a file's extension, size, quality and content sample, judges that file
// twice, and traps when its quality value fell or a note appears twice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    if (size < 3) return 0;
    // Capped by what follows the three header bytes: with 5 input bytes and data[0] = 11 the
    // extension takes 2 and the sample is empty.
    const size_t ext_len = std::min<size_t>(data[0] % 12, size - 3);
    const std::string extension(reinterpret_cast<const char*>(data + 3), ext_len);
    const ByteView sample(data + 3 + ext_len, size - 3 - ext_len);
    RecoverableFile f;
    f.extension = extension;
    f.size = data[1] < 128 ? data[1] : uint64_t{data[1]} << 10;
    f.quality = static_cast<RecoveryQuality>(data[2] % 4);
    const RecoveryQuality before = f.quality;
    const std::optional<ContentKind> sniffed =
        data[2] >> 4 < 9 ? std::optional(static_cast<ContentKind>(data[2] >> 4)) : std::nullopt;
    (void)content_kind_from_extension(extension);
    (void)has_signature_check(normalize_extension(extension));
    (void)describe_degenerate_sample(sample);
    judge_content_sample(f, sample, sniffed);
    // The second pass over the same sample would expose a note added without checking for it.
    judge_content_sample(f, sample, sniffed);
    // Lower values are the better qualities.
    if (f.quality < before) __builtin_trap();
    if (std::set<std::string>(f.notes.begin(), f.notes.end()).size() != f.notes.size()) __builtin_trap();
    return 0;
}
