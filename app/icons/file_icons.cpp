#include "icons/file_icons.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <mutex>
#include <unordered_map>

#include "util/library_calls.h"

namespace vtr::app {

namespace {

constexpr size_t MAX_EXTENSION_CHARS = 24;
// The page asks once per extension it shows; the bound only keeps a page that asks
// for endless made-up extensions from growing the cache without end.
constexpr size_t MAX_CACHED = 4096;
constexpr const char* DEFAULT_THEME = "Adwaita";

// GTK, its image library and GIO (where the content types come from) are opened on
// the first lookup, not linked: a program that loads them at start (dozens of
// libraries and their relocations) pays more for that than a whole scan of a small
// volume takes, and only the icon lookup needs them. Every call is found through
// GTK's handle, which holds GIO, GObject and GLib among its own dependencies. A
// process that already holds GTK (the window) gets the same libraries back.
struct GtkCalls {
    decltype(&gtk_icon_theme_new) theme_new = nullptr;
    decltype(&gtk_icon_theme_set_custom_theme) set_custom_theme = nullptr;
    decltype(&gtk_icon_theme_lookup_by_gicon) lookup_by_gicon = nullptr;
    decltype(&gtk_icon_info_load_icon) load_icon = nullptr;
    decltype(&gdk_pixbuf_save_to_buffer) save_to_buffer = nullptr;
    decltype(&g_content_type_guess) content_type_guess = nullptr;
    decltype(&g_content_type_is_unknown) content_type_is_unknown = nullptr;
    decltype(&g_content_type_get_icon) content_type_get_icon = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_base64_encode) base64_encode = nullptr;
    decltype(&g_free) free = nullptr;

    bool complete() const {
        return theme_new && set_custom_theme && lookup_by_gicon && load_icon && save_to_buffer && content_type_guess &&
               content_type_is_unknown && content_type_get_icon && object_unref && base64_encode && free;
    }
};

// The calls, or nothing when GTK cannot be opened (every lookup then answers null).
std::optional<GtkCalls> open_gtk() {
    // Never closed: the theme object made from it lives as long as the process.
    void* library = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    GtkCalls calls;
    find_library_call(library, "gtk_icon_theme_new", calls.theme_new);
    find_library_call(library, "gtk_icon_theme_set_custom_theme", calls.set_custom_theme);
    find_library_call(library, "gtk_icon_theme_lookup_by_gicon", calls.lookup_by_gicon);
    find_library_call(library, "gtk_icon_info_load_icon", calls.load_icon);
    // GTK's own dependencies: found through its handle.
    find_library_call(library, "gdk_pixbuf_save_to_buffer", calls.save_to_buffer);
    find_library_call(library, "g_content_type_guess", calls.content_type_guess);
    find_library_call(library, "g_content_type_is_unknown", calls.content_type_is_unknown);
    find_library_call(library, "g_content_type_get_icon", calls.content_type_get_icon);
    find_library_call(library, "g_object_unref", calls.object_unref);
    find_library_call(library, "g_base64_encode", calls.base64_encode);
    find_library_call(library, "g_free", calls.free);
    if (!calls.complete()) return std::nullopt;
    return calls;
}

struct IconCache {
    std::mutex mutex;
    std::string theme_name;
    bool gtk_tried = false;
    std::optional<GtkCalls> gtk;    // opened on first use
    GtkIconTheme* theme = nullptr;  // made on first use, by the thread that looks up
    std::unordered_map<std::string, std::optional<std::string>> answers;
};

IconCache& cache() {
    static IconCache* instance = new IconCache();  // lives to the end of the process
    return *instance;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The characters trimmed around an extension, as UTF-8: the Unicode space, line and
// paragraph separators, and tab, line feed, form feed and carriage return (the desktop
// library's own test for white space, kept here so that the rule needs no library).
constexpr std::string_view WHITE_SPACE[] = {
    "\t", "\n", "\f", "\r", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The length of the white-space character `text` starts with, or 0. A character is
// decoded from its first byte on, so bytes after it do not matter.
size_t white_space_at(std::string_view text) {
    for (std::string_view space : WHITE_SPACE)
        if (text.starts_with(space)) return space.size();
    return 0;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view trim_unicode_space(std::string_view text) {
    // Leading: step over whole characters while they are white space.
    while (const size_t n = white_space_at(text)) text.remove_prefix(n);
    // Trailing: the last character starts at the last byte that is not a continuation
    // byte; when it is white space, everything from there is dropped (stray
    // continuation bytes after it too).
    while (!text.empty()) {
        size_t last = text.size();
        while (last > 0 && is_utf8_continuation(text[last - 1])) --last;
        if (last == 0 || white_space_at(text.substr(last - 1)) == 0) break;
        text.remove_suffix(text.size() - (last - 1));
    }
    return text;
}

std::optional<std::string> png_data_url(const GtkCalls& gtk, GdkPixbuf* pixbuf) {
    gchar* png = nullptr;
    gsize size = 0;
    if (!gtk.save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) return std::nullopt;
    gchar* base64 = gtk.base64_encode(reinterpret_cast<const guchar*>(png), size);
    std::string url = std::string("data:image/png;base64,") + base64;
    gtk.free(base64);
    gtk.free(png);
    return url;
}

std::optional<std::string> look_up(const GtkCalls& gtk, GtkIconTheme* theme, const std::string& extension) {
    const std::string name = "x." + extension;
    gchar* type = gtk.content_type_guess(name.c_str(), nullptr, 0, nullptr);
    if (!type) return std::nullopt;
    std::optional<std::string> answer;
    if (!gtk.content_type_is_unknown(type)) {
        GIcon* icon = gtk.content_type_get_icon(type);
        GtkIconInfo* info =
            icon ? gtk.lookup_by_gicon(theme, icon, FILE_ICON_SIZE_PX, GTK_ICON_LOOKUP_FORCE_SIZE) : nullptr;
        if (info) {
            if (GdkPixbuf* pixbuf = gtk.load_icon(info, nullptr)) {
                answer = png_data_url(gtk, pixbuf);
                gtk.object_unref(pixbuf);
            }
            gtk.object_unref(info);
        }
        if (icon) gtk.object_unref(icon);
    }
    gtk.free(type);
    return answer;
}

}  // namespace

std::optional<std::string> normalized_icon_extension(std::string_view raw) {
    std::string_view text = trim_unicode_space(raw);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty() || text.size() > MAX_EXTENSION_CHARS) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (!is_ascii_alnum(c)) return std::nullopt;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

void set_icon_theme_name(std::string name) {
    std::lock_guard lock(cache().mutex);
    cache().theme_name = std::move(name);
}

AppResult<std::optional<std::string>> get_default_file_icon(const std::string& extension) {
    const auto normalized = normalized_icon_extension(extension);
    if (!normalized) return std::optional<std::string>();
    IconCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto hit = c.answers.find(*normalized); hit != c.answers.end()) return hit->second;
    if (!c.gtk_tried) {
        c.gtk_tried = true;
        c.gtk = open_gtk();
    }
    if (!c.gtk) return std::optional<std::string>();  // not cached: nothing was looked up
    if (!c.theme) {
        // A private theme object: GTK's default one belongs to the main thread.
        c.theme = c.gtk->theme_new();
        c.gtk->set_custom_theme(c.theme, c.theme_name.empty() ? DEFAULT_THEME : c.theme_name.c_str());
    }
    auto answer = look_up(*c.gtk, c.theme, *normalized);
    if (c.answers.size() >= MAX_CACHED) c.answers.clear();
    c.answers.emplace(*normalized, answer);
    return answer;
}

}  // namespace vtr::app
