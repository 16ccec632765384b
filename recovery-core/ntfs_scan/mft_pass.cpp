// The current-MFT pass: every record of the live $MFT is parsed once, in batches of
// 2 to 8 MiB through two reused buffers on huge pages, each batch read and parsed on
// several threads while the one before is taken in record order on the scan's own
// thread; every parsed record is kept for the later passes, and a deleted file's
// candidate is built from its record when an interim report is due to show it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs/recycle_bin.h"
#include "ntfs_scan/record_lookup.h"
#include "util/huge_pages.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/record_candidates.h"
#include "ntfs_scan/sequence_match.h"
#include "parallel/tasks.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

// A batch is a 32nd of the $MFT, from 2 to 8 MiB in whole 2 MiB steps: large
// enough that its threads start rarely, small enough that on a volume of a hundred
// thousand records the two buffers and their parsed slots are not a third of the
// scan's memory.
constexpr uint64_t MIN_BATCH_BYTES = 2097152;
constexpr uint64_t MAX_BATCH_BYTES = 8388608;
constexpr uint64_t MFT_BATCHES = 32;
constexpr uint64_t PROGRESS_EVERY_RECORDS = 2048;
constexpr uint64_t MAX_RESERVED_RECORDS = 1048576;
// Records below this number are the volume's own metadata files.
constexpr uint64_t FIRST_USER_RECORD = 24;
// Parsing a batch is shared among threads only where each gets enough records to
// pay for starting it.
constexpr uint64_t PARSE_THREADS = 4;
constexpr uint64_t MIN_RECORDS_PER_THREAD = 1024;
constexpr uint64_t SHARE_PIECE_BYTES = 262144;

struct MftPassCounters {
    uint64_t total = 0;
    uint64_t visited = 0;
    uint64_t unreadable = 0;
    bool reached_end = false;   // a read past the end of the $MFT's runs
};

void report_mft_progress(MetadataScanState& state, uint64_t step_scanned, uint64_t step_total, uint64_t total) {
    const StageProgressContext& p = state.progress;
    report_scan_progress(p.sink, ScanStepKey::Metadata, ScanStage::ReadingMft, p.overall_scanned, p.total_units,
                         step_scanned, step_total, p.discovered,
                         "Step 1: scanning current MFT metadata " + std::to_string(step_scanned) + " / " +
                             std::to_string(total) + " records");
}

bool names_recycle_bin_file(const MftRecord& record) {
    return name_has_prefix_ignore_case(record, "$I") || name_has_prefix_ignore_case(record, "$R");
}

// Live files that a later pass reads beyond their number, sequence and name: the
// NTFS metadata files, Recycle Bin "$I"/"$R" files and the change journal.
bool needed_whole(const MftRecord& record) {
    if (record.record_number < FIRST_USER_RECORD) return true;
    if (!record.file_name) return false;
    const std::string& name = record.file_name->name;
    return names_recycle_bin_file(record) || (name.size() == 8 && eq_ignore_ascii_case(name, "$UsnJrnl"));
}

bool drops_data(const MftRecord& record) { return record.in_use && !record.is_directory && !needed_whole(record); }

// The live files kept as a BriefRecord: every pass after this one reads only the
// brief's fields of them. Directories, deleted records and the files above are read
// whole by the index, attribute-list, journal and Recycle Bin passes, and the final
// collect looks at every live file with a Recycle Bin name.
bool kept_brief(const MftRecord& record) {
    return drops_data(record) && !(record.file_name && is_recycle_bin_name(record.file_name->name));
}

size_t kept_records(const MetadataScanState& state) { return state.records.size() + state.briefs.size(); }

// A live file never becomes a candidate of Step 1 with data (only its number, state
// and name are compared), so its data description is not kept for a million records.
void drop_live_file_data(MftRecord& record) {
    record.resident_data.reset();
    std::vector<DataRun>().swap(record.data_runs);
    std::vector<NtfsAttribute>().swap(record.attributes);
    std::vector<AttributeListEntry>().swap(record.attribute_list);
    std::vector<DataRun>().swap(record.attribute_list_runs);
}

// The part of a record's visit that reads nothing but its own bytes, so the records
// of one batch can go through it on several threads: nothing for an extension record
// (a piece of its base record's file, joined by the attribute-list pass), a record
// that does not parse or bytes that are no FILE record.
std::optional<MftRecord> parse_kept_record(std::span<uint8_t> bytes, uint64_t number, const NtfsBootSector& boot) {
    if (is_extension_record(ByteView(bytes.data(), bytes.size()))) return std::nullopt;
    auto parsed = parse_file_record(bytes, number, boot);
    if (!parsed) {
        drop_parse_error(std::move(parsed).error());
        return std::nullopt;
    }
    if (*parsed && drops_data(**parsed)) drop_live_file_data(**parsed);
    return std::move(*parsed);
}

