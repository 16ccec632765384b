#pragma once
// The address of the maker's web service, from which the page reads its support and
// legal details ("{base}/config") and to which it posts usage events
// ("{base}/events"). Empty means off, and off is the default: a build names one
// through the CMake cache variable VTR_SERVICE_BASE, a run through the environment
// variable of the same name, which overrides the build's value (an empty value turns
// the service off).
//
// Accepted: an absolute https:// address without user part, query or fragment whose
// path ends in "/api"; http:// only for a loopback host (127.0.0.0/8, [::1],
// localhost), which the tests use.
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vtr::ui_assets {

inline constexpr const char* SERVICE_BASE_VARIABLE = "VTR_SERVICE_BASE";

struct ServiceBase {
    std::string base;    // as given, e.g. "https://kestrane.example/vantrove/api"
    std::string origin;  // scheme, host and port in lower case, e.g. "https://kestrane.example"
};

// The accepted base of `text`; nothing for an empty text (the service is off); the
// reason for a text that is not accepted.
Expected<std::optional<ServiceBase>, std::string> parse_service_base(std::string_view text);

// The base of this run: the environment variable when it is set (even empty), else
// `built_in`. A value that is not accepted is reported on standard error as one line
// "service base ignored: " and the reason, and the service stays off.
std::optional<ServiceBase> service_base_at_start(std::string_view built_in);

}  // namespace vtr::ui_assets
