/*
 * Reads the metadata of a recycled file and ties it to the record that holds the deleted content.
 * The name and folder tests pick out the "$I" and "$R" records, parse_recycle_info turns "$I"
 * bytes into the original path, size and deletion time, and RecyclePairKey joins the two sides.
 * The map and key set must be complete before build_recycle_info_candidate runs, since a map entry
 * whose key is not in the set becomes a candidate without content. No state is kept between calls.
 */
#include "ntfs/recycle_bin.h"

#include "ntfs/byte_readers.h"
#include "ntfs/file_record.h"
#include "ntfs/record_queries.h"
#include "util/field_reader.h"
#include "util/text.h"
#include "util/time.h"

namespace vtr {

namespace {

constexpr size_t RECYCLE_SIZE = 8;            // u64, the deleted file's size
constexpr size_t RECYCLE_DELETED_TIME = 16;    // FILETIME of the deletion
constexpr size_t RECYCLE_PATH_V1 = 24;
constexpr size_t RECYCLE_PATH_LENGTH_V2 = 24;
constexpr size_t RECYCLE_PATH_V2 = 28;
constexpr uint32_t RECYCLE_MAX_PATH_UNITS = 4095;

bool is_plausible_reading(const std::optional<std::string>& text) {
    return text && is_plausible_original_path(*text);
}

// Walks the pieces from the back, so "C:\docs\" gives "" first and then "docs". A path made only
// of separators has no such piece and is returned whole.
std::string last_component(std::string_view path) {
    std::optional<std::string_view> rest = path;
    while (auto piece = next_path_component_back(rest))
        if (!piece->empty()) return std::string(*piece);
    return std::string(path);
}

// The length test comes first: it makes both index reads valid and rejects a bare "$R", which has
// nothing left to pair by.
bool has_recycle_prefix(std::string_view name, char kind) {
    return name.size() > 2 && name[0] == '$' && ascii_lower(name[1]) == ascii_lower(kind);
}

// The name alone is not enough, since an ordinary file can be called "$Rabc"; the walk up the
// folders starts at the parent and decides.
bool is_recycle_record(const MftRecord& record, const DirectoryMap& map, char kind) {
    return record.file_name && has_recycle_prefix(record.file_name->name, kind) &&
           is_under_recycle_bin(record.file_name->parent_reference, map);
}

}  // namespace

size_t RecyclePairKeyHash::operator()(const RecyclePairKey& k) const noexcept {
    // Multiplying spreads neighbouring parent numbers over the high bits before the XOR, as
    // std::hash of an integer is often the integer itself. A collision only costs time, because
    // equality compares both fields.
    return std::hash<std::string>{}(k.rest) ^ (std::hash<uint64_t>{}(k.parent) * 0x9E3779B97F4A7C15ULL);
}

// Needs at least 24 bytes, which cover the size and the deletion time. Returns nothing when
// neither layout yields a plausible path.
std::optional<RecycleInfo> parse_recycle_info(ByteView bytes) {
    if (bytes.size() <= 23) return std::nullopt;
    // Both layouts are read for every file: a version 1 path read as a length
    // exceeds 4095, and a version 2 length read as a character is never a path.
    std::vector<std::optional<std::string>> readings;
    readings.push_back(read_utf16_name(bytes, RECYCLE_PATH_V1, std::nullopt));
    if (bytes.size() > 27) {
        // A version 1 path starting "C:" has the bytes 43 00 3A 00 here, which read as 3801155 and
        // fail the limit below. A version 2 length of 20 read as text is U+0014, a control
        // character.
        const uint32_t units = bytes.le32(RECYCLE_PATH_LENGTH_V2).value_or(0);   // inside: size > 27
        if (units >= 1 && units <= RECYCLE_MAX_PATH_UNITS)
            readings.push_back(read_utf16_name(bytes, RECYCLE_PATH_V2, units));
    }
    size_t first = 0;
    while (first < readings.size() && !is_plausible_reading(readings[first])) ++first;
    if (first == readings.size()) return std::nullopt;
    // Readings behind the first plausible one still compete. They need no test here, because
    // choose_recycle_path checks each itself.
    std::vector<std::string> later;
    for (size_t i = first + 1; i < readings.size(); ++i)
        if (readings[i]) later.push_back(std::move(*readings[i]));
    RecycleInfo info;
    info.original_path = choose_recycle_path(std::move(*readings[first]), later);
    info.original_name = last_component(info.original_path);
    FieldReader f(bytes);
    info.size = f.le64(RECYCLE_SIZE);
    info.deleted_ms = filetime_to_unix_ms(f.le64(RECYCLE_DELETED_TIME));
    if (!f.ok()) return std::nullopt;   // never: the size was checked above
    return info;
}

std::string choose_recycle_path(std::string best, const std::vector<std::string>& later_readings) {
    // The comparison is with the best so far, and a tie goes to the later reading, here version 2.
    for (const auto& reading : later_readings)
        if (is_plausible_original_path(reading) && reading.size() >= best.size()) best = reading;
    return best;
}

bool is_plausible_original_path(std::string_view text) {
    // The shortest text that can pass has three bytes, such as "C:\".
    if (text.size() < 3) return false;
    bool has_separator = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F) return false;
        // One separator anywhere is enough, and a colon counts, so this is a filter against random
        // bytes and not a check of path syntax.
        if (c == '\\' || c == '/' || c == ':') has_separator = true;
    }
    return has_separator;
}

