/*
 * Names the kind of a sample by trying tests from the most specific to the least: fixed
 * signatures, ZIP bytes searched for Office folder names, other archives, executables, source-code
 * openings, and last a count of control bytes that lets plain text through as a document. The
 * first test to answer wins, so their order settles samples that would pass several.
 * detect_content_kind drops leading blanks once, and the offsets its tests use then count from the
 * first byte left. No state is kept between calls.
 */
#include "carve/content_kind.h"

#include <algorithm>
#include <string_view>

#include "carve/signature_table.h"
#include "util/text.h"

namespace vtr {
namespace {

using namespace std::string_view_literals;

constexpr size_t TEXT_WINDOW = 4096;

// Zero is not a blank here: the 00 00 01 00 signature in magic_kind begins with zeros and would be
// lost if they were skipped.
bool is_skipped_blank(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

bool has_at(ByteView s, size_t offset, std::string_view bytes) { return s.equals_at(offset, bytes); }

// Compares only the four-byte brand at offset 8, not the compatible brands listed after it. M4A
// and M4B are left out because magic_kind takes them as audio further down.
bool is_video_brand(ByteView s) {
    for (std::string_view brand : {"MSNV"sv, "avc1"sv, "iso2"sv, "isom"sv, "mmp4"sv, "mp41"sv, "mp42"sv, "qt  "sv})
        if (has_at(s, 8, brand)) return true;
    return false;
}

std::optional<ContentKind> magic_kind(ByteView s) {
    const size_t n = s.size();
    if (n >= 3 && has_at(s, 0, "\xFF\xD8\xFF")) return ContentKind::Image;
    if (n >= 8 && has_at(s, 0, "\x89PNG\r\n\x1A\n")) return ContentKind::Image;
    if (n >= 6 && (has_at(s, 0, "GIF87a") || has_at(s, 0, "GIF89a"))) return ContentKind::Image;
    // "BM" alone starts too much text ("BMI,..." in a CSV): the bitmap header must hold.
    if (n >= 2 && has_at(s, 0, "BM") && validate_bmp_header(s)) return ContentKind::Image;
    // The sv suffix keeps the zero bytes in the length; as plain C strings these would end at
    // their first zero, the last one before its first byte.
    if (n >= 4 && (has_at(s, 0, "II*\0"sv) || has_at(s, 0, "MM\0*"sv) || has_at(s, 0, "\0\0\1\0"sv)))
        return ContentKind::Image;
    if (n >= 12 && has_at(s, 0, "RIFF") && has_at(s, 8, "WEBP")) return ContentKind::Image;
    if (n >= 12 && has_at(s, 4, "ftyp") && is_video_brand(s)) return ContentKind::Video;
    if (n >= 12 && has_at(s, 0, "RIFF") && has_at(s, 8, "AVI ")) return ContentKind::Video;
    if (n >= 4 && has_at(s, 0, "\x1A\x45\xDF\xA3")) return ContentKind::Video;
    if (n >= 3 && has_at(s, 0, "ID3")) return ContentKind::Audio;
    if (n >= 4 && (has_at(s, 0, "fLaC") || has_at(s, 0, "OggS"))) return ContentKind::Audio;
    // FF FE is the UTF-16 byte-order mark far more often than a frame header.
    if (n >= 2 && s[0] == 0xFF && s[1] >= 0xE0 && s[1] != 0xFE) return ContentKind::Audio;
    if (n >= 12 && ((has_at(s, 0, "RIFF") && has_at(s, 8, "WAVE")) ||
                    (has_at(s, 4, "ftyp") && (has_at(s, 8, "M4A ") || has_at(s, 8, "M4B ")))))
        return ContentKind::Audio;
    if (n >= 5 && has_at(s, 0, "%PDF-")) return ContentKind::Document;
    if (n >= 8 && has_at(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return ContentKind::Document;
    if (n >= 16 && has_at(s, 0, "SQLite format 3\0"sv)) return ContentKind::Document;
    return std::nullopt;
}

// Only the sample's bytes are folded, so the needle must be given in lower case.
bool contains_folded(ByteView s, std::string_view needle) {
    if (needle.size() > s.size()) return false;
    const auto it = std::search(s.begin(), s.end(), needle.begin(), needle.end(),
                                [](uint8_t a, char b) { return ascii_lower(static_cast<char>(a)) == b; });
    return it != s.end();
}

// Decodes one UTF-8 scalar at s[i]; length 0 when invalid or cut.
uint32_t decode_utf8(std::string_view s, size_t i, size_t& length) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    size_t need = 0;
    uint32_t cp = 0;
    // The smallest value that needs this many bytes: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Equality already means a cut character: with 2 bytes left and need 2, the lead byte takes
    // one and a continuation byte is missing.
    if (need >= s.size() - i) return 0;
    for (size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    length = need + 1;
    return cp;
}

bool is_unicode_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::optional<ContentKind> detect_zip_content_kind(ByteView s) {
    if (s.size() < 4 || !(has_at(s, 0, "PK\x03\x04") || has_at(s, 0, "PK\x05\x06") || has_at(s, 0, "PK\x07\x08")))
        return std::nullopt;
    // Entry names stand uncompressed in the local headers, so a search of the raw sample finds
    // them. An Office file whose telling folder name lies beyond the sample comes out as Archive.
    if (s.size() >= 5 && contains_folded(s, "word/")) return ContentKind::Document;
    if (contains_folded(s, "xl/")) return ContentKind::Spreadsheet;
    if (contains_folded(s, "ppt/")) return ContentKind::Presentation;
    return ContentKind::Archive;
}

bool detect_archive_magic(ByteView s) {
    // The FD literal is split because the 7 after it would be read as another digit of the hex
    // escape.
    for (std::string_view magic : {"Rar!\x1A\x07\x00"sv, "Rar!\x1A\x07\x01\x00"sv, "7z\xBC\xAF\x27\x1C"sv, "\x1F\x8B"sv,
                                   "BZh"sv, "\xFD" "7zXZ\0"sv})
        if (has_at(s, 0, magic)) return true;
    return s.size() >= 263 && has_at(s, 257, "ustar\0"sv);
}

bool detect_executable_magic(ByteView s) {
    if (has_at(s, 0, "MZ")) return true;
    for (std::string_view magic : {"\x7F" "ELF"sv, "\xFE\xED\xFA\xCE"sv, "\xFE\xED\xFA\xCF"sv, "\xCF\xFA\xED\xFE"sv,
                                   "\xCA\xFE\xBA\xBE"sv})
        if (has_at(s, 0, magic)) return true;
    return false;
}

// The whole window must decode as UTF-8 before an opening is looked at, so one bad byte anywhere
// in it rules out code.
bool detect_code_text(ByteView s) {
    const std::string_view text(reinterpret_cast<const char*>(s.data()), std::min(s.size(), TEXT_WINDOW));
    size_t i = 0;
    bool leading = true;
    size_t body = 0;
    while (i < text.size()) {
        size_t length = 0;
        const uint32_t cp = decode_utf8(text, i, length);
        if (length == 0) return false;  // not UTF-8 (a character cut at the window's end included)
        if (leading && !is_unicode_white_space(cp)) {
            leading = false;
            body = i;
        }
        i += length;
    }
    if (leading) return false;
    const std::string_view t = text.substr(body);
    if (t[0] == '[' || t[0] == '{') return true;
    for (std::string_view prefix : {"<?php"sv, "#!"sv, "<!DOCTYPE html"sv, "<html"sv, "import "sv, "package "sv,
                                    "fn "sv, "use "sv, "function "sv, "class "sv})
        if (t.starts_with(prefix)) return true;
    return false;
}

std::optional<ContentKind> detect_content_kind(ByteView sample) {
    size_t skip = 0;
    while (skip < sample.size() && is_skipped_blank(sample[skip])) ++skip;
    const ByteView s = sample.tail(skip);
    // Past this point the sample has at least one byte, which the division by n below relies on.
    if (s.empty()) return std::nullopt;
    if (auto kind = magic_kind(s)) return kind;
    if (auto kind = detect_zip_content_kind(s)) return kind;
    if (detect_archive_magic(s)) return ContentKind::Archive;
    if (detect_executable_magic(s)) return ContentKind::Executable;
    if (detect_code_text(s)) return ContentKind::Code;
    const size_t n = std::min(s.size(), TEXT_WINDOW);
    size_t control = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = s[i];
        if (c == 0) return std::nullopt;
        // 09 to 0D are left uncounted as ordinary text layout, and so are bytes from 80 up, so
        // text in single-byte encodings can pass.
        if ((c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1F)) ++control;
    }
    // Whole-number division: in 4096 bytes, 81 control bytes give 1 and pass, while 82 give 2 and
    // fail. In a 50-byte sample a single one is enough to fail.
    if (control * 100 / n < 2) return ContentKind::Document;
    return std::nullopt;
}

}  // namespace vtr
