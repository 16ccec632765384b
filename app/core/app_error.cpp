/*
 * Turns an AppError into its message and into the JSON form of that message. The kind alone picks
 * the wording, and detail or recovery is read just for the kinds that carry it, so
 * app_error_to_ipc can wrap an error without looking at its kind.
 */
#include "core/app_error.h"

#include <nlohmann/json.hpp>

namespace vtr::app {

std::string fmt_app_error(const AppError& error) {
    switch (error.kind) {
        case AppErrorKind::Recovery: return fmt_recovery_error(error.recovery);
        case AppErrorKind::ScanNotFound: return "Scan result not found: " + error.detail;
        case AppErrorKind::ScanNotComplete: return "Scan is not complete yet: " + error.detail;
        case AppErrorKind::UnknownReportFormat: return "Unknown report format: " + error.detail;
        case AppErrorKind::UrlNotAllowed: return "Unable to open URL: " + error.detail;
        case AppErrorKind::StateLockFailed: return "Failed to lock application state";
        case AppErrorKind::SessionNotFound: return "Session not found: " + error.detail;
        case AppErrorKind::SessionStorageUnavailable: return "Unable to access the session storage directory";
        case AppErrorKind::Io: return "File I/O failed: " + error.detail;
        case AppErrorKind::Serialization: return "Data serialization failed: " + error.detail;
    }
    // Reached when kind holds a value outside the enumerators. Without a default label, compilers
    // can warn about a kind the switch leaves out.
    return "File I/O failed: unknown error";
}

std::string app_error_to_ipc(const AppError& error) {
    // Replace invalid UTF-8 (an OS path in a message) rather than throw.
    return nlohmann::json(fmt_app_error(error)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vtr::app
