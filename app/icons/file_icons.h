#pragma once
// The file-type icon of an extension, as the desktop shows it, for the page's rows:
// GIO's content type of a file named "x.EXT", its themed icon names looked up in
// the icon theme at 32 pixels, answered as a PNG data URL. Works off the main thread
// and without a display; answers are kept per extension.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace vtr::app {

inline constexpr int FILE_ICON_SIZE_PX = 32;

// The extension as looked up: trimmed of white space, leading dots removed, ASCII
// letters lower-cased; nothing unless 1 to 24 ASCII letters and digits remain.
std::optional<std::string> normalized_icon_extension(std::string_view raw);

// The desktop's icon theme, read once by the window before the first lookup; empty
// or never set: Adwaita.
void set_icon_theme_name(std::string name);

// "data:image/png;base64,..." or null (an unknown type, no icon in the theme, or an
// argument outside the rule). Never fails.
AppResult<std::optional<std::string>> get_default_file_icon(const std::string& extension);

}  // namespace vtr::app
