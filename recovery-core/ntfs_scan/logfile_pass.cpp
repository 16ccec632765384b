// The $LogFile pass: log pages can hold whole images of FILE records as they were
// before a change, among them records since deleted or reused. The log's bytes are
// streamed, within a budget, into the raw record carver.
#include <optional>
#include <span>

#include "ntfs/record_queries.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/raw_record_carver.h"
#include "util/huge_pages.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr uint64_t LOGFILE_BUDGET = 536870912;
constexpr uint64_t LOGFILE_CHUNK = 1048576;
constexpr uint64_t LOGFILE_RECORD = 2;

const MftRecord* find_log_record(const std::vector<MftRecord>& records) {
    for (const MftRecord& r : records)
        if (r.record_number == LOGFILE_RECORD && r.file_name && r.file_name->name.size() == 8 &&
            eq_ignore_ascii_case(r.file_name->name, "$LogFile"))
            return &r;
    return nullptr;
}

bool carver_satisfied(const RawRecordCarver& carver) { return carver.candidates.size() > CARVER_MAX_CANDIDATES - 1; }

// Feeds one run; false when a read failed and the pass must end.
bool feed_run(MetadataScanState& state, RawRecordCarver& carver, const DataRun& run, uint64_t stream_offset,
              uint64_t length, uint64_t& budget, HugePageMapping& chunk) {
    if (!run.byte_offset) {
        carver_restart(carver, sat_add(stream_offset, length));
        return true;
    }
    if (carver.stream_position() != stream_offset) carver_restart(carver, stream_offset);
    for (uint64_t done = 0; done < length;) {
        if (budget == 0 || carver_satisfied(carver)) break;
        const uint64_t n = std::min({length - done, budget, LOGFILE_CHUNK});
        // One buffer, made on the first read and filled whole by each (or the pass
        // ends), on huge pages: a fresh megabyte first touched 4 KiB at a time cost
        // several times what reading and searching it does.
        if (chunk.empty()) chunk = HugePageMapping(static_cast<size_t>(LOGFILE_CHUNK));
        const std::span<uint8_t> piece = chunk.span().first(static_cast<size_t>(n));
        auto read = read_volume_at(state.reader, sat_add(*run.byte_offset, done), piece);
        if (!read) {
            drop_parse_error(std::move(read).error());
            return false;
        }
        budget -= n;
        carver_write(carver, ByteView(piece.data(), piece.size()));
        done += n;
    }
    return true;
}

void feed_runs(MetadataScanState& state, RawRecordCarver& carver, const MftRecord& log) {
    const uint64_t cluster = cluster_size_bytes(state.boot.bytes_per_sector, state.boot.sectors_per_cluster);
    uint64_t budget = LOGFILE_BUDGET;
    HugePageMapping chunk;
    for (const DataRun& run : log.data_runs) {
        if (carver_satisfied(carver) || budget == 0) break;
        const uint64_t stream_offset = sat_mul(run.vcn, cluster);
        uint64_t length = run.byte_len;
        if (log.data_size != 0) length = std::min(length, sat_sub(log.data_size, stream_offset));
        if (length == 0) continue;
        if (!feed_run(state, carver, run, stream_offset, length, budget, chunk)) break;
    }
}

}  // namespace

void run_logfile_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    if (const MftRecord* log = find_log_record(state.records)) {
        // Built on the first record image the log holds (and then kept for the later
        // passes): a log of no images, as a freshly reset one, asks for none.
        // The carver compares a live record's state and name only, which a brief holds.
        RawRecordCarver carver(state.boot, state.record_size, state.directories,
                               [&state, scratch = std::optional<MftRecord>()](uint64_t number) mutable {
                                   return record_lookup(state).find_any(number).whole_or_stand_in(scratch);
                               });
        if (log->resident_data) {
            const Bytes& value = *log->resident_data;
            carver_write(carver, ByteView(value.data(), std::min<size_t>(value.size(), LOGFILE_BUDGET)));
        } else {
            feed_runs(state, carver, *log);
        }
        state.logfile_list = carver_finish(carver);
        make_ids_unique(state.logfile_list);
    }
    timer.finish("$LogFile scan", ", candidates=" + std::to_string(state.logfile_list.size()));
    merge_shared(state, state.logfile_list);
}

}  // namespace vtr
