#pragma once
// The native dialogs the page may open: a file or folder chooser, a save chooser and
// a Yes/No question. Each is modal to the window and answers asynchronously through
// `answer`, exactly once, with one reply envelope: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/dialog_requests.h"

namespace vtr::shell {

using DialogAnswer = std::function<void(std::string envelope)>;

// Answers the chosen path, or null when the dialog was cancelled. A path that is not
// valid UTF-8 is refused rather than passed on altered.
void show_open_dialog(GtkWindow* parent, const FileRequest& request, DialogAnswer answer);
// As the open dialog; overwriting asks first, and a typed name without an extension
// gets the chosen filter's.
void show_save_dialog(GtkWindow* parent, const FileRequest& request, DialogAnswer answer);
// Answers true for Yes, false for No and for a dialog closed any other way.
void show_confirm_dialog(GtkWindow* parent, const ConfirmRequest& request, DialogAnswer answer);

}  // namespace vtr::shell
