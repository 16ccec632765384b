#include "sessions/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/app_data_dir.h"
#include "core/report_retention.h"
#include "ntfs_scan/pass_timing.h"
#include "records/json.h"
#include "recover/unique_fd.h"
#include "sessions/session_summary.h"
#include "sessions/session_temp_files.h"
#include "sessions/session_text.h"
#include "util/text.h"

namespace vtr::app {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

AppError io_error(const std::error_code& ec) { return AppError::io(os_error_text(ec.value())); }

// Creates the new file `path`, has `write` fill it and flushes it to the device. On
// success the file's identity, so that the process can tell later whether the file
// it wrote is still the one there.
using WrittenFile = FileIdentity;

template <class Write>
AppResult<WrittenFile> write_new_file(const fs::path& path, Write&& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return app_fail(AppError::io(os_error_text(errno)));
    const PassTimer text_timer(debug_timing_enabled());
    auto written = write(fd);
    text_timer.finish("session text", "");
    if (!written) {
        ::close(fd);
        return app_fail(std::move(written.error()));
    }
    struct stat info {};
    const PassTimer flush_timer(debug_timing_enabled());
    int code = ::fsync(fd) == 0 ? 0 : errno;
    flush_timer.finish("session flush", "");
    if (code == 0 && ::fstat(fd, &info) != 0) code = errno;
    if (code != 0) {
        ::close(fd);
        return app_fail(AppError::io(os_error_text(code)));
    }
    if (::close(fd) != 0) return app_fail(AppError::io(os_error_text(errno)));
    return FileIdentity::of(info);
}

// The session files this process saved, by file path, while they are as it wrote them.
struct SavedFiles {
    std::mutex mutex;
    std::map<fs::path, WrittenFile> files;
};

SavedFiles& saved_files() {
    static SavedFiles saved;
    return saved;
}

void remember_saved(const fs::path& path, const WrittenFile& file) {
    auto& saved = saved_files();
    std::lock_guard lock(saved.mutex);
    saved.files.insert_or_assign(path, file);
}

void forget_saved(const fs::path& path) {
    auto& saved = saved_files();
    std::lock_guard lock(saved.mutex);
    saved.files.erase(path);
}

// What one listing reads at most: this many files, the last in name order when the
// folder holds more (session files are named by the scan's start time, so the newest
// are kept), and past the files' heads no more than this many bytes in all, spent on
// counting the candidates of files that hold no count ahead of them.
constexpr size_t MAX_LISTED_SESSION_FILES = 10000;
constexpr uint64_t LISTING_COUNT_BUDGET_BYTES = 4ULL << 30;

// The session file named in an error: the page shows it, so invalid UTF-8 in the
// folder's path is repaired.
std::string shown_path(const fs::path& path) { return sanitize_utf8(path.string()); }

AppError session_file_error(const fs::path& path, std::string_view what) {
    return AppError::io("the session file " + shown_path(path) + " " + std::string(what));
}

// The whole content of a session file, or what stops it from being read: nothing
// there is SessionNotFound, anything else names the file and what is wrong with it.
// Plain system calls: a stream throws on a failed read (a folder named "x.json"). The
// open neither waits (a FIFO without a writer would block it for ever) nor follows a
// link; anything but a regular file of a bounded size is refused before a byte is
// read. The bytes are not judged as UTF-8 here: the report's reader takes invalid
// sequences inside texts as U+FFFD, as the listing does, and refuses them elsewhere
// with their place.
AppResult<std::string> read_session_text(const fs::path& path, const std::string& session_id) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return app_fail(AppError::session_not_found(session_id));
        if (code == ELOOP) return app_fail(session_file_error(path, "is a symbolic link, which a load does not follow"));
        return app_fail(session_file_error(path, "cannot be opened: " + os_error_text(code)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return app_fail(session_file_error(path, "cannot be read: " + os_error_text(errno)));
    if (!S_ISREG(info.st_mode))
        return app_fail(session_file_error(path, "is not a regular file"));
    if (static_cast<uint64_t>(info.st_size) > MAX_SESSION_FILE_BYTES)
        return app_fail(session_file_error(path, "holds " + std::to_string(info.st_size) + " bytes, more than the " +
                                                     std::to_string(MAX_SESSION_FILE_BYTES) + " a session file may hold"));
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        return app_fail(session_file_error(path, "holds " + std::to_string(info.st_size) + " bytes, too many to hold in memory"));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return app_fail(session_file_error(path, "cannot be read: " + os_error_text(errno)));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);  // a file cut short while it was read
    return bytes;
}

// The reader's complaint with its place, e.g. "missing field `id` at line 1 column 2".
std::string json_message(const RecoveryError& error) {
    if (error.kind != RecoveryErrorKind::Json) return fmt_recovery_error(error);
    std::string text = error.detail;
    if (error.position)
        text += " at line " + std::to_string(error.position->line) + " column " + std::to_string(error.position->column);
    return text;
}

}  // namespace

