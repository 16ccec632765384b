#include "ntfs_scan/run_coverage.h"

#include <algorithm>
#include <string>

#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

uint64_t run_coverage_bytes(const std::vector<DataRun>& runs) {
    uint64_t total = 0;
    for (const DataRun& run : runs) total = sat_add(total, run.byte_len);
    return total;
}

namespace {

void rate_partial(RecoverableFile& file, std::string note) {
    if (file.quality == RecoveryQuality::Excellent || file.quality == RecoveryQuality::OverwrittenRisk)
        file.quality = RecoveryQuality::Partial;
    file.notes.push_back(std::move(note));
}

// Runs that leave part of the stream before or between them unmapped: a start VCN
// past 0 or a gap. A file read through them comes back with those parts missing.
void rate_unmapped_vcns(RecoverableFile& file, const MftRecord& record) {
    uint64_t next = 0;
    for (const DataRun& run : record.data_runs) {
        if (run.vcn > next) {
            rate_partial(file, "Data runs leave clusters " + std::to_string(next) + " to " +
                                   std::to_string(run.vcn - 1) +
                                   " of the file unmapped (a run starts at VCN " + std::to_string(run.vcn) +
                                   "); those bytes cannot be recovered from this record");
            return;
        }
        next = std::max(next, sat_add(run.vcn, run.clusters));
    }
}

// Where a resident value may start: past the 24 bytes of its attribute's header.
constexpr uint64_t RESIDENT_VALUE_MIN_OFFSET = 0x18;

std::string bytes_text(uint64_t n) { return std::to_string(n) + " bytes"; }

// A resident $DATA whose value offset or length its own attribute contradicts: the
// bytes taken for the file are not (only) the value the writer stored.
void rate_resident_fields(RecoverableFile& file, const MftRecord& record) {
    const uint64_t offset = record.resident_value_offset;
    const uint64_t end = record.resident_value_end;
    const uint64_t length = record.resident_attribute_length;
    if (offset < RESIDENT_VALUE_MIN_OFFSET)
        rate_partial(file, "Resident data starts at byte " + std::to_string(offset) +
                               " of its attribute, inside the attribute's 24-byte header; the value offset is damaged");
    if (end > length)
        rate_partial(file, "Resident data of " + bytes_text(end - offset) + " at byte " + std::to_string(offset) +
                               " runs past the end of its " + bytes_text(length) +
                               " attribute; the value's length or offset is damaged");
    // A value that ends inside its attribute's padding is what a length changed by a
    // few bytes looks like; the name's own record of the size tells it apart.
    if (!record.file_name || end > length) return;
    const uint64_t named = record.file_name->real_size;
    const uint64_t value = end - offset;
    if (named != 0 && named != value && (offset + named + 7) / 8 * 8 == length)
        rate_partial(file, "Resident data holds " + bytes_text(value) + " while the file's name gives it " +
                               bytes_text(named) + ", which its attribute also fits; the value's length may be damaged");
}

// Where writers put a resident value and what they leave after it: the value on an
// 8-byte boundary, zeros up to the next one. A value offset moved by a few bytes, or
// a length cut by a few, still fits its attribute; these tell it.
void rate_resident_layout(RecoverableFile& file, const MftRecord& record) {
    const uint64_t offset = record.resident_value_offset;
    if (offset >= RESIDENT_VALUE_MIN_OFFSET && offset % 8 != 0)
        rate_partial(file, "Resident data starts at byte " + std::to_string(offset) +
                               " of its attribute, off the 8-byte boundary where writers put a value; the value "
                               "offset is damaged");
    if (record.resident_padding_nonzero > 0 && record.resident_value_end <= record.resident_attribute_length)
        rate_partial(file, "Resident data of " + bytes_text(record.resident_value_end - offset) + " is followed by " +
                               std::to_string(record.resident_padding_nonzero) +
                               " nonzero byte(s) in the padding that writers leave zero; the value's length may "
                               "have been cut");
}

// The unnamed $DATA attribute reaching past the bytes the record's header says it
// uses, where the end marker must still follow: the attribute's length is damaged.
void rate_data_past_used_size(RecoverableFile& file, const MftRecord& record) {
    if (!record.has_unnamed_data || uint64_t{record.data_attribute_end} + 4 <= record.bytes_in_use) return;
    rate_partial(file, "The $DATA attribute ends at byte " + std::to_string(record.data_attribute_end) +
                           " of its record, past the " + std::to_string(record.bytes_in_use) +
                           " bytes the record says it uses; the attribute's length is damaged");
}

// A file record without an unnamed $DATA (every file has one, empty or not) whose
// walk shows why: the attributes break off, or one bears a type no writer uses. Its
// size and content cannot come from this record. One whose $DATA lives in extension
// records (an attribute list) is not in question.
void rate_missing_data(RecoverableFile& file, const MftRecord& record) {
    if (record.has_unnamed_data || record.is_directory || !record.attribute_list.empty() ||
        !record.attribute_list_runs.empty())
        return;
    const std::string tail = "; the file's size and content cannot be taken from this record";
    if (record.walk_broken_at != 0)
        rate_partial(file, "The record's attributes break off at byte " + std::to_string(record.walk_broken_at) +
                               " (a length of 0 or past the record's end) before any unnamed $DATA attribute" + tail);
    else if (record.stray_attribute_at != 0)
        rate_partial(file, "The record holds no unnamed $DATA attribute, and the attribute at byte " +
                               std::to_string(record.stray_attribute_at) + " has type 0x" +
                               hex_lower(record.stray_attribute_type) + ", which no writer uses" + tail);
}

// The sizes of a non-resident $DATA, which no writer leaves in these orders: the
// data size below the initialized size or past the allocated size, or 0 over
// allocated clusters while the file's name gives a size. An initialized size below
// the data size is legal (the rest reads as zeros), but the record then vouches for
// only the bytes up to it.
void rate_non_resident_sizes(RecoverableFile& file, const MftRecord& record) {
    if (!record.data_sizes_known) return;
    const uint64_t data = record.data_size;
    const uint64_t allocated = record.data_allocated_size;
    const uint64_t initialized = record.data_initialized_size;
    const uint64_t named = record.file_name ? record.file_name->real_size : 0;
    if (initialized > data)
        rate_partial(file, "The data size of " + bytes_text(data) + " is below the initialized size of " +
                               bytes_text(initialized) + "; the record's sizes are damaged");
    if (data > allocated)
        rate_partial(file, "The data size of " + bytes_text(data) + " is past the allocated size of " +
                               bytes_text(allocated) + "; the record's sizes are damaged");
    if (data == 0 && allocated > 0 && named != 0)
        rate_partial(file, "The data size is 0 over an allocated size of " + bytes_text(allocated) +
                               " while the file's name gives " + bytes_text(named) +
                               "; the record's sizes are damaged");
    // A data size past the initialized size on a plain stream: the bytes between them
    // were never written through this record and read as zeros. Where the name gives
    // the initialized size, the data size is the odd one; otherwise the record cannot
    // tell a file extended without being written from a data size made larger.
    if (initialized < data && data <= allocated && !record.is_compressed && !record.is_sparse) {
        if (named != 0 && named == initialized)
            rate_partial(file, "The data size of " + bytes_text(data) + " is past both the initialized size and the "
                                   "size the file's name gives, " + bytes_text(initialized) +
                                   "; the data size may be damaged");
        else
            rate_partial(file, "The initialized size of " + bytes_text(initialized) + " is below the data size of " +
                                   bytes_text(data) +
                                   ": the bytes past it are recovered as zeros, as the file system reads them; the "
                                   "file may not have been written to its end, or its data size may have been made "
                                   "larger");
    }
}

}  // namespace

