#include "shell/page_bridge.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/recovery_history.h"
#include "core/report_retention.h"
#include "shell/native_dialogs.h"

namespace vtr::shell {

namespace {

constexpr const char* HANDLER_NAME = "vantrove";
// Dialog calls are a few hundred bytes; a larger call is never one, and is not
// parsed twice on the window's thread. What the page holds is kept small by the page
// (a bounded selection), and only that call may be larger.
constexpr size_t DIALOG_PEEK_LIMIT = 64 * 1024;
constexpr size_t HOLD_LIMIT = 1024 * 1024;
constexpr std::string_view HOLD_CALL_START = R"({"cmd":"page_hold",)";
constexpr std::string_view NO_COMMAND = "(none)";

// Every answer is one JSON text handed back as the message of an error reply, which
// WebKit carries to the page as text: no script value is made in this process.
// A value reply would be: WebKit reads it in a script context of its own that it
// drops after ten seconds without messages and then makes anew, while a value made
// for a call answered later (a long command, a dialog left open) still belongs to the
// old one, and a value read in a script context not its own is what broke WebKit's
// allocator when replies were made in a private context. bridge.js takes the
// envelope from the rejection's message.
void reply_with(WebKitScriptMessageReply* reply, const std::string& envelope) {
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
}

}  // namespace

// Replies made on the worker, waiting for the window's thread. One idle callback
// drains them in the order they were made, which is the order the calls came. Only
// the window's thread answers or lets go of a reply: WebKit answers a reply let go
// unanswered by making a script value, which must never happen on the worker. So the
// worker never holds the last reference to this object while replies wait in it: a
// reply delivered after the bridge has gone still schedules the drain, which holds
// one, and replies the loop never drains are left to the end of the process.
struct PageBridge::Replies {
    struct Waiting {
        WebKitScriptMessageReply* reply;
        std::string envelope;
    };
    std::mutex mutex;
    std::deque<Waiting> waiting;
    bool drain_scheduled = false;

    // On the window's thread.
    void answer_waiting() {
        std::deque<Waiting> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(waiting);
        }
        for (auto& w : batch) {
            reply_with(w.reply, w.envelope);
            webkit_script_message_reply_unref(w.reply);
        }
    }

    static gboolean drain(gpointer data) {
        auto& self = *static_cast<std::shared_ptr<Replies>*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->drain_scheduled = false;
        }
        self->answer_waiting();
        return G_SOURCE_REMOVE;
    }

    // Called on the worker thread; takes over one reference to `reply`.
    static void deliver(const std::shared_ptr<Replies>& self, WebKitScriptMessageReply* reply, std::string envelope) {
        std::lock_guard lock(self->mutex);
        self->waiting.push_back({reply, std::move(envelope)});
        if (self->drain_scheduled) return;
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
    // Calls answered by now are answered here, on the window's thread; later ones by
    // the drain, if the loop runs again.
    replies_->answer_waiting();
    dialogs_->answer_waiting_calls();
}

