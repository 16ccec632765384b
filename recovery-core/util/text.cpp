/*
 * Converts names between encodings and compares or formats them without any locale. Decoding and
 * repair share one convention: whatever has no valid UTF-8 form comes out as U+FFFD, so neither
 * reports an error. Validation and repair step through the text with the same sequence check, and
 * therefore agree on what is valid.
 */
#include "util/text.h"

namespace vtr {

void append_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Example: U+20AC takes this branch and becomes E2 82 AC, its top 4 bits in the lead byte
        // and 6 bits in each of the others.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16le_to_utf8(ByteView units) {
    std::string out;
    const size_t n = units.size() / 2;
    // Most names are ASCII: their bytes are written in place, and the general loop
    // below takes over at the first unit that is not.
    out.resize(n);
    size_t i = 0;
    for (; i < n; ++i) {
        const uint16_t u = units.le16_at(i * 2);
        if (u >= 0x80) break;
        out[i] = static_cast<char>(u);
    }
    // Cuts the string back to the ASCII prefix, since the loop below appends.
    out.resize(i);
    for (; i < n; ++i) {
        uint32_t u = units.le16_at(i * 2);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo = units.le16_at((i + 1) * 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600. When
                // the second unit is not a low surrogate, only the first is consumed and the
                // second is decoded in its own turn.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, u);  // lone surrogates become U+FFFD inside append_utf8
    }
    return out;
}

namespace {
// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid.
size_t valid_sequence_length(std::string_view text, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 and up
    // because they would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return 0;
    // Must precede the loop, which reads the continuation bytes without a bounds check.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects what the byte patterns alone let through: overlong forms (E0 80 80 decodes to 0),
    // surrogates (ED A0 80 decodes to U+D800) and values above U+10FFFF.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = valid_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        size_t len = valid_sequence_length(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so valid text after a broken sequence survives: E2 82 41
            // becomes two U+FFFD and then "A".
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text. An empty suffix matches.
    return suffix.size() <= text.size() && eq_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
    return prefix.size() <= text.size() && eq_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

namespace {
// Digits are collected lowest first and then written in reverse after the zero padding: 0x2A with
// width 4 gives "002A". The do-while yields one digit for 0, and a width below the digit count
// cuts nothing off. 64 bits need at most 16 digits, which `buf` holds.
std::string hex_with(uint64_t v, int width, const char* digits) {
    char buf[17];
    int n = 0;
    do {
        buf[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    std::string out;
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
    return out;
}
}  // namespace

std::string hex_lower(uint64_t v, int width) { return hex_with(v, width, "0123456789abcdef"); }
std::string hex_upper(uint64_t v, int width) { return hex_with(v, width, "0123456789ABCDEF"); }

}  // namespace vtr
