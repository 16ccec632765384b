/*
 * Turns byte counts into the figures and texts a progress line needs. A scan's span is taken from
 * the geometry or the volume, cut into units of SCAN_UNIT_BYTES, summed over the enabled stages,
 * and then used as the divisor when done work is scaled. The functions keep no state, and the
 * ranges and unit totals have a floor of 1, so later divisions have a non-zero total.
 */
#include "sink/scan_units.h"

#include <cstdio>

#include "util/saturating.h"
#include "util/time.h"

namespace vtr {

uint64_t scale_progress(uint64_t done, uint64_t total, uint64_t scale) {
    if (total == 0) return 0;
    uint64_t capped = done < total ? done : total;
    return sat_mul(capped, scale) / total;
}

uint64_t scan_range_bytes(const VolumeInfo& volume, const std::optional<NtfsBootSummary>& boot) {
    if (boot) {
        // A zero product yields 1 at once and does not fall back to total_bytes.
        uint64_t bytes = sat_mul(boot->bytes_per_sector, boot->total_sectors);
        return bytes == 0 ? 1 : bytes;
    }
    if (volume.total_bytes) return *volume.total_bytes == 0 ? 1 : *volume.total_bytes;
    return 1073741824;
}

uint64_t count_carve_chunks(uint64_t bytes) {
    // The remainder is tested separately because rounding up by adding first could wrap near the
    // 64-bit limit. 4194305 bytes give 1 + 1 = 2 chunks.
    uint64_t chunks = bytes / SCAN_UNIT_BYTES + (bytes % SCAN_UNIT_BYTES != 0 ? 1 : 0);
    return chunks == 0 ? 1 : chunks;
}

uint64_t count_scan_units(const ScanUnitShape& shape, const ScanOptions& options, uint64_t scan_range,
                          uint64_t signature_range) {
    uint64_t units = options.signature_scan ? count_carve_chunks(signature_range) : 0;
    if (shape.metadata_stage && options.metadata_scan) units = sat_add(units, 1);
    if (shape.residual_mft_stage && options.raw_mft_scan)
        units = sat_add(units, count_carve_chunks(options.max_raw_mft_bytes.value_or(scan_range)));
    return units == 0 ? 1 : units;
}

std::string format_size_text(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The bound keeps the index on "TB", so larger values just grow. 1536 bytes never enter the
    // loop and print as "1.5 KB".
    while (value >= 1024.0 && unit + 1 < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

int64_t now_unix_ms() { return unix_now_ms(); }

int64_t filetime_to_unix_ms(uint32_t low, uint32_t high) {
    uint64_t ticks = (static_cast<uint64_t>(high) << 32) | low;
    if (ticks >> 63) return 0;  // negative as a signed count
    return filetime_to_unix_ms(ticks);
}

}  // namespace vtr
