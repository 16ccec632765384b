#include "icons/file_icons.h"

namespace vtr::app {

// Not part of this build yet; the page gets a clear answer.
AppResult<std::optional<std::string>> get_default_file_icon(const std::string&) {
    return app_fail(AppError::io("file-type icons are not available in this build yet"));
}

}  // namespace vtr::app
