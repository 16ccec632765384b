/*
 * Gives each scan one private, locked folder for its copies and removes such folders when they are
 * no longer needed. open_snapshot_folder refuses storage the scan reads from, then finds the
 * scan's folder in a process-wide registry or has make_scan_folder build it through descriptors
 * opened one level at a time. The first folder made under a given snapshots path also triggers a
 * sweep of stale ones there. A held flock is what tells a live folder from a stale one, both to
 * other processes and to this one. The registry's mutex covers lookup, creation and final removal,
 * and the registry owns every folder it hands out.
 */
#include "carve/snapshot_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>

#include "recover/output_check.h"

namespace vtr {
namespace {

const char* const ON_SOURCE = "scan-time snapshot cache skipped because the temp directory is on the scanned volume";
const char* const NOT_CREATED = "scan-time snapshot cache could not be created: ";
const char* const LOCK_NAME = ".lock";
constexpr int64_t UNLOCKED_GRACE_SECONDS = 600;

std::string errno_text(int e) { return std::generic_category().message(e); }

// The mutex guards all the other fields; make_scan_folder relies on its caller holding it.
struct Registry {
    std::mutex mutex;
    // Keyed by temporary folder, start time and volume id, so two volumes scanned from the same
    // millisecond still get separate folders. A null entry marks an attempt that failed, and the
    // next call tries again.
    std::map<std::tuple<std::string, int64_t, std::string>, std::unique_ptr<SnapshotFolder>> folders;
    std::map<std::string, bool> swept;  // snapshots folders swept by this process
    bool exit_hook = false;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static that may still scan at exit
    return *r;
}

// Opens (making it when missing) a folder that must be ours: a real folder, owned by
// the user, closed to others. A folder of ours left open to others is closed.
int open_private_folder(int parent, const char* name, std::string& error) {
    // An existing folder is accepted here because the checks that matter follow on the opened
    // descriptor, not on the name, which could come to mean something else between two calls.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        error = std::string(name) + ": " + errno_text(errno);
        return -1;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::string(name) + " is not a folder of its own: " + errno_text(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = std::string(name) + " belongs to another user";
        return -1;
    }
    // Any group or other bit counts: mode 0755 leaves 055 under the mask, so the folder is set to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        error = std::string(name) + ": " + errno_text(errno);
        return -1;
    }
    // The caller owns the returned descriptor and must close it.
    return fd;
}

// Removes the files of one scan folder, then the folder; nothing is followed.
void remove_scan_folder(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // closedir closes the descriptor the stream was given, so the stream gets a duplicate and
        // fd stays usable for unlinkat.
        DIR* dir = ::fdopendir(::dup(fd));
        if (dir != nullptr) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                ::unlinkat(fd, entry->d_name, 0);
            }
            ::closedir(dir);
        }
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Tells whether a scan folder has lost its owner. Taking the lock without waiting succeeds only if
// nobody holds it, and closing the descriptor gives it straight back. flock conflicts between
// separate opens even within one process, so this process's own live folders are refused too.
bool is_stale(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool stale = false;
    const int lock = ::openat(fd, LOCK_NAME, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0) {
        stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        ::close(lock);
    } else {
        // A folder whose maker died before taking its lock; a young one may still be
        // on its way to having one.
        struct stat st {};
        // The age must exceed the grace: at 600 seconds the folder stays, at 601 it is stale.
        stale = ::fstat(fd, &st) == 0 && ::time(nullptr) - st.st_mtime > UNLOCKED_GRACE_SECONDS;
    }
    ::close(fd);
    return stale;
}

void remove_stale_in(int snapshots_fd) {
    DIR* dir = ::fdopendir(::dup(snapshots_fd));
    if (dir == nullptr) return;
    // Names are gathered first and removed after the listing is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with("scan-") && is_stale(snapshots_fd, name.c_str())) stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) remove_scan_folder(snapshots_fd, name.c_str());
}

void remove_at_exit() { remove_own_snapshot_folders(); }

