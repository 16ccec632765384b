// The ends of JPEG, PNG and ZIP files: the formats whose length no header
// states, found by walking their structure rather than by the first footer bytes,
// which thumbnails and nested archives repeat inside a file.
#include <algorithm>

#include "carve/length_rules.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

std::optional<uint16_t> be16(HitReader& reader, uint64_t at) {
    uint8_t b[2];
    if (!reader.read(at, b)) return std::nullopt;
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

bool is_standalone_marker(uint8_t m) { return (m >= 0xD0 && m <= 0xD7) || m == 0x01; }

// Start-of-frame markers: SOF0 to SOF15 (C4 DHT, C8 reserved and CC DAC are none)
// and JPEG-LS's SOF55. Every image's frame header comes before its first scan.
bool is_frame_marker(uint8_t m) {
    return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

// After a start-of-scan segment: the entropy-coded data runs to the next marker, with
// FF 00 (a stuffed data byte), restart markers and fill bytes inside it. Every FF
// before that marker is followed by a byte that keeps the data going, so the walk
// from any position up to the marker ends at the same marker: `run` keeps the last
// walk's answer (in volume offsets) for the hits whose scans run into its stretch.
std::optional<uint64_t> skip_entropy_data(HitReader& reader, uint64_t pos, uint64_t bound, SearchCursor& run) {
    const uint64_t start = reader.start();
    const uint64_t at = sat_add(start, pos);
    const bool known = at >= run.from && at <= run.searched_to;
    if (known && run.hit) {
        if (*run.hit - start < bound) return *run.hit - start;
        return std::nullopt;
    }
    if (known && run.searched_to >= sat_add(start, bound)) return std::nullopt;
    const uint64_t walk_from = known ? run.searched_to : at;
    if (known) pos = run.searched_to - start;
    bool whole = true;  // no read failed: "no marker" is a fact about the bytes
    std::optional<uint64_t> marker;
    while (pos < bound) {
        const auto ff = reader.find_byte(0xFF, pos, bound);
        if (!ff) {
            whole = !reader.search_failed();
            break;
        }
        const auto next = reader.byte(*ff + 1);
        if (!next) {
            whole = false;
            break;
        }
        if (*next == 0x00 || is_standalone_marker(*next) || *next == 0xFF) {
            pos = *ff + (*next == 0xFF ? 1 : 2);
            continue;
        }
        marker = *ff;
        break;
    }
    if (reader.stopped() || !whole) return std::nullopt;
    run.from = known ? run.from : walk_from;
    run.hit = marker ? std::optional<uint64_t>(start + *marker) : std::nullopt;
    run.searched_to = marker ? start + *marker : sat_add(start, bound);
    return marker;
}

}  // namespace

// Walks SOI, the segments up to each start of scan, the scan data and on to EOI. A
// walk that never reaches a scan is no JPEG (a bare FF D8 FF, or an EXIF thumbnail's
// own start inside a photo), nor is one that meets a scan before any frame header:
// a scan's data cannot be decoded without the frame it belongs to, and thumbnails
// inside APP segments are skipped with their segment. After a scan, a start of image
// where the next marker should be begins the next file (one written over this one's
// tail): this one ends there. The first FF D9 is trusted only where the structure
// breaks otherwise after a scan began, and only as a guess.
// Segments whose lengths hop from one start's header to the next start's bring every
// hit's walk onto the same steps: `memo` lets a walk take up an earlier one there.
namespace {

CarvedLength walk_jpeg(HitReader& reader, SearchCursor& end_cursor, SearchCursor& entropy_cursor, ChainWalk& walk) {
    const uint64_t bound = std::min(reader.limit(), JPEG_WALK_BYTES);
    uint64_t pos = 2;
    bool framed = false;
    bool scanned = false;
    auto broken = [&](uint64_t at) -> CarvedLength {
        if (!scanned) return {LengthOutcome::NotFormat, 0};
        const auto eoi = reader.find("\xFF\xD9", at, bound, &end_cursor);
        return eoi ? length_searched(*eoi + 2) : length_unknown();
    };
    while (true) {
        uint8_t state = static_cast<uint8_t>((framed ? 1 : 0) | (scanned ? 2 : 0));
        walk.step(pos, state);
        framed = (state & 1) != 0;
        scanned = (state & 2) != 0;
        if (pos + 2 > bound) return scanned ? length_at_bound(reader, bound) : CarvedLength{LengthOutcome::NotFormat, 0};
        const auto lead = reader.byte(pos);
        if (!lead) return scanned ? length_unknown() : CarvedLength{LengthOutcome::NotFormat, 0};
        if (*lead != 0xFF) return broken(pos);
        auto marker = reader.byte(pos + 1);
        while (marker && *marker == 0xFF && pos + 2 < bound) {  // fill bytes before a marker
            ++pos;
            marker = reader.byte(pos + 1);
        }
        if (!marker) return scanned ? length_at_bound(reader, bound) : CarvedLength{LengthOutcome::NotFormat, 0};
        if (*marker == 0xD9) return scanned ? length_found(pos + 2) : CarvedLength{LengthOutcome::NotFormat, 0};
        if (*marker == 0xD8 && scanned) return length_found(pos);
        if (*marker == 0xD8 || *marker == 0x00 || *marker == 0xFF) return broken(pos);
        if (is_standalone_marker(*marker)) {
            pos += 2;
            continue;
        }
        const auto length = be16(reader, pos + 2);
        if (!length) return pos + 4 > bound ? length_at_bound(reader, bound) : broken(pos);
        if (*length < 2) return broken(pos);
        const uint64_t next = pos + 2 + *length;
        if (*marker != 0xDA) {
            framed = framed || is_frame_marker(*marker);
            pos = next;
            continue;
        }
        if (!framed) return {LengthOutcome::NotFormat, 0};
        scanned = true;
        if (next >= bound) return length_at_bound(reader, bound);
        const auto after = skip_entropy_data(reader, next, bound, entropy_cursor);
        if (reader.stopped()) return length_unknown();
        if (!after) return length_at_bound(reader, bound);
        pos = *after;
    }
}

}  // namespace

CarvedLength jpeg_length(HitReader& reader, SearchCursor& end_cursor, SearchCursor& entropy_cursor,
                         ChainMemo& memo) {
    ChainWalk walk(memo, reader);
    CarvedLength length = walk_jpeg(reader, end_cursor, entropy_cursor, walk);
    length.walk_stop = walk.stop();
    return length;
}

// Chunk by chunk (length, type, data, CRC) up to IEND. Where the chain breaks the
// IEND footer is searched instead. Chunks covering the next start's signature put
// every later hit on an earlier hit's chain: `memo` takes it up there.
namespace {

CarvedLength walk_png(HitReader& reader, SearchCursor& iend_cursor, ChainWalk& walk) {
    const uint64_t bound = std::min(reader.limit(), PNG_WALK_BYTES);
    uint64_t pos = 8;
    while (true) {
        uint8_t state = 0;
        walk.step(pos, state);
        if (pos + 12 > bound) return length_at_bound(reader, bound);
        uint8_t header[8];
        if (!reader.read(pos, header)) return length_unknown();
        const uint64_t data = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        const bool letters = std::all_of(header + 4, header + 8, [](uint8_t c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (!letters || data > 0x7FFFFFFF) break;
        const uint64_t next = pos + 12 + data;
        if (std::equal(header + 4, header + 8, "IEND")) return length_found(next);
        pos = next;
    }
    const auto iend = reader.find("IEND\xAE\x42\x60\x82", 8, bound, &iend_cursor);
    return iend ? length_searched(*iend + 8) : length_unknown();
}

}  // namespace

CarvedLength png_length(HitReader& reader, SearchCursor& iend_cursor, ChainMemo& memo) {
    ChainWalk walk(memo, reader);
    CarvedLength length = walk_png(reader, iend_cursor, walk);
    length.walk_stop = walk.stop();
    return length;
}

namespace {

constexpr size_t ZIP_INDEX_LIMIT = 1 << 20;

// Bytes of extensible data a ZIP64 end record may carry before its locator.
constexpr uint64_t ZIP64_EXTENSIBLE_BYTES = 1024;
constexpr uint64_t ZIP64_END_BYTES = 56;
constexpr uint64_t ZIP64_LOCATOR_BYTES = 20;

// The archive start a ZIP64-marked end record at `record` (relative to the reader's
// start) implies, from its own bytes alone: the locator just before it names the
// ZIP64 end record's offset z from the archive's start; that record ends where the
// locator begins, as writers place it, and its central directory ends at z. So the
// record is judged once, however many hits come before it, instead of once per hit.
std::optional<uint64_t> zip64_implied_start(HitReader& reader, uint64_t record) {
    uint8_t locator[ZIP64_LOCATOR_BYTES];
    if (record < ZIP64_LOCATOR_BYTES + ZIP64_END_BYTES ||
        !reader.read(record - ZIP64_LOCATOR_BYTES, locator) || !std::equal(locator, locator + 4, "PK\x06\x07"))
        return std::nullopt;
    FieldReader locator_fields(ByteView(locator, sizeof locator));
    const uint64_t z = locator_fields.le64(8);
    if (!locator_fields.ok()) return std::nullopt;
    const uint64_t locator_at = record - ZIP64_LOCATOR_BYTES;
    const uint64_t lowest = sat_sub(locator_at, ZIP64_END_BYTES + ZIP64_EXTENSIBLE_BYTES);
    Bytes before(static_cast<size_t>(locator_at - lowest));
    if (!reader.read(lowest, before)) return std::nullopt;
    // Nearest first: the record without extensible data sits right before the locator.
    for (size_t i = before.size() - ZIP64_END_BYTES + 1; i-- > 0;) {
        if (!std::equal(before.begin() + static_cast<ptrdiff_t>(i), before.begin() + static_cast<ptrdiff_t>(i) + 4,
                        "PK\x06\x06"))
            continue;
        FieldReader fields(ByteView(before.data() + i, before.size() - i));
        const uint64_t record_bytes = fields.le64(4);
        const uint64_t directory_size = fields.le64(40);
        const uint64_t directory_offset = fields.le64(48);
        uint64_t record_end = 0;
        uint64_t directory_end = 0;
        if (!fields.ok() || !checked_add(i + 12, record_bytes, record_end) || record_end != before.size()) continue;
        if (!checked_add(directory_offset, directory_size, directory_end) || directory_end != z) return std::nullopt;
        const uint64_t at = reader.start() + lowest + i;
        if (at < z) return std::nullopt;
        return at - z;
    }
    return std::nullopt;
}

// A local file header: 30 bytes, then the name, the extra field and the data.
constexpr uint64_t ZIP_LOCAL_HEADER_BYTES = 30;
constexpr uint16_t ZIP_FLAG_DATA_DESCRIPTOR = 0x0008;  // sizes follow the data instead
constexpr uint16_t ZIP_FLAG_MASKED_HEADER = 0x2000;    // sizes hidden (encrypted directory)
constexpr uint32_t ZIP64_SIZE_MARKER = 0xFFFFFFFF;

// What may follow an entry's data: the next local header, the central directory, an
// end record (of either kind), an archive extra data record, or a data descriptor
// some writers put there even with its flag clear. Not a ZIP64 end locator: it
// always follows a ZIP64 end record.
bool is_zip_record_after_data(const uint8_t b[4]) {
    if (b[0] != 'P' || b[1] != 'K') return false;
    const uint16_t kind = static_cast<uint16_t>(b[2] << 8 | b[3]);
    return kind == 0x0304 || kind == 0x0102 || kind == 0x0506 || kind == 0x0606 || kind == 0x0608 ||
           kind == 0x0708;
}

// True when the first entry's own header contradicts the start: with its sizes in the
// header, the entry's data runs past the end of the source, or is followed, inside
// the free run, by bytes that begin no ZIP record. Checked only where those bytes can
// be read (an entry running into allocated space may go on in a second segment), and
// where far on, only while the cell's far refusals last (hit_reader.h): the end
// search sizes the archive without them.
bool zip_first_entry_contradicted(HitReader& reader) {
    uint8_t header[ZIP_LOCAL_HEADER_BYTES];
    if (!reader.read(0, header)) return false;
    FieldReader fields(ByteView(header, sizeof header));
    const uint16_t flags = fields.le16(6);
    const uint32_t compressed = fields.le32(18);
    const uint16_t name_bytes = fields.le16(26);
    const uint16_t extra_bytes = fields.le16(28);
    if (!fields.ok() || (flags & (ZIP_FLAG_DATA_DESCRIPTOR | ZIP_FLAG_MASKED_HEADER)) != 0 ||
        compressed == ZIP64_SIZE_MARKER)
        return false;
    const uint64_t data_end = ZIP_LOCAL_HEADER_BYTES + name_bytes + extra_bytes + compressed;
    if (const auto source = reader.source_length(); source && sat_add(reader.start(), data_end) > *source)
        return true;
    uint8_t next[4];
    if (sat_add(data_end, sizeof next) > reader.limit() || !reader.read_to_refuse(data_end, next)) return false;
    return !is_zip_record_after_data(next);
}

}  // namespace

std::optional<ZipEndRecord> parse_zip_end_record(ByteView bytes) {
    FieldReader fields(bytes);
    ZipEndRecord record;
    record.directory_size = fields.le32(12);
    record.directory_offset = fields.le32(16);
    record.comment_bytes = fields.le16(20);
    if (!fields.ok()) return std::nullopt;
    return record;
}

// The archive ends with the end record whose central directory ends exactly where
// that record begins, measured from this start: a stored inner archive's record, or
// stray PK 05 06 bytes in compressed data, do not qualify.
CarvedLength zip_length(HitReader& reader, ZipEndIndex& index) {
    const uint64_t start = reader.start();
    const uint64_t bound = std::min(reader.limit(), ZIP_SEARCH_BYTES);
    if (zip_first_entry_contradicted(reader)) return {LengthOutcome::NotFormat, 0};
    if (bound < ZIP_END_RECORD_BYTES + 4) return length_unknown();
    if (start < index.scan_from || start > index.scanned_to) {
        index = ZipEndIndex{start, start, {}};
    }
    index.end_by_start.erase(index.end_by_start.begin(), index.end_by_start.lower_bound(start));
    auto answer = [&]() -> std::optional<uint64_t> {
        if (auto it = index.end_by_start.find(start); it != index.end_by_start.end()) return it->second;
        return std::nullopt;
    };
    std::optional<uint64_t> end = answer();
    uint64_t from = std::max<uint64_t>(index.scanned_to, start + 4) - start;
    // The index searches each byte once, whichever start asks: the search is bounded
    // by it, not charged to the start that happens to ask first.
    reader.set_uncharged(true);
    while (!end && from < bound) {
        const auto record = reader.find("PK\x05\x06", from, bound);
        if (reader.stopped()) return length_unknown();
        if (!record) {
            index.scanned_to = std::max(index.scanned_to, start + bound);
            break;
        }
        uint8_t fields[ZIP_END_RECORD_BYTES];
        from = *record + 4;
        index.scanned_to = start + from;
        if (!reader.read(*record, fields)) continue;
        const auto parsed = parse_zip_end_record(ByteView(fields, sizeof fields));
        if (!parsed) continue;
        const uint64_t directory_size = parsed->directory_size;
        const uint64_t directory_offset = parsed->directory_offset;
        const uint64_t record_end = start + *record + ZIP_END_RECORD_BYTES + parsed->comment_bytes;
        std::optional<uint64_t> implied;
        if (directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
            implied = zip64_implied_start(reader, *record);
        } else {
            implied = sat_sub(start + *record, directory_offset + directory_size);
        }
        // The first record met for a start is its end: records come in ascending order.
        if (implied && *implied >= start && index.end_by_start.size() < ZIP_INDEX_LIMIT)
            index.end_by_start.emplace(*implied, record_end);
        end = answer();
    }
    reader.set_uncharged(false);
    if (!end || *end > start + bound) return length_unknown();
    return length_found(*end - start);
}

}  // namespace vtr