// Read on the window's thread: the scan maps are locked only for a lookup.
std::string PageBridge::restart_envelope() {
    if (!restart_->pending) return app::envelope_of({true, "null"});
    restart_->pending = false;
    nlohmann::ordered_json value = {{"notice", PAGE_RELOADED_NOTICE}, {"scan", nullptr}};
    if (auto scan = app::running_shown_scan(queue_.state())) {
        auto start = nlohmann::ordered_json::parse(scan->start_args, nullptr, false);
        if (start.is_object()) value["scan"] = {{"scanId", scan->scan_id}, {"start", std::move(start)}};
    }
    value["page"] = held_page_.is_object() ? held_page_ : nlohmann::ordered_json(nullptr);
    value["dialogs"] = dialogs_->outstanding(restart_->generation);
    return app::envelope_of({true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    static_cast<PageBridge*>(self)->handle(value, reply);
    return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // `value` is read here and never kept: it belongs to WebKit's script context.
    // A file:// or other document loaded into this view still reaches the handler
    // (without the bridge script); it gets an answer, never a command run.
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !g_str_has_prefix(uri, PAGE_ORIGIN_PREFIX)) {
        reply_with(reply, app::error_envelope("Commands are accepted only from the Vantrove page"));
        return;
    }
    if (!jsc_value_is_string(value)) {
        reply_with(reply,
                   app::error_envelope(app::invalid_payload_error(NO_COMMAND, "the call is not a JSON text")));
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string payload(data ? data : "", size);
    g_bytes_unref(bytes);

    if (payload.size() <= DIALOG_PEEK_LIMIT || (payload.size() <= HOLD_LIMIT && payload.starts_with(HOLD_CALL_START))) {
        const auto call = nlohmann::ordered_json::parse(payload, nullptr, false);
        const auto cmd = call.is_object() ? call.find("cmd") : call.end();
        if (call.is_object() && cmd != call.end() && cmd->is_string()) {
            const std::string& name = cmd->get_ref<const std::string&>();
            const auto found = call.find("args");
            const nlohmann::ordered_json args =
                (found == call.end() || found->is_null()) ? nlohmann::ordered_json::object() : *found;
            if (handle_shell_call(name, args, reply)) return;
        }
    }
    webkit_script_message_reply_ref(reply);
    queue_.post(std::move(payload), [replies = replies_, reply](std::string envelope) {
        Replies::deliver(replies, reply, std::move(envelope));
    });
}

bool PageBridge::handle_shell_call(const std::string& name, const nlohmann::ordered_json& args,
                                   WebKitScriptMessageReply* reply) {
    if (name == "page_restart") {
        reply_with(reply, restart_envelope());
    } else if (name == "page_hold") {
        const auto held = args.is_object() ? args.find("state") : args.end();
        if (args.is_object() && held != args.end() && held->is_object()) {
            held_page_ = *held;
            reply_with(reply, app::envelope_of({true, "null"}));
        } else {
            reply_with(reply, app::error_envelope(app::invalid_payload_error(name, "`state` must be a JSON object")));
        }
    } else if (name == "page_recoveries") {
        reply_with(reply, app::envelope_of({true, app::recovery_history_json(queue_.state())}));
    } else if (name == "page_dialog_answer") {
        webkit_script_message_reply_ref(reply);
        dialogs_->ask(restart_->generation, [reply](std::string envelope) {
            reply_with(reply, envelope);
            webkit_script_message_reply_unref(reply);
        });
    } else if (name == "dialog_open" || name == "dialog_save" || name == "dialog_confirm") {
        show_dialog(name, args, reply);
    } else {
        return false;
    }
    return true;
}

void PageBridge::show_dialog(const std::string& name, const nlohmann::ordered_json& args,
                             WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    auto refuse = [reply](const std::string& complaint) {
        reply_with(reply, app::error_envelope(complaint));
        webkit_script_message_reply_unref(reply);
    };
    if (!args.is_object()) {
        refuse(app::invalid_payload_error(name, "`args` must be a JSON object"));
        return;
    }
    // The dialog may outlive its page: its answer then goes to the hand-over, which
    // gives it to the page loaded since. The page that opened it still gets an answer
    // (into nothing), so that every reply is let go.
    auto answer_for = [reply, restart = restart_, dialogs = dialogs_, generation = restart_->generation](
                          std::string title, std::optional<std::string> purpose) {
        const uint64_t ticket = dialogs->opened(generation);
        return [=](std::string envelope) {
            dialogs->answered(ticket, generation, restart->generation, title, purpose, envelope);
            reply_with(reply, envelope);
            webkit_script_message_reply_unref(reply);
        };
    };
    if (name == "dialog_confirm") {
        auto request = read_confirm_request(args);
        if (!request) return refuse(request.error());
        show_confirm_dialog(window_, *request, answer_for(request->message, std::nullopt));
        return;
    }
    auto request = name == "dialog_open" ? read_open_request(args) : read_save_request(args);
    if (!request) return refuse(request.error());
    auto answer = answer_for(request->title, request->purpose);
    if (name == "dialog_open") show_open_dialog(window_, *request, std::move(answer));
    else show_save_dialog(window_, *request, std::move(answer));
}

}  // namespace vtr::shell
