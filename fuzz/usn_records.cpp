// USN journal records over hostile bytes, at every stream alignment.
#include <cstddef>
#include <cstdint>

#include "ntfs/usn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    if (size < 1) return 0;
    const uint64_t stream_base = data[0];
    const ByteView window(data + 1, size - 1);
    const auto all = parse_usn_records(window, stream_base);
    for (const UsnRecord& r : all)
        if (r.file_reference == 0 || r.parent_reference == 0 || r.name.empty()) __builtin_trap();
    const auto deleted = parse_usn_delete_records(window, stream_base);
    // Every delete event is also a well-formed record, and the delete parser never
    // steps over a record that the all-records parser would read.
    for (const UsnRecord& r : deleted)
        if ((r.reason & USN_REASON_FILE_DELETE) == 0 || (r.file_attributes & 0x10) != 0) __builtin_trap();
    size_t expected = 0;
    for (const UsnRecord& r : all)
        if ((r.reason & USN_REASON_FILE_DELETE) != 0 && (r.file_attributes & 0x10) == 0) ++expected;
    if (deleted.size() != expected) __builtin_trap();
    return 0;
}
