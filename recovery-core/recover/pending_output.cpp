/*
 * Owns a newly created output until it is either kept or taken out of the folder. The constructor
 * records device and inode, and removal unlinks the name only if it still leads to that same
 * regular file. Keeping, discarding and destruction share one settled flag, so the file's fate is
 * decided once. The folder descriptor is only borrowed and must stay open until then.
 */
#include "recover/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recover/output_faults.h"

namespace vtr {

PendingOutput::PendingOutput(int folder_fd, CreatedOutput created, std::string shown_path)
    : folder_fd_(folder_fd), fd_(std::move(created.fd)), name_(std::move(created.name)), shown_path_(std::move(shown_path)) {
    const auto hook = output_fault_hook();
    int code = hook && hook->identity ? hook->identity() : 0;
    struct stat st {};
    if (code == 0 && ::fstat(fd_.get(), &st) != 0) code = errno;
    if (code != 0) {
        // A constructor cannot return the error, so it is stored; device_ stays empty, and removal
        // then leaves the name alone.
        identity_error_ = code;
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

PendingOutput::~PendingOutput() {
    if (settled_) return;
    // The reason for a failed removal is lost here; a caller that wants to report it has to call
    // discard() first.
    static_cast<void>(remove_while_open());
}

Result<void> PendingOutput::keep() {
    if (settled_) return {};
    // A second descriptor holds the file open past a failed close, so that it can
    // still be compared with its name and taken out.
    UniqueFd holder(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    // Nothing is closed or settled yet, so the output can still be discarded after this error.
    if (!holder.valid()) return fail(RecoveryError::os(errno));
    // The descriptor is released first so that UniqueFd does not close it a second time. On Linux
    // an interrupted close has already freed the descriptor, so EINTR counts as closed.
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        const int code = errno;
        fd_ = std::move(holder);
        return fail(RecoveryError::os(code));
    }
    settled_ = true;
    return {};
}

std::optional<std::string> PendingOutput::discard() {
    if (settled_) return std::nullopt;
    const Removal removal = remove_while_open();
    const std::string output = "the output " + shown_path_;
    switch (removal) {
        case Removal::Done:
            return std::nullopt;
        case Removal::NoIdentity:
            return output + " stays in the folder: its identity could not be taken when it was created (" +
                   std::strerror(identity_error_) + "), so it is not removed by its name";
        case Removal::NotChecked:
            return output + " stays in the folder: its name could not be checked (" + std::strerror(removal_error_) + ")";
        case Removal::Replaced:
            return output + " was not removed: that name now holds another file, which was left alone";
        case Removal::NotRemoved:
            return output + " stays in the folder: it could not be removed (" + std::strerror(removal_error_) + ")";
    }
    return std::nullopt;
}

PendingOutput::Removal PendingOutput::remove_while_open() noexcept {
    // Set before any step that can fail, so the destructor does not repeat the removal after
    // discard().
    settled_ = true;
    Removal removal = Removal::Done;
    if (const auto hook = output_fault_hook(); hook && hook->before_removal) {
        // This also runs while an exception unwinds and is noexcept, so an exception escaping the
        // hook would end the process.
        try {
            hook->before_removal(name_);
        } catch (...) {
        }
    }
    struct stat st {};
    if (!device_) {
        removal = Removal::NoIdentity;
    } else if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing under the name: nothing of this file passes for a recovered one.
        if (errno != ENOENT) {
            removal_error_ = errno;
            removal = Removal::NotChecked;
        }
    } else if (!S_ISREG(st.st_mode) || st.st_dev != *device_ || st.st_ino != inode_) {
        removal = Removal::Replaced;
    } else if (::unlinkat(folder_fd_, name_.c_str(), 0) != 0 && errno != ENOENT) {
        removal_error_ = errno;
        removal = Removal::NotRemoved;
    }
    // Closed only after the comparison and the unlink, because the open descriptor is what keeps
    // the inode number from being reused.
    fd_.reset();
    return removal;
}

}  // namespace vtr
