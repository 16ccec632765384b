#include "links/external_links.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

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
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no application could be started";
        if (error) g_error_free(error);
        return app_fail(AppError::url_not_allowed(text));
    }
    return {};
}

}  // namespace vtr::app
