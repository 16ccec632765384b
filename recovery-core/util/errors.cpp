/*
 * Makes errors from system codes and turns any RecoveryError into one line of text. The kind picks
 * the fixed sentence, and the fields that kind uses are appended to it. I/O errors go through
 * fmt_io_error_detail, which adds the code and the subject.
 */
#include "util/errors.h"

#include <cstring>

namespace vtr {

// Copies the strerror text into a string first, since a later strerror call may overwrite its
// buffer. Trailing white space is cut because the code and subject are appended straight after the
// message.
RecoveryError RecoveryError::os(int code) {
    std::string message = std::strerror(code);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '\t'))
        message.pop_back();
    return {RecoveryErrorKind::Io, std::move(message), code, {}, {}};
}

// On Linux, os(2) naming "/dev/sdb" reads "No such file or directory (os error 2): /dev/sdb".
std::string fmt_io_error_detail(const RecoveryError& error) {
    std::string text = error.detail;
    if (error.os_code) text += " (os error " + std::to_string(*error.os_code) + ")";
    if (!error.subject.empty()) text += ": " + error.subject;
    return text;
}

std::string fmt_recovery_error(const RecoveryError& error) {
    // There is no default case: each enumerator returns its own text, so a new kind needs a case
    // here or it ends in the fallback below the switch.
    switch (error.kind) {
        case RecoveryErrorKind::RawAccessUnsupported:
            return "This operation requires Windows raw-volume scanning support";
        case RecoveryErrorKind::AdminRequired:
            if (!error.subject.empty()) return "Administrator privileges are required to read the selected volume: " + error.subject;
            return "Administrator privileges are required to read the selected volume";
        case RecoveryErrorKind::UnsupportedFileSystem:
            // A check that can say what it found wrong (a damaged superblock's field)
            // carries that as the detail.
            if (!error.detail.empty()) return "This file system does not currently support read-only scanning: " + error.detail;
            return "This file system does not currently support read-only scanning";
        case RecoveryErrorKind::VolumeNotFound:
            return "Selected volume not found: " + error.detail;
        case RecoveryErrorKind::InvalidNtfs:
            return "Invalid NTFS structure: " + error.detail;
        case RecoveryErrorKind::RecoveryFailed:
            return "Unable to recover requested file: " + error.detail;
        case RecoveryErrorKind::OutputOnSourceVolume:
            return "Recovery output cannot be written to the source volume being scanned";
        case RecoveryErrorKind::ScanStopped:
            return "Scan stopped";
        case RecoveryErrorKind::Io:
            return "I/O error: " + fmt_io_error_detail(error);
        case RecoveryErrorKind::Json: {
            std::string text = "JSON error: " + error.detail;
            if (error.position)
                text += " at line " + std::to_string(error.position->line) + " column " +
                        std::to_string(error.position->column);
            return text;
        }
    }
    // Reached only when kind holds a value outside the enumerators, for example after a bad cast.
    return "I/O error: unknown error";
}

}  // namespace vtr
