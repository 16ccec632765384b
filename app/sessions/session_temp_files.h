#pragma once
// A save writes its session into a temporary file beside the session file, named
// after it, the writer's process id and a number ("scan-1.json.4711-0.tmp"), and
// renames it over the session file once it is complete. A writer killed part-way
// leaves its temporary file behind; such leftovers are removed when the folder is
// next listed or written to.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vtr::app {

// The temporary file of one save, known as being written while this object lives.
class SessionTempFile {
public:
    explicit SessionTempFile(const std::filesystem::path& session_file);
    ~SessionTempFile();
    SessionTempFile(const SessionTempFile&) = delete;
    SessionTempFile& operator=(const SessionTempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process id in a temporary file's name; nothing for any other name.
std::optional<pid_t> session_temp_writer(std::string_view file_name);

// A temporary file whose writer still runs, but that has gone unwritten this long, is
// a leftover too: its process id was given to another program since. A save writes
// its file without pause, so no live save leaves it unwritten for minutes.
inline constexpr std::chrono::minutes STALE_SESSION_TEMP_AGE{60};

// Removes the leftover temporary files in the session folder `dir`: those whose
// writer no longer runs, those named after this process that no save of it is
// writing (an earlier process with the same id left them), and those unwritten for
// STALE_SESSION_TEMP_AGE. Only regular files are removed; failures are ignored.
void remove_stale_session_temps(const std::filesystem::path& dir);

// Whether a process with this id runs: the system's answer, or the one a test installs.
using ProcessAliveCheck = std::function<bool(pid_t)>;

// Installs `check` for as long as it lives (tests); the system's answer afterwards.
class ScopedProcessAliveCheck {
public:
    explicit ScopedProcessAliveCheck(ProcessAliveCheck check);
    ~ScopedProcessAliveCheck();
    ScopedProcessAliveCheck(const ScopedProcessAliveCheck&) = delete;
    ScopedProcessAliveCheck& operator=(const ScopedProcessAliveCheck&) = delete;
};

}  // namespace vtr::app
