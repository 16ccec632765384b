#pragma once
// Reading one command call's arguments. Every argument is required; the first one
// that is absent or of the wrong form ends the call with the shell's own error text,
// before the body runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/errors.h"
#include "records/volume.h"
#include "util/expected.h"

namespace vtr::app {

// The shell's error for a call whose arguments cannot be read (not an AppError: the
// body never ran).
struct ArgError {
    std::string message;
};

template <class T>
using ArgResult = Expected<T, ArgError>;

class CallArgs {
public:
    CallArgs(std::string_view command, const nlohmann::ordered_json& payload) : command_(command), payload_(payload) {}

    ArgResult<std::string> text(std::string_view key) const;
    // A whole number from 0 to 2^64 - 1, written without fraction or exponent.
    ArgResult<uint64_t> unsigned_integer(std::string_view key) const;
    ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    // Text naming a file, folder or device. A NUL is refused: the system would take
    // the path only up to it, and act on another file than the one named.
    ArgResult<std::string> path(std::string_view key) const;
    // A volume record; its paths (the id that is opened, the mount point) as above.
    ArgResult<VolumeInfo> volume(std::string_view key) const;

    // A record read by its JSON reader `read` (JSON value -> Result<T>); the
    // reader's complaint becomes the invalid-argument error.
    template <class T, class Reader>
    ArgResult<T> record(std::string_view key, Reader&& read) const {
        auto value = find(key);
        if (!value.has_value()) return Unexpected(std::move(value).error());
        auto parsed = read(**value);
        if (!parsed.has_value()) return Unexpected(invalid(key, complaint_of(parsed.error())));
        return T(std::move(*parsed));
    }

    std::string_view command() const { return command_; }
    const nlohmann::ordered_json& payload() const { return payload_; }

private:
    ArgResult<const nlohmann::ordered_json*> find(std::string_view key) const;
    ArgError invalid(std::string_view key, std::string_view complaint) const;

    static std::string complaint_of(const RecoveryError& error);

    std::string_view command_;
    const nlohmann::ordered_json& payload_;
};

}  // namespace vtr::app
