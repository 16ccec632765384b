#include "carve/length_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "carve/pdf_end.h"
#include "util/crc32.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Four-letter codes compared as 32-bit words: floods of starts a few bytes apart
// pay these compares per start.
constexpr uint32_t word_of(std::string_view four) {
    return static_cast<uint32_t>(static_cast<uint8_t>(four[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(four[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(four[2])) << 8 | static_cast<uint8_t>(four[3]);
}

uint32_t word_at(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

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


bool is_mp4_box_type(uint32_t type) {
    switch (type) {
        case word_of("free"): case word_of("ftyp"): case word_of("junk"): case word_of("mdat"):
        case word_of("meta"): case word_of("mfra"): case word_of("moof"): case word_of("moov"):
        case word_of("pdin"): case word_of("pnot"): case word_of("prft"): case word_of("sidx"):
        case word_of("skip"): case word_of("ssix"): case word_of("styp"): case word_of("trak"):
        case word_of("udta"): case word_of("uuid"): case word_of("wide"): return true;
        default: return false;
    }
}

// Top-level boxes from the file's ftyp on. A second ftyp starts the next file. An
// ftyp followed, inside the free run, by bytes that make no box is no movie: a file
// type box describes the boxes after it and is never a file alone.
CarvedLength mp4_length(HitReader& reader) {
    const uint64_t limit = reader.limit();
    if (limit < 8) return length_unknown();
    uint64_t pos = 0;
    uint64_t boxes = 0;
    bool no_box = false;  // the walk stopped at bytes it read that are no box
    while (true) {
        uint8_t header[8];
        if (!reader.read(pos, header)) break;
        no_box = true;
        const uint32_t type = word_at(header + 4);
        if (!is_mp4_box_type(type)) break;
        if (type == word_of("ftyp") && pos > 0) break;
        uint64_t size = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (size == 1) {
            const auto large = reader.be64(pos + 8);
            no_box = large.has_value();
            if (!large || *large < 16) break;
            size = *large;
        } else if (size == 0) {
            return length_found(limit);
        } else if (size < 8) {
            break;
        }
        no_box = false;
        uint64_t next = 0;
        if (!checked_add(pos, size, next)) return length_unknown();
        if (sat_add(next, 8) > limit) return length_found(next);
        if (++boxes == 4096) return length_found(next);
        pos = next;
    }
    if (boxes == 1 && no_box) return {LengthOutcome::NotFormat, 0};
    return boxes > 0 ? length_found(pos) : length_unknown();
}

// Header, colour tables, then extension and image blocks of sub-blocks up to the
// trailer. Where the blocks stop making sense the first 00 3B after the header ends
// the file; where they run into the end of the free run the file is cut there. A
// step is a block introducer or a sub-block's size byte; sub-blocks hopping over
// the next start's header put later hits on an earlier walk, taken up through `memo`.
CarvedLength walk_gif(HitReader& reader, SearchCursor& trailer_cursor, ChainWalk& walk) {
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
    constexpr uint8_t AT_BLOCK = 0;
    constexpr uint8_t IN_SUB_BLOCKS = 1;
    uint8_t state = AT_BLOCK;
    while (true) {
        walk.step(pos, state);
        if (pos >= bound) return length_at_bound(reader, bound);
        if (state == IN_SUB_BLOCKS) {
            const auto n = reader.byte(pos);
            if (!n) return length_unknown();
            pos += 1 + *n;
            if (*n == 0) state = AT_BLOCK;
            continue;
        }
        const auto introducer = reader.byte(pos);
        if (!introducer) return length_unknown();
        if (*introducer == 0x3B) return length_found(pos + 1);
        if (*introducer == 0x21) {
            pos += 2;
        } else if (*introducer == 0x2C) {
            uint8_t descriptor[9];
            if (pos + 10 > bound) return length_at_bound(reader, bound);
            if (!reader.read(pos + 1, descriptor)) return length_unknown();
            pos += 10;
            if (descriptor[8] & 0x80) pos += 3ULL << ((descriptor[8] & 7) + 1);
            pos += 1;
        } else {
            return fallback();
        }
        state = IN_SUB_BLOCKS;
    }
}

CarvedLength gif_length(HitReader& reader, SearchCursor& trailer_cursor, ChainMemo& memo) {
    ChainWalk walk(memo, reader);
    CarvedLength length = walk_gif(reader, trailer_cursor, walk);
    length.walk_stop = walk.stop();
    return length;
}

uint64_t id3_tag_bytes(const uint8_t header[10]) {
    const uint64_t size = static_cast<uint64_t>(header[6] & 0x7F) << 21 | static_cast<uint64_t>(header[7] & 0x7F) << 14 |
                          static_cast<uint64_t>(header[8] & 0x7F) << 7 | (header[9] & 0x7F);
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// What may follow an ID3 tag: an MPEG audio frame (any layer, or an AAC ADTS
// frame), another tag, the start of a FLAC, Monkey's Audio, WavPack, Ogg, Musepack,
// TTA, RIFF or AIFF stream that a tagger put a tag before, or zero padding a writer
// left outside the tag's stated size.
constexpr std::array<uint32_t, 8> STREAMS_AFTER_ID3{word_of("fLaC"), word_of("MAC "), word_of("wvpk"),
                                                    word_of("OggS"), word_of("MPCK"), word_of("TTA1"),
                                                    word_of("RIFF"), word_of("FORM")};

bool may_follow_id3_tag(const uint8_t b[4]) {
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return true;
    const uint32_t next = word_at(b);
    if (next == 0) return true;
    const uint32_t three = next >> 8;
    if (three == word_of("ID3 ") >> 8 || three == word_of("MP+ ") >> 8) return true;
    return std::find(STREAMS_AFTER_ID3.begin(), STREAMS_AFTER_ID3.end(), next) != STREAMS_AFTER_ID3.end();
}

// Where the audio after a start's tag begins: past a second tag a tagger put before
// the first (or a few of them), and past zero bytes a writer left outside a tag's
// stated size. Each tag must be followed by bytes an audio stream may begin with,
// inside the free run: a start whose tags run past it, or end on anything else, is
// only tag bytes and no MP3 (nothing). `pos` is the first tag's end.
constexpr uint32_t MP3_TAGS_IN_A_ROW = 4;
constexpr uint64_t MP3_PADDING_BYTES = 4096;

// The first byte of data[0, n) that is not zero (n when none), eight at a time: a
// start whose tag ends in zeroed free space looks through up to MP3_PADDING_BYTES.
size_t first_nonzero(const uint8_t* data, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word != 0) break;
    }
    while (i < n && data[i] == 0) ++i;
    return i;
}

std::optional<uint64_t> audio_after_tags(HitReader& reader, uint64_t pos) {
    for (uint32_t tags = 1;; ++tags) {
        if (pos > reader.limit()) return std::nullopt;
        uint8_t next[10];
        if (pos + 4 > reader.limit() || !reader.read(pos, {next, 4})) return pos;
        if (!may_follow_id3_tag(next)) return std::nullopt;
        if (word_at(next) == 0) {
            // Padding: read in pieces growing fourfold, as most is a few bytes or none.
            uint64_t piece = 16;
            uint64_t scanned = 0;
            bool ended = false;
            while (!ended && scanned < MP3_PADDING_BYTES) {
                uint8_t bytes[MP3_PADDING_BYTES];
                const uint64_t n = std::min({piece, MP3_PADDING_BYTES - scanned, sat_sub(reader.limit(), pos)});
                if (n == 0 || !reader.read(pos, {bytes, static_cast<size_t>(n)})) return pos;
                const size_t nonzero = first_nonzero(bytes, static_cast<size_t>(n));
                pos += nonzero;
                scanned += n;
                ended = nonzero != n;
                piece *= 4;
            }
            if (!ended || pos + 4 > reader.limit() || !reader.read(pos, {next, 4})) return pos;
        }
        if (tags == MP3_TAGS_IN_A_ROW || next[0] != 'I' || next[1] != 'D' || next[2] != '3') return pos;
        if (pos + 10 > reader.limit() || !reader.read(pos, next) || !validate_id3_header(ByteView(next, 10)))
            return pos;
        pos += id3_tag_bytes(next);
    }
}

// An AAC stream in ADTS frames, as written after a tag: sync, layer 0, a sampling
// rate index in use and the frame's length (header included) in its header.
constexpr uint64_t ADTS_HEADER_BYTES = 6;

std::optional<uint64_t> adts_frame_length(const uint8_t b[ADTS_HEADER_BYTES]) {
    if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0 || ((b[2] >> 2) & 0xF) > 12) return std::nullopt;
    const uint64_t length = static_cast<uint64_t>(b[3] & 3) << 11 | static_cast<uint64_t>(b[4]) << 3 | b[5] >> 5;
    const uint64_t header = (b[1] & 1) ? 7 : 9;
    return length > header ? std::optional<uint64_t>(length) : std::nullopt;
}

// ADTS frames from `pos` while their headers stay valid and agree with the first
// (version, profile and sampling rate); none when the first is no such frame.
std::optional<CarvedLength> walk_adts(HitReader& reader, uint64_t pos, uint64_t bound) {
    uint8_t first[ADTS_HEADER_BYTES];
    if (pos + ADTS_HEADER_BYTES > bound || !reader.read(pos, first) || !adts_frame_length(first)) return std::nullopt;
    while (true) {
        uint8_t frame[ADTS_HEADER_BYTES];
        if (pos + ADTS_HEADER_BYTES > bound) return pos == bound ? length_found(pos) : length_at_bound(reader, bound);
        if (!reader.read(pos, frame)) return length_found(pos);
        const auto length = adts_frame_length(frame);
        if (!length || frame[1] != first[1] || (frame[2] & 0xFC) != (first[2] & 0xFC)) return length_found(pos);
        pos += *length;
    }
}

// Frames after the tags while their headers stay valid and agree with the first
// (version, layer and sampling rate), then an optional 128-byte TAG trailer; after a
// tag, an AAC stream's ADTS frames likewise. A tagged start whose tags lead to no
// frame (another stream, bytes never confirmed as audio) is a guess whose bytes only
// its tag vouches for: `unconfirmed`.
CarvedLength audio_frames(HitReader& reader, uint64_t pos, bool tagged) {
    const uint64_t bound = std::min(reader.limit(), MP3_WALK_BYTES);
    auto no_frame = [&] {
        CarvedLength length = length_unknown();
        length.unconfirmed = tagged;
        return length;
    };
    if (tagged)
        if (auto adts = walk_adts(reader, pos, bound)) return *adts;
    uint64_t frames = 0;
    uint8_t first[4] = {};
    while (true) {
        uint8_t frame[4];
        if (pos + 4 > bound) {
            if (frames == 0) return no_frame();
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
    if (frames == 0) return no_frame();
    uint8_t tag[3];
    if (pos + 128 <= bound && reader.read(pos, tag) && tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G') pos += 128;
    return length_found(pos);
}

// A tagged start's found frames hold the later starts from the audio on: a start
// inside its tags is judged by its own bytes.
CarvedLength mp3_length(HitReader& reader) {
    uint8_t header[10];
    // The tag's header read at once: one read a start, not two.
    const bool whole = reader.read(0, header);
    if (!whole && !reader.read(0, {header, 4})) return length_unknown();
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return audio_frames(reader, 0, false);
    if (!whole) return length_unknown();
    const auto audio = audio_after_tags(reader, id3_tag_bytes(header));
    if (!audio) return {LengthOutcome::NotFormat, 0};
    CarvedLength length = audio_frames(reader, *audio, true);
    length.holds_from = *audio;
    return length;
}

// RAR 4 blocks: CRC u16, type, flags u16, size u16 (the whole header, at least 7).
constexpr uint64_t RAR4_MARKER_BYTES = 7;
constexpr uint64_t RAR4_BLOCK_FIXED_BYTES = 7;
constexpr uint16_t RAR4_MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr uint8_t RAR4_FIRST_BLOCK_TYPE = 0x74;  // file header
constexpr uint8_t RAR4_LAST_BLOCK_TYPE = 0x7B;   // end of archive
constexpr uint8_t RAR4_AUTHENTICITY_BLOCK = 0x76;
constexpr uint8_t RAR4_SIGNATURE_BLOCK = 0x79;

// The block after the archive header is a file, comment, service, recovery or end
// block whose header CRC (the low half of the CRC-32 from its type on: over the
// whole header, or over the fixed 11 bytes of one carrying a comment) matches. The
// old authenticity and signature blocks are taken without it, as their writers set
// it otherwise. Archives with encrypted headers show nothing readable there.
// A header of up to 64 KiB is summed through `sums`: a flood of archive starts whose
// second blocks overlap then costs its bytes once. The 11-byte sum is tried first,
// being cheap.
// Whether the block header at `at`, `size` bytes long, carries `crc`: the low half
// of the CRC-32 from its type on, over the fixed 11 bytes (cheap, tried first) or
// over the whole header through `sums`. Nothing when its bytes cannot be read.
std::optional<bool> rar4_crc_matches(HitReader& reader, StretchCrc& sums, uint64_t at, uint16_t size, uint16_t crc) {
    if (size >= 13) {
        uint8_t fixed_part[11];
        if (!reader.read(at + 2, fixed_part)) return std::nullopt;
        if ((crc32(ByteView(fixed_part, sizeof fixed_part)) & 0xFFFF) == crc) return true;
    }
    const auto whole = sums.crc(reader, at + 2, at + size);
    if (!whole) return std::nullopt;
    return (*whole & 0xFFFF) == crc;
}

CarvedLength rar4_check(HitReader& reader, StretchCrc& sums) {
    uint8_t main[RAR4_BLOCK_FIXED_BYTES];
    if (!reader.read(RAR4_MARKER_BYTES, main)) return length_unknown();
    FieldReader main_fields(ByteView(main, sizeof main));
    const uint16_t main_crc = main_fields.le16(0);
    const uint16_t main_flags = main_fields.le16(3);
    const uint16_t main_size = main_fields.le16(5);
    if (!main_fields.ok()) return length_unknown();
    // An archive header too long for the header check to sum is summed here.
    if (main_size > RAR_HEADER_CHECK_BYTES + 2) {
        const auto matches = rar4_crc_matches(reader, sums, RAR4_MARKER_BYTES, main_size, main_crc);
        if (!matches) return length_unknown();
        if (!*matches) return {LengthOutcome::NotFormat, 0};
    }
    if ((main_flags & RAR4_MAIN_ENCRYPTED_HEADERS) != 0) return length_unknown();
    const uint64_t at = RAR4_MARKER_BYTES + main_size;
    uint8_t fixed[RAR4_BLOCK_FIXED_BYTES];
    if (at + sizeof fixed > reader.limit() || !reader.read(at, fixed)) return length_unknown();
    FieldReader fields(ByteView(fixed, sizeof fixed));
    const uint16_t crc = fields.le16(0);
    const uint8_t type = fields.u8(2);
    const uint16_t size = fields.le16(5);
    if (!fields.ok()) return length_unknown();
    if (type < RAR4_FIRST_BLOCK_TYPE || type > RAR4_LAST_BLOCK_TYPE || size < RAR4_BLOCK_FIXED_BYTES)
        return {LengthOutcome::NotFormat, 0};
    if (type == RAR4_AUTHENTICITY_BLOCK || type == RAR4_SIGNATURE_BLOCK) return length_unknown();
    if (at + size > reader.limit()) return length_unknown();
    const auto matches = rar4_crc_matches(reader, sums, at, size, crc);
    return !matches || *matches ? length_unknown() : CarvedLength{LengthOutcome::NotFormat, 0};
}

constexpr uint64_t RAR5_SIGNATURE_BYTES = 8;
constexpr size_t RAR5_NUMBER_BYTES = 10;
constexpr size_t RAR5_SIZE_BYTES = 3;
constexpr uint64_t RAR5_HEADER_PREFIX_BYTES = 4 + RAR5_SIZE_BYTES;  // CRC-32, then the size
constexpr uint64_t RAR5_ENCRYPTION_HEADER = 4;
constexpr uint64_t RAR5_FLAG_EXTRA = 0x0001;
constexpr uint64_t RAR5_FLAG_DATA = 0x0002;

// One RAR 5 header at `at`: its CRC-32 (over the size and the body) checked, and
// where the next one begins (after its data area, when it has one). Nothing when the
// header is not wholly inside the free run; `bad` when it is, and its CRC fails.
struct Rar5Header {
    bool bad = false;
    uint64_t type = 0;
    uint64_t next = 0;
};

// The fields are read and judged before the CRC, which may cover 2 MiB: a header
// whose fields run past its end is refused without it (its CRC could not match
// either), and the CRC of a long one comes from the running sums in `sums`.
std::optional<Rar5Header> read_rar5_header(HitReader& reader, uint64_t at, StretchCrc& sums) {
    uint8_t prefix[RAR5_HEADER_PREFIX_BYTES];
    if (sat_add(at, sizeof prefix) > reader.limit() || !reader.read(at, prefix)) return std::nullopt;
    size_t body = 4;
    const auto size = read_rar5_number(ByteView(prefix, sizeof prefix), body, RAR5_SIZE_BYTES);
    if (!size || *size == 0) return Rar5Header{true};
    const uint64_t end = at + body + *size;
    if (end > reader.limit()) return std::nullopt;
    // The CRC, the size, then four numbers at most: all inside the first 64 bytes.
    uint8_t head[4 + RAR5_SIZE_BYTES + 4 * RAR5_NUMBER_BYTES];
    const size_t head_bytes = static_cast<size_t>(std::min<uint64_t>(end - at, sizeof head));
    if (!reader.read(at, {head, head_bytes})) return std::nullopt;
    const ByteView all(head, head_bytes);
    // Type and flags, then the extra area's size and the data area's size where flagged.
    const auto type = read_rar5_number(all, body, RAR5_NUMBER_BYTES);
    const auto flags = read_rar5_number(all, body, RAR5_NUMBER_BYTES);
    if (!type || !flags) return Rar5Header{true};
    if ((*flags & RAR5_FLAG_EXTRA) != 0 && !read_rar5_number(all, body, RAR5_NUMBER_BYTES)) return Rar5Header{true};
    uint64_t data = 0;
    if ((*flags & RAR5_FLAG_DATA) != 0) {
        const auto stated = read_rar5_number(all, body, RAR5_NUMBER_BYTES);
        if (!stated) return Rar5Header{true};
        data = *stated;
    }
    const auto crc = sums.crc(reader, at + 4, end);
    if (!crc) return std::nullopt;
    if (*crc != *all.le32(0)) return Rar5Header{true};
    return Rar5Header{false, *type, sat_add(end, data)};
}

// The header after the main header carries a matching CRC, where it lies in the free
// run (an archive whose headers are encrypted begins with an encryption header
// instead, and nothing after it can be read).
CarvedLength rar5_check(HitReader& reader, StretchCrc& sums) {
    const auto main = read_rar5_header(reader, RAR5_SIGNATURE_BYTES, sums);
    if (!main) return length_unknown();
    if (main->bad) return {LengthOutcome::NotFormat, 0};
    if (main->type == RAR5_ENCRYPTION_HEADER) return length_unknown();
    const auto next = read_rar5_header(reader, main->next, sums);
    return next && next->bad ? CarvedLength{LengthOutcome::NotFormat, 0} : length_unknown();
}

CarvedLength rar_check(HitReader& reader, StretchCrc& sums) {
    const auto version = reader.byte(6);
    if (version == 0) return rar4_check(reader, sums);
    if (version == 1) return rar5_check(reader, sums);
    return length_unknown();
}

// Compound file header fields and the special sector numbers.
constexpr uint64_t OLE_HEADER_BYTES = 512;
constexpr uint32_t OLE_LAST_SECTOR = 0xFFFFFFFA;  // larger numbers are markers
constexpr uint32_t OLE_FAT_SECTOR = 0xFFFFFFFD;
constexpr uint32_t OLE_ROOT_STORAGE = 5;
constexpr uint64_t OLE_DIRECTORY_TYPE_AT = 66;
constexpr size_t OLE_HEADER_DIFAT_ENTRIES = 109;
// FAT sectors whose own FAT entry is checked: enough for any flood, few reads a hit.
constexpr size_t OLE_FAT_SECTORS_CHECKED = 4;

// The header's own map must hold where it can be read: the FAT sectors it lists are
// real sector numbers marked as FAT sectors in the FAT, and the first directory
// sector is a real sector whose first entry is the root storage. Sector n begins at
// (n + 1) sector sizes, after the header's sector.
CarvedLength ole_check(HitReader& reader) {
    uint8_t header[OLE_HEADER_BYTES];
    if (!reader.read(0, header)) return length_unknown();
    FieldReader fields(ByteView(header, sizeof header));
    const uint16_t shift = fields.le16(30);
    const uint32_t fat_sectors = fields.le32(44);
    const uint32_t directory = fields.le32(48);
    if (!fields.ok() || (shift != 9 && shift != 12)) return length_unknown();
    const uint64_t sector_bytes = 1ULL << shift;
    auto sector_at = [&](uint32_t sector) { return (static_cast<uint64_t>(sector) + 1) * sector_bytes; };
    auto difat = [&](size_t k) { return fields.le32(76 + 4 * k); };
    if (directory > OLE_LAST_SECTOR) return {LengthOutcome::NotFormat, 0};
    const uint64_t root_type_at = sector_at(directory) + OLE_DIRECTORY_TYPE_AT;
    // A directory stated to lie past the free run leaves only the header vouching for
    // the document: a guess an earlier such guess in the cell holds.
    bool vouched = false;
    if (root_type_at < reader.limit()) {
        const auto type = reader.byte(root_type_at);
        if (type && *type != OLE_ROOT_STORAGE) return {LengthOutcome::NotFormat, 0};
        vouched = type.has_value();
    }
    const size_t listed = std::min<size_t>(fat_sectors, OLE_HEADER_DIFAT_ENTRIES);
    const uint64_t per_sector = sector_bytes / 4;
    for (size_t k = 0; k < std::min(listed, OLE_FAT_SECTORS_CHECKED); ++k) {
        const uint32_t sector = difat(k);
        if (sector > OLE_LAST_SECTOR) return {LengthOutcome::NotFormat, 0};
        const uint64_t holder = sector / per_sector;  // which FAT sector holds its entry
        if (holder >= listed || difat(holder) > OLE_LAST_SECTOR) continue;
        const uint64_t entry_at = sector_at(difat(holder)) + (sector % per_sector) * 4;
        if (entry_at + 4 > reader.limit()) continue;
        const auto entry = reader.le32(entry_at);
        if (entry && *entry != OLE_FAT_SECTOR) return {LengthOutcome::NotFormat, 0};
    }
    CarvedLength length = length_unknown();
    length.unconfirmed = !vouched && root_type_at >= reader.limit();
    return length;
}

}  // namespace

CarvedLength estimate_carved_length(HitReader& reader, const SignatureRule& rule, CarveCursors& cursors) {
    switch (rule.format) {
        case CarveFormat::SevenZip: return sevenzip_length(reader);
        case CarveFormat::Webp:
        case CarveFormat::Avi: return riff_length(reader);
        case CarveFormat::Zip: return zip_length(reader, cursors.zip);
        case CarveFormat::Mp4: return mp4_length(reader);
        case CarveFormat::Gif: return gif_length(reader, cursors.gif_trailer, cursors.gif_walks);
        case CarveFormat::Bmp: return bmp_length(reader);
        case CarveFormat::Mp3: return mp3_length(reader);
        case CarveFormat::Sqlite: return sqlite_length(reader);
        case CarveFormat::Jpeg: return jpeg_length(reader, cursors.jpeg_end, cursors.jpeg_entropy, cursors.jpeg_walks);
        case CarveFormat::Png: return png_length(reader, cursors.png_iend, cursors.png_walks);
        case CarveFormat::Pdf: return pdf_length(reader, cursors.pdf_marks);
        case CarveFormat::Rar: return rar_check(reader, cursors.rar_crc);
        case CarveFormat::Ole: return ole_check(reader);
        case CarveFormat::Php: return length_unknown();
    }
    return length_unknown();
}

}  // namespace vtr
