/*
 * Formats durations as short texts and writes one line per timed pass to standard error, with the
 * time since the timer was constructed and the process's peak memory, so a timer must be built
 * just before the work it measures.
 */
#include "ntfs_scan/pass_timing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace vtr {

namespace {

std::string with_fraction(uint64_t whole, uint64_t fraction, int digits, const char* unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%0*llu", digits, static_cast<unsigned long long>(fraction));
        std::string decimals(buffer);
        while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
        text += "." + decimals;
    }
    return text + unit;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    // A negative count becomes 0 before the cast, which would otherwise wrap it to a huge time.
    const uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<uint64_t>(elapsed.count());
    if (ns >= 1000000000) return with_fraction(ns / 1000000000, ns % 1000000000, 9, "s");
    if (ns >= 1000000) return with_fraction(ns / 1000000, ns % 1000000, 6, "ms");
    if (ns >= 1000) return with_fraction(ns / 1000, ns % 1000, 3, "\xC2\xB5s");
    return std::to_string(ns) + "ns";
}

bool debug_timing_enabled() { return std::getenv("VTR_DEBUG_TIMING") != nullptr; }

void PassTimer::finish(std::string_view label, std::string_view details) const {
    if (!enabled_) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    // The process's peak so far: the first line whose figure jumps names the pass
    // that set the peak.
    rusage usage{};
    // Linux gives ru_maxrss in KiB; a failed call is printed as 0MiB.
    const long peak_kib = getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
    std::string line = "vtr timing: " + std::string(label) + " " + format_elapsed(elapsed) + std::string(details) +
                       ", peak_rss=" + std::to_string(peak_kib / 1024) + "MiB\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vtr
