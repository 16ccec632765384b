/*
 * Names, tracks and clears the temporary files that saves write beside their session files. A
 * SessionTempFile enters its name in a process-wide set before its file can exist and takes it out
 * when destroyed. The clean-up reads the writer's process id back out of each name in the folder,
 * then asks that set about files of this process and the system about the rest. The name built by
 * the constructor and the one parsed by session_temp_writer must therefore change together. The
 * set and the installed process check each have a mutex of their own.
 */
#include "sessions/session_temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vtr::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SESSION_SUFFIX = ".json";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

struct InFlight {
    std::mutex mutex;
    std::set<std::string> names;  // file names of the temporary files being written
};

InFlight& in_flight() {
    static InFlight files;
    return files;
}

struct AliveSeam {
    std::mutex mutex;
    ProcessAliveCheck check;
};

AliveSeam& alive_seam() {
    static AliveSeam seam;
    return seam;
}

bool process_alive(pid_t pid) {
    {
        auto& seam = alive_seam();
        std::lock_guard lock(seam.mutex);
        // Runs with the mutex held, so a check must not install or remove a check itself: the
        // mutex is not recursive.
        if (seam.check) return seam.check(pid);
    }
    // A process of another user answers EPERM: it runs all the same.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool being_written(const std::string& name) {
    auto& files = in_flight();
    std::lock_guard lock(files.mutex);
    return files.names.contains(name);
}

bool unwritten_for_long(const struct stat& info) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A write time ahead of the clock gives a negative age, which counts as recent.
    return std::chrono::system_clock::now() - written > STALE_SESSION_TEMP_AGE;
}

bool is_leftover(int dir_fd, const std::string& name, pid_t writer) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
    // For this process the set alone decides: the age limit is not applied, so a slow save keeps
    // its file.
    if (writer == ::getpid()) return !being_written(name);
    return !process_alive(writer) || unwritten_for_long(info);
}

}  // namespace

SessionTempFile::SessionTempFile(const fs::path& session_file) {
    // Unique per save, since a job and a command may save the same report at once.
    static std::atomic<uint64_t> saves{0};
    // Appended piece by piece: "." + text makes GCC 12 warn falsely (-Wrestrict).
    std::string suffix = ".";
    suffix += std::to_string(::getpid());
    suffix += '-';
    suffix += std::to_string(saves++);
    suffix += TEMP_SUFFIX;
    path_ = session_file;
    // += joins without a separator; /= would name a file inside a folder called after the session.
    path_ += suffix;
    // Known as being written before the file exists, so a clean-up that runs meanwhile
    // never takes it for a leftover.
    auto& files = in_flight();
    std::lock_guard lock(files.mutex);
    // The folder is not part of the entry. The save number keeps names apart even when two folders
    // hold a session of the same name.
    files.names.insert(path_.filename().string());
}

SessionTempFile::~SessionTempFile() {
    auto& files = in_flight();
    std::lock_guard lock(files.mutex);
    files.names.erase(path_.filename().string());
}

// "scan-1.json.4711-0.tmp" loses ".tmp" and splits at its last dot into "scan-1.json" and
// "4711-0", which gives 4711. "scan-1.json.tmp" gives nothing, since "scan-1" lacks the session
// suffix.
std::optional<pid_t> session_temp_writer(std::string_view name) {
    if (!name.ends_with(TEMP_SUFFIX)) return std::nullopt;
    name.remove_suffix(TEMP_SUFFIX.size());
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !name.substr(0, dot).ends_with(SESSION_SUFFIX)) return std::nullopt;
    const std::string_view tag = name.substr(dot + 1);  // "<pid>-<number>"
    const size_t dash = tag.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tag.size()) return std::nullopt;
    pid_t pid = 0;
    const auto [pid_end, pid_error] = std::from_chars(tag.data(), tag.data() + dash, pid);
    // The digits must reach right up to the dash, so "47x1-0" is refused. Zero is refused too,
    // because kill() takes it as the caller's process group.
    if (pid_error != std::errc() || pid_end != tag.data() + dash || pid <= 0) return std::nullopt;
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(tag.data() + dash + 1, tag.data() + tag.size(), number);
    if (error != std::errc() || end != tag.data() + tag.size()) return std::nullopt;
    return pid;
}

void remove_stale_session_temps(const fs::path& dir) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    // Collected first and removed after the walk, so the folder does not change under the
    // iterator.
    std::vector<std::string> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        const auto writer = session_temp_writer(name);
        if (writer && is_leftover(dir_fd, name, *writer)) leftovers.push_back(std::move(name));
    }
    for (const auto& name : leftovers) ::unlinkat(dir_fd, name.c_str(), 0);
    ::close(dir_fd);
}

ScopedProcessAliveCheck::ScopedProcessAliveCheck(ProcessAliveCheck check) {
    auto& seam = alive_seam();
    std::lock_guard lock(seam.mutex);
    seam.check = std::move(check);
}

// Clears the check rather than bringing back an earlier one, so the lifetimes of two such objects
// must not overlap.
ScopedProcessAliveCheck::~ScopedProcessAliveCheck() {
    auto& seam = alive_seam();
    std::lock_guard lock(seam.mutex);
    seam.check = nullptr;
}

}  // namespace vtr::app