// A record as the parse threads leave it: nothing, whole, or already brief (a live
// file whose brief is all the later passes read, taken out on the thread that
// parsed it).
using ParsedRecord = std::variant<std::monostate, MftRecord, BriefRecord>;

ParsedRecord parse_for_keeping(std::span<uint8_t> bytes, uint64_t number, const NtfsBootSector& boot) {
    std::optional<MftRecord> parsed = parse_kept_record(bytes, number, boot);
    if (!parsed) return std::monostate{};
    if (kept_brief(*parsed)) return brief_of(std::move(*parsed));
    return std::move(*parsed);
}

// The part that depends on the records before it (the directory map, the pending
// batch, progress), in record order.
void keep_record(MetadataScanState& state, MftPassCounters& counters, std::span<uint8_t> bytes, uint64_t number,
                 std::optional<MftRecord>&& parsed) {
    counters.visited = number + 1;
    if (number % PROGRESS_EVERY_RECORDS == 0) {
        flush_pending(state);
        report_mft_progress(state, std::min(counters.total, number + 1), counters.total, counters.total);
    }
    if (!parsed) return;
    MftRecord& record = *parsed;
    if (record.is_directory) {
        if (record.file_name)
            state.directories[number] = DirectoryMapEntry{record.file_name->name, record.file_name->parent_reference};
        if (record.in_use) carve_directory_record_slack(state, ByteView(bytes.data(), bytes.size()), number);
    }
    const bool gives_candidate = !record.is_directory && !record.in_use && !names_recycle_bin_file(record);
    if (kept_brief(record))
        state.briefs.push_back(brief_of(std::move(record)));
    else
        state.records.push_back(std::move(record));
    // A deleted file is kept whole (never brief): its candidate is built from its
    // place in `records` when a report shows it, and by the final collect.
    if (gives_candidate) add_unbuilt(state, state.records.size() - 1);
}

void visit_record(MetadataScanState& state, MftPassCounters& counters, std::span<uint8_t> bytes, uint64_t number) {
    keep_record(state, counters, bytes, number, parse_kept_record(bytes, number, state.boot));
}

// A live file's brief needs nothing of the records before it (it is no directory and
// no candidate): it only counts and joins its list.
void keep_parsed(MetadataScanState& state, MftPassCounters& counters, std::span<uint8_t> bytes, uint64_t number,
                 ParsedRecord& parsed) {
    if (BriefRecord* brief = std::get_if<BriefRecord>(&parsed)) {
        keep_record(state, counters, bytes, number, std::nullopt);
        state.briefs.push_back(std::move(*brief));
    } else if (MftRecord* record = std::get_if<MftRecord>(&parsed)) {
        keep_record(state, counters, bytes, number, std::move(*record));
    } else {
        keep_record(state, counters, bytes, number, std::nullopt);
    }
}

// One batch of records: its bytes, read into a buffer of its own, and the records
// parsed from them. Two take turns, so that one is parsed while the other is kept.
struct MftBatch {
    HugePageMapping buffer;
    std::vector<ParsedRecord> slots;
    uint64_t start = 0;
    uint64_t count = 0;
    bool parsed = false;   // every record read and parsed into `slots`
    std::span<uint8_t> bytes(uint64_t record_size) {
        return buffer.span().first(static_cast<size_t>(count * record_size));
    }
};

