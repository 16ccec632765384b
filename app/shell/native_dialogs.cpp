/*
 * Builds and shows GTK choosers and Yes/No questions, and turns each outcome into a JSON reply
 * envelope. Showing a dialog returns at once; the outcome arrives later in a "response" handler on
 * the GTK main loop, so whatever that handler needs travels in heap state the dialog or handler
 * owns. Open, folder and save requests share one builder and one finishing step, which refuses
 * paths it can't report exactly. A save may pass through a second question before its answer goes
 * out.
 */
#include "shell/native_dialogs.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "commands/command_queue.h"

namespace vtr::shell {

namespace {

using nlohmann::ordered_json;

// Wraps a result in the success envelope: nullptr gives {"ok":true,"value":null}. The replace
// handler keeps dump from throwing on invalid UTF-8 by substituting U+FFFD, which would change a
// path, so paths are validated before they get here.
std::string value_envelope(const ordered_json& value) {
    return "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "}";
}

constexpr const char* NOT_UTF8 =
    "The chosen path is not valid UTF-8, so it cannot be used unchanged; rename it or choose another";
constexpr const char* NOT_LOCAL = "The chosen location is not a local file or folder";

// Asks a Yes/No question; the text goes in as an argument, never as a format or
// markup, since it may hold names read from a disk.
void ask_question(GtkWindow* parent, const std::string& title, const std::string& message,
                  std::function<void(bool)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Held by the dialog; answered by whichever comes first: a response, or the
    // dialog's destruction with the window (then the answer is No).
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_object_set_data_full(G_OBJECT(dialog), "vtr-answer", pending, [](gpointer data) {
        auto* fn = static_cast<std::function<void(bool)>*>(data);
        if (*fn) (*fn)(false);
        delete fn;
    });
    // The callback is moved out and nulled before it runs, so the destroy notify set above finds
    // an empty function and only frees it, without adding a No after a Yes.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
                         auto* fn = static_cast<std::function<void(bool)>*>(g_object_get_data(G_OBJECT(d), "vtr-answer"));
                         if (fn && *fn) {
                             auto call = std::move(*fn);
                             *fn = nullptr;
                             call(response == GTK_RESPONSE_YES);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
}

// State of one open chooser. It holds copies because the caller's request may be gone by the time
// the user responds; the response handler deletes it.
struct ChooserCall {
    GtkWindow* parent = nullptr;
    bool save = false;
    std::vector<FileFilter> filters;
    std::vector<GtkFileFilter*> gtk_filters;  // owned by the chooser, same order
    DialogAnswer answer;
};

// Maps GTK's current filter back to our own by pointer, relying on both vectors having the same
// order. With no match the first filter stands in, and null means the request had none.
const FileFilter* chosen_filter(GtkFileChooser* chooser, const ChooserCall& call) {
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    for (size_t i = 0; i < call.gtk_filters.size(); ++i)
        if (call.gtk_filters[i] == current) return &call.filters[i];
    return call.filters.empty() ? nullptr : &call.filters.front();
}

// Cancelling answers null, not an error. For a save the filter is read here too, so the chooser
// must still be alive.
void finish_chooser(ChooserCall& call, GtkFileChooser* chooser, int response) {
    if (response != GTK_RESPONSE_ACCEPT) {
        call.answer(value_envelope(nullptr));
        return;
    }
    // GTK returns a newly allocated string, or null when the choice has no local path; it is freed
    // once copied.
    char* raw = gtk_file_chooser_get_filename(chooser);
    if (!raw) {
        call.answer(app::error_envelope(NOT_LOCAL));
        return;
    }
    std::string path(raw);
    g_free(raw);
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
        call.answer(app::error_envelope(NOT_UTF8));
        return;
    }
    if (!call.save) {
        call.answer(value_envelope(path));
        return;
    }
    const std::string amended = with_filter_extension(path, chosen_filter(chooser, call));
    struct stat st {};
    // An unchanged name was already confirmed by the chooser itself. If "disk" became "disk.img",
    // the question below is needed only when "disk.img" exists.
    if (amended == path || ::stat(amended.c_str(), &st) != 0) {
        call.answer(value_envelope(amended));
        return;
    }
    // The chooser asked about the name as typed; the name with its extension added
    // names another file, which must not be replaced unasked.
    const char* base = std::strrchr(amended.c_str(), '/');
    const std::string question =
        std::string("A file named \"") + (base ? base + 1 : amended.c_str()) + "\" already exists. Replace it?";
    // The answer is copied into the lambda because `call` is deleted when the response handler
    // returns, before the user replies. No gives null, just like a cancel.
    ask_question(call.parent, "Vantrove", question, [answer = call.answer, amended](bool yes) {
        answer(value_envelope(yes ? ordered_json(amended) : ordered_json(nullptr)));
    });
}

void show_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                  const std::vector<FileFilter>& filters, const std::optional<std::string>& default_path,
                  DialogAnswer answer) {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // The native chooser isn't owned by its parent window: this reference keeps it alive until the
    // response handler drops it.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    auto call = std::make_unique<ChooserCall>();
    call->parent = parent;
    call->save = save;
    call->filters = filters;
    call->answer = std::move(answer);
    if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        for (const auto& filter : filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.name.c_str());
            // A file is offered when any one of the filter's patterns matches, so "img" and "iso"
            // add two patterns to the same filter.
            for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, case_insensitive_pattern(ext).c_str());
            // The chooser takes over the new filter's floating reference, so the pointer kept
            // below stays valid as long as the chooser does.
            gtk_file_chooser_add_filter(chooser, f);
            call->gtk_filters.push_back(f);
        }
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (default_path && !default_path->empty()) {
            const size_t slash = default_path->rfind('/');
            if (slash != std::string::npos) {
                // "/tmp/disk.img" gives folder "/tmp" and name "disk.img". For "/disk.img" the
                // slash is at 0 and the part before it would be empty, so the root is passed
                // explicitly.
                gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : default_path->substr(0, slash).c_str());
                gtk_file_chooser_set_current_name(chooser, default_path->substr(slash + 1).c_str());
            } else {
                gtk_file_chooser_set_current_name(chooser, default_path->c_str());
            }
        }
    } else if (default_path && !default_path->empty()) {
        gtk_file_chooser_set_filename(chooser, default_path->c_str());
    }
    // Ownership of the state goes to the handler through release(), and the unique_ptr inside
    // frees it. The chooser is unreferenced last, since finishing still reads its filename and
    // filter.
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                         std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
                         finish_chooser(*call, GTK_FILE_CHOOSER(d), response);
                         g_object_unref(d);
                     }),
                     call.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const FileRequest& request, DialogAnswer answer) {
    show_chooser(parent, request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                 request.title, request.filters, request.default_path, std::move(answer));
}

void show_save_dialog(GtkWindow* parent, const FileRequest& request, DialogAnswer answer) {
    show_chooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, request.title, request.filters, request.default_path,
                 std::move(answer));
}

void show_confirm_dialog(GtkWindow* parent, const ConfirmRequest& request, DialogAnswer answer) {
    ask_question(parent, request.title.empty() ? "Vantrove" : request.title, request.message,
                 [answer = std::move(answer)](bool yes) { answer(value_envelope(yes)); });
}

}  // namespace vtr::shell
