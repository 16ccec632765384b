/*
 * Builds the one window, with a web view locked down to the page's own origin. Creation goes from
 * web context, script manager and settings to the view, then to the window and its stack, and last
 * to the bridge and the watch, which takes its restart flag from the bridge. The signal handlers
 * above the builder refuse whatever leaves the page. The page is loaded at the very end, when
 * handlers, bridge and watch are all in place.
 */
#include "shell/shell_window.h"

#include "assets/embedded_assets.h"
#include "core/app_data_dir.h"
#include "shell/app_scheme.h"
#include "shell/window_icons.h"

namespace vtr::shell {

namespace {

// A null address counts as foreign, so a request without one is refused.
bool is_page_uri(const char* uri) { return uri && g_str_has_prefix(uri, PAGE_ORIGIN_PREFIX); }

// Only the page's own documents may load: a dropped file or a link must not
// navigate the view away from it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (is_page_uri(webkit_uri_request_get_uri(request))) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            // TRUE tells WebKit that the decision is made here; with FALSE its default handler
            // would run and let the load go on.
            return TRUE;
        }
        // Refused for every address, the page's own included, since there is no second view to
        // show it.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // A response the view cannot show would become a download.
            if (webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

// Returning no widget makes the page's request for a new window fail.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page draws its own
}

// WebKit announces downloads on the context, not on the view, so this handler is connected in
// make_web_context.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

WebKitUserContentManager* make_content_manager(std::string_view service_base) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = ui_assets::embedded_bridge_script(service_base);
    const gchar* allow[] = {"vantrove://app/*", nullptr};
    // Injected at document start, so the bridge exists before the page's own scripts run. It goes
    // only into the top frame, and only where the address matches the null-terminated allow list;
    // frames inside the page do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager holds its own reference to the script, so the local one is dropped. The manager
    // itself is returned with a reference that the caller must release.
    webkit_user_script_unref(script);
    return content;
}

WebKitWebContext* make_web_context(const std::optional<WebService>& service) {
    WebKitWebContext* context = nullptr;
    if (service) {
        // The usage events' install id must outlive the program, so the page's local
        // storage is kept, and only when there is a service to send it to.
        const std::string dir = service->webview_data_dir.string();
        // Data and cache share one base folder, so everything WebKit keeps for the page lies under
        // the service's data folder.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        // Nothing the page does is kept across runs.
        context = webkit_web_context_new_ephemeral();
    }
    // WebKit accepts this only before the context has started a web process, so it belongs here
    // and not after the view exists.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Without a service the origin is passed as an empty view.
    register_app_scheme(context, service ? std::string_view(service->base.origin) : std::string_view());
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    return context;
}

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}

}  // namespace

std::filesystem::path webview_data_dir() { return app::application_data_dir() / "vantrove" / "webview"; }

Expected<ShellWindow, std::string> create_shell_window(app::CommandQueue& queue,
                                                       const std::optional<WebService>& service) {
    ShellWindow shell;
    WebKitWebContext* context = make_web_context(service);
    WebKitUserContentManager* content =
        make_content_manager(service ? std::string_view(service->base.base) : std::string_view());
    WebKitSettings* settings = make_settings();
    // The context and the content manager can be given to a web view only at construction, so both
    // must be complete by now.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);  // the view holds it
    // Settings and context were released above, so on this path only the content manager is still
    // held here.
    if (!view) {
        g_object_unref(content);
        return Unexpected(std::string("the web view could not be created"));
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    set_window_icons(GTK_WINDOW(window));
    // The view's size request is the window's minimum inner size; the stack sizes
    // itself to the view whichever child it shows.
    gtk_widget_set_size_request(view, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_set_homogeneous(GTK_STACK(stack), TRUE);
    GtkWidget* given_up = make_given_up_message();
    gtk_stack_add_named(GTK_STACK(stack), view, "page");
    gtk_stack_add_named(GTK_STACK(stack), given_up, "given-up");
    gtk_stack_set_visible_child(GTK_STACK(stack), view);
    gtk_container_add(GTK_CONTAINER(window), stack);

    // Connected before the first load, so that the start address itself passes through the policy
    // check as well.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    shell.window = GTK_WINDOW(window);
    shell.view = WEBKIT_WEB_VIEW(view);
    // The bridge comes first because the watch shares its restart flag. Both must exist before the
    // load below: the page may call the bridge from its first script on, and its process may end
    // at any time.
    shell.bridge = std::make_unique<PageBridge>(shell.view, content, shell.window, queue);
    shell.watch = std::make_unique<PageWatch>(shell.view, GTK_STACK(stack), given_up, shell.bridge->restart_flag());
    g_object_unref(content);  // the view and the bridge hold it
    webkit_web_view_load_uri(shell.view, PAGE_START_URI);
    // The bridge and the watch live on the heap, so moving this struct leaves their addresses
    // unchanged. The watch depends on that, because its signal handler and weak pointers refer to
    // it by address.
    return shell;
}

}  // namespace vtr::shell
