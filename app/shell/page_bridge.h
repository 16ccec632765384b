#pragma once
// The page's calls, from WebKit's script-message handler to the command queue and
// back. Each call arrives as one JSON text {cmd, args}; the three dialog commands are
// answered here on the window's thread, every other call runs on the queue's worker,
// and its reply is handed back to the window's thread in the order the calls came.
// Every call is answered exactly once, as text, and only on the window's thread.
// A call of a page whose process has ended is answered all the same: WebKit drops
// the answer, and the reply is let go as any other.
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "commands/command_queue.h"
#include "shell/page_restart.h"

namespace vtr::shell {

// The only documents whose calls are run: the page served by the app scheme.
inline constexpr const char* PAGE_ORIGIN_PREFIX = "vantrove://app/";

class PageBridge {
public:
    // Registers the handler "vantrove" (with reply) on `content`. The queue and the
    // window outlive the bridge.
    PageBridge(WebKitWebView* view, WebKitUserContentManager* content, GtkWindow* window, app::CommandQueue& queue);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    struct Replies;

    // Raised when the page's process ended and the page is loaded anew: the next
    // "page_restart" call (the new page asks once, as it starts) is answered with the
    // notice and the scan to take up; every other one with null.
    const std::shared_ptr<PageRestartFlag>& restart_flag() const { return restart_; }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    std::string restart_envelope();

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    GtkWindow* window_;
    app::CommandQueue& queue_;
    std::shared_ptr<Replies> replies_;
    gulong handler_ = 0;
    std::shared_ptr<PageRestartFlag> restart_ = std::make_shared<PageRestartFlag>();
};

}  // namespace vtr::shell
