/*
 * Turns names into extensions and bounded paths, and what a walk ran into into warning text. The
 * path helpers keep no state: bounded_child_path joins with child_path and measures with
 * path_chars. WalkBounds gathers flags, counts and paths during the walk; report only reads them,
 * so it belongs after the walk, and a second call would append the same warnings again.
 */
#include "refine/walk_bounds.h"

#include "util/text.h"

namespace vtr {

std::optional<std::string> extension_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A trailing dot gives nothing, while a leading one counts like any other: ".Profile" gives
    // "profile".
    if (dot == std::string::npos || dot + 1 >= name.size()) return std::nullopt;
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string child_path(const std::string& parent, const std::string& name) {
    // The root already ends in the separator, so the general join would double it.
    if (parent == "\\") return "\\" + name;
    return parent + "\\" + name;
}

size_t path_chars(std::string_view utf8) {
    size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<uint8_t>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
        // A four-byte lead passes both tests and counts 2; a three-byte character counts 1.
        if (byte >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
    }
    return units;
}

std::string bounded_child_path(const std::string& parent, const std::string& name, bool parent_cut, bool& cut) {
    std::string path = child_path(parent, name);
    cut = parent_cut;
    // A path of exactly 32767 units is kept whole.
    if (path_chars(path) > MAX_PATH_CHARS) {
        cut = true;
        path = "\\" + name;
    }
    return path;
}

std::string summarize_paths(const std::vector<std::string>& paths) {
    constexpr size_t SHOWN = 10;
    std::string text;
    for (size_t i = 0; i < paths.size() && i < SHOWN; ++i) {
        if (i > 0) text += ", ";
        text += paths[i];
    }
    // Twelve paths give ten and " and 2 more"; an empty list gives empty text.
    if (paths.size() > SHOWN) text += " and " + std::to_string(paths.size() - SHOWN) + " more";
    return text;
}

void WalkBounds::report(std::string_view family, std::string_view directory_cap,
                        std::vector<std::string>& warnings) const {
    const std::string f(family);
    // count_entry sets this flag only on refusing an entry, so exactly filling the limit does not
    // itself warn.
    if (limit_hit_)
        warnings.push_back(f + " deleted directory entry scan reached its limit of " + std::to_string(limit_) +
                           " entries; later directory entries were not read");
    if (queue_hit_)
        warnings.push_back(f + " deleted directory entry scan stopped with more than " +
                           std::to_string(MAX_WAITING_DIRECTORIES) + " directories waiting; " +
                           std::to_string(dropped_directories_) + " directories were not read");
    if (!too_long_.empty())
        warnings.push_back(f + " directories longer than " + std::string(directory_cap) +
                           " were read only that far: " + summarize_paths(too_long_));
    if (!unreadable_.empty())
        warnings.push_back(f + " directories that could not be read (or not to their end): " + summarize_paths(unreadable_));
    if (budget_spent_)
        warnings.push_back(f + " deleted files' clusters were searched up to the scan's bound; later deleted files may be cut short");
}

}  // namespace vtr