void rate_record_damage(RecoverableFile& file, const MftRecord& record) {
    rate_missing_data(file, record);
    rate_data_past_used_size(file, record);
    if (record.resident_data) {
        rate_resident_fields(file, record);
        rate_resident_layout(file, record);
        if (record.resident_room_after_value > 0)
            rate_partial(file, "Resident data of " + std::to_string(record.resident_data->size()) +
                                   " bytes ends " + std::to_string(record.resident_room_after_value) +
                                   " bytes before its attribute does; the value's length may have been cut");
        if (file.size > record.resident_data->size())
            rate_partial(file, "Resident data holds " + std::to_string(record.resident_data->size()) + " of the " +
                                   std::to_string(file.size) + " bytes the record gives the file");
        return;
    }
    rate_non_resident_sizes(file, record);
    rate_unmapped_vcns(file, record);
    rate_short_run_coverage(file, record);
}

void rate_short_run_coverage(RecoverableFile& file, const MftRecord& record) {
    if (record.resident_data || record.data_runs.empty() || record.data_size == 0) return;
    const uint64_t covered = run_coverage_bytes(record.data_runs);
    if (covered >= record.data_size) return;
    if (file.quality == RecoveryQuality::Excellent || file.quality == RecoveryQuality::OverwrittenRisk)
        file.quality = RecoveryQuality::Partial;
    file.notes.push_back("Data runs cover only " + std::to_string(covered) + " of " +
                         std::to_string(record.data_size) +
                         " bytes; the rest of the file was mapped by extension records that were not found");
}

void rate_unconfirmed_geometry(std::span<RecoverableFile> files, const std::string& note) {
    for (RecoverableFile& file : files) {
        if (file.data_runs.empty() || file.quality == RecoveryQuality::Unsupported) continue;
        file.quality = RecoveryQuality::OverwrittenRisk;
        // A candidate an interim report already showed is rated once.
        if (std::find(file.notes.begin(), file.notes.end(), note) == file.notes.end()) file.notes.push_back(note);
    }
}

}  // namespace vtr
