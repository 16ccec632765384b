/*
 * Reads typed arguments out of one command's JSON payload. Each typed reader goes through
 * `record`, which looks the key up with `find`, runs the matching JSON reader on the value and
 * words a failure through `complaint_of` and `invalid`. Path and volume reading then add a check
 * for NUL characters to the value already read.
 */
#include "commands/arg_readers.h"

#include "records/json.h"

namespace vtr::app {

using nlohmann::ordered_json;

ArgResult<const ordered_json*> CallArgs::find(std::string_view key) const {
    // A payload that is not an object holds no keys.
    if (payload_.is_object()) {
        auto it = payload_.find(key);
        // Points into the payload, which this object only refers to, so the payload must outlive
        // the pointer.
        if (it != payload_.end()) return &*it;
    }
    return Unexpected(ArgError{"command " + std::string(command_) + " missing required key " + std::string(key)});
}

ArgError CallArgs::invalid(std::string_view key, std::string_view complaint) const {
    return ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                    "`: " + std::string(complaint)};
}

std::string CallArgs::complaint_of(const RecoveryError& error) {
    // The specific detail wins; the general formatted text is used only when there is none.
    return error.detail.empty() ? fmt_recovery_error(error) : error.detail;
}

ArgResult<std::string> CallArgs::text(std::string_view key) const { return record<std::string>(key, read_text_argument); }

ArgResult<uint64_t> CallArgs::unsigned_integer(std::string_view key) const {
    return record<uint64_t>(key, read_u64_argument);
}

namespace {

constexpr std::string_view NUL_IN_PATH = "a path cannot hold the character U+0000";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

ArgResult<std::string> CallArgs::path(std::string_view key) const {
    auto value = text(key);
    // `has_value` comes first because a missing key or wrong type leaves no text to inspect; that
    // earlier error is returned unchanged.
    if (value.has_value() && holds_nul(*value)) return Unexpected(invalid(key, NUL_IN_PATH));
    return value;
}

ArgResult<VolumeInfo> CallArgs::volume(std::string_view key) const {
    auto value = record<VolumeInfo>(key, read_volume_info);
    // Either field with a NUL refuses the whole record, and the error names the record's key, not
    // the field.
    if (value.has_value() && (holds_nul(value->id) || holds_nul(value->mount_point)))
        return Unexpected(invalid(key, NUL_IN_PATH));
    return value;
}

ArgResult<std::vector<std::string>> CallArgs::text_list(std::string_view key) const {
    return record<std::vector<std::string>>(key, read_text_list_argument);
}

}  // namespace vtr::app
