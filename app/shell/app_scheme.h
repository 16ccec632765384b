#pragma once
// The vantrove:// scheme: serves the page's embedded files at vantrove://app/...,
// each decompressed anew, with its content type and the content-security policy.
#include <webkit2/webkit2.h>

#include <string_view>

namespace vtr::shell {

inline constexpr const char* APP_SCHEME = "vantrove";
inline constexpr const char* PAGE_START_URI = "vantrove://app/index.html";

// Registers the scheme on `context` as secure and CORS-enabled. Every response
// carries the content-security policy for `service_origin` (empty: no web service).
void register_app_scheme(WebKitWebContext* context, std::string_view service_origin = {});

}  // namespace vtr::shell
