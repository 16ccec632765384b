// The attribute walk of a FILE record. Tolerant by design: damage inside one
// attribute drops that attribute; only a damaged unnamed $DATA or a $FILE_NAME
// header cut off by the buffer end fails the whole record.
#include <algorithm>

#include "ntfs/data_runs.h"
#include "ntfs/file_record.h"
#include "util/text.h"
#include "util/time.h"

namespace vtr {

namespace {

constexpr size_t ATTRIBUTE_HEADER_BYTES = 16;
constexpr size_t RESIDENT_HEADER_BYTES = 22;
constexpr size_t STD_INFO_MIN_BYTES = 32;
constexpr size_t INDEX_ROOT_MIN_BYTES = 32;
constexpr uint16_t DATA_FLAG_COMPRESSED = 0x0001;
constexpr uint16_t DATA_FLAG_ENCRYPTED = 0x4000;
constexpr uint16_t DATA_FLAG_SPARSE = 0x8000;
constexpr uint16_t DEFAULT_COMPRESSION_UNIT = 4;

// One attribute as the walk sees it.
struct AttributeHeader {
    size_t offset = 0;      // A, from the record start
    size_t length = 0;      // N
    uint32_t type = 0;
    bool non_resident = false;
    std::string name;       // $DATA only; empty: unnamed
};

struct Geometry {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
};

std::string attribute_name(ByteView record, size_t a, size_t attribute_length) {
    const size_t units = record[a + 9];
    if (units == 0) return {};
    const size_t name_offset = record.le16_at(a + 10);
    const size_t name_end = name_offset + 2 * units;
    if (name_end > attribute_length) return {};   // inside the attribute, hence inside the buffer
    return utf16le_to_utf8(ByteView(record.data() + a + name_offset, 2 * units));
}

void read_standard_information(ByteView record, const AttributeHeader& h, MftRecord& out) {
    const auto value = resident_value_view(record, h.offset);
    if (!value || value->size() < STD_INFO_MIN_BYTES) return;
    out.std_times = StdTimes{filetime_to_unix_ms(value->le64_at(0)), filetime_to_unix_ms(value->le64_at(8)),
                             filetime_to_unix_ms(value->le64_at(24))};
}

void read_attribute_list(ByteView record, const AttributeHeader& h, Geometry g, MftRecord& out) {
    if (h.non_resident) {
        auto decoded = decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster);
        if (!decoded) {
            out.notes.emplace_back("non-resident NTFS attribute list could not be parsed");
            return;
        }
        out.attribute_list_runs = std::move(decoded->runs);
        out.attribute_list_size = decoded->real_size;
        return;
    }
    const auto value = resident_value_view(record, h.offset);
    if (!value) return;
    auto entries = parse_attribute_list(*value);
    out.attribute_list.insert(out.attribute_list.end(), std::make_move_iterator(entries.begin()),
                              std::make_move_iterator(entries.end()));
}

bool is_short_name(const std::string& name) { return name.find('~') != std::string::npos; }

Result<void> read_file_name(ByteView record, const AttributeHeader& h, MftRecord& out) {
    if (!record.has(h.offset, RESIDENT_HEADER_BYTES))
        return fail(RecoveryError::invalid_ntfs("unexpected end of structure"));
    const size_t value_length = record.le32_at(h.offset + 16);
    const size_t value_offset = record.le16_at(h.offset + 20);
    if (value_length < FILE_NAME_FIXED_BYTES || value_offset + value_length > h.length) return {};
    const ByteView value(record.data() + h.offset + value_offset, value_length);
    const size_t name_units = value[64];
    if (FILE_NAME_FIXED_BYTES + 2 * name_units > value_length) return {};
    std::string name = utf16le_to_utf8(ByteView(value.data() + FILE_NAME_FIXED_BYTES, 2 * name_units));
    if (name.empty() || name == ".") return {};
    // A short 8.3 name that comes first yields to the long name; two long names keep
    // their order.
    if (out.file_name && !(is_short_name(out.file_name->name) && !is_short_name(name))) return {};
    FileNameAttr attr;
    attr.name = std::move(name);
    attr.parent_reference = value.le64_at(0) & FILE_REFERENCE_RECORD_MASK;
    attr.created_ms = filetime_to_unix_ms(value.le64_at(8));
    attr.modified_ms = filetime_to_unix_ms(value.le64_at(16));
    attr.accessed_ms = filetime_to_unix_ms(value.le64_at(32));
    attr.allocated_size = value.le64_at(40);
    attr.real_size = value.le64_at(48);
    attr.flags = value.le32_at(56);
    out.file_name = std::move(attr);
    return {};
}

void read_named_stream(ByteView record, AttributeHeader& h, Geometry g, MftRecord& out) {
    NtfsAttribute stream;
    stream.attribute_id = record.le16_at(h.offset + 14);
    if (h.non_resident) {
        auto decoded = decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster);
        if (!decoded) return;
        stream.runs = std::move(decoded->runs);
        stream.size = decoded->real_size;
    } else {
        const auto value = resident_value_view(record, h.offset);
        if (!value) return;
        stream.value = value->to_bytes();
        stream.size = value->size();
    }
    stream.name = std::move(h.name);
    out.attributes.push_back(std::move(stream));
}