// Reads and parses one batch on up to PARSE_THREADS threads, each a contiguous
// share, into slots in record order; the reads are shared out too on an image file,
// where parallel reads cost no seeks. `alongside` (the keeping of the batch before,
// when there is one) runs on the calling thread meanwhile; without it the calling
// thread parses a share itself. Sets `batch.parsed` false when a share could not be
// read or its thread failed: the batch is then read as one thread would, so a failed
// thread costs time, never records. `trouble` collects how the threads went.
void parse_batch(MetadataScanState& state, MftBatch& batch, TasksOutcome& trouble,
                 const std::function<void()>& alongside) {
    const uint64_t rs = state.record_size;
    const uint64_t start = batch.start;
    const uint64_t count = batch.count;
    const std::span<uint8_t> bytes = batch.bytes(rs);
    const bool parallel_reads = !state.reader.is_device();
    batch.parsed = parallel_reads || static_cast<bool>(read_mft_range(state.reader, state.boot.bytes_per_sector,
                                                                      state.boot.sectors_per_cluster, state.mft_runs,
                                                                      start * rs, bytes));
    if (!batch.parsed) {
        if (alongside) alongside();
        return;
    }
    // The slots keep the last batch's moved-from records: each thread replaces its
    // own, so they are freed in parallel too.
    std::vector<ParsedRecord>& slots = batch.slots;
    if (slots.size() < count) slots.resize(static_cast<size_t>(count));
    std::atomic<bool> all_read{true};
    // Each share is read and parsed a piece at a time, so the records are parsed
    // while their bytes are still in the core's cache.
    const uint64_t piece_records = std::max<uint64_t>(1, SHARE_PIECE_BYTES / rs);
    auto parse_share = [&](uint64_t from, uint64_t to) {
        for (uint64_t piece = from; piece < to; piece += piece_records) {
            const uint64_t end = std::min(to, piece + piece_records);
            if (parallel_reads && !read_mft_range(state.reader, state.boot.bytes_per_sector,
                                                  state.boot.sectors_per_cluster, state.mft_runs,
                                                  (start + piece) * rs, bytes.subspan(piece * rs, (end - piece) * rs)))
                return all_read.store(false);
            for (uint64_t i = piece; i < end; ++i)
                slots[i] = parse_for_keeping(bytes.subspan(i * rs, rs), start + i, state.boot);
        }
    };
    // While the calling thread keeps the batch before, one thread fewer parses.
    const uint64_t most = alongside ? PARSE_THREADS - 1 : PARSE_THREADS;
    const uint64_t threads = std::clamp<uint64_t>(count / MIN_RECORDS_PER_THREAD, 1, most);
    std::vector<Task> shares;
    for (uint64_t t = 0; t < threads; ++t)
        shares.emplace_back([&, t] { parse_share(count * t / threads, count * (t + 1) / threads); });
    TasksOutcome outcome = run_tasks(std::move(shares), alongside, TaskRunOptions{.caller_takes_last = !alongside});
    batch.parsed = all_read.load() && outcome.ok();
    trouble.add(std::move(outcome));
}

// Bytes of the $MFT stream that its runs map (its runs are never sparse).
uint64_t mft_stream_bytes(const std::vector<DataRun>& runs) {
    uint64_t total = 0;
    for (const DataRun& run : runs) total = sat_add(total, run.byte_len);
    return total;
}

// A batch that does not read whole is read again record by record: one bad sector
// costs the records on it, not every record after it.
void visit_batch_by_record(MetadataScanState& state, MftPassCounters& counters, std::span<uint8_t> buffer,
                           uint64_t start, uint64_t count) {
    const uint64_t rs = state.record_size;
    const uint64_t stream_bytes = mft_stream_bytes(state.mft_runs);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t number = start + i;
        if (sat_mul(number + 1, rs) > stream_bytes) {
            counters.reached_end = true;
            return;
        }
        std::span<uint8_t> slot = buffer.subspan(i * rs, rs);
        auto read = read_mft_range(state.reader, state.boot.bytes_per_sector, state.boot.sectors_per_cluster,
                                   state.mft_runs, number * rs, slot);
        if (!read) {
            drop_parse_error(std::move(read).error());
            counters.visited = number + 1;
            ++counters.unreadable;
            continue;
        }
        visit_record(state, counters, slot, number);
    }
}

// How every cut count's warning ends.
constexpr char HELD_FROM_MFT_START[] = " the source holds from the $MFT's start to its end";

// Why an error made record 0's runs unusable, for the warning.
std::string unusable_runs_reason(const RecoveryError& error) {
    return error.kind == RecoveryErrorKind::InvalidNtfs ? error.detail : fmt_recovery_error(error);
}

// The one warning of what record 0 gets wrong (`faults`, joined) and what the scan
// reads instead: `total` records, `cut` to what the source holds (in place of
// `replaced`, where a count was asked for), through the one-run layout from
// `boot_mft_lcn` where record 0's runs were not used.
std::string record_zero_warning(const std::vector<std::string>& faults, uint64_t total, bool cut,
                                std::optional<uint64_t> replaced, std::optional<uint64_t> boot_mft_lcn) {
    std::string warning = "MFT record 0 " + faults[0];
    for (size_t i = 1; i < faults.size(); ++i) warning += ", and " + faults[i];
    if (!cut)
        warning += "; the scan reads " + std::to_string(total) + " records";
    else if (replaced)
        warning += "; instead of " + std::to_string(*replaced) + " records the scan reads the " +
                   std::to_string(total) + HELD_FROM_MFT_START;
    else
        warning += "; the scan reads the " + std::to_string(total) + " records" + HELD_FROM_MFT_START;
    if (boot_mft_lcn)
        warning += std::string(cut ? ", " : " ") + "as one run from cluster " + std::to_string(*boot_mft_lcn) +
                   ", where the boot sector puts the $MFT";
    return warning;
}

