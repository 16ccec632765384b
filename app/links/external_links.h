#pragma once
// Opening an allowed web link in the user's browser (command body).
#include <string>

#include "core/app_error.h"

namespace vtr::app {

AppResult<void> open_external_url(const std::string& url);

}  // namespace vtr::app