std::unique_ptr<SnapshotFolder> make_scan_folder(const std::filesystem::path& temp, int64_t started_ms,
                                                 std::string& error, Registry& r) {
    const int temp_fd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp_fd < 0) {
        error = temp.string() + ": " + errno_text(errno);
        return nullptr;
    }
    const int app_fd = open_private_folder(temp_fd, "vantrove", error);
    ::close(temp_fd);
    if (app_fd < 0) return nullptr;
    const int snapshots_fd = open_private_folder(app_fd, "snapshots", error);
    ::close(app_fd);
    if (snapshots_fd < 0) return nullptr;
    const std::string snapshots = (temp / "vantrove" / "snapshots").string();
    // Swept once per path in a process, and before the new folder exists, so the sweep cannot meet
    // it half made.
    if (!r.swept[snapshots]) {
        r.swept[snapshots] = true;
        remove_stale_in(snapshots_fd);
    }
    // Two scans may start in one millisecond: the first takes the plain name.
    std::string name;
    // mkdirat fails on an existing name, which makes the folder exclusively ours. With a start of
    // 1700 the names tried are scan-1700, scan-1700-2 and so on up to scan-1700-1000; any error
    // other than a taken name ends the search at once.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // Built with += : GCC 12 at -O2 warns (falsely) about "lit" + std::string.
        name = "scan-";
        name += std::to_string(started_ms);
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        if (::mkdirat(snapshots_fd, name.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 1000) {
            error = name + ": " + errno_text(errno);
            ::close(snapshots_fd);
            return nullptr;
        }
    }
    auto folder = std::make_unique<SnapshotFolder>();
    folder->path = snapshots + "/" + name;
    folder->fd = ::openat(snapshots_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(snapshots_fd);
    if (folder->fd >= 0)
        folder->lock_fd = ::openat(folder->fd, LOCK_NAME, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (folder->fd < 0 || folder->lock_fd < 0 || ::flock(folder->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = name + ": " + errno_text(errno);
        if (folder->lock_fd >= 0) ::close(folder->lock_fd);
        if (folder->fd >= 0) ::close(folder->fd);
        return nullptr;
    }
    // Registered once, however many folders follow, since the hook removes all of them.
    if (!r.exit_hook) {
        r.exit_hook = true;
        std::atexit(remove_at_exit);
    }
    return folder;
}

// Closes the folder and removes it with its files.
void discard_folder(SnapshotFolder& folder) {
    if (folder.fd >= 0) ::close(folder.fd);
    if (folder.lock_fd >= 0) ::close(folder.lock_fd);
    // Reset so that a second call cannot close descriptor numbers since reused elsewhere.
    folder.fd = folder.lock_fd = -1;
    const std::filesystem::path path = folder.path;
    const int parent_fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent_fd < 0) return;
    remove_scan_folder(parent_fd, path.filename().c_str());
    ::close(parent_fd);
}

}  // namespace

SnapshotFolder* open_snapshot_folder(const VolumeInfo& volume, int64_t started_ms, const SnapshotSettings& settings,
                                     std::vector<std::string>& warnings) {
    std::error_code ec;
    const std::filesystem::path temp =
        settings.temp_dir.empty() ? std::filesystem::temp_directory_path(ec) : settings.temp_dir;
    if (ec) {
        warnings.push_back(NOT_CREATED + ec.message());
        return nullptr;
    }
    // Decided by device, not by path text: a partition of the scanned disk, or the
    // disk an image lives on when the image is scanned as a disk, both count.
    const StorageSet source = storage_read_by_source(volume);
    // Checked before anything is created, so a refused temporary folder does not receive even an
    // empty directory.
    if (storage_overlaps(storage_written_through(temp), source)) {
        warnings.emplace_back(ON_SOURCE);
        return nullptr;
    }
    Registry& r = registry();
    // Held through creation, so two threads asking for the same scan get one folder.
    std::lock_guard lock(r.mutex);
    auto& slot = r.folders[{temp.string(), started_ms, volume.id}];
    if (!slot) {
        std::string error;
        slot = make_scan_folder(temp, started_ms, error, r);
        if (!slot) {
            warnings.push_back(NOT_CREATED + error);
            return nullptr;
        }
        // Checked again where the folder really is (a link or mount under the
        // temporary folder may lead elsewhere).
        if (storage_overlaps(storage_written_through(slot->path), source)) {
            // SnapshotFolder has no destructor of its own, so resetting the slot alone would leave
            // the descriptors open and the folder on disk.
            discard_folder(*slot);
            slot.reset();
            warnings.emplace_back(ON_SOURCE);
            return nullptr;
        }
    }
    // The registry keeps ownership; the pointer is valid until remove_own_snapshot_folders runs.
    return slot.get();
}

bool snapshot_room_for(const SnapshotFolder& folder, uint64_t bytes, const SnapshotSettings& settings) {
    struct statvfs fs {};
    // Unknown free space counts as no room.
    if (::fstatvfs(folder.fd, &fs) != 0) return false;
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * unit;
    const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
    // The larger reserve wins: with the defaults, a 500 GiB file system keeps about 50 GiB free, a
    // 4 GiB one keeps 1 GiB. Dividing before multiplying keeps the product from overflowing.
    const uint64_t reserve = std::max(settings.reserve_bytes, total / 100 * settings.reserve_percent);
    // The first test keeps the unsigned subtraction from wrapping. With 3 GiB available and 1 GiB
    // reserved, up to 2 GiB passes.
    return available >= reserve && available - reserve >= bytes;
}

// Unlike the sweep in make_scan_folder, this one runs on every call.
void remove_stale_snapshot_folders(const std::filesystem::path& snapshots) {
    const int fd = ::open(snapshots.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    remove_stale_in(fd);
    ::close(fd);
}

void remove_own_snapshot_folders() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [key, folder] : r.folders)
        if (folder) discard_folder(*folder);
    // Folder pointers handed out earlier dangle after this; a later open for the same scan makes a
    // new folder.
    r.folders.clear();
}

}  // namespace vtr
