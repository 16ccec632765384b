#include "assets/embedded_assets.h"

#include <brotli/decode.h>

#include "assets/embedded_table.h"

namespace vtr::ui_assets {

namespace {

std::optional<std::string> decompress(const table::StoredAsset& asset) {
    std::string out(asset.size, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(asset.stored_size, asset.stored, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size)
        return std::nullopt;
    return out;
}

const table::StoredAsset* find(const std::string& key) {
    for (size_t i = 0; i < table::ASSET_COUNT; ++i)
        if (key == table::ASSETS[i].path) return &table::ASSETS[i];
    return nullptr;
}

// Keys begin with one "/": the request's own leading slashes are dropped first.
std::string key_of(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Built with += : GCC 12 at -O3 warns (falsely) about "lit" + std::string.
    std::string key = "/";
    key += path;
    return key;
}

}  // namespace

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
    std::string path(request_path);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    for (const std::string& key : {key_of(path), key_of(path + ".html"), key_of(path + "/index.html"),
                                   std::string("/index.html")}) {
        const table::StoredAsset* asset = find(key);
        if (!asset) continue;
        auto bytes = decompress(*asset);
        if (!bytes) return std::nullopt;
        return ServedAsset{asset->path, asset->mime, std::move(*bytes)};
    }
    return std::nullopt;
}

std::vector<std::string> asset_paths() {
    std::vector<std::string> paths;
    for (size_t i = 0; i < table::ASSET_COUNT; ++i) paths.emplace_back(table::ASSETS[i].path);
    return paths;
}

std::string embedded_bridge_script(std::string_view service_base) {
    std::string script;
    if (!service_base.empty()) {
        // An accepted base holds only printable ASCII without a backslash; the quote
        // is the one character left to keep out of the literal.
        script = "globalThis.__vantroveServiceBase = '";
        for (char c : service_base) {
            if (c == '\'' || c == '\\') script += '\\';
            script += c;
        }
        script += "';\n";
    }
    script += decompress(table::BRIDGE).value_or(std::string());
    return script;
}

std::string content_security_policy(std::string_view service_origin) {
    // Only the page's own files run; inline style attributes are allowed (the page sets
    // widths and positions), inline scripts and event-handler attributes are not, so a
    // name from disk that slips into markup cannot run.
    std::string policy = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:";
    if (!service_origin.empty()) policy += " https:";
    policy += "; connect-src 'self'";
    if (!service_origin.empty()) {
        policy += ' ';
        policy += service_origin;
    }
    policy += "; base-uri 'none'; form-action 'none'";
    return policy;
}

}  // namespace vtr::ui_assets
