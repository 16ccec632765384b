#pragma once
// Names of recovered files: the candidate's name made safe on every system a user
// may copy the folder to, cut to the 255-byte limit of a name, and made unique in
// the output folder by creating it exclusively (never by testing first), so neither
// an existing file nor a planted symlink is ever opened or truncated.
#include <cstdint>
#include <string>
#include <string_view>

#include "recover/unique_fd.h"
#include "util/result.h"

namespace vtr {

inline constexpr size_t MAX_NAME_BYTES = 255;
inline constexpr unsigned MAX_NUMBERED_NAME = 9999;

// Appends text to out with the characters that no file system of ours allows
// (" * / : < > ? \ |, C0 controls, DEL and C1 controls) each replaced by "_".
// Invalid UTF-8 is first repaired to U+FFFD.
void sanitize_file_name_chars(std::string_view text, std::string& out);

// The base output name: sanitised, without leading and trailing spaces and full
// stops, "recovered.bin" when nothing is left.
std::string base_output_name(std::string_view candidate_name);

// The name tried at `attempt`: 0 is the base name, 1 to 9999 are "stem (n).ext";
// each cut to 255 bytes at a UTF-8 boundary with the extension kept.
std::string output_name_choice(std::string_view base_name, unsigned attempt);

// The last resort once all numbered names are taken: "stem_{unix ms}", no extension.
std::string output_name_fallback(std::string_view base_name, int64_t unix_ms);

// Cuts text to at most max_bytes without splitting a UTF-8 sequence.
std::string_view cut_at_utf8_boundary(std::string_view text, size_t max_bytes);

struct CreatedOutput {
    UniqueFd fd;        // open for writing
    std::string name;   // the name it was created under, inside the folder
};

// Creates the output file for a candidate in the open folder: the first choice that
// does not exist yet, created with O_CREAT | O_EXCL | O_NOFOLLOW, so a name that
// appears in between is skipped rather than truncated or followed.
Result<CreatedOutput> build_output_name(int folder_fd, std::string_view candidate_name);

}  // namespace vtr
