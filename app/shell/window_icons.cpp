/*
 * Decodes each embedded PNG into a pixbuf and hands the window the list of those that worked.
 */
#include "shell/window_icons.h"

#include "shell/window_icon_data.h"

namespace vtr::shell {

void set_window_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (size_t i = 0; i < icon_data::ICON_COUNT; ++i) {
        const auto& icon = icon_data::ICONS[i];
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        if (gdk_pixbuf_loader_write(loader, icon.bytes, icon.size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
            // The pixbuf belongs to the loader, so the list takes its own reference before the
            // loader is released.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            // A loader must be closed before its last reference goes, even after a failed write.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons) gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace vtr::shell
