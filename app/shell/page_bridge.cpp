#include "shell/page_bridge.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "shell/native_dialogs.h"

namespace vtr::shell {

namespace {

constexpr const char* HANDLER_NAME = "vantrove";
// Dialog calls are a few hundred bytes; a larger call is never one, and is not
// parsed twice on the window's thread.
constexpr size_t DIALOG_PEEK_LIMIT = 64 * 1024;
constexpr std::string_view NO_COMMAND = "(none)";

void reply_with(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& envelope) {
    GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

}  // namespace

// Replies made on the worker, waiting for the window's thread. One idle callback
// drains them in the order they were made, which is the order the calls came. Each
// reply is made in the script context its call's value came in, as WebKit expects.
struct PageBridge::Replies {
    struct Waiting {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string envelope;
    };
    std::mutex mutex;
    std::deque<Waiting> waiting;
    bool drain_scheduled = false;
    bool closed = false;

    ~Replies() {
        for (auto& w : waiting) {
            webkit_script_message_reply_unref(w.reply);
            g_object_unref(w.context);
        }
    }

    static gboolean drain(gpointer data) {
        auto* self = static_cast<std::shared_ptr<Replies>*>(data);
        std::deque<Waiting> batch;
        {
            std::lock_guard lock((*self)->mutex);
            batch.swap((*self)->waiting);
            (*self)->drain_scheduled = false;
        }
        for (auto& w : batch) {
            reply_with(w.context, w.reply, w.envelope);
            webkit_script_message_reply_unref(w.reply);
            g_object_unref(w.context);
        }
        return G_SOURCE_REMOVE;
    }

    // Called on the worker thread; takes over one reference to `reply` and `context`.
    static void deliver(const std::shared_ptr<Replies>& self, WebKitScriptMessageReply* reply, JSCContext* context,
                        std::string envelope) {
        std::lock_guard lock(self->mutex);
        self->waiting.push_back({reply, context, std::move(envelope)});
        if (self->drain_scheduled || self->closed) return;
        self->drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Replies>(self),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Replies>*>(data); });
    }
};

PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* content, GtkWindow* window,
                       app::CommandQueue& queue)
    : view_(view), content_(content), window_(window), queue_(queue), replies_(std::make_shared<Replies>()) {
    g_object_ref(content_);
    handler_ = g_signal_connect(content_, "script-message-with-reply-received::vantrove", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, HANDLER_NAME, nullptr);
}

PageBridge::~PageBridge() {
    g_signal_handler_disconnect(content_, handler_);
    webkit_user_content_manager_unregister_script_message_handler(content_, HANDLER_NAME);
    g_object_unref(content_);
    std::lock_guard lock(replies_->mutex);
    replies_->closed = true;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    static_cast<PageBridge*>(self)->handle(value, reply);
    return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    // A file:// or other document loaded into this view still reaches the handler
    // (without the bridge script); it gets an answer, never a command run.
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !g_str_has_prefix(uri, PAGE_ORIGIN_PREFIX)) {
        reply_with(context, reply, app::error_envelope("Commands are accepted only from the Vantrove page"));
        return;
    }
    if (!jsc_value_is_string(value)) {
        reply_with(context, reply,
                   app::error_envelope(app::invalid_payload_error(NO_COMMAND, "the call is not a JSON text")));
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string payload(data ? data : "", size);
    g_bytes_unref(bytes);

    if (payload.size() <= DIALOG_PEEK_LIMIT) {
        const auto call = nlohmann::ordered_json::parse(payload, nullptr, false);
        const auto cmd = call.is_object() ? call.find("cmd") : call.end();
        if (call.is_object() && cmd != call.end() && cmd->is_string()) {
            const std::string& name = cmd->get_ref<const std::string&>();
            const auto found = call.find("args");
            const nlohmann::ordered_json args =
                (found == call.end() || found->is_null()) ? nlohmann::ordered_json::object() : *found;
            if (name == "dialog_open" || name == "dialog_save" || name == "dialog_confirm") {
                webkit_script_message_reply_ref(reply);
                auto answer = [context = JSC_CONTEXT(g_object_ref(context)), reply](std::string envelope) {
                    reply_with(context, reply, envelope);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                };
                if (!args.is_object()) {
                    answer(app::error_envelope(app::invalid_payload_error(name, "`args` must be a JSON object")));
                } else if (name == "dialog_open") {
                    auto request = read_open_request(args);
                    if (request) show_open_dialog(window_, *request, answer);
                    else answer(app::error_envelope(request.error()));
                } else if (name == "dialog_save") {
                    auto request = read_save_request(args);
                    if (request) show_save_dialog(window_, *request, answer);
                    else answer(app::error_envelope(request.error()));
                } else {
                    auto request = read_confirm_request(args);
                    if (request) show_confirm_dialog(window_, *request, answer);
                    else answer(app::error_envelope(request.error()));
                }
                return;
            }
        }
    }
    webkit_script_message_reply_ref(reply);
    queue_.post(std::move(payload), [replies = replies_, reply, context = JSC_CONTEXT(g_object_ref(context))](
                                        std::string envelope) { Replies::deliver(replies, reply, context, std::move(envelope)); });
}

}  // namespace vtr::shell
