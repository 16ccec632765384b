/*
 * Turns the JSON arguments of the dialog commands into request structures, and does the file name
 * work that goes with filters: the patterns GTK matches and the extension added to a chosen name.
 * Each reader stops at the first argument it cannot accept and returns the refusal text as its
 * error, so a caller gets either a whole request or one complaint. DIALOG_TRY carries such errors
 * up from the helpers.
 */
#include "shell/dialog_requests.h"

#include "commands/dispatcher.h"

namespace vtr::shell {

namespace {

using nlohmann::ordered_json;

std::string refusal(std::string_view command, std::string_view complaint) {
    return app::invalid_payload_error(command, complaint);
}

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values, which bytes of non-ASCII text can be.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A key that may be absent or null; otherwise it must be a text.
Expected<std::optional<std::string>, std::string> optional_text(std::string_view command, const ordered_json& args,
                                                                const char* key) {
    auto it = args.find(key);
    // An empty optional is a success here, meaning "not given"; only a value of another type
    // becomes an error.
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Unexpected(refusal(command, std::string("`") + key + "` must be a text"));
    return std::optional<std::string>(it->get<std::string>());
}

Expected<std::vector<FileFilter>, std::string> read_filters(std::string_view command, const ordered_json& args) {
    std::vector<FileFilter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    if (!it->is_array()) return Unexpected(refusal(command, "`filters` must be a list"));
    for (const auto& entry : *it) {
        if (!entry.is_object()) return Unexpected(refusal(command, "each filter must be an object"));
        FileFilter filter;
        // A name that is absent or not a text is passed over without a refusal, unlike the
        // extensions below.
        if (auto name = entry.find("name"); name != entry.end() && name->is_string()) filter.name = *name;
        auto extensions = entry.find("extensions");
        if (extensions == entry.end() || !extensions->is_array())
            return Unexpected(refusal(command, "a filter's `extensions` must be a list"));
        // An empty list passes, so a filter may end up with no extensions; with_filter_extension
        // checks for that before taking the first.
        for (const auto& ext : *extensions) {
            // Only plain extensions: anything else would be read as a glob by GTK.
            if (!ext.is_string() || ext.get_ref<const std::string&>().empty() ||
                ext.get_ref<const std::string&>().size() > 24)
                return Unexpected(refusal(command, "a filter extension must be 1 to 24 letters or digits"));
            for (char c : ext.get_ref<const std::string&>())
                if (!is_ascii_alnum(c))
                    return Unexpected(refusal(command, "a filter extension must be 1 to 24 letters or digits"));
            filter.extensions.push_back(ext);
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

// A GCC statement expression: on an error it returns from the function around it, otherwise it
// yields the value, moved out. It fits only functions returning an Expected whose error can be
// built from the inner one. The variadic form lets an argument contain commas outside parentheses.
#define DIALOG_TRY(...)                                                                         \
    __extension__({                                                                             \
        auto&& vtr_dialog_try_ = (__VA_ARGS__);                                                 \
        if (!vtr_dialog_try_.has_value()) return Unexpected(std::move(vtr_dialog_try_).error()); \
        *std::move(vtr_dialog_try_);                                                            \
    })

namespace {

Expected<FileRequest, std::string> read_file_request(std::string_view command, const ordered_json& args,
                                                     bool may_choose_folder) {
    FileRequest request;
    request.title = DIALOG_TRY(optional_text(command, args, "title")).value_or("");
    // For a save the key is not looked at, so whatever it holds is neither used nor refused.
    if (auto it = args.find("directory"); may_choose_folder && it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return Unexpected(refusal(command, "`directory` must be true or false"));
        request.directory = it->get<bool>();
    }
    request.filters = DIALOG_TRY(read_filters(command, args));
    request.default_path = DIALOG_TRY(optional_text(command, args, "defaultPath"));
    request.purpose = DIALOG_TRY(optional_text(command, args, "purpose"));
    // Counts bytes of UTF-8, not letters: 64 pass, 65 are refused.
    if (request.purpose && request.purpose->size() > 64)
        return Unexpected(refusal(command, "`purpose` must be at most 64 bytes"));
    return request;
}

}  // namespace

Expected<FileRequest, std::string> read_open_request(const ordered_json& args) {
    return read_file_request("dialog_open", args, true);
}

Expected<FileRequest, std::string> read_save_request(const ordered_json& args) {
    return read_file_request("dialog_save", args, false);
}

// Neither text is required: a missing or null one becomes an empty string, and only a value of
// another type is refused.
Expected<ConfirmRequest, std::string> read_confirm_request(const ordered_json& args) {
    constexpr std::string_view CMD = "dialog_confirm";
    ConfirmRequest request;
    request.title = DIALOG_TRY(optional_text(CMD, args, "title")).value_or("");
    request.message = DIALOG_TRY(optional_text(CMD, args, "message")).value_or("");
    return request;
}

#undef DIALOG_TRY

// "Mp4" becomes "*.[mM][pP]4": a letter turns into a pair of its two cases, 32 apart in ASCII, and
// a digit stays as it is. Nothing is escaped, which relies on read_filters letting only letters
// and digits through.
std::string case_insensitive_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

std::string with_filter_extension(std::string path, const FileFilter* chosen) {
    // An empty path or one ending in a slash has no file name to extend.
    if (!chosen || chosen->extensions.empty() || path.empty() || path.back() == '/') return path;
    const size_t slash = path.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // Only a dot after the name's first character counts as an extension. With "jpg" first in the
    // filter, "/a.b/photo" becomes "/a.b/photo.jpg" and "/a/.notes" becomes "/a/.notes.jpg", while
    // "/a/photo.png" is kept.
    if (dot != std::string::npos && dot > name_start) return path;
    return path + "." + chosen->extensions.front();
}

}  // namespace vtr::shell
