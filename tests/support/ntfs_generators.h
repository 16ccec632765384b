#pragma once
// Byte generators for NTFS structures no tool on Linux writes: USN journal records
// (versions 2 and 3), Recycle Bin "$I" files (versions 1 and 2), $FILE_NAME keys and
// directory index entries. Header-only; tests and fixture builders share it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::gen {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;

// Unix milliseconds as a FILETIME (100 ns ticks since 1601).
inline uint64_t filetime_from_unix_ms(int64_t ms) {
    return FILETIME_UNIX_EPOCH + static_cast<uint64_t>(ms) * 10000ULL;
}

inline void put_le(Bytes& b, size_t offset, uint64_t value, size_t width) {
    if (b.size() < offset + width) b.resize(offset + width, 0);
    for (size_t i = 0; i < width; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void put16(Bytes& b, size_t o, uint64_t v) { put_le(b, o, v, 2); }
inline void put32(Bytes& b, size_t o, uint64_t v) { put_le(b, o, v, 4); }
inline void put64(Bytes& b, size_t o, uint64_t v) { put_le(b, o, v, 8); }

inline void put_bytes(Bytes& b, size_t offset, const Bytes& src) {
    if (src.empty()) return;  // memcpy from an empty vector's null data() is undefined
    if (b.size() < offset + src.size()) b.resize(offset + src.size(), 0);
    std::memcpy(b.data() + offset, src.data(), src.size());
}

// UTF-8 text to UTF-16LE bytes (surrogate pairs for code points above U+FFFF).
inline Bytes utf16le(std::string_view text) {
    Bytes out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Writes the update-sequence array at `usa_offset` (offset at 4, count at 6) and
// replaces the last two bytes of every `sector` bytes with the check value, as NTFS
// does before it writes a FILE record or an INDX block.
inline void protect_with_update_sequence(Bytes& block, size_t usa_offset, uint16_t check = 0x0001,
                                         size_t sector = 512) {
    const size_t sectors = block.size() / sector;
    put16(block, 4, usa_offset);
    put16(block, 6, sectors + 1);
    put16(block, usa_offset, check);
    for (size_t i = 0; i < sectors; ++i) {
        const size_t tail = (i + 1) * sector - 2;
        block[usa_offset + 2 + 2 * i] = block[tail];
        block[usa_offset + 3 + 2 * i] = block[tail + 1];
        put16(block, tail, check);
    }
}

// ---------------------------------------------------------------- USN records

struct UsnSpec {
    std::string name = "report.docx";
    uint64_t file_reference = 1000;    // record number (48 bits)
    uint16_t sequence = 1;
    uint64_t parent_reference = 5;     // record number (48 bits)
    uint16_t parent_sequence = 5;
    uint64_t usn = 0;
    uint64_t filetime = FILETIME_UNIX_EPOCH + 1'700'000'000'000ULL * 10000ULL;
    uint32_t reason = 0x200;           // file deleted
    uint32_t file_attributes = 0x20;   // archive
    int major_version = 2;             // 2 or 3
};

// One record as Windows writes it: name at the end of the fixed part, length padded
// to a multiple of 8.
inline Bytes make_usn_record(const UsnSpec& s) {
    const bool v3 = s.major_version == 3;
    const size_t name_offset = v3 ? 76 : 60;
    const Bytes name = utf16le(s.name);
    // Never shorter than the fixed part, however long the name.
    const size_t length = std::max(name_offset, (name_offset + name.size() + 7) & ~size_t{7});
    Bytes r(length, 0);
    put32(r, 0, length);
    put16(r, 4, static_cast<uint16_t>(s.major_version));
    put16(r, 6, 0);
    put64(r, 8, (s.file_reference & 0xFFFFFFFFFFFFULL) | (uint64_t{s.sequence} << 48));
    const uint64_t parent = (s.parent_reference & 0xFFFFFFFFFFFFULL) | (uint64_t{s.parent_sequence} << 48);
    put64(r, v3 ? 24 : 16, parent);
    put64(r, v3 ? 40 : 24, s.usn);
    put64(r, v3 ? 48 : 32, s.filetime);
    put32(r, v3 ? 56 : 40, s.reason);
    put32(r, v3 ? 60 : 44, 0);   // source info
    put32(r, v3 ? 64 : 48, 0);   // security id
    put32(r, v3 ? 68 : 52, s.file_attributes);
    put16(r, v3 ? 72 : 56, name.size());
    put16(r, v3 ? 74 : 58, name_offset);
    put_bytes(r, name_offset, name);
    return r;
}

// Records back to back, as they lie in $J.
inline Bytes make_usn_stream(const std::vector<UsnSpec>& specs) {
    Bytes out;
    for (const auto& s : specs) {
        const Bytes r = make_usn_record(s);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// ---------------------------------------------------------------- $I files

// Version 1 ("$I" of Vista to 8.1): 8-byte header fields, then a 260-unit path.
inline Bytes make_recycle_info_v1(std::string_view path, uint64_t size, uint64_t filetime) {
    Bytes b(24 + 520, 0);
    put64(b, 0, 1);
    put64(b, 8, size);
    put64(b, 16, filetime);
    put_bytes(b, 24, utf16le(path));
    return b;
}

// Version 2 (Windows 10 and later): path length in units (NUL included) at 24,
// then the NUL-terminated path.
inline Bytes make_recycle_info_v2(std::string_view path, uint64_t size, uint64_t filetime) {
    Bytes units = utf16le(path);
    units.push_back(0);
    units.push_back(0);
    Bytes b(28, 0);
    put64(b, 0, 2);
    put64(b, 8, size);
    put64(b, 16, filetime);
    put32(b, 24, units.size() / 2);
    put_bytes(b, 28, units);
    return b;
}

// ---------------------------------------------------------------- $FILE_NAME and index entries

struct FileNameSpec {
    std::string name = "file.txt";
    uint64_t parent_reference = 5;
    uint16_t parent_sequence = 1;
    uint64_t created = FILETIME_UNIX_EPOCH + 1'600'000'000'000ULL * 10000ULL;
    uint64_t modified = FILETIME_UNIX_EPOCH + 1'600'000'001'000ULL * 10000ULL;
    uint64_t changed = FILETIME_UNIX_EPOCH + 1'600'000'002'000ULL * 10000ULL;
    uint64_t accessed = FILETIME_UNIX_EPOCH + 1'600'000'003'000ULL * 10000ULL;
    uint64_t allocated_size = 4096;
    uint64_t real_size = 1234;
    uint32_t flags = 0x20;
    uint8_t name_space = 1;   // Win32
};

inline FileNameSpec file_name_spec(std::string name, uint64_t parent_reference) {
    FileNameSpec s;
    s.name = std::move(name);
    s.parent_reference = parent_reference;
    return s;
}

// A $FILE_NAME structure (66 bytes + the name), unpadded.
inline Bytes make_file_name(const FileNameSpec& s) {
    const Bytes name = utf16le(s.name);
    Bytes b(66, 0);
    put64(b, 0, (s.parent_reference & 0xFFFFFFFFFFFFULL) | (uint64_t{s.parent_sequence} << 48));
    put64(b, 8, s.created);
    put64(b, 16, s.modified);
    put64(b, 24, s.changed);
    put64(b, 32, s.accessed);
    put64(b, 40, s.allocated_size);
    put64(b, 48, s.real_size);
    put32(b, 56, s.flags);
    b[64] = static_cast<uint8_t>(name.size() / 2);
    b[65] = s.name_space;
    put_bytes(b, 66, name);
    return b;
}

// An index entry: 16-byte header, the $FILE_NAME key, padded to 8 bytes.
inline Bytes make_index_entry(uint64_t file_reference, const FileNameSpec& key, uint16_t sequence = 1,
                              uint32_t flags = 0) {
    const Bytes k = make_file_name(key);
    const size_t length = (16 + k.size() + 7) & ~size_t{7};
    Bytes e(length, 0);
    put64(e, 0, (file_reference & 0xFFFFFFFFFFFFULL) | (uint64_t{sequence} << 48));
    put16(e, 8, length);
    put16(e, 10, k.size());
    put32(e, 12, flags);
    put_bytes(e, 16, k);
    return e;
}

// The end entry that closes every index node.
inline Bytes make_index_end_entry() {
    Bytes e(16, 0);
    put16(e, 8, 16);
    put32(e, 12, 0x2);
    return e;
}

}  // namespace vtr::gen
