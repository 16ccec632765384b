#include "carve/length_rules.h"

#include <algorithm>
#include <array>

#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// The archive's header states where the next-header block lies and how long it is.
CarvedLength sevenzip_length(HitReader& reader) {
    uint8_t header[32];
    if (!reader.read(0, header)) return length_unknown();
    FieldReader fields(ByteView(header, sizeof header));
    const uint64_t offset = fields.le64(12);
    const uint64_t next_header_bytes = fields.le64(20);
    uint64_t total = 0;
    if (!fields.ok() || !checked_add(32, offset, total) || !checked_add(total, next_header_bytes, total))
        return length_unknown();
    if (total > (1ULL << 40)) return length_unknown();
    return length_found(total);
}

CarvedLength riff_length(HitReader& reader) {
    const auto size = reader.le32(4);
    return size ? length_found(static_cast<uint64_t>(*size) + 8) : length_unknown();
}

CarvedLength bmp_length(HitReader& reader) {
    const auto size = reader.le32(2);
    return size ? length_found(*size) : length_unknown();
}

CarvedLength sqlite_length(HitReader& reader) {
    uint8_t page_field[2];
    const auto pages = reader.be32(28);
    if (!pages || *pages == 0 || !reader.read(16, page_field)) return length_unknown();
    const uint64_t page_size = page_field[0] == 0 && page_field[1] == 1 ? 65536 : (page_field[0] << 8 | page_field[1]);
    return length_found(page_size * *pages);
}

constexpr std::array<std::string_view, 19> MP4_BOX_TYPES{"free", "ftyp", "junk", "mdat", "meta", "mfra", "moof",
                                                         "moov", "pdin", "pnot", "prft", "sidx", "skip", "ssix",
                                                         "styp", "trak", "udta", "uuid", "wide"};

// Top-level boxes from the file's ftyp on. A second ftyp starts the next file.
CarvedLength mp4_length(HitReader& reader) {
    const uint64_t limit = reader.limit();
    if (limit < 8) return length_unknown();
    uint64_t pos = 0;
    uint64_t boxes = 0;
    while (true) {
        uint8_t header[8];
        if (!reader.read(pos, header)) break;
        const std::string_view type(reinterpret_cast<const char*>(header) + 4, 4);
        if (std::find(MP4_BOX_TYPES.begin(), MP4_BOX_TYPES.end(), type) == MP4_BOX_TYPES.end()) break;
        if (type == "ftyp" && pos > 0) break;
        uint64_t size = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (size == 1) {
            const auto large = reader.be64(pos + 8);
            if (!large || *large < 16) break;
            size = *large;
        } else if (size == 0) {
            return length_found(limit);
        } else if (size < 8) {
            break;
        }
        uint64_t next = 0;
        if (!checked_add(pos, size, next)) return length_unknown();
        if (sat_add(next, 8) > limit) return length_found(next);
        if (++boxes == 4096) return length_found(next);
        pos = next;
    }
    return boxes > 0 ? length_found(pos) : length_unknown();
}

// Header, colour tables, then extension and image blocks of sub-blocks up to the
// trailer. Where the blocks stop making sense the first 00 3B after the header ends
// the file; where they run into the end of the free run the file is cut there.
CarvedLength gif_length(HitReader& reader, SearchCursor& trailer_cursor) {
    const uint64_t bound = std::min(reader.limit(), GIF_WALK_BYTES);
    auto fallback = [&]() -> CarvedLength {
        const auto trailer = reader.find(std::string_view("\x00\x3B", 2), 6, bound, &trailer_cursor);
        return trailer ? length_searched(*trailer + 2) : length_unknown();
    };
    uint8_t screen[13];
    if (bound < 13) return length_at_bound(reader, bound);
    if (!reader.read(0, screen)) return length_unknown();
    uint64_t pos = 13;
    if (screen[10] & 0x80) pos += 3ULL << ((screen[10] & 7) + 1);
    while (true) {
        if (pos >= bound) return length_at_bound(reader, bound);
        const auto introducer = reader.byte(pos);
        if (!introducer) return length_unknown();
        uint64_t chain = 0;
        if (*introducer == 0x3B) return length_found(pos + 1);
        if (*introducer == 0x21) {
            chain = pos + 2;
        } else if (*introducer == 0x2C) {
            uint8_t descriptor[9];
            if (pos + 10 > bound) return length_at_bound(reader, bound);
            if (!reader.read(pos + 1, descriptor)) return length_unknown();
            chain = pos + 10;
            if (descriptor[8] & 0x80) chain += 3ULL << ((descriptor[8] & 7) + 1);
            chain += 1;
        } else {
            return fallback();
        }
        while (true) {
            if (chain >= bound) return length_at_bound(reader, bound);
            const auto n = reader.byte(chain);
            if (!n) return length_unknown();
            chain += 1;
            if (*n == 0) break;
            chain += *n;
        }
        pos = chain;
    }
}

