/*
 * Answers the web view's requests under the app's own scheme from the embedded assets.
 * Registration builds the policy text once and hands it to WebKit together with the function that
 * frees it; serve gets that same string with each request and only reads it. A request ends either
 * in an error or in a response carrying the file's bytes, its type and the policy.
 */
#include "shell/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "assets/embedded_assets.h"

namespace vtr::shell {

namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer policy_text) {
    const auto& policy = *static_cast<const std::string*>(policy_text);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // One host only: anything else under the scheme is not the page.
    if (!uri || !g_str_has_prefix(uri, "vantrove://app/")) {
        fail_request(request, "not found");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = ui_assets::serve_asset(path ? path : "/");
    if (!asset) {
        fail_request(request, "the page's files cannot be read");
        return;
    }
    // Moved to the heap because the stream may be read after serve has returned. The GBytes points
    // into this string without copying it and deletes it when its last reference goes.
    auto* text = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes the headers over, so they are not released here, unlike the objects
    // below, whose references from creation are still held.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::string_view service_origin) {
    auto* policy = new std::string(ui_assets::content_security_policy(service_origin));
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve, policy,
                                           [](gpointer p) { delete static_cast<std::string*>(p); });
    // The security manager belongs to this context, so another context would need its own
    // registration and marks.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

}  // namespace vtr::shell
