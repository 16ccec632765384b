#pragma once
// The one window: title "Vantrove", 1000 by 680, centred, never smaller than 900 by
// 620, holding the web view that shows the page from the app scheme. The view lets
// only the page's own documents load, opens no windows, grants no permission,
// downloads nothing and shows no context menu of its own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/service_base.h"
#include "commands/command_queue.h"
#include "shell/page_bridge.h"
#include "shell/page_restart.h"
#include "util/expected.h"

namespace vtr::shell {

inline constexpr const char* WINDOW_TITLE = "Vantrove";
inline constexpr int WINDOW_WIDTH = 1000;
inline constexpr int WINDOW_HEIGHT = 680;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 620;

struct ShellWindow {
    GtkWindow* window = nullptr;     // owned by GTK until destroyed
    WebKitWebView* view = nullptr;   // in `window` (behind a message once the page is given up)
    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<PageWatch> watch;  // reloads the page when its process ends
};

// Builds the window and starts loading the page; the window is shown by the caller.
// When the page's process ends the page is loaded again (see page_restart.h).
// Without a web service nothing the page does is kept across runs. With one, the
// page learns its base from the bridge, may connect to its origin, and keeps its
// website data (the usage events' install id) in `webview_data_dir`.
// Fails with a reason when the web view cannot be made.
struct WebService {
    ui_assets::ServiceBase base;
    std::filesystem::path webview_data_dir;
};
Expected<ShellWindow, std::string> create_shell_window(app::CommandQueue& queue,
                                                       const std::optional<WebService>& service = std::nullopt);

// The folder of the web view's data: "vantrove/webview" in the application data folder.
std::filesystem::path webview_data_dir();

}  // namespace vtr::shell
