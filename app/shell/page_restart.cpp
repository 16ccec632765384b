/*
 * Loads the page again when its web process ends, until a limit is reached and a fixed message
 * takes its place. The termination signal enters through a static handler that passes to
 * page_ended, which first moves the shared generation on and then asks the guard whether another
 * load is allowed. The restart flag is shared with the bridge, while the GTK objects are held only
 * through weak pointers.
 */
#include "shell/page_restart.h"

#include <cstdio>

#include "shell/app_scheme.h"

namespace vtr::shell {

namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    return "ended";
}

}  // namespace

// Times are appended in clock order, so the aged ones are at the front. With reloads at 0, 10 and
// 20 s, an end at 59 s is refused, but at 60 s the first entry drops out and the reload is
// allowed. A refusal is not recorded.
bool ReloadGuard::allow_reload() {
    const auto now = now_();
    while (!reloads_.empty() && now - reloads_.front() >= SPAN) reloads_.pop_front();
    if (reloads_.size() >= MAX_RELOADS) return false;
    reloads_.push_back(now);
    return true;
}

PageWatch::PageWatch(WebKitWebView* view, GtkStack* stack, GtkWidget* message,
                     std::shared_ptr<PageRestartFlag> restart)
    : view_(view), stack_(stack), message_(message), restart_(std::move(restart)) {
    // GTK sets each member to null when its object is finalized. The member's own address is
    // registered, so the watch must stay where it was built.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_object_add_weak_pointer(G_OBJECT(stack_), reinterpret_cast<gpointer*>(&stack_));
    g_object_add_weak_pointer(G_OBJECT(message_), reinterpret_cast<gpointer*>(&message_));
    handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

PageWatch::~PageWatch() {
    if (view_) {
        // The handler carries a raw pointer to this watch, so it must not outlive it. A view that
        // is already gone took its handlers with it.
        g_signal_handler_disconnect(view_, handler_);
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    if (stack_) g_object_remove_weak_pointer(G_OBJECT(stack_), reinterpret_cast<gpointer*>(&stack_));
    if (message_) g_object_remove_weak_pointer(G_OBJECT(message_), reinterpret_cast<gpointer*>(&message_));
}

void PageWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<PageWatch*>(self)->page_ended(reason);
}

void PageWatch::page_ended(WebKitWebProcessTerminationReason reason) {
    // Once given up, later ends change nothing, not even the generation.
    if (given_up_ || !view_ || !stack_ || !message_ || gtk_widget_in_destruction(GTK_WIDGET(view_))) return;
    // The back end is not touched: its command thread and scan jobs go on, and the
    // replies to the ended page's calls are answered into nothing by the bridge.
    ++restart_->generation;
    if (!guard_.allow_reload()) {
        given_up_ = true;
        std::fprintf(stderr, "vantrove: the page's process %s again; the page is not loaded again\n",
                     reason_text(reason));
        gtk_stack_set_visible_child(stack_, message_);
        return;
    }
    ++reloads_;
    std::fprintf(stderr, "vantrove: the page's process %s; loading the page again\n", reason_text(reason));
    // Set before the load starts, so the flag is up whenever the new page asks.
    restart_->pending = true;
    webkit_web_view_load_uri(view_, PAGE_START_URI);
}

GtkWidget* make_given_up_message() {
    GtkWidget* label = gtk_label_new(PAGE_GIVEN_UP_MESSAGE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(label, 40);
    gtk_widget_set_margin_end(label, 40);
    return label;
}

}  // namespace vtr::shell