uint64_t id3_tag_bytes(const uint8_t header[10]) {
    const uint64_t size = static_cast<uint64_t>(header[6] & 0x7F) << 21 | static_cast<uint64_t>(header[7] & 0x7F) << 14 |
                          static_cast<uint64_t>(header[8] & 0x7F) << 7 | (header[9] & 0x7F);
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// Frames after the tag while their headers stay valid and agree with the first
// (version, layer and sampling rate), then an optional 128-byte TAG trailer.
CarvedLength mp3_length(HitReader& reader) {
    const uint64_t bound = std::min(reader.limit(), MP3_WALK_BYTES);
    uint64_t pos = 0;
    uint8_t header[10];
    if (!reader.read(0, {header, 4})) return length_unknown();
    if (header[0] == 'I' && header[1] == 'D' && header[2] == '3') {
        if (!reader.read(0, header)) return length_unknown();
        pos = id3_tag_bytes(header);
    }
    uint64_t frames = 0;
    uint8_t first[4] = {};
    while (true) {
        uint8_t frame[4];
        if (pos + 4 > bound) {
            if (frames == 0) return length_unknown();
            if (pos >= bound) return pos == bound ? length_found(pos) : length_at_bound(reader, bound);
            return length_at_bound(reader, bound);
        }
        if (!reader.read(pos, frame)) return frames == 0 ? length_unknown() : length_found(pos);
        const auto length = mpeg_frame_length(ByteView(frame, 4));
        if (!length) break;
        if (frames == 0) {
            std::copy(frame, frame + 4, first);
        } else if ((frame[1] | 1) != (first[1] | 1) || ((frame[2] >> 2) & 3) != ((first[2] >> 2) & 3)) {
            break;
        }
        ++frames;
        pos += *length;
    }
    if (frames == 0) return length_unknown();
    uint8_t tag[3];
    if (pos + 128 <= bound && reader.read(pos, tag) && tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G') pos += 128;
    return length_found(pos);
}

}  // namespace

CarvedLength estimate_carved_length(HitReader& reader, const SignatureRule& rule, CarveCursors& cursors) {
    switch (rule.format) {
        case CarveFormat::SevenZip: return sevenzip_length(reader);
        case CarveFormat::Webp:
        case CarveFormat::Avi: return riff_length(reader);
        case CarveFormat::Zip: return zip_length(reader, cursors.zip);
        case CarveFormat::Mp4: return mp4_length(reader);
        case CarveFormat::Gif: return gif_length(reader, cursors.gif_trailer);
        case CarveFormat::Bmp: return bmp_length(reader);
        case CarveFormat::Mp3: return mp3_length(reader);
        case CarveFormat::Sqlite: return sqlite_length(reader);
        case CarveFormat::Jpeg: return jpeg_length(reader, cursors.jpeg_end, cursors.jpeg_entropy);
        case CarveFormat::Png: return png_length(reader, cursors.png_iend);
        case CarveFormat::Pdf: return pdf_length(reader, cursors.pdf_marks);
        case CarveFormat::Php:
        case CarveFormat::Rar:
        case CarveFormat::Ole: return length_unknown();
    }
    return length_unknown();
}

}  // namespace vtr
