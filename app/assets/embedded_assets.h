#pragma once
// The page as the program carries it: the HTML document, the style sheet and the one
// joined script, compressed into the program at build time, plus the bridge script
// the window injects and the content-security policy every response carries. Used by
// the window and by the page's test host, so both serve the same bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::ui_assets {

struct ServedAsset {
    std::string path;  // the table's key that answered, e.g. "/index.html"
    std::string mime;  // "text/html; charset=utf-8", "text/css" or "text/javascript"
    std::string bytes;
};

// Answers a request path ("/", "/app.js", "index"): the path itself, then with
// ".html", then with "/index.html", and last "/index.html". Every call decompresses
// anew. Nothing only when the stored bytes cannot be decompressed.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// The table's request paths, in table order.
std::vector<std::string> asset_paths();

// The script that defines window.__VANTROVE_SHELL__ and replaces confirm and alert.
// A non-empty `service_base` (an accepted one, see service_base.h) becomes the
// bridge's read-only `serviceBase`; otherwise that property is "".
std::string embedded_bridge_script(std::string_view service_base = {});

// The Content-Security-Policy header value of every response. With the origin of a
// web service, the page may also connect to that origin and load https images (the
// support QR image's address comes from the service).
std::string content_security_policy(std::string_view service_origin = {});

}  // namespace vtr::ui_assets
