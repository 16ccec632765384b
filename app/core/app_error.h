#pragma once
// AppError: what a command body fails with. Its text is the whole reply the page
// shows; a RecoveryError passes through with the engine's own text unchanged.
#include <cstdint>
#include <string>

#include "util/errors.h"
#include "util/expected.h"

namespace vtr::app {

enum class AppErrorKind : uint8_t {
    Recovery,
    ScanNotFound,
    ScanNotComplete,
    UnknownReportFormat,
    UrlNotAllowed,
    StateLockFailed,
    SessionNotFound,
    SessionStorageUnavailable,
    Io,
    Serialization,
};

struct AppError {
    AppErrorKind kind = AppErrorKind::Io;
    // The carried text: an id, a format, a reason, the system's or JSON reader's message.
    std::string detail;
    RecoveryError recovery;  // Recovery only

    static AppError from(RecoveryError error) { return {AppErrorKind::Recovery, {}, std::move(error)}; }
    static AppError scan_not_found(std::string id) { return {AppErrorKind::ScanNotFound, std::move(id), {}}; }
    static AppError scan_not_complete(std::string id) { return {AppErrorKind::ScanNotComplete, std::move(id), {}}; }
    static AppError unknown_report_format(std::string f) { return {AppErrorKind::UnknownReportFormat, std::move(f), {}}; }
    static AppError url_not_allowed(std::string why) { return {AppErrorKind::UrlNotAllowed, std::move(why), {}}; }
    static AppError state_lock_failed() { return {AppErrorKind::StateLockFailed, {}, {}}; }
    static AppError session_not_found(std::string id) { return {AppErrorKind::SessionNotFound, std::move(id), {}}; }
    static AppError session_storage_unavailable() { return {AppErrorKind::SessionStorageUnavailable, {}, {}}; }
    static AppError io(std::string message) { return {AppErrorKind::Io, std::move(message), {}}; }
    static AppError serialization(std::string message) { return {AppErrorKind::Serialization, std::move(message), {}}; }
};

// A command body's value or its error; like Result, never dropped unread.
template <class T>
class [[nodiscard]] AppResult : public Expected<T, AppError> {
public:
    using Expected<T, AppError>::Expected;
};

inline Unexpected<AppError> app_fail(AppError error) { return Unexpected<AppError>(std::move(error)); }

// The error's text, e.g. "Scan result not found: scan-1700000000000".
std::string fmt_app_error(const AppError& error);

// The JSON error value of a failed call: one JSON string holding fmt_app_error.
std::string app_error_to_ipc(const AppError& error);

}  // namespace vtr::app

// APP_TRY(expr): like TRY, for AppResult.
#define APP_TRY(...)                                                              \
    __extension__({                                                               \
        auto&& vtr_app_try_ = (__VA_ARGS__);                                      \
        if (!vtr_app_try_.has_value())                                            \
            return ::vtr::Unexpected(std::move(vtr_app_try_).error());            \
        *std::move(vtr_app_try_);                                                 \
    })
