#pragma once
// The engine's one error type. Every reader, parser, scan and recovery step returns
// its value or a RecoveryError; fmt_recovery_error is the only way its text reaches
// the user.
#include <cstdint>
#include <optional>
#include <string>

namespace vtr {

enum class RecoveryErrorKind : uint8_t {
    RawAccessUnsupported = 0,
    AdminRequired = 1,
    UnsupportedFileSystem = 2,
    VolumeNotFound = 3,
    InvalidNtfs = 4,
    RecoveryFailed = 5,
    OutputOnSourceVolume = 6,
    ScanStopped = 7,
    Io = 8,
    Json = 9,
};

struct JsonPosition {
    uint64_t line = 0;
    uint64_t column = 0;
    bool operator==(const JsonPosition&) const = default;
};

struct RecoveryError {
    RecoveryErrorKind kind = RecoveryErrorKind::Io;
    // VolumeNotFound, InvalidNtfs, RecoveryFailed: the carried text. UnsupportedFileSystem:
    // what the check that refused found, when it can say (empty otherwise).
    // Io: the system's message (trailing white space removed) or our own message.
    // Json: the reader's or writer's message, without the position.
    std::string detail;
    std::optional<int> os_code;              // Io: the system error code, when there is one
    std::optional<JsonPosition> position;    // Json: where a reader error happened
    // Io, AdminRequired: what the failed call worked on (the path it opened), shown
    // after the message; empty when the caller has nothing to name.
    std::string subject;

    static RecoveryError raw_access_unsupported() { return {RecoveryErrorKind::RawAccessUnsupported, {}, {}, {}, {}}; }
    static RecoveryError admin_required() { return {RecoveryErrorKind::AdminRequired, {}, {}, {}, {}}; }
    static RecoveryError unsupported_file_system() { return {RecoveryErrorKind::UnsupportedFileSystem, {}, {}, {}, {}}; }
    // The check that refused says what it found: the structure, the field and its
    // value ("the FAT boot sector's number of FATs (byte 16) is 0"). The text follows
    // the fixed sentence after ": ".
    static RecoveryError unsupported_file_system(std::string why) {
        return {RecoveryErrorKind::UnsupportedFileSystem, std::move(why), {}, {}, {}};
    }
    static RecoveryError volume_not_found(std::string id) { return {RecoveryErrorKind::VolumeNotFound, std::move(id), {}, {}, {}}; }
    static RecoveryError invalid_ntfs(std::string what) { return {RecoveryErrorKind::InvalidNtfs, std::move(what), {}, {}, {}}; }
    static RecoveryError recovery_failed(std::string what) { return {RecoveryErrorKind::RecoveryFailed, std::move(what), {}, {}, {}}; }
    static RecoveryError output_on_source_volume() { return {RecoveryErrorKind::OutputOnSourceVolume, {}, {}, {}, {}}; }
    static RecoveryError scan_stopped() { return {RecoveryErrorKind::ScanStopped, {}, {}, {}, {}}; }
    // An I/O error the program makes itself ("failed to fill whole buffer").
    static RecoveryError io(std::string message) { return {RecoveryErrorKind::Io, std::move(message), {}, {}, {}}; }
    // An operating-system error: the message comes from strerror(code).
    static RecoveryError os(int code);
    static RecoveryError json(std::string message, std::optional<JsonPosition> position = {}) {
        return {RecoveryErrorKind::Json, std::move(message), {}, position, {}};
    }

    // The same error naming what the failed call opened.
    RecoveryError naming(std::string what) && {
        subject = std::move(what);
        return std::move(*this);
    }

    bool operator==(const RecoveryError&) const = default;
};

// "{system message} (os error {code})", or our own message when there is no code;
// then ": " and the subject when there is one.
std::string fmt_io_error_detail(const RecoveryError& error);

// The user-facing text, e.g. "Invalid NTFS structure: boot sector is shorter than 512 bytes".
std::string fmt_recovery_error(const RecoveryError& error);

}  // namespace vtr
