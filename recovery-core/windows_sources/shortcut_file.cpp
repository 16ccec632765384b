/*
 * Turns the raw bytes of a shortcut into a drive serial and, where the stored text can be relied
 * on, an absolute target path. The shell-link header is checked first and its flags lead past the
 * item-id list to LinkInfo, whose own header then supplies the offsets for the VolumeID and the
 * path texts. A structural fault ends the read with nothing, while an unusable path only leaves
 * the target absent beside a valid serial. No state is kept between calls.
 */
#include "windows_sources/shortcut_file.h"

#include <cstring>

#include "util/field_reader.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr size_t SHELL_LINK_HEADER_SIZE = 0x4C;
constexpr uint8_t LINK_CLSID[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t HAS_LINK_TARGET_ID_LIST = 0x01;
constexpr uint32_t HAS_LINK_INFO = 0x02;
constexpr uint32_t FORCE_NO_LINK_INFO = 0x100;
constexpr uint32_t VOLUME_ID_AND_LOCAL_BASE_PATH = 0x01;
constexpr uint32_t LINK_INFO_MIN_HEADER = 0x1C;
constexpr uint32_t LINK_INFO_UNICODE_HEADER = 0x24;
constexpr uint32_t VOLUME_ID_MIN_SIZE = 0x10;

struct LinkInfoHeader {
    uint32_t size;
    uint32_t header_size;
    uint32_t flags;
    uint32_t volume_id_offset;
    uint32_t local_base_path_offset;
    uint32_t common_path_suffix_offset;
    uint32_t local_base_path_offset_unicode;      // 0 unless header_size >= 0x24
    uint32_t common_path_suffix_offset_unicode;   // 0 unless header_size >= 0x24
};

// Takes everything after the item-id list, since LinkInfo's length is known only once its own
// first field is read.
std::optional<LinkInfoHeader> parse_link_info_header(ByteView info) {
    FieldReader r(info);
    LinkInfoHeader h{};
    h.size = r.le32(0x00);
    h.header_size = r.le32(0x04);
    h.flags = r.le32(0x08);
    h.volume_id_offset = r.le32(0x0C);
    h.local_base_path_offset = r.le32(0x10);
    h.common_path_suffix_offset = r.le32(0x18);
    // The smallest header, 0x1C bytes, just covers the last field read above (0x18 plus 4).
    // Bounding the size by the bytes at hand lets the caller cut LinkInfo to exactly that size.
    if (!r.ok() || h.header_size < LINK_INFO_MIN_HEADER || h.size < h.header_size || h.size > info.size())
        return std::nullopt;
    // A shorter header leaves both UTF-16 offsets 0, which the caller takes as "use the ANSI
    // path".
    if (h.header_size >= LINK_INFO_UNICODE_HEADER) {
        h.local_base_path_offset_unicode = r.le32(0x1C);
        h.common_path_suffix_offset_unicode = r.le32(0x20);
        if (!r.ok() || h.size < LINK_INFO_UNICODE_HEADER) return std::nullopt;
    }
    return h;
}

// Characters no Windows path holds: "?" and "*" are also what a failed conversion
// to the ANSI code page leaves behind.
bool is_path_character(uint32_t c) {
    // The colon and both slashes pass, as drive letters and separators need them.
    if (c < 0x20 || c == 0x7F) return false;
    return c != '"' && c != '<' && c != '>' && c != '|' && c != '?' && c != '*';
}

// A NUL-terminated ANSI text at `offset` of the LinkInfo: printable ASCII only, up
// to its NUL or LinkInfo's end.
std::optional<std::string> read_ansi_text(ByteView info, uint32_t offset) {
    // An offset that points straight at a NUL gives an empty text, not nothing, so an empty suffix
    // leaves the base path usable.
    if (offset >= info.size()) return std::nullopt;
    std::string text;
    for (size_t i = offset; i < info.size(); ++i) {
        const uint8_t b = info[i];
        if (b == 0) break;
        // One bad byte rejects the whole text: a path cut short there would name a different file.
        if (b >= 0x80 || !is_path_character(b)) return std::nullopt;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// A NUL-terminated UTF-16LE text at `offset`: well-formed surrogate pairs and path
// characters only, up to its NUL or LinkInfo's end.
std::optional<std::string> read_unicode_text(ByteView info, uint32_t offset) {
    if (offset >= info.size()) return std::nullopt;
    std::string text;
    for (size_t i = offset; i + 1 < info.size(); i += 2) {
        uint32_t unit = info.le16_at(i);
        if (unit == 0) break;
        // A low surrogate may only follow a high one, and those pairs are consumed below.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= info.size()) return std::nullopt;
            const uint32_t low = info.le16_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // For example, 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // step of 2 skips the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (!is_path_character(unit)) return std::nullopt;
        append_utf8(text, unit);
    }
    return text;
}

// Base path and suffix joined; nothing when either is unusable. A suffix offset of
// 0 means no suffix.
template <class ReadText>
std::optional<std::string> joined_path(ByteView info, uint32_t base_offset, uint32_t suffix_offset,
                                       ReadText read_text) {
    // No separator is added between the parts: "C:\Users\" and "a.txt" give "C:\Users\a.txt".
    std::optional<std::string> base = read_text(info, base_offset);
    if (!base) return std::nullopt;
    if (suffix_offset != 0) {
        std::optional<std::string> suffix = read_text(info, suffix_offset);
        if (!suffix) return std::nullopt;
        *base += *suffix;
    }
    return base;
}

}  // namespace

std::optional<ShortcutLinkInfo> read_shortcut_link_info(ByteView bytes) {
    FieldReader header(bytes);
    const uint32_t header_size = header.le32(0x00);
    const ByteView clsid = header.bytes(0x04, sizeof LINK_CLSID);
    const uint32_t link_flags = header.le32(0x14);
    // The fields read end at byte 24, so a file of 24 to 75 bytes passes the reads and is stopped
    // by the size test. The class id is compared last, once its bytes are known to be there.
    if (!header.ok() || header_size != SHELL_LINK_HEADER_SIZE || bytes.size() < SHELL_LINK_HEADER_SIZE ||
        std::memcmp(clsid.data(), LINK_CLSID, sizeof LINK_CLSID) != 0)
        return std::nullopt;
    if ((link_flags & HAS_LINK_INFO) == 0 || (link_flags & FORCE_NO_LINK_INFO) != 0) return std::nullopt;

    size_t link_info_offset = SHELL_LINK_HEADER_SIZE;
    if (link_flags & HAS_LINK_TARGET_ID_LIST) {
        const std::optional<uint16_t> id_list_size = bytes.le16(link_info_offset);
        if (!id_list_size) return std::nullopt;
        // The size field does not count its own two bytes: a list of 10 bytes puts LinkInfo at 76
        // + 2 + 10 = 88.
        link_info_offset += 2 + size_t{*id_list_size};
    }
    const ByteView rest = bytes.tail(link_info_offset);
    const std::optional<LinkInfoHeader> h = parse_link_info_header(rest);
    if (!h || (h->flags & VOLUME_ID_AND_LOCAL_BASE_PATH) == 0) return std::nullopt;
    // From here offsets are checked against LinkInfo's own size, so a text cannot run on into the
    // data behind it.
    const ByteView info = rest.clamp(0, h->size);

    const std::optional<uint32_t> volume_id_size = info.le32(h->volume_id_offset);
    // A VolumeID of at least 16 bytes lying wholly inside LinkInfo makes the unchecked serial read
    // at +8 valid.
    if (!volume_id_size || *volume_id_size < VOLUME_ID_MIN_SIZE ||
        !info.has(h->volume_id_offset, *volume_id_size))
        return std::nullopt;
    ShortcutLinkInfo out;
    out.drive_serial = info.le32_at(size_t{h->volume_id_offset} + 8);

    std::optional<std::string> text;
    // The choice is made by the offset alone: a UTF-16 path that fails to read does not fall back
    // to the ANSI one.
    if (h->local_base_path_offset_unicode != 0)
        text = joined_path(info, h->local_base_path_offset_unicode, h->common_path_suffix_offset_unicode,
                           read_unicode_text);
    else
        text = joined_path(info, h->local_base_path_offset, h->common_path_suffix_offset, read_ansi_text);
    if (text) out.target = pick_shortcut_target(std::span<const std::string>(&*text, 1));
    return out;
}

std::optional<std::string> pick_shortcut_target(std::span<const std::string> texts) {
    for (const std::string& text : texts) {
        // "C:\" alone is too short, "C:\a" passes, and a network path fails for want of the colon.
        const bool absolute = text.size() > 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                              text[1] == ':' && (text[2] == '\\' || text[2] == '/');
        if (absolute && text.find('\\') != std::string::npos) return text;
    }
    return std::nullopt;
}

}  // namespace vtr