void read_data_flags(ByteView record, const AttributeHeader& h, MftRecord& out) {
    const auto flags = record.le16(h.offset + 12);
    if (!flags) return;
    if (*flags & DATA_FLAG_COMPRESSED) {
        out.is_compressed = true;
        if (h.non_resident && out.compression_unit == 0) {
            const uint16_t unit = record.le16(h.offset + 34).value_or(0);
            out.compression_unit = (unit >= 1 && unit <= 8) ? unit : DEFAULT_COMPRESSION_UNIT;
        }
        out.notes.emplace_back("NTFS compressed data stream will be LZNT1-decompressed during recovery");
    }
    if (*flags & DATA_FLAG_ENCRYPTED) {
        out.is_encrypted = true;
        out.notes.emplace_back("NTFS EFS encrypted data stream cannot be recovered without decryption");
    }
    if (*flags & DATA_FLAG_SPARSE) {
        out.is_sparse = true;
        out.notes.emplace_back("NTFS sparse data stream contains zero-filled ranges");
    }
}

Result<void> read_primary_stream(ByteView record, const AttributeHeader& h, Geometry g, MftRecord& out) {
    read_data_flags(record, h, out);
    if (h.non_resident) {
        auto decoded = TRY(decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster));
        if (out.data_runs.empty()) {
            out.data_runs = std::move(decoded.runs);
        } else {
            out.data_runs.insert(out.data_runs.end(), decoded.runs.begin(), decoded.runs.end());
        }
        out.data_size = std::max(out.data_size, decoded.real_size);
        return {};
    }
    const ByteView value = TRY(resident_value_view(record, h.offset));
    out.resident_data = value.to_bytes();
    out.data_size = value.size();
    return {};
}

void read_index_root(ByteView record, const AttributeHeader& h, MftRecord& out) {
    if (!record.has(h.offset, RESIDENT_HEADER_BYTES)) return;
    const size_t value_length = record.le32_at(h.offset + 16);
    const size_t value_offset = record.le16_at(h.offset + 20);
    if (value_length < INDEX_ROOT_MIN_BYTES || value_offset + value_length > h.length) return;
    // Taken to the end of the attribute: the padding after the value goes with it.
    const ByteView taken(record.data() + h.offset + value_offset, h.length - value_offset);
    out.index_root = taken.to_bytes();
    out.index_block_size = taken.size() >= 12 ? taken.le32_at(8) : 4096;
}

void read_index_allocation(ByteView record, const AttributeHeader& h, Geometry g, MftRecord& out) {
    auto decoded = decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster);
    if (!decoded) return;
    out.index_allocation_runs = std::move(decoded->runs);
    out.index_allocation_size = std::max(decoded->real_size, decoded->allocated_size);
}

Result<void> read_attribute(ByteView record, AttributeHeader& h, Geometry g, MftRecord& out) {
    switch (h.type) {
        case ATTR_STANDARD_INFORMATION:
            if (!h.non_resident) read_standard_information(record, h, out);
            return {};
        case ATTR_ATTRIBUTE_LIST:
            read_attribute_list(record, h, g, out);
            return {};
        case ATTR_FILE_NAME:
            if (!h.non_resident) return read_file_name(record, h, out);
            return {};
        case ATTR_DATA:
            if (!h.name.empty()) {
                read_named_stream(record, h, g, out);
                return {};
            }
            return read_primary_stream(record, h, g, out);
        case ATTR_INDEX_ROOT:
            if (!h.non_resident) read_index_root(record, h, out);
            return {};
        case ATTR_INDEX_ALLOCATION:
            if (h.non_resident) read_index_allocation(record, h, g, out);
            return {};
        default:
            return {};
    }
}

}  // namespace

Result<std::optional<MftRecord>> walk_record_attributes(ByteView record, uint64_t record_number,
                                                        uint16_t bytes_per_sector, uint8_t sectors_per_cluster) {
    const size_t length = record.size();
    if (length < 24) return std::optional<MftRecord>{};
    size_t a = record.le16_at(20);
    if (a >= length) return std::optional<MftRecord>{};
    MftRecord out;
    out.record_number = record_number;
    out.sequence_number = record.le16_at(16);
    out.in_use = (record[22] & 0x01) != 0;
    out.is_directory = (record[22] & 0x02) != 0;
    const Geometry g{bytes_per_sector, sectors_per_cluster};
    while (record.has(a, ATTRIBUTE_HEADER_BYTES)) {
        AttributeHeader h;
        h.offset = a;
        h.type = record.le32_at(a);
        if (h.type == ATTR_END) break;
        h.length = record.le32_at(a + 4);
        if (h.length == 0 || h.length > length - a) {
            out.notes.emplace_back("attribute length exceeded record bounds");
            break;
        }
        h.non_resident = record[a + 8] != 0;
        // Only $DATA is told apart by its name; index attributes are taken whatever it is.
        if (h.type == ATTR_DATA) h.name = attribute_name(record, a, h.length);
        TRY(read_attribute(record, h, g, out));
        a += h.length;
    }
    return std::optional<MftRecord>(std::move(out));
}

}  // namespace vtr
