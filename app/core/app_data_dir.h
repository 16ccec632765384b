#pragma once
// The application data folder that holds what the program keeps between runs (saved
// sessions, and the web view's data when a web service is configured).
#include <filesystem>

namespace vtr::app {

// $APPDATA (used as it is, even empty), else $XDG_DATA_HOME, else ~/.local/share,
// else the temporary folder. Nothing is created.
std::filesystem::path application_data_dir();

}  // namespace vtr::app
