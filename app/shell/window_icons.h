#pragma once
// The window's icons: the PNGs under packaging/icons, embedded at build time.
#include <gtk/gtk.h>

namespace vtr::shell {

// Gives the window its 32, 128 and 256 pixel icons; a PNG that cannot be decoded is
// skipped (the window then has the system's default icon).
void set_window_icons(GtkWindow* window);

}  // namespace vtr::shell
