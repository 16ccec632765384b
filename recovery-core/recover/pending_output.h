#pragma once
// A recovered output from its creation until it is kept. Every way out that does not
// keep it (an error, an exception unwinding the recovery) takes the file out of the
// folder again, so nothing under its name passes for a recovered file. The name is
// compared with the file while the file is still open: an open file's inode cannot
// be handed to another file, so a name that now holds another file is never taken
// for it. Where the file cannot be taken out, discard() says why.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "recover/output_name.h"
#include "recover/unique_fd.h"
#include "util/result.h"

namespace vtr {

class PendingOutput {
public:
    // Takes over the created file and takes its identity (device and inode) at once.
    // `shown_path` names the file in the texts of discard().
    PendingOutput(int folder_fd, CreatedOutput created, std::string shown_path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

    // Closes the file, which stays. A close that fails (a delayed write error of a
    // network file system) is the error, and the file is still open for discard().
    Result<void> keep();

    // Takes the file out of the folder while the name still holds it, then closes it.
    // Nothing when nothing of it stays under its name; otherwise a plain text that
    // says why it stays (e.g. "the output /out/a.jpg stays in the folder: it could not
    // be removed (Permission denied)"). Once kept or discarded, nothing.
    std::optional<std::string> discard();

private:
    enum class Removal : uint8_t { Done, NoIdentity, NotChecked, Replaced, NotRemoved };
    Removal remove_while_open() noexcept;

    int folder_fd_;
    UniqueFd fd_;
    std::string name_;
    std::string shown_path_;
    std::optional<dev_t> device_;
    ino_t inode_ = 0;
    int identity_error_ = 0;  // why the identity could not be taken
    int removal_error_ = 0;   // why the name could not be checked or removed
    bool settled_ = false;    // kept or discarded
};

}  // namespace vtr
