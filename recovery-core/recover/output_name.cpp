/*
 * Turns a candidate's name into a newly created file in the output folder. The name is first
 * repaired, stripped of forbidden characters and trimmed; numbered variants of it are then created
 * exclusively, one after another, until one does not exist yet. The creation itself is the test
 * for a free name, so there is no gap between checking and opening. Every variant passes through
 * the same length fitting, which shortens the stem before it gives up the extension.
 */
#include "recover/output_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"
#include "util/time.h"

namespace vtr {
namespace {

bool is_forbidden_ascii(uint8_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

// Leading dots go too, so ".profile" becomes "profile" and "..." becomes empty, which the caller
// replaces with a default name.
std::string_view trim_spaces_and_dots(std::string_view text) {
    auto is_trimmed = [](char c) { return c == ' ' || c == '.'; };
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
    return text;
}

struct SplitName {
    std::string_view stem;
    std::string_view ext;  // with its leading ".", or empty
};

// Splits at the last dot only: "a.tar.gz" gives "a.tar" and ".gz", so a number lands before ".gz".
SplitName split_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// stem + suffix + ext within the name limit: the stem is cut first; an "extension"
// too long to keep beside a one-byte stem is treated as part of the stem.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view ext) {
    if (stem.size() + suffix.size() + ext.size() <= MAX_NAME_BYTES)
        return std::string(stem) + std::string(suffix) + std::string(ext);
    // Strictly less, so at least one byte is left for the stem. With suffix " (12)" and extension
    // ".jpg" the stem may take 255 - 5 - 4 = 246 bytes.
    if (suffix.size() + ext.size() < MAX_NAME_BYTES) {
        std::string name(cut_at_utf8_boundary(stem, MAX_NAME_BYTES - suffix.size() - ext.size()));
        return name + std::string(suffix) + std::string(ext);
    }
    // The cut falls on stem and extension together and the suffix goes last, uncut, because it is
    // what makes one attempt differ from the next. The suffix has to be shorter than the limit, or
    // the subtraction would wrap; those built here have at most 20 bytes.
    std::string whole = std::string(stem) + std::string(ext);
    return std::string(cut_at_utf8_boundary(whole, MAX_NAME_BYTES - suffix.size())) + std::string(suffix);
}

Result<UniqueFd> create_exclusive(int folder_fd, const std::string& name) {
    while (true) {
        // O_EXCL makes an existing name, even a dangling symlink, fail with EEXIST. Opening
        // relative to the descriptor keeps to the same folder if its path is renamed meanwhile.
        int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return UniqueFd(fd);
        if (errno == EINTR) continue;
        return fail(RecoveryError::os(errno));
    }
}

}  // namespace

void sanitize_file_name_chars(std::string_view text, std::string& out) {
    const std::string valid = sanitize_utf8(text);
    for (size_t i = 0; i < valid.size(); ++i) {
        // Bytes 0x80 to 0x9F also occur inside ordinary characters, so they count as controls only
        // right after 0xC2. U+0085, stored as C2 85, becomes a single "_".
        const auto c = static_cast<uint8_t>(valid[i]);
        if (is_forbidden_ascii(c)) {
            out += '_';
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<uint8_t>(valid[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(valid[i + 1]) <= 0x9F) {
            out += '_';  // U+0080 to U+009F, the C1 controls
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string base_output_name(std::string_view candidate_name) {
    std::string sanitized;
    sanitize_file_name_chars(candidate_name, sanitized);
    std::string_view trimmed = trim_spaces_and_dots(sanitized);
    if (trimmed.empty()) return "recovered.bin";
    return std::string(trimmed);
}

std::string_view cut_at_utf8_boundary(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte dropped; while it is a continuation byte the cut would split a
    // character, so it moves back. Cutting "é" (C3 A9) to one byte gives an empty text.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string output_name_choice(std::string_view base_name, unsigned attempt) {
    const SplitName parts = split_extension(base_name);
    if (attempt == 0) return fit_name(parts.stem, {}, parts.ext);
    return fit_name(parts.stem, " (" + std::to_string(attempt) + ")", parts.ext);
}

std::string output_name_fallback(std::string_view base_name, int64_t unix_ms) {
    const SplitName parts = split_extension(base_name);
    // Appended rather than "_" + text: GCC 12 warns falsely (-Wrestrict) on the
    // insert at the front that operator+ makes there in a Release build.
    std::string suffix = "_";
    suffix += std::to_string(unix_ms < 0 ? 0 : unix_ms);
    return fit_name(parts.stem, suffix, {});
}

Result<CreatedOutput> build_output_name(int folder_fd, std::string_view candidate_name) {
    const std::string base = base_output_name(candidate_name);
    for (unsigned attempt = 0; attempt <= MAX_NUMBERED_NAME; ++attempt) {
        std::string name = output_name_choice(base, attempt);
        auto fd = create_exclusive(folder_fd, name);
        if (fd) return CreatedOutput{std::move(*fd), std::move(name)};
        // Only a taken name leads to another attempt; any other error, such as a missing
        // permission, ends the search at once.
        if (fd.error().os_code != EEXIST) return fail(std::move(fd).error());
    }
    std::string name = output_name_fallback(base, unix_now_ms());
    // The fallback is tried once, so if this name is taken as well, EEXIST is returned to the
    // caller.
    auto fd = TRY(create_exclusive(folder_fd, name));
    return CreatedOutput{std::move(fd), std::move(name)};
}

}  // namespace vtr
