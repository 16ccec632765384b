#pragma once
// The timing lines of the metadata scan's passes, written to standard error when the
// environment variable VTR_DEBUG_TIMING exists (any value, the empty one included).
#include <chrono>
#include <string>
#include <string_view>

namespace vtr {

// "2.5s", "340ms", "12.75µs", "830ns": the largest unit the time reaches, trailing
// zeros of the decimals dropped.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

bool debug_timing_enabled();

class PassTimer {
public:
    explicit PassTimer(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
    // Writes "vtr timing: {label} {elapsed}{details}, peak_rss={N}MiB" and a line feed
    // when enabled: N is the process's peak resident size so far.
    void finish(std::string_view label, std::string_view details) const;

private:
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vtr
