#pragma once
// Finds images of FILE records inside a byte stream that is not an MFT (the pages
// of $LogFile) and turns those of deleted or older file states into candidates. The
// stream is taken in 4096-byte log pages: "RCRD" pages get their update-sequence
// fixups before they are searched, so images spanning sector boundaries are whole,
// and an image that runs past the end of an "RCRD" page is joined with its rest
// after the next page's header.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "ntfs/log_page.h"
#include "records/candidate.h"
#include "util/byte_view.h"

namespace vtr {

inline constexpr size_t CARVER_MAX_CANDIDATES = 512;

// The live record of a number in the current MFT, or null.
using LiveRecordFinder = std::function<const MftRecord*(uint64_t)>;

// A log record page ("RCRD") held in the window.
struct CarverLogPage {
    uint64_t stream_offset = 0;
    std::optional<size_t> data_offset;   // where its log data starts; nothing: unreadable header
    uint64_t last_lsn = 0;
    bool fixed = false;                  // its whole update sequence checked
};

struct RawRecordCarver {
    RawRecordCarver(const NtfsBootSector& boot, uint64_t record_size, const DirectoryMap& map,
                    LiveRecordFinder live)
        : boot(boot), record_size(record_size), map(map), live(std::move(live)) {}

    Bytes pending;                 // input not yet moved into the window, from pending_start
    size_t pending_start = 0;
    Bytes window;                  // page-ordered, fixed-up bytes being searched
    std::vector<RecoverableFile> candidates;
    const NtfsBootSector& boot;
    uint64_t record_size;
    const DirectoryMap& map;
    LiveRecordFinder live;
    std::unordered_set<std::string> seen;   // (lower-cased name, record number, data size)
    uint64_t pending_offset = 0;   // stream offset of the first pending byte
    uint64_t window_offset = 0;    // stream offset of the first window byte
    std::deque<CarverLogPage> log_pages;   // the "RCRD" pages the window holds, in stream order
    size_t scan_position = 0;

    size_t pending_size() const { return pending.size() - pending_start; }
    // Stream offset just past the last byte written.
    uint64_t stream_position() const;
};

// Appends bytes at the stream position, moves whole pages into the window and
// searches them while fewer than 512 candidates exist.
void carver_write(RawRecordCarver& carver, ByteView bytes);

// Searches the window from the scan position and drops the searched bytes.
void carve_file_records(RawRecordCarver& carver);

// Empties both buffers and continues the stream at `stream_offset` (after a gap);
// candidates and taken keys stay.
void carver_restart(RawRecordCarver& carver, uint64_t stream_offset);

// Searches what is still pending (no page alignment, no fixups) and gives up the
// candidate list.
std::vector<RecoverableFile> carver_finish(RawRecordCarver& carver);

}  // namespace vtr
