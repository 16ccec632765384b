#include "links/external_links.h"

namespace vtr::app {

// Not part of this build yet; the page gets a clear answer.
AppResult<void> open_external_url(const std::string&) {
    return app_fail(AppError::url_not_allowed("opening links is not available in this build yet"));
}

}  // namespace vtr::app
