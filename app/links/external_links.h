#pragma once
// Opening a web link of the program's maker in the user's browser (command body).
// Only https links to the maker's hosts are opened, through the desktop's default
// handler, which is started with an argument list (no shell) and not waited for.
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace vtr::app {

// The maker's hosts, kept here and in the page's constants and nowhere else: the
// reserved .example domain, so a default build never opens a third party's site.
inline constexpr std::string_view ALLOWED_HOST_SUFFIX = ".kestrane.example";
inline constexpr std::string_view ALLOWED_HOST = "kestrane.example";

// Whether the address passes the allow-list: "https://" exactly, then a host (the
// authority up to "/", "?" or "#", after its last "@", before a ":") that ends with
// the suffix or equals the host, ASCII letters compared without case. Refused
// outright: a backslash, white space, control characters and non-ASCII bytes, which
// a browser reads differently (it ends the authority at "\" as well).
bool is_allowed_external_url(std::string_view url);

AppResult<void> open_external_url(const std::string& url);

}  // namespace vtr::app
