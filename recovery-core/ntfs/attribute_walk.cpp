// The attribute walk of a FILE record. Tolerant by design: damage inside one
// attribute drops that attribute; only a damaged unnamed $DATA or a $FILE_NAME
// header cut off by the buffer end fails the whole record.
#include <algorithm>

#include "ntfs/attribute_header.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_name.h"
#include "ntfs/file_record.h"
#include "ntfs/file_record_header.h"
#include "util/field_reader.h"
#include "util/text.h"
#include "util/time.h"

namespace vtr {

namespace {

// The last time read starts at 0x18 and takes 8 bytes, so it ends at byte 32.
constexpr size_t STD_INFO_MIN_BYTES = 32;
constexpr size_t INDEX_ROOT_MIN_BYTES = 32;
constexpr uint16_t DATA_FLAG_COMPRESSED = 0x0001;
constexpr uint16_t DATA_FLAG_ENCRYPTED = 0x4000;
constexpr uint16_t DATA_FLAG_SPARSE = 0x8000;
// As a log2 this is 16 clusters per unit.
constexpr uint16_t DEFAULT_COMPRESSION_UNIT = 4;

// One attribute as the walk sees it.
struct WalkedAttribute {
    size_t offset = 0;      // from the record start
    // The walk sets this only after checking it is not zero and that offset + length stays within
    // the record; the readers below rely on both.
    size_t length = 0;
    uint32_t type = 0;
    bool non_resident = false;
    // The header's other fields, copied one by one: copying the whole struct out of
    // the optional compiled to one wide load of several narrow stores, a
    // store-forwarding stall that cost a tenth of every record's parse.
    uint8_t name_units = 0;
    uint16_t name_offset = 0;
    uint16_t flags = 0;
    uint16_t attribute_id = 0;
    std::string name;       // $DATA only; empty: unnamed
};

struct Geometry {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
};

// Takes the name as two bytes per unit: 4 units at offset 64 need an attribute of at least 72
// bytes. A name that runs past the attribute gives the same empty string as no name, and
// read_attribute then treats the $DATA as the primary stream.
std::string attribute_name(ByteView record, const WalkedAttribute& h) {
    const size_t units = h.name_units;
    if (units == 0) return {};
    const size_t name_offset = h.name_offset;
    if (name_offset + 2 * units > h.length) return {};
    const auto name = record.slice(h.offset + name_offset, 2 * units);   // inside the attribute
    return name ? utf16le_to_utf8(*name) : std::string();
}

// $STANDARD_INFORMATION: created 0x00, modified 0x08, accessed 0x18 (FILETIMEs).
void read_standard_information(ByteView record, const WalkedAttribute& h, MftRecord& out) {
    const auto value = resident_value_view(record, h.offset);
    if (!value || value->size() < STD_INFO_MIN_BYTES) return;
    FieldReader f(*value);
    const StdTimes times{filetime_to_unix_ms(f.le64(0x00)), filetime_to_unix_ms(f.le64(0x08)),
                         filetime_to_unix_ms(f.le64(0x18))};
    // The three times are stored together or not at all.
    if (f.ok()) out.std_times = times;
}

// A non-resident list has its entries in clusters outside the record, so only its runs and size
// are kept here. A resident one is decoded at once. Neither failure stops the walk, and only the
// non-resident one leaves a note.
void read_attribute_list(ByteView record, const WalkedAttribute& h, Geometry g, MftRecord& out) {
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
    // Appended, so entries from an earlier list attribute in the same record stay.
    out.attribute_list.insert(out.attribute_list.end(), std::make_move_iterator(entries.begin()),
                              std::make_move_iterator(entries.end()));
}

// Judges by the tilde alone, as in PROGRA~1.
bool is_short_name(const std::string& name) { return name.find('~') != std::string::npos; }

// Fails only when the resident header itself does not fit in the record. The plain `{}` returns
// below are successes that leave any name found earlier in place.
Result<void> read_file_name(ByteView record, const WalkedAttribute& h, MftRecord& out) {
    const auto resident = read_resident_header(record, h.offset);
    if (!resident) return fail(RecoveryError::invalid_ntfs("unexpected end of structure"));
    const size_t value_length = resident->value_length;
    const size_t value_offset = resident->value_offset;
    if (value_offset + value_length > h.length) return {};
    const auto value = record.slice(h.offset + value_offset, value_length);   // inside the attribute
    const auto fields = value ? read_file_name_fields(*value) : std::nullopt;
    if (!fields) return {};
    auto attr = decode_file_name(*value, *fields);
    if (!attr || attr->name.empty() || attr->name == ".") return {};
    // A short 8.3 name that comes first yields to the long name; two long names keep
    // their order.
    if (out.file_name && !(is_short_name(out.file_name->name) && !is_short_name(attr->name))) return {};
    // Reached for the first usable name, or for a long one that follows a short one: REPORT~1.DOC
    // gives way to "Report final.docx", but not the other way round. Of two short names the first
    // stays.
    out.file_name = std::move(*attr);
    return {};
}

// Adds the stream only once its runs or value have been read, so a damaged named stream is dropped
// whole and the record goes on. `h` is not const because its name is moved out at the end.
void read_named_stream(ByteView record, WalkedAttribute& h, Geometry g, MftRecord& out) {
    NtfsAttribute stream;
    stream.attribute_id = h.attribute_id;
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

// Runs before the stream's content is read and does not depend on it. The notes are added for each
// unnamed $DATA attribute that carries the flag.
void read_data_flags(ByteView record, const WalkedAttribute& h, MftRecord& out) {
    const uint16_t flags = h.flags;
    if (flags & DATA_FLAG_COMPRESSED) {
        out.is_compressed = true;
        // Zero means no unit chosen yet, so the first non-resident compressed piece decides it for
        // the record.
        if (h.non_resident && out.compression_unit == 0) {
            // A unit cut off by the record's end reads as none, and the default applies.
            const uint16_t unit = read_compression_unit(record, h.offset).value_or(0);
            // Accepts 2 to 256 clusters per unit. A stored 0 or 9 is outside the range and becomes
            // 4.
            out.compression_unit = (unit >= 1 && unit <= 8) ? unit : DEFAULT_COMPRESSION_UNIT;
        }
        out.notes.emplace_back("NTFS compressed data stream will be LZNT1-decompressed during recovery");
    }
    if (flags & DATA_FLAG_ENCRYPTED) {
        out.is_encrypted = true;
        out.notes.emplace_back("NTFS EFS encrypted data stream cannot be recovered without decryption");
    }
    if (flags & DATA_FLAG_SPARSE) {
        out.is_sparse = true;
        out.notes.emplace_back("NTFS sparse data stream contains zero-filled ranges");
    }
}

// Called for each unnamed $DATA attribute of the record. Non-resident pieces add to what earlier
// ones left in `out`, while a resident value sets the data and its size outright. A failure in
// either form goes up through TRY and fails the record.
Result<void> read_primary_stream(ByteView record, const WalkedAttribute& h, Geometry g, MftRecord& out) {
    read_data_flags(record, h, out);
    if (h.non_resident) {
        auto decoded = TRY(decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster));
        if (out.data_runs.empty()) {
            out.data_runs = std::move(decoded.runs);
        } else {
            // Runs of a further piece go after those already held, in the order the attributes lie
            // in the record; starting VCNs are not compared.
            out.data_runs.insert(out.data_runs.end(), decoded.runs.begin(), decoded.runs.end());
        }
        // The larger size is kept, so a piece that states a smaller one or zero cannot shrink the
        // stream.
        out.data_size = std::max(out.data_size, decoded.real_size);
        const auto header = read_non_resident_header(record, h.offset);
        // The length test keeps a shorter attribute from lending the first bytes of its neighbour
        // as the initialized size.
        const auto initialized = h.length >= NON_RESIDENT_INITIALIZED_END
                                     ? record.le64(h.offset + NON_RESIDENT_HEADER_BYTES)
                                     : std::nullopt;
        // Only a piece that starts at VCN 0 describes the whole stream's sizes, and the first such
        // piece wins.
        if (header && initialized && header->first_vcn == 0 && !out.data_sizes_known) {
            out.data_sizes_known = true;
            out.data_allocated_size = header->allocated_size;
            out.data_initialized_size = *initialized;
        }
        return {};
    }
    const ByteView value = TRY(resident_value_view(record, h.offset));
    out.resident_data = value.to_bytes();
    out.data_size = value.size();
    // resident_value_view read the header: the value lies inside the record.
    const auto resident = read_resident_header(record, h.offset);
    // Rounds the value's end up to a multiple of 8. A value of 13 bytes at offset 24 ends at 37,
    // and (37 + 7) / 8 * 8 gives 40; in an attribute of 48 bytes that leaves a room of 8, and
    // bytes 37 to 39 are the padding.
    const uint64_t used = resident ? (uint64_t{resident->value_offset} + resident->value_length + 7) / 8 * 8 : h.length;
    // The comparison guards the unsigned subtraction: an attribute that ends before the rounded
    // offset has no room, not a huge one.
    out.resident_room_after_value = h.length > used ? h.length - used : 0;
    if (resident) {
        out.resident_value_offset = resident->value_offset;
        out.resident_value_end = uint64_t{resident->value_offset} + resident->value_length;
        out.resident_attribute_length = h.length;
        // The padding up to the next 8 bytes, as far as the attribute holds it.
        const uint64_t padding_end = std::min<uint64_t>(used, h.length);
        uint8_t nonzero = 0;
        // At most 7 bytes are looked at, so the 8-bit count cannot overflow. Each byte that is not
        // zero adds one.
        for (uint64_t at = out.resident_value_end; at < padding_end; ++at)
            nonzero += record.u8(h.offset + at).value_or(0) != 0;
        out.resident_padding_nonzero = nonzero;
    }
    return {};
}

// $INDEX_ROOT: the index block size at 0x08.
void read_index_root(ByteView record, const WalkedAttribute& h, MftRecord& out) {
    const auto resident = read_resident_header(record, h.offset);
    if (!resident) return;
    const size_t value_length = resident->value_length;
    const size_t value_offset = resident->value_offset;
    // Besides refusing a short value, this ensures that h.length - value_offset below cannot wrap
    // and is at least 32, which covers the block size field.
    if (value_length < INDEX_ROOT_MIN_BYTES || value_offset + value_length > h.length) return;
    // Taken to the end of the attribute: the padding after the value goes with it.
    const auto taken = record.slice(h.offset + value_offset, h.length - value_offset);
    if (!taken) return;
    out.index_root = taken->to_bytes();
    out.index_block_size = taken->le32(0x08).value_or(4096);
}

// A later index allocation replaces the runs and size of an earlier one, unlike the primary
// stream's runs, which are joined. The larger of the two sizes is taken.
void read_index_allocation(ByteView record, const WalkedAttribute& h, Geometry g, MftRecord& out) {
    auto decoded = decode_data_runs(record, h.offset, g.bytes_per_sector, g.sectors_per_cluster);
    if (!decoded) return;
    out.index_allocation_runs = std::move(decoded->runs);
    out.index_allocation_size = std::max(decoded->real_size, decoded->allocated_size);
}

// Sends one attribute to its reader by type. Only $FILE_NAME and the unnamed $DATA can return a
// failure; the others drop what they cannot read and report success. A type that is stored in the
// other form than expected is passed over.
Result<void> read_attribute(ByteView record, WalkedAttribute& h, Geometry g, MftRecord& out) {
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
            // Both fields are set before the stream is read. The end counts from the record's
            // start, and with several unnamed pieces the last one's end stays.
            out.has_unnamed_data = true;
            out.data_attribute_end = static_cast<uint32_t>(h.offset + h.length);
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

// The attribute types writers put in FILE records: 0x10 ($STANDARD_INFORMATION) to
// 0x100 ($LOGGED_UTILITY_STREAM), in steps of 0x10.
bool is_written_attribute_type(uint32_t type) { return type >= 0x10 && type <= 0x100 && type % 0x10 == 0; }

}  // namespace

// Has three outcomes: an empty optional when the record header cannot be read or puts the first
// attribute past the end, an error when a reader fails, and otherwise the record with whatever the
// walk gathered. A walk that breaks off midway still returns the record, with walk_broken_at
// saying where.
Result<std::optional<MftRecord>> walk_record_attributes(ByteView record, uint64_t record_number,
                                                        uint16_t bytes_per_sector, uint8_t sectors_per_cluster) {
    const size_t length = record.size();
    const auto header = read_file_record_header(record);
    if (!header) return std::optional<MftRecord>{};
    size_t a = header->first_attribute_offset;
    if (a >= length) return std::optional<MftRecord>{};
    MftRecord out;
    out.record_number = record_number;
    out.sequence_number = header->sequence_number;
    out.in_use = header->in_use();
    out.is_directory = header->is_directory();
    out.bytes_in_use = header->bytes_in_use;
    const Geometry g{bytes_per_sector, sectors_per_cluster};
    // Also ends, without a note, when fewer than the 16 header bytes remain before the record's
    // end.
    while (const auto attribute = read_attribute_header(record, a)) {
        WalkedAttribute h;
        h.offset = a;
        h.name_units = attribute->name_units;
        h.name_offset = attribute->name_offset;
        h.flags = attribute->flags;
        h.attribute_id = attribute->attribute_id;
        h.type = attribute->type;
        // Tested before the length, because the end marker is not an attribute and its length
        // field need not hold a usable value.
        if (h.type == ATTR_END) break;
        h.length = attribute->length;
        // A zero length would keep the walk on the same attribute for ever. `a` starts below
        // `length` and never advances by more than length - a, so the subtraction cannot wrap: at
        // 504 in a record of 1024 the most an attribute may claim is 520.
        if (h.length == 0 || h.length > length - a) {
            out.notes.emplace_back("attribute length exceeded record bounds");
            out.walk_broken_at = static_cast<uint32_t>(a);
            break;
        }
        // Remembers the first unexpected type only, with zero in stray_attribute_at meaning none
        // so far. The walk still steps over it by its length, as its bounds have been checked.
        if (!is_written_attribute_type(h.type) && out.stray_attribute_at == 0) {
            out.stray_attribute_type = h.type;
            out.stray_attribute_at = static_cast<uint32_t>(a);
        }
        h.non_resident = attribute->non_resident != 0;
        // Only $DATA is told apart by its name; index attributes are taken whatever it is.
        if (h.type == ATTR_DATA) h.name = attribute_name(record, h);
        // An error here leaves the function at once, and everything gathered in `out` is lost with
        // it.
        TRY(read_attribute(record, h, g, out));
        a += h.length;
    }
    return std::optional<MftRecord>(std::move(out));
}

}  // namespace vtr