// For "C:\a\" successive calls yield "", "a" and "C:", then nothing. The pieces are views into the
// caller's text, which must outlive them.
std::optional<std::string_view> next_path_component_back(std::optional<std::string_view>& rest) {
    if (!rest) return std::nullopt;
    const std::string_view text = *rest;
    const size_t cut = text.find_last_of("\\/");
    if (cut == std::string_view::npos) {
        rest.reset();
        return text;
    }
    rest = text.substr(0, cut);
    return text.substr(cut + 1);
}

bool is_recycle_bin_name(std::string_view name) {
    return has_recycle_prefix(name, 'R') || has_recycle_prefix(name, 'I');
}

bool is_under_recycle_bin(uint64_t record_number, const DirectoryMap& map) {
    uint64_t current = record_number;
    // The step limit ends the walk when damaged records name each other as parents; the
    // self-parent test below catches only a loop of one.
    for (size_t looked = 0; looked < MAX_PARENT_STEPS; ++looked) {
        const auto it = map.find(current);
        if (it == map.end()) return false;
        // The name is compared before the root test, so the last folder looked at is still
        // checked. A parent absent from the map ends the walk with false.
        if (eq_ignore_ascii_case(it->second.name, "$Recycle.Bin")) return true;
        if (current == ROOT_DIRECTORY_RECORD || it->second.parent == current) return false;
        current = it->second.parent;
    }
    return false;
}

bool is_recycle_data_record(const MftRecord& record, const DirectoryMap& map) {
    return is_recycle_record(record, map, 'R');
}

bool is_recycle_info_record(const MftRecord& record, const DirectoryMap& map) {
    return is_recycle_record(record, map, 'I');
}

std::optional<RecycleInfo> find_recycle_info_for_data(const MftRecord& record, const RecycleInfoMap& map) {
    if (!record.file_name || !has_recycle_prefix(record.file_name->name, 'R')) return std::nullopt;
    // The key must be formed just as the map's keys were, from the parent and the rest of the
    // name; "$RAB12.txt" then finds the entry of "$IAB12.txt" in the same folder.
    const auto key = strip_name_prefix_key(record, "$R");
    if (!key) return std::nullopt;
    const auto it = map.find(RecyclePairKey{key->first, key->second});
    if (it == map.end()) return std::nullopt;
    return it->second.info;
}

// Output follows the iteration order of the hash map, which is unspecified, so callers must not
// rely on it.
std::vector<RecoverableFile> build_recycle_info_candidate(const RecycleInfoMap& map, const RecycleKeySet& data_keys) {
    std::vector<RecoverableFile> out;
    for (const auto& [key, item] : map) {
        if (data_keys.contains(key)) continue;
        const RecycleInfo& info = item.info;
        if (trim_unicode_space(info.original_name).empty() || trim_unicode_space(info.original_path).empty()) continue;
        RecoverableFile c;
        c.id = "recycle-info-" + std::to_string(item.record_number);
        c.name = info.original_name;
        c.path = info.original_path;
        c.extension = name_extension(info.original_name);
        c.size = info.size;
        c.state = FileState::Deleted;
        // There are no data runs or resident bytes to read, so only the metadata can be shown. The
        // record number below is that of the "$I" record.
        c.quality = RecoveryQuality::Unsupported;
        c.source = DiscoverySource::RecycleBin;
        c.record_number = item.record_number;
        c.parent_record = item.parent_record;
        c.created_ms = item.created_ms;
        // The deletion time fills the modification field; it is also written to the notes when it
        // is positive.
        c.modified_ms = info.deleted_ms;
        c.accessed_ms = item.accessed_ms;
        c.notes.push_back("Recycle Bin $I metadata survived, but the matching $R data MFT record is missing or reused");
        c.notes.push_back("content sample unavailable because the original Recycle Bin data record is missing or reused");
        if (info.deleted_ms > 0) c.notes.push_back("Recycle Bin deleted timestamp: " + std::to_string(info.deleted_ms));
        c.notes.push_back("Recycle Bin original path: " + info.original_path);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace vtr
