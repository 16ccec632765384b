#include "export/report_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "export/csv_report.h"
#include "records/json.h"
#include "recover/output_check.h"
#include "util/text.h"

namespace vtr::app {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new file gets the permissions an ordinary create would give; a replaced file
// keeps its own.
mode_t mode_for(const std::string& output_path) {
    struct stat st {};
    if (::stat(output_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A link to a file is written through: the file it names is replaced, the link stays.
std::string followed_target(const std::string& output_path) {
    struct stat st {};
    if (::lstat(output_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return output_path;
    char* real = ::realpath(output_path.c_str(), nullptr);
    if (!real) return output_path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

Result<void> write_report_body(const ScanReport& report, ReportFormat format, int fd) {
    if (format == ReportFormat::Csv) return write_csv_report(report, fd);
    return serialize_scan_report_pretty(report, fd);
}

}  // namespace

std::optional<ReportFormat> parse_report_format(std::string_view format) {
    const std::string lower = ascii_lower(format);
    if (lower == "csv") return ReportFormat::Csv;
    if (lower == "json") return ReportFormat::Json;
    return std::nullopt;
}

Result<void> check_export_target(const VolumeInfo& source, const std::string& output_path) {
    if (output_path.empty()) return fail(RecoveryError::io("no output file was given"));
    struct stat target {};
    if (::stat(output_path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return fail(RecoveryError::os(EISDIR));
        // The report replaces the file named by a rename: a device, a pipe or a
        // socket would be swapped for a file, never written to.
        if (!S_ISREG(target.st_mode)) return fail(RecoveryError::io(std::string(EXPORT_NOT_A_REGULAR_FILE)));
        struct stat image {};
        if (!source.id.empty() && ::stat(source.id.c_str(), &image) == 0 && S_ISREG(image.st_mode) &&
            image.st_dev == target.st_dev && image.st_ino == target.st_ino)
            return fail(RecoveryError::io(std::string(EXPORT_ON_SOURCE)));
    }
    // Also follows the folder through loop devices and partitions to the source.
    auto outside = check_output_outside_source(source, folder_of(output_path));
    if (!outside && outside.error().kind == RecoveryErrorKind::OutputOnSourceVolume)
        return fail(RecoveryError::io(std::string(EXPORT_ON_SOURCE)));
    if (!outside) return fail(std::move(outside).error());
    return {};
}

Result<void> write_scan_report_file(const ScanReport& report, ReportFormat format, const std::string& output_path) {
    std::string temp = folder_of(output_path) + "/.vantrove-export-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(RecoveryError::os(errno));
    auto written = write_report_body(report, format, fd);
    if (written && ::fchmod(fd, mode_for(output_path)) != 0) written = fail(RecoveryError::os(errno));
    if (written && ::fsync(fd) != 0) written = fail(RecoveryError::os(errno));
    if (::close(fd) != 0 && written) written = fail(RecoveryError::os(errno));
    if (written && ::rename(temp.c_str(), output_path.c_str()) != 0) written = fail(RecoveryError::os(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    return {};
}

AppResult<void> export_scan_report(AppState& state, const std::string& scan_id, const std::string& format,
                                   const std::string& output_path) {
    const auto chosen = parse_report_format(format);
    if (!chosen) return app_fail(AppError::unknown_report_format(ascii_lower(format)));
    // The held report is an immutable snapshot: the lock is held only to copy the
    // pointer, so a long write stalls no scan and no listing.
    std::shared_ptr<const ScanReport> report = find_report(state, scan_id);
    if (!report) return app_fail(AppError::scan_not_complete(scan_id));
    const std::string target = followed_target(output_path);
    if (auto checked = check_export_target(report->volume, target); !checked)
        return app_fail(AppError::from(checked.error()));
    if (auto written = write_scan_report_file(*report, *chosen, target); !written)
        return app_fail(AppError::from(written.error()));
    return {};
}

}  // namespace vtr::app
