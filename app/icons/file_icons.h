#pragma once
// The file-type icon of an extension as a data URL (command body).
#include <optional>
#include <string>

#include "core/app_error.h"

namespace vtr::app {

AppResult<std::optional<std::string>> get_default_file_icon(const std::string& extension);

}  // namespace vtr::app
