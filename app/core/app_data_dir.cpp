/*
 * Tries environment variables in order of preference and falls back to a temporary folder, reading
 * the environment afresh on each call.
 */
#include "core/app_data_dir.h"

#include <cstdlib>
#include <optional>

namespace vtr::app {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return fs::path(value);
}

}  // namespace

fs::path application_data_dir() {
    if (auto appdata = env_path("APPDATA")) return *appdata;
    if (auto xdg = env_path("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
    if (auto home = env_path("HOME"); home && !home->empty()) return *home / ".local" / "share";
    // With an error_code the lookup reports failure through ec instead of throwing, so /tmp can
    // stand in.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

}  // namespace vtr::app