// The records the pass visits: the record limit, else what record 0 says. Where
// record 0's size or runs cannot be used, no more than the source holds from the
// $MFT's start: past that the one-run layout reads nothing but failed reads, one per
// record. Sets the $MFT's runs: record 0's when they pass their check, else the
// one-run layout from the boot sector. Whatever record 0 gets wrong is told in one
// warning: what it is, and what the scan reads instead.
uint64_t settle_record_total(MetadataScanState& state, std::optional<uint64_t> record_limit) {
    MftRecordCount count;
    if (auto counted = count_mft_records(state.reader, state.boot)) {
        count = *counted;
    } else {
        drop_parse_error(std::move(counted).error());
        count = assume_mft_record_count(state.reader, state.boot);
    }
    uint64_t total = record_limit.value_or(count.records);
    std::vector<std::string> faults;        // what record 0 gets wrong
    bool cut = false;                       // total cut to the records the source holds
    std::optional<uint64_t> replaced;       // the count that cut replaced, where one was asked for
    if (count.cut_to_source && total >= count.records) {
        if (count.basis == MftCountBasis::SizeTooLarge) {
            faults.push_back("claims a $MFT of " + std::to_string(count.claimed_bytes) +
                             " bytes, more than the volume holds");
        } else {
            faults.push_back("gives no record count");
            // A limit the cut shortened is the count replaced; one no larger is the
            // driver's own estimate, itself the cut count.
            replaced = record_limit && *record_limit > count.records ? *record_limit : ASSUMED_MFT_RECORDS;
        }
        cut = true;
        total = count.records;
    }
    if ((count.basis == MftCountBasis::MirrorSize || count.basis == MftCountBasis::RunsLonger) &&
        total >= count.records) {
        std::string fault = "gives a $MFT data size of " + std::to_string(count.claimed_bytes) +
                            " bytes, while its runs map " + std::to_string(count.mapped_bytes) + " bytes";
        if (count.basis == MftCountBasis::MirrorSize)
            fault += " and its copy in $MFTMirr (cluster " + std::to_string(count.mirror_lcn) + ") gives " +
                     std::to_string(count.mirror_bytes) + " bytes, which the scan takes";
        else
            fault += ", and no copy of record 0 in $MFTMirr can be read to say which is right: the scan takes the runs";
        faults.push_back(std::move(fault));
    }
    bool from_boot_sector = false;
    if (auto layout = read_mft_layout(state.reader, state.boot)) {
        if (layout->first_copy_fault)
            faults.push_back("cannot be used (" + *layout->first_copy_fault + "); its copy in $MFTMirr (cluster " +
                             std::to_string(layout->mirror_lcn) +
                             ") passes its own checks and the $MFT's first records lie where its runs put them: the "
                             "scan reads the $MFT by that copy");
        state.mft_runs = std::move(layout->runs);
        state.mft_runs_from_volume = true;
        // The copy's runs end the pass where they end: no more records are read.
        if (layout->first_copy_fault) total = std::min(total, mft_stream_bytes(state.mft_runs) / state.record_size);
    } else {
        const std::string reason = " (" + unusable_runs_reason(layout.error()) + ")";
        if (!faults.empty() && count.basis == MftCountBasis::NoSize)
            faults.back() = "gives neither a record count nor usable $MFT data runs" + reason;
        else
            faults.push_back("gives no usable $MFT data runs" + reason);
        from_boot_sector = true;
        const uint64_t held = mft_records_held(state.reader, state.boot);
        if (total > held) {
            replaced = total;
            cut = true;
            total = held;
        }
        state.mft_runs = mft_runs_from_boot_sector(state.boot, sat_mul(total, state.record_size));
    }
    if (!faults.empty())
        state.merge.warnings.push_back(record_zero_warning(
            faults, total, cut, replaced, from_boot_sector ? std::optional(state.boot.mft_lcn) : std::nullopt));
    return total;
}

}  // namespace

