#include "ntfs/usn.h"

#include "ntfs/byte_readers.h"
#include "ntfs/file_record.h"
#include "util/field_reader.h"
#include "util/saturating.h"
#include "util/time.h"

namespace vtr {

namespace {

// Field offsets of the two record versions that differ.
struct UsnLayout {
    size_t parent_reference;
    size_t timestamp;
    size_t reason;
    size_t file_attributes;
    size_t name_length;
    size_t name_offset;
};
constexpr UsnLayout USN_V2 = {16, 32, 40, 52, 56, 58};
constexpr UsnLayout USN_V3 = {24, 48, 56, 68, 72, 74};

// Validates the record at pos (pos + 60 <= window size). Returns the record and its
// length, or nothing when any field fails. Cheap tests come first: most positions
// of a stale window fail on the length or the version.
std::optional<UsnRecord> probe_usn_record(ByteView w, size_t pos, uint32_t& length) {
    // The fields both versions share: length 0x00, major version 0x04, file
    // reference 0x08 (its sequence at 0x0E).
    FieldReader common(w.clamp(pos, USN_MIN_RECORD_BYTES));
    length = common.le32(0x00);
    const uint16_t major = common.le16(0x04);
    const uint64_t reference = common.le64(0x08);
    if (!common.ok()) return std::nullopt;
    if (length < USN_MIN_RECORD_BYTES || length > USN_MAX_RECORD_BYTES || !w.has(pos, length)) return std::nullopt;
    if (major != 2 && major != 3) return std::nullopt;
    const UsnLayout& f = major == 2 ? USN_V2 : USN_V3;
    const uint64_t file_reference = reference & FILE_REFERENCE_RECORD_MASK;
    if (file_reference == 0) return std::nullopt;
    // Version 3 fields may lie past a short record; they are read from the window.
    const auto parent = w.le64(pos + f.parent_reference);
    const auto reason = w.le32(pos + f.reason);
    const auto attributes = w.le32(pos + f.file_attributes);
    const auto name_length = w.le16(pos + f.name_length);
    const auto name_offset = w.le16(pos + f.name_offset);
    if (!parent || !reason || !attributes || !name_length || !name_offset) return std::nullopt;
    if ((*parent & FILE_REFERENCE_RECORD_MASK) == 0) return std::nullopt;
    if (*name_length == 0 || (*name_length & 1) != 0) return std::nullopt;
    if (size_t{*name_offset} + *name_length > length) return std::nullopt;
    auto name = read_utf16_name(w, pos + *name_offset, *name_length / 2);
    if (!name || !is_plausible_file_name(*name)) return std::nullopt;
    const auto timestamp = w.le64(pos + f.timestamp);
    if (!timestamp) return std::nullopt;
    UsnRecord r;
    r.name = std::move(*name);
    r.file_reference = file_reference;
    r.parent_reference = *parent & FILE_REFERENCE_RECORD_MASK;
    r.timestamp_ms = filetime_to_unix_ms(*timestamp);
    r.reason = *reason;
    r.file_attributes = *attributes;
    r.sequence_number = static_cast<uint16_t>(reference >> 48);
    return r;
}

template <class Keep>
std::vector<UsnRecord> probe_usn_window(ByteView window, uint64_t stream_base, Keep keep, size_t expected = 0) {
    std::vector<UsnRecord> out;
    out.reserve(expected);
    size_t pos = static_cast<size_t>((0 - stream_base) & 7);
    while (window.has(pos, USN_MIN_RECORD_BYTES)) {
        uint64_t step = 8;
        uint32_t length = 0;
        if (auto record = probe_usn_record(window, pos, length)) {
            // A validated record is stepped over whole, kept or not.
            step = (uint64_t{length} + 7) & ~uint64_t{7};
            if (keep(*record)) out.push_back(std::move(*record));
        }
        pos = static_cast<size_t>(sat_add(pos, step));
    }
    return out;
}

}  // namespace

std::vector<UsnRecord> parse_usn_records(ByteView window, uint64_t stream_base) {
    // Room for a window of typical records (a header and a name of a dozen
    // characters), so a full window is collected without regrowing.
    return probe_usn_window(window, stream_base, [](const UsnRecord&) { return true; }, window.size() / 96);
}

std::vector<UsnRecord> parse_usn_delete_records(ByteView window, uint64_t stream_base) {
    return probe_usn_window(window, stream_base, [](const UsnRecord& r) {
        return (r.reason & USN_REASON_FILE_DELETE) != 0 && (r.file_attributes & FILE_ATTRIBUTE_DIRECTORY_FLAG) == 0;
    });
}

}  // namespace vtr
