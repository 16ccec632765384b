#include "links/external_links.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "util/library_calls.h"
#include "util/text.h"

namespace vtr::app {

namespace {

constexpr std::string_view SCHEME = "https://";
constexpr const char* NOT_ALLOWED = "Opening this URL is not allowed";

bool has_unsafe_byte(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F || c == '\\' || c >= 0x80) return true;
    return false;
}

// A browser started for root through sudo or pkexec would run with root's rights
// and profile; the user gets the address instead.
bool running_as_root_for_a_user() {
    return ::geteuid() == 0 && (std::getenv("SUDO_UID") || std::getenv("PKEXEC_UID"));
}

// GIO is opened when the first link is, not linked: a program that loads it at start
// (a dozen libraries and their relocations) pays for it on every run, and only this
// call needs it. A process that already holds it (the window) gets the same library.
struct GioCalls {
    decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

// The calls, or nothing when GIO cannot be opened. Never closed: a launched
// application's bookkeeping may outlive the call.
const std::optional<GioCalls>& gio() {
    static const std::optional<GioCalls> calls = []() -> std::optional<GioCalls> {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        GioCalls found;
        if (!find_library_call(library, "g_app_info_launch_default_for_uri", found.launch_default_for_uri) ||
            !find_library_call(library, "g_error_free", found.error_free))
            return std::nullopt;
        return found;
    }();
    return calls;
}

}  // namespace

bool is_allowed_external_url(std::string_view url) {
    if (url.size() < SCHEME.size() || !url.starts_with(SCHEME) || has_unsafe_byte(url)) return false;
    std::string_view authority = url.substr(SCHEME.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::string host = ascii_lower(authority.substr(0, authority.find(':')));
    if (host.empty()) return false;
    return host.ends_with(ALLOWED_HOST_SUFFIX) || host == ALLOWED_HOST;
}

AppResult<void> open_external_url(const std::string& url) {
    if (!is_allowed_external_url(url)) return app_fail(AppError::url_not_allowed(NOT_ALLOWED));
    if (running_as_root_for_a_user())
        return app_fail(AppError::url_not_allowed("not opened while running as root: " + url));
    const std::optional<GioCalls>& calls = gio();
    if (!calls) return app_fail(AppError::url_not_allowed("no application could be started"));
    GError* error = nullptr;
    if (!calls->launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no application could be started";
        if (error) calls->error_free(error);
        return app_fail(AppError::url_not_allowed(text));
    }
    return {};
}

}  // namespace vtr::app
