/*
 * Pins the root directory with a descriptor, resolves the copy's path relative to it in one
 * openat2 call or, on kernels without that call, name by name, and then checks the opened
 * descriptor itself. Each refusal ends in the same error, which asks for a new scan.
 */
#include "recover/rooted_copy.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vtr {
namespace {

// O_NONBLOCK keeps the open from waiting for a writer when a FIFO now has the name; the file type
// is checked only after opening.
constexpr int COPY_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

RecoveryError copy_gone(const std::string& shown, const CopyRoot& root) {
    return RecoveryError::recovery_failed(shown + ": the copy found on " + root.mount_dir +
                                          " is no longer there as the scan found it; scan the source again");
}

// Where openat2 is missing: one name at a time, no link, no other mount.
int open_by_names(int dir_fd, const std::string& relative, dev_t device) {
    // A duplicate, because each step down closes the directory before it, while the caller still
    // owns dir_fd.
    UniqueFd current(::dup(dir_fd));
    size_t start = 0;
    while (current.valid()) {
        const size_t end = relative.find('/', start);
        const std::string name = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Also refuses a leading, doubled or trailing slash: "a//b" gives an empty second name.
        if (name.empty() || name == "." || name == "..") return -1;
        // For "a/b/c", a and b are opened as directories below and c here; the caller checks c's
        // device.
        if (end == std::string::npos) return ::openat(current.get(), name.c_str(), COPY_OPEN_FLAGS);
        UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.valid() || ::fstat(next.get(), &st) != 0 || st.st_dev != device) return -1;
        current = std::move(next);
        start = end + 1;
    }
    return -1;
}

}  // namespace

Result<UniqueFd> open_rooted_copy(const CopyRoot& root, const std::string& relative, const std::string& shown) {
    UniqueFd dir(::open(root.mount_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_dev != root.device || st.st_ino != root.inode)
        return fail(copy_gone(shown, root));
    open_how how{};
    how.flags = COPY_OPEN_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how));
    // Only ENOSYS leads to the fallback; any other error is a refusal that stands.
    if (fd < 0 && errno == ENOSYS) fd = open_by_names(dir.get(), relative, st.st_dev);
    UniqueFd copy(fd);
    if (!copy.valid() || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != root.device)
        return fail(copy_gone(shown, root));
    return copy;
}

}  // namespace vtr
