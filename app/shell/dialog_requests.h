#pragma once
// The page's dialog calls as plain data: reading their arguments, the file-chooser
// patterns and the extension a typed save name gets. No GTK here, so all of it is
// tested without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vtr::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // ASCII letters and digits, no dot
};

// An open dialog (a file, or a folder when `directory`) or a save dialog.
struct FileRequest {
    std::string title;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    // What the page does with the answer (a short word of its own), so that an
    // answer coming after the page was loaded anew can be acted on there.
    std::optional<std::string> purpose;
};

struct ConfirmRequest {
    std::string title;
    std::string message;
};

// The complaint of a refused call is the shell's invalid-payload text.
Expected<FileRequest, std::string> read_open_request(const nlohmann::ordered_json& args);
Expected<FileRequest, std::string> read_save_request(const nlohmann::ordered_json& args);
Expected<ConfirmRequest, std::string> read_confirm_request(const nlohmann::ordered_json& args);

// GTK 3 matches filter patterns case-sensitively: "img" becomes "*.[iI][mM][gG]", so
// DISK.IMG is offered too.
std::string case_insensitive_pattern(std::string_view extension);

// GTK adds no extension to a typed name: a chosen path whose last component has none
// (no dot after its first character) gets the chosen filter's first extension.
std::string with_filter_extension(std::string path, const FileFilter* chosen);

}  // namespace vtr::shell
