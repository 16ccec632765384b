#pragma once
// Builds FILE record bytes for tests, fuzz seeds and benchmarks: the header, the
// attributes asked for, the end marker, and the update-sequence protection, laid out
// as Windows and ntfs-3g write them (array at 0x30, first attribute at 0x38).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/boot_sector.h"
#include "support/ntfs_generators.h"

namespace vtr::gen {

class RecordBuilder {
public:
    explicit RecordBuilder(size_t record_size = 1024, size_t sector_size = 512)
        : size_(record_size), sector_(sector_size) {}

    RecordBuilder& sequence(uint16_t s) { sequence_ = s; return *this; }
    RecordBuilder& flags(uint16_t f) { flags_ = f; return *this; }   // 1 in use, 2 directory
    RecordBuilder& header_number(uint32_t n) { header_number_ = n; return *this; }

    RecordBuilder& std_info(uint64_t created, uint64_t modified, uint64_t accessed, size_t value_bytes = 72) {
        Bytes v(value_bytes, 0);
        if (value_bytes >= 8) put64(v, 0, created);
        if (value_bytes >= 16) put64(v, 8, modified);
        if (value_bytes >= 32) put64(v, 24, accessed);
        return resident(0x10, "", v);
    }

    RecordBuilder& file_name(const FileNameSpec& spec) { return resident(0x30, "", make_file_name(spec)); }
    RecordBuilder& file_name(uint64_t parent_reference, std::string_view name, uint64_t real_size = 0) {
        FileNameSpec spec;
        spec.name = std::string(name);
        spec.parent_reference = parent_reference;
        spec.real_size = real_size;
        return file_name(spec);
    }

    // A resident attribute; the name (UTF-8) is stored after the header.
    RecordBuilder& resident(uint32_t type, std::string_view name, const Bytes& value, uint16_t attr_flags = 0) {
        const Bytes units = utf16le(name);
        const size_t name_offset = 24;
        const size_t value_offset = align8(name_offset + units.size());
        Bytes a(align8(value_offset + value.size()), 0);
        put32(a, 0, type);
        put32(a, 4, a.size());
        a[8] = 0;
        a[9] = static_cast<uint8_t>(units.size() / 2);
        put16(a, 10, name_offset);
        put16(a, 12, attr_flags);
        put16(a, 14, next_id_++);
        put32(a, 16, value.size());
        put16(a, 20, value_offset);
        put_some(a, name_offset, units);
        put_some(a, value_offset, value);
        attributes_.push_back(a);
        return *this;
    }

    // A non-resident attribute with the given mapping pairs (a 0 byte is appended).
    RecordBuilder& non_resident(uint32_t type, std::string_view name, const Bytes& mapping_pairs, uint64_t real_size,
                                uint64_t allocated_size, uint64_t starting_vcn = 0, uint16_t attr_flags = 0,
                                uint16_t compression_unit = 0) {
        const Bytes units = utf16le(name);
        const size_t header = compression_unit != 0 ? 72 : 64;
        const size_t pairs_offset = align8(header + units.size());
        Bytes a(align8(pairs_offset + mapping_pairs.size() + 1), 0);
        put32(a, 0, type);
        put32(a, 4, a.size());
        a[8] = 1;
        a[9] = static_cast<uint8_t>(units.size() / 2);
        put16(a, 10, header);
        put16(a, 12, attr_flags);
        put16(a, 14, next_id_++);
        put64(a, 16, starting_vcn);
        put64(a, 24, 0);
        put16(a, 32, pairs_offset);
        put16(a, 34, compression_unit);
        put64(a, 40, allocated_size);
        put64(a, 48, real_size);
        put64(a, 56, real_size);
        put_some(a, header, units);
        put_some(a, pairs_offset, mapping_pairs);
        attributes_.push_back(a);
        return *this;
    }

    // Raw attribute bytes, taken as they are (hostile lengths included).
    RecordBuilder& raw(const Bytes& attribute) { attributes_.push_back(attribute); return *this; }
    // Leaves the end marker out.
    RecordBuilder& no_end_marker() { end_marker_ = false; return *this; }

    // The record without fixups applied (what a parser sees after its fixups).
    Bytes build_plain() const {
        Bytes r(size_, 0);
        std::memcpy(r.data(), "FILE", 4);
        const size_t count = size_ / sector_ + 1;
        put16(r, 4, 0x30);
        put16(r, 6, count);
        put16(r, 16, sequence_);
        put16(r, 18, 1);
        const size_t first = align8(0x30 + 2 * count);
        put16(r, 20, first);
        put16(r, 22, flags_);
        size_t at = first;
        for (const Bytes& a : attributes_) {
            std::memcpy(r.data() + at, a.data(), std::min(a.size(), size_ - at));
            at += a.size();
        }
        if (end_marker_ && at + 8 <= size_) {
            put32(r, at, 0xFFFFFFFF);
            at += 8;
        }
        put32(r, 24, std::min(at, size_));
        put32(r, 28, size_);
        put32(r, 44, header_number_);
        return r;
    }

    // The record as it sits on disk: each sector's last two bytes moved into the
    // update-sequence array and replaced by the check value.
    Bytes build(uint16_t check = 0x0001) const {
        Bytes r = build_plain();
        protect_with_update_sequence(r, 0x30, check, sector_);
        return r;
    }

    static void put_some(Bytes& b, size_t offset, const Bytes& src) {
        if (!src.empty()) put_bytes(b, offset, src);
    }
    static size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

private:
    size_t size_;
    size_t sector_;
    uint16_t sequence_ = 1;
    uint16_t flags_ = 1;
    uint32_t header_number_ = 0;
    uint16_t next_id_ = 0;
    bool end_marker_ = true;
    std::vector<Bytes> attributes_;
};

// 512-byte sectors, 4 KiB clusters, 1 KiB records: what mkntfs makes by default.
inline NtfsBootSector geometry_4k(uint64_t mft_lcn = 4, uint64_t total_sectors = 32768) {
    NtfsBootSector b;
    b.bytes_per_sector = 512;
    b.sectors_per_cluster = 8;
    b.clusters_per_file_record = -10;
    b.mft_lcn = mft_lcn;
    b.total_sectors = total_sectors;
    return b;
}

// Mapping pairs from "21 08 00 10"-style hex text.
inline Bytes hex_bytes(std::string_view text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace vtr::gen
