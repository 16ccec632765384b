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

#include <nlohmann/json.hpp>

#include "commands/command_queue.h"
#include "shell/dialog_hand_over.h"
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
    // notice, the scan to take up, what the last page held ("page_hold") and how many
    // dialog answers of an earlier page to ask for ("page_dialog_answer"); every
    // other one with null.
    const std::shared_ptr<PageRestartFlag>& restart_flag() const { return restart_; }

    // What the page holds now (null before its first hold); tests wait on it.
    const nlohmann::ordered_json& held_page() const { return held_page_; }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    // The shell's own calls, answered on the window's thread; false for any other name.
    bool handle_shell_call(const std::string& name, const nlohmann::ordered_json& args,
                           WebKitScriptMessageReply* reply);
    void show_dialog(const std::string& name, const nlohmann::ordered_json& args, WebKitScriptMessageReply* reply);
    std::string restart_envelope();

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    GtkWindow* window_;
    app::CommandQueue& queue_;
    std::shared_ptr<Replies> replies_;
    gulong handler_ = 0;
    std::shared_ptr<PageRestartFlag> restart_ = std::make_shared<PageRestartFlag>();
    // Shared with the dialogs' answers, which may come while the bridge goes.
    std::shared_ptr<DialogHandOver> dialogs_ = std::make_shared<DialogHandOver>();
    // What the page last asked the window to hold for a page loaded after it (its
    // sources, the scan and view it shows, a recovery waiting on its folder): memory
    // only, never written anywhere.
    nlohmann::ordered_json held_page_;
};

}  // namespace vtr::shell
