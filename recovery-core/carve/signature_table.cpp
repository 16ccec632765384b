#include "carve/signature_table.h"

#include <algorithm>
#include <array>

#include "util/crc32.h"
#include "util/field_reader.h"
#include "util/text.h"

namespace vtr {
namespace {

using namespace std::string_view_literals;

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

bool is_brand_char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

uint32_t be32(ByteView b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

constexpr std::array<SignatureRule, 19> TABLE{{
    {"jpg", "\xFF\xD8\xFF"sv, 0, "\xFF\xD9"sv, 16 * MIB, validate_jpeg_start, ContentKind::Image, CarveFormat::Jpeg},
    {"png", "\x89PNG\r\n\x1A\n"sv, 0, "IEND\xAE\x42\x60\x82"sv, 16 * MIB, validate_png_header, ContentKind::Image,
     CarveFormat::Png},
    {"pdf", "%PDF-"sv, 0, "%%EOF"sv, 64 * MIB, validate_pdf_header, ContentKind::Document, CarveFormat::Pdf},
    {"zip", "PK\x03\x04"sv, 0, "PK\x05\x06"sv, 64 * MIB, validate_zip_local_header, ContentKind::Archive,
     CarveFormat::Zip},
    {"php", "<?php"sv, 0, {}, 512 * KIB, validate_php_open_tag, ContentKind::Code, CarveFormat::Php},
    {"mp4", "ftyp"sv, 4, {}, 64 * MIB, validate_mp4_box, ContentKind::Video, CarveFormat::Mp4},
    {"gif", "GIF87a"sv, 0, {}, 16 * MIB, validate_gif_screen, ContentKind::Image, CarveFormat::Gif},
    {"gif", "GIF89a"sv, 0, {}, 16 * MIB, validate_gif_screen, ContentKind::Image, CarveFormat::Gif},
    {"bmp", "BM"sv, 0, {}, 8 * MIB, validate_bmp_header, ContentKind::Image, CarveFormat::Bmp},
    {"7z", "7z\xBC\xAF\x27\x1C"sv, 0, {}, 64 * MIB, validate_7z_header, ContentKind::Archive, CarveFormat::SevenZip},
    {"rar", "Rar!\x1A\x07\x00"sv, 0, {}, 64 * MIB, validate_rar4_header, ContentKind::Archive, CarveFormat::Rar},
    {"rar", "Rar!\x1A\x07\x01\x00"sv, 0, {}, 64 * MIB, validate_rar5_header, ContentKind::Archive,
     CarveFormat::Rar},
    {"sqlite", "SQLite format 3\x00"sv, 0, {}, 16 * MIB, validate_sqlite_header, ContentKind::Document,
     CarveFormat::Sqlite},
    {"doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, {}, 64 * MIB, validate_ole_header, ContentKind::Document,
     CarveFormat::Ole},
    {"mp3", "ID3"sv, 0, {}, 16 * MIB, validate_id3_header, ContentKind::Audio, CarveFormat::Mp3},
    {"mp3", "\xFF\xFB"sv, 0, {}, 16 * MIB, validate_mpeg_frames, ContentKind::Audio, CarveFormat::Mp3},
    {"mp3", "\xFF\xF3"sv, 0, {}, 16 * MIB, validate_mpeg_frames, ContentKind::Audio, CarveFormat::Mp3},
    {"webp", "RIFF"sv, 0, {}, 16 * MIB, validate_webp_header, ContentKind::Image, CarveFormat::Webp},
    {"avi", "RIFF"sv, 0, {}, 64 * MIB, validate_avi_header, ContentKind::Video, CarveFormat::Avi},
}};

constexpr uint8_t RAR4_ARCHIVE_HEADER = 0x73;
constexpr uint64_t RAR5_MAIN_HEADER = 1;
constexpr uint64_t RAR5_ENCRYPTION_HEADER = 4;

// Layer III bitrates in kbit/s by index 1 to 14.
constexpr std::array<uint16_t, 15> MPEG1_KBPS{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint16_t, 15> MPEG2_KBPS{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<uint32_t, 3> MPEG1_RATES{44100, 48000, 32000};
constexpr std::array<uint32_t, 3> MPEG2_RATES{22050, 24000, 16000};
constexpr std::array<uint32_t, 3> MPEG25_RATES{11025, 12000, 8000};

}  // namespace

std::span<const SignatureRule> signature_table() { return TABLE; }

std::optional<uint64_t> read_rar5_number(ByteView b, size_t& at, size_t max_bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < max_bytes && at < b.size(); ++i) {
        const uint8_t byte = b[at++];
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

std::optional<uint64_t> mpeg_frame_length(ByteView b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] < 0xE0) return std::nullopt;
    const unsigned version = (b[1] >> 3) & 3;
    const unsigned layer = (b[1] >> 1) & 3;
    const unsigned bitrate_index = b[2] >> 4;
    const unsigned rate_index = (b[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    const uint64_t padding = (b[2] >> 1) & 1;
    if (version == 3) return MPEG1_KBPS[bitrate_index] * 144000ULL / MPEG1_RATES[rate_index] + padding;
    const uint32_t rate = version == 2 ? MPEG2_RATES[rate_index] : MPEG25_RATES[rate_index];
    return MPEG2_KBPS[bitrate_index] * 72000ULL / rate + padding;
}

// The marker after SOI and its fill bytes: another SOI, an EOI or FF 00 there ends
// the marker walk before any scan, which makes the bytes no JPEG whatever follows.
// Free space full of FF D8 FF is rejected here, before a length rule is set up.
bool validate_jpeg_start(ByteView b) {
    size_t i = 3;
    while (i < b.size() && b[i] == 0xFF) ++i;
    if (i >= b.size()) return true;
    return b[i] != 0xD8 && b[i] != 0xD9 && b[i] != 0x00;
}

// The checks below turn away starts whose first fields no writer of the format
// produces. They matter most where free space holds one magic over and over: every
// copy of it would otherwise become a candidate until the scan's budget runs out.

// After the signature comes a chunk: a length below 2^31 and a type of four letters
// (IHDR in a plain PNG, CgBI before it in some phone apps' images).
bool validate_png_header(ByteView b) {
    if (b.size() < 16 || b[8] >= 0x80) return false;
    for (size_t i = 12; i < 16; ++i)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= 'a' && b[i] <= 'z'))) return false;
    return true;
}

// "%PDF-" is followed by the version, a digit, a dot and a digit.
bool validate_pdf_header(ByteView b) {
    return b.size() >= 8 && b[5] >= '0' && b[5] <= '9' && b[6] == '.' && b[7] >= '0' && b[7] <= '9';
}

// A local file header: the version needed to extract is at most 6.3 (the newest the
// format defines; its high byte names no limit and is left alone) and the method one
// of the numbers up to 99 (stored, deflate, bzip2, LZMA, zstd, xz, AES and the rest).
bool validate_zip_local_header(ByteView b) {
    FieldReader fields(b);
    const uint8_t version = fields.u8(4);
    const uint16_t method = fields.le16(8);
    return fields.ok() && b.size() >= 30 && version <= ZIP_NEWEST_VERSION && method <= 99;
}

// Control bytes no script text holds (tab, line ends, form feed and escape aside).
bool is_binary_byte(uint8_t c) {
    return c < 0x20 ? !(c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1B) : c == 0x7F;
}

bool is_line_end(uint8_t c) { return c == '\n' || c == '\r'; }

// Bytes of a script's start that must be text.
constexpr size_t PHP_TEXT_BYTES = 256;
constexpr std::string_view PHP_HALT = "__halt_compiler";

bool folded_equal(const uint8_t* p, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(static_cast<char>(p[i])) != word[i]) return false;
    return true;
}

size_t php_text_end(ByteView b) { return std::min(b.size(), PHP_TEXT_BYTES); }

size_t php_first_binary(ByteView b, size_t from, size_t end) {
    while (from < end && !is_binary_byte(b[from])) ++from;
    return from;
}

std::optional<size_t> php_halt_at(ByteView b, size_t from, size_t end) {
    for (size_t i = from; i + PHP_HALT.size() <= end; ++i)
        if (b[i] == '_' && folded_equal(b.data() + i, PHP_HALT)) return i;
    return std::nullopt;
}

// PHP opens a script only with whitespace after the tag, and a script is text: a
// control byte among its first bytes is sound only where the script ended there,
// which leaves zero bytes after it (the slack of a short script, or padding in an
// archive: more than one zero, or one after a line end or "?>"), or where
// __halt_compiler() hands the rest of the file to binary data (a phar's stub).
bool php_open_tag_verdict(ByteView b, size_t binary, std::optional<size_t> halt) {
    if (b.size() < 6 || !(b[5] == ' ' || b[5] == '\t' || b[5] == '\n' || b[5] == '\r')) return false;
    if (binary >= php_text_end(b)) return true;
    if (halt && *halt >= 6 && *halt + PHP_HALT.size() <= binary) return true;
    if (b[binary] != 0) return false;
    return binary + 1 == b.size() || b[binary + 1] == 0 || is_line_end(b[binary - 1]) ||
           (b[binary - 1] == '>' && b[binary - 2] == '?');
}

// Each byte looked at once: the first control byte, then the word before it.
bool validate_php_open_tag(ByteView b) {
    if (b.size() < 6) return false;
    const size_t binary = php_first_binary(b, 6, php_text_end(b));
    return php_open_tag_verdict(b, binary, php_halt_at(b, 6, binary));
}

// After the screen descriptor and its colour table the first block begins: an
// extension, an image or the trailer.
bool validate_gif_screen(ByteView b) {
    if (b.size() < 14) return false;
    const size_t first = 13 + ((b[10] & 0x80) != 0 ? 3u << ((b[10] & 7) + 1) : 0u);
    return first < b.size() && (b[first] == 0x21 || b[first] == 0x2C || b[first] == 0x3B);
}

bool validate_mp4_box(ByteView b) {
    if (b.size() < 16) return false;
    const uint32_t size = be32(b, 0);
    if (size < 16 || size > 4096 || size % 4 != 0) return false;
    return is_brand_char(b[8]) && is_brand_char(b[9]) && is_brand_char(b[10]) && is_brand_char(b[11]);
}

bool validate_bmp_header(ByteView b) {
    FieldReader fields(b);
    const uint32_t size = fields.le32(2);
    const uint32_t reserved = fields.le32(6);
    const uint32_t dib = fields.le32(14);
    if (!fields.ok() || reserved != 0) return false;
    if (dib != 12 && dib != 40 && dib != 52 && dib != 56 && dib != 64 && dib != 108 && dib != 124) return false;
    return size >= dib + 14 && size <= 1024 * MIB;
}

// After the signature and version the start header: CRC-32 u32 of the 20 bytes after
// it (next-header offset, size and CRC). A writer stopped before it finished leaves
// those 24 bytes all zero: such an archive is still taken.
bool validate_7z_header(ByteView b) {
    if (b.size() < 32 || b[6] != 0) return false;
    const bool unfinished = std::all_of(b.data() + 8, b.data() + 32, [](uint8_t c) { return c == 0; });
    return unfinished || crc32(b.clamp(12, 20)) == b.le32(8);
}

// RAR 4: the marker block (the magic, itself a block of type 0x72) is followed by
// the archive header: CRC u16, type 0x73, flags u16, size u16 of at least 13, two
// reserved fields. Its CRC is the low half of the CRC-32 of the header from the
// type on: over the fixed 11 bytes as the format describes it, over the whole header
// where a writer appended a field (the encryption version). A header longer than
// RAR_HEADER_CHECK_BYTES is summed by the length rule instead.
bool validate_rar4_header(ByteView b) {
    FieldReader fields(b);
    const uint16_t crc = fields.le16(7);
    const uint8_t type = fields.u8(9);
    const uint16_t size = fields.le16(12);
    if (!fields.ok() || type != RAR4_ARCHIVE_HEADER || size < 13) return false;
    const auto fixed = b.slice(9, 11);
    if (!fixed) return false;
    if ((crc32(*fixed) & 0xFFFF) == crc) return true;
    const auto whole = b.slice(9, size - 2u);
    if (size <= 13 || !whole) return false;
    return whole->size() > RAR_HEADER_CHECK_BYTES || (crc32(*whole) & 0xFFFF) == crc;
}

// RAR 5: after the signature the first header: CRC-32 u32 of the header from its
// size on, the size (a number of 7-bit groups, at most 3 bytes: headers stay under
// 2 MiB) of what follows it, then the type, a main archive header (1), or the
// encryption header (4) of an archive whose headers are encrypted. The header must
// lie in the bytes shown (real ones take a few dozen) and its CRC must match; the
// length rule sums one longer than RAR_HEADER_CHECK_BYTES.
bool validate_rar5_header(ByteView b) {
    const auto crc = b.le32(8);
    size_t at = 12;
    const auto size = read_rar5_number(b, at, 3);
    if (!crc || !size || *size == 0 || !b.has(at, static_cast<size_t>(*size))) return false;
    const size_t header_end = at + static_cast<size_t>(*size);
    const auto type = read_rar5_number(b.clamp(0, header_end), at, 10);
    if (!type || (*type != RAR5_MAIN_HEADER && *type != RAR5_ENCRYPTION_HEADER)) return false;
    return header_end - 12 > RAR_HEADER_CHECK_BYTES || crc32(*b.slice(12, header_end - 12)) == *crc;
}

// A compound file (OLE: .doc, .xls, .ppt, .msi): major version 3 with 512-byte
// sectors (shift 9) or 4 with 4,096-byte ones (shift 12), byte order FE FF, mini
// sectors of 64 bytes (shift 6). The minor version is only advised, so left alone.
bool validate_ole_header(ByteView b) {
    FieldReader fields(b);
    const uint16_t major = fields.le16(26);
    const uint16_t order = fields.le16(28);
    const uint16_t shift = fields.le16(30);
    const uint16_t mini_shift = fields.le16(32);
    if (!fields.ok() || order != 0xFFFE || mini_shift != 6) return false;
    return (major == 3 && shift == 9) || (major == 4 && shift == 12);
}

bool validate_sqlite_header(ByteView b) {
    if (b.size() < 32) return false;
    const unsigned page = static_cast<unsigned>(b[16]) << 8 | b[17];
    return page == 1 || (page >= 512 && page <= 32768 && (page & (page - 1)) == 0);
}

// Tag versions 2.2 to 2.4 are the ones written; a "major version" outside them is
// three random bytes that happen to spell ID3.
bool validate_id3_header(ByteView b) {
    if (b.size() < 10 || b[3] < 2 || b[3] > 4) return false;
    return b[6] < 0x80 && b[7] < 0x80 && b[8] < 0x80 && b[9] < 0x80;
}

bool validate_mpeg_frames(ByteView b) {
    const auto first = mpeg_frame_length(b);
    if (!first || !b.has(static_cast<size_t>(*first), 4)) return false;
    const auto at = static_cast<size_t>(*first);
    if (b[at] != 0xFF || (b[at + 1] | 1) != (b[1] | 1)) return false;
    return mpeg_frame_length(b.tail(at)).has_value();
}

bool validate_webp_header(ByteView b) { return b.size() >= 12 && b.equals_at(8, "WEBP"); }
bool validate_avi_header(ByteView b) { return b.size() >= 12 && b.equals_at(8, "AVI "); }

}  // namespace vtr
