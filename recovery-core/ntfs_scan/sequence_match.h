#pragma once
// NTFS bumps a record's sequence number when it frees the record. A reference taken
// while the file lived (an attribute-list entry, a journal record) therefore still
// names a record that was freed and never reused when the record's sequence is the
// reference's plus one.
#include <cstdint>

#include "ntfs/file_record_header.h"
#include "util/byte_view.h"

namespace vtr {

// The sequence a record carries after being freed once (0xFFFF wraps to 1; 0 is
// never used).
constexpr uint16_t sequence_after_free(uint16_t sequence) {
    return sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
}

// True when a record with `record_sequence` is still the one a reference with
// `reference_sequence` named; a 0 on either side matches anything.
constexpr bool sequence_still_matches(uint16_t reference_sequence, uint16_t record_sequence, bool record_in_use) {
    if (reference_sequence == 0 || record_sequence == 0 || reference_sequence == record_sequence) return true;
    return !record_in_use && record_sequence == sequence_after_free(reference_sequence);
}

// The base record an extension record belongs to; 0 for a base record (or bytes too
// short to hold a header).
inline uint64_t record_base_reference(ByteView record) {
    const auto header = read_file_record_header(record);
    return header ? header->base_record() : 0;
}

inline bool is_extension_record(ByteView record) { return record_base_reference(record) != 0; }

}  // namespace vtr
