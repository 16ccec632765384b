#pragma once
// A running summary of the bytes of one recovered output, fed every chunk as it is
// written, so the output never has to be read back to judge it: an output that is
// all zeros, all 0xFF or one repeated byte came from cleared or reused clusters and
// is not worth keeping; one that is mostly zeros is kept with a warning.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/byte_view.h"

namespace vtr {

struct OutputByteStats {
    uint64_t total = 0;
    uint64_t zeros = 0;
    bool single = false;
    std::optional<uint8_t> first;
    bool all_zero = true;
    bool all_ff = true;

    void update(ByteView chunk);
    // Zero bytes known without looking at them (a sparse stretch written as zeros).
    void update_zeros(uint64_t count);
};

// The output warning the statistics earn, and whether the output is degenerate
// (not worth keeping). Nothing for an empty output.
struct OutputVerdict {
    std::string warning;
    bool degenerate = false;
};
std::optional<OutputVerdict> judge_output(const OutputByteStats& stats);

// Appends the output warning (unless the list holds that exact text already) and
// tells whether one applied.
bool warn_suspicious_output(std::vector<std::string>& warnings, const OutputByteStats& stats);

// True when the output must not be kept: at least one byte, and all zero, all 0xFF
// or at least 1024 bytes of one value.
bool is_degenerate_output(const OutputByteStats& stats);

}  // namespace vtr
