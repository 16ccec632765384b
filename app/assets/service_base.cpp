/*
 * Checks the text that names a web service and turns it into the full base and a normalised
 * origin. The start-up function picks the environment's value or the built-in one and hands it to
 * the parser, which splits off scheme, authority, host, port and path in turn and returns at the
 * first rule broken. The outcome is three-way: an accepted base, an empty optional for no service,
 * or a reason. At start-up a reason is printed and then becomes an empty optional too.
 */
#include "assets/service_base.h"

#include <cstdio>
#include <cstdlib>

namespace vtr::ui_assets {

namespace {

using Refusal = Unexpected<std::string>;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

// 127.0.0.0/8 written as four decimal numbers of at most 255.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    size_t at = 0;
    while (at <= host.size()) {
        const size_t dot = std::min(host.find('.', at), host.size());
        const std::string_view part = host.substr(at, dot - at);
        // Three digits at most keep `value` within 999, so it cannot overflow.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!is_digit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

}  // namespace

Expected<std::optional<ServiceBase>, std::string> parse_service_base(std::string_view text) {
    // This is a success holding an empty optional, not a refusal, so callers must test both
    // layers.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Compared as unsigned, so bytes from 0x80 up are refused even where `char` is signed.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || std::string_view("\\\"'<>`{}|^").find(c) != std::string_view::npos)
            return Refusal("it holds white space, a control character or a character not allowed in an address");
    }
    const size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return Refusal("not an absolute address");
    const std::string scheme = lowered(text.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") return Refusal("the scheme must be https");
    const std::string_view rest = text.substr(scheme_end + 3);
    // Searched before the path is split off, so a "?" or "#" directly after the host is caught as
    // well.
    if (rest.find('?') != std::string_view::npos) return Refusal("it has a query");
    if (rest.find('#') != std::string_view::npos) return Refusal("it has a fragment");
    const size_t path_at = rest.find('/');
    const std::string_view authority = rest.substr(0, path_at);
    const std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    if (authority.find('@') != std::string_view::npos) return Refusal("it has a user part");

    std::string_view host = authority;
    std::string_view port;
    // An IPv6 host contains colons itself, so the port is looked for after the "]" and not at the
    // first ":".
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return Refusal("its host is malformed");
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (host != "[::1]") return Refusal("its host is malformed or not allowed");
        if (!port.empty() && !port.starts_with(':')) return Refusal("its host is malformed");
        if (!port.empty()) port.remove_prefix(1);
    } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port.empty()) return Refusal("its port is malformed");
    }
    if (host.empty()) return Refusal("it has no host");
    if (host != "[::1]") {
        for (char c : host)
            if (!is_host_char(c)) return Refusal("its host is malformed");
        if (host.starts_with('.') || host.ends_with('.') || host.find("..") != std::string_view::npos)
            return Refusal("its host is malformed");
    }
    if (!port.empty()) {
        // Five digits give at most 99999, which fits a `long` on every platform; the range check
        // then refuses 65536 and above.
        if (port.size() > 5) return Refusal("its port is malformed");
        long value = 0;
        for (char c : port) {
            if (!is_digit(c)) return Refusal("its port is malformed");
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return Refusal("its port is malformed");
    }
    const std::string lower_host = lowered(host);
    // Tested on the lowered host, so "LOCALHOST" counts as loopback.
    if (scheme == "http" && !is_loopback_host(lower_host)) return Refusal("http is allowed only for a loopback host");
    if (!path.ends_with("/api")) return Refusal("its path must end in \"/api\"");

    ServiceBase accepted;
    accepted.base = std::string(text);
    accepted.origin = scheme + "://" + lower_host + (port.empty() ? std::string() : ":" + std::string(port));
    return accepted;
}

std::optional<ServiceBase> service_base_at_start(std::string_view built_in) {
    const char* from_environment = std::getenv(SERVICE_BASE_VARIABLE);
    // Only an unset variable falls back to `built_in`; one set to "" is chosen and parses to no
    // service.
    const std::string_view chosen = from_environment ? std::string_view(from_environment) : built_in;
    auto parsed = parse_service_base(chosen);
    if (!parsed) {
        std::fprintf(stderr, "service base ignored: %s\n", parsed.error().c_str());
        return std::nullopt;
    }
    return *parsed;
}

}  // namespace vtr::ui_assets