Result<void> scan_current_mft(MetadataScanState& state, std::optional<uint64_t> record_limit,
                              const CancelFlag& cancel) {
    PassTimer timer(state.timing);
    const uint64_t rs = state.record_size;
    MftPassCounters counters;
    counters.total = settle_record_total(state, record_limit);
    // Every parsed record is kept: room for all of them up front spares the moves of
    // a growing list (no more than the $MFT's runs map, since the total may be a guess).
    // Either list may take most of them; only the pages a list fills are touched.
    // Nor more than the source holds: damaged runs may map exabytes.
    const uint64_t mapped_records = mft_stream_bytes(state.mft_runs) / rs;
    const uint64_t source_records = volume_records_held(state.reader, state.boot);
    const auto reserved = static_cast<size_t>(
        std::min({counters.total, mapped_records, source_records, MAX_RESERVED_RECORDS}));
    state.records.reserve(reserved);
    prefer_huge_pages(state.records.data(), state.records.capacity() * sizeof(MftRecord));
    state.briefs.reserve(reserved);
    prefer_huge_pages(state.briefs.data(), state.briefs.capacity() * sizeof(BriefRecord));
    state.unbuilt.reserve(reserved);
    // A buffer on huge pages takes whole 2 MiB pages: a last page filled in part
    // would be memory for nothing.
    const uint64_t mft_share = sat_mul(std::min(counters.total, mapped_records), rs) / MFT_BATCHES;
    const uint64_t batch_bytes =
        std::clamp(mft_share, MIN_BATCH_BYTES, MAX_BATCH_BYTES) / MIN_BATCH_BYTES * MIN_BATCH_BYTES;
    const uint64_t batch_records = std::max<uint64_t>(1, batch_bytes / rs);
    const auto buffer_bytes = static_cast<size_t>(std::min(batch_records, std::max<uint64_t>(counters.total, 1)) * rs);
    MftBatch batches[2];
    batches[0].buffer = HugePageMapping(buffer_bytes);
    const uint64_t buffer_records = batches[0].buffer.span().size() / rs;
    TasksOutcome trouble;

    // A batch is kept on this thread (in record order: the directory map, the
    // candidates, progress) while the next one is read and parsed on the others.
    std::optional<RecoveryError> first_failure;
    auto keep_batch = [&](MftBatch& batch) {
        const std::span<uint8_t> bytes = batch.bytes(rs);
        if (batch.parsed) {
            for (uint64_t i = 0; i < batch.count; ++i)
                keep_parsed(state, counters, bytes.subspan(i * rs, rs), batch.start + i, batch.slots[i]);
        } else if (auto read = read_mft_range(state.reader, state.boot.bytes_per_sector,
                                              state.boot.sectors_per_cluster, state.mft_runs, batch.start * rs,
                                              bytes)) {
            for (uint64_t i = 0; i < batch.count; ++i)
                visit_record(state, counters, bytes.subspan(i * rs, rs), batch.start + i);
        } else {
            const size_t parsed_before = kept_records(state);
            visit_batch_by_record(state, counters, bytes, batch.start, batch.count);
            if (batch.start == 0 && kept_records(state) == parsed_before) first_failure = std::move(read).error();
        }
    };
    MftBatch* kept = nullptr;   // parsed, waiting to be kept
    for (uint64_t start = 0;; start += buffer_records) {
        // A batch that ran into the end of the $MFT's runs ends the pass: the one
        // parsed beside it lies wholly past that end.
        const bool more = start < counters.total && !counters.reached_end;
        if (!more) {
            if (kept && !counters.reached_end) keep_batch(*kept);
            break;
        }
        if (is_cancelled(cancel)) return fail(RecoveryError::scan_stopped());
        std::function<void()> keep_before;
        if (kept) keep_before = [&, batch = kept] { keep_batch(*batch); };
        MftBatch& next = kept == &batches[0] ? batches[1] : batches[0];
        if (next.buffer.empty()) next.buffer = HugePageMapping(buffer_bytes);
        next.start = start;
        next.count = std::min(counters.total - start, buffer_records);
        parse_batch(state, next, trouble, keep_before);
        kept = &next;
        if (first_failure) return fail(std::move(*first_failure));
    }
    if (first_failure) return fail(std::move(*first_failure));
    report_mft_progress(state, std::min(counters.total, counters.visited), std::max<uint64_t>(counters.total, 1),
                        counters.total);
    flush_pending(state);
    if (counters.unreadable > 0)
        state.merge.warnings.push_back(std::to_string(counters.unreadable) +
                                       " MFT record(s) could not be read and were skipped");
    if (trouble.troubled())
        state.merge.warnings.push_back("Current MFT scan: " + describe_task_trouble(trouble) +
                                       (trouble.ok() ? "" : "; the batches they were parsing were parsed again on "
                                                            "the scan's own thread"));
    timer.finish("current MFT scan", ", scanned_records=" + std::to_string(counters.visited) +
                                         ", parsed_records=" + std::to_string(kept_records(state)));
    return {};
}

}  // namespace vtr