AppResult<fs::path> sessions_dir() {
    fs::path dir = application_data_dir() / "vantrove" / "sessions";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return app_fail(io_error(ec));
    return dir;
}

std::string sanitize_session_id(std::string_view id) {
    std::string kept;
    for (char c : id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) kept.push_back(c);
    }
    return kept;
}

AppResult<fs::path> session_file_path(std::string_view session_id) {
    const std::string name = sanitize_session_id(session_id);
    if (name.empty()) return app_fail(AppError::session_storage_unavailable());
    return APP_TRY(sessions_dir()) / (name + ".json");
}

AppResult<void> save_session_file(const ScanReport& report) {
    const fs::path path = APP_TRY(session_file_path(report.id));
    // The temporary name ends in ".tmp", so a listing never takes it for a session.
    remove_stale_session_temps(path.parent_path());
    const SessionTempFile temp_file(path);
    const fs::path& temp = temp_file.path();
    // Streamed as it is produced: the text of a large report is never held whole.
    auto written = write_new_file(temp, [&](int fd) -> AppResult<void> {
        // The texts of a write into a whole buffer: the system's, or EIO's when a
        // write took no bytes.
        if (auto streamed = write_session_text(report, fd); !streamed)
            return app_fail(AppError::io(os_error_text(streamed.error().os_code.value_or(EIO))));
        return {};
    });
    if (!written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return app_fail(std::move(written.error()));
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return app_fail(io_error(ec));
    }
    remember_saved(path, *written);
    return {};
}

std::optional<int> open_saved_session_file(std::string_view session_id) {
    auto path = session_file_path(session_id);
    if (!path) return std::nullopt;
    std::optional<WrittenFile> expected;
    {
        auto& saved = saved_files();
        std::lock_guard lock(saved.mutex);
        if (auto it = saved.files.find(*path); it != saved.files.end()) expected = it->second;
    }
    if (!expected) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !expected->same_as(info)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

AppResult<void> save_session(AppState& state, const std::string& scan_id) {
    auto report = find_report(state, scan_id);
    if (!report) return app_fail(AppError::scan_not_complete(scan_id));
    return save_session_file(*report);
}

AppResult<std::vector<SessionSummary>> list_saved_sessions() {
    const fs::path dir = APP_TRY(sessions_dir());
    remove_stale_session_temps(dir);
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return app_fail(io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return app_fail(io_error(ec));
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (ec) return app_fail(io_error(ec));
    // The listing order decides among equal completion times: name order is stable.
    std::sort(files.begin(), files.end(), std::greater<>());
    if (files.size() > MAX_LISTED_SESSION_FILES) files.resize(MAX_LISTED_SESSION_FILES);
    std::reverse(files.begin(), files.end());
    // One file at a time, each from its head: a summary needs no candidate, so a
    // listing costs a few KB per session however large the sessions are.
    SummaryBudget budget{LISTING_COUNT_BUDGET_BYTES};
    std::vector<SessionSummary> sessions;
    for (const auto& file : files)
        if (auto summary = read_session_summary(file, budget)) sessions.push_back(std::move(*summary));
    std::stable_sort(sessions.begin(), sessions.end(), [](const SessionSummary& a, const SessionSummary& b) {
        if (a.completed_ms.has_value() != b.completed_ms.has_value()) return a.completed_ms.has_value();
        return a.completed_ms && *a.completed_ms > *b.completed_ms;
    });
    return sessions;
}

AppResult<std::string> load_session(AppState& state, const std::string& session_id) {
    const fs::path path = APP_TRY(session_file_path(session_id));
    // The identity is taken before the read: a file changed in between is read anew
    // next time, never mistaken for the one read here.
    struct stat before {};
    const bool stated = ::lstat(path.c_str(), &before) == 0;
    if (stated) {
        if (auto held = held_session_report(state, path, before)) {
            show_scan(state, *held);
            return *held;
        }
    }
    auto report = parse_scan_report(APP_TRY(read_session_text(path, session_id)));
    if (!report)
        return app_fail(AppError::serialization("the session file " + shown_path(path) +
                                                " cannot be read as a scan report: " + json_message(report.error())));
    auto stored = std::make_shared<const ScanReport>(std::move(*report));
    std::string id = stored->id;
    std::shared_ptr<const ScanReport> replaced;
    {
        std::lock_guard lock(state.reports->mutex);
        replaced = std::exchange(state.reports->entries[id], stored);
    }
    replaced.reset();
    if (stated) remember_loaded_session(state, path, FileIdentity::of(before), stored);
    show_scan(state, id);
    return id;
}

AppResult<void> delete_session(const std::string& session_id) {
    const fs::path path = APP_TRY(session_file_path(session_id));
    forget_saved(path);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return app_fail(io_error(ec));
    return {};
}

}  // namespace vtr::app
