/*
 * Shows GTK file choosers and yes/no dialogs on the window thread for callers on other threads.
 * Each call allocates a state holding a promise, posts work that builds and shows the dialog, and
 * then blocks on the future. The response handler adopts the state, fulfils the promise and
 * releases the dialog. The request and texts are copied into the posted work, so the caller's
 * values need not outlive the call.
 */
#include "native_files/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <future>

namespace zarv::native_files {
namespace {

// The window a dialog belongs to: the focused one, else the first one shown.
GtkWindow* main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    // Hidden windows and popup windows are never chosen.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      chosen = window;
      break;
    }
    // With no active window, the first visible toplevel in the toolkit's list is used. With no
    // visible toplevel the answer is nullptr, and the dialog has no parent.
    if (!chosen) chosen = window;
  }
  // Only the list is freed; the windows stay owned by the toolkit.
  g_list_free(windows);
  return chosen;
}

// "pdf" -> "*.[pP][dD][fF]": the chooser's patterns are case-sensitive, extensions are not.
std::string pattern_for(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Characters without case, such as digits, are copied as they are: "mp3" becomes
    // "*.[mM][pP]3".
    if (lower == upper) {
      pattern.push_back(c);
    } else {
      pattern.append("[").append(1, lower).append(1, upper).append("]");
    }
  }
  return pattern;
}

using Chosen = std::optional<std::vector<std::string>>;

struct ChooserState {
  std::promise<Chosen> answer;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Adopts the state that choose allocated, so it is freed once the answer is set.
  std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
  Chosen chosen;
  // Any response other than accept, including closing the dialog, leaves the answer empty, which
  // means a cancel.
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // Each name in the list is a newly allocated string: it is copied into the result, then freed
    // along with the list.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen->emplace_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  state->answer.set_value(std::move(chosen));
  // Drops the reference that gtk_file_chooser_native_new returned in show_chooser.
  g_object_unref(dialog);
}

void show_chooser(const DialogRequest& request, ChooserState* state) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = "Open";
  const char* accept = "_Open";
  if (request.kind == DialogRequest::Kind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    title = "Save";
    accept = "_Save";
  } else if (request.kind == DialogRequest::Kind::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    title = "Choose a folder";
    accept = "_Select";
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? title : request.title.c_str(),
                                                             main_window(), action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Local-only, so every accepted answer is a file-system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.kind == DialogRequest::Kind::Open) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.kind == DialogRequest::Kind::Save) {
    // The chooser asks before replacing the name the user typed. A name the service extends is
    // asked about separately in pick_save.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.file_name.empty()) gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  }
  if (!request.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.empty() ? "Files" : f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, pattern_for(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The state pointer travels with the signal and is deleted by the handler. show_chooser returns
  // at once, and the answer arrives when the user responds.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct ConfirmState {
  std::promise<bool> answer;
};

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ConfirmState> state(static_cast<ConfirmState*>(data));
  // Only the Yes button answers true; No or closing the dialog answers false.
  state->answer.set_value(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(bridge::Poster post) : post_(std::move(post)) {}

  Chosen choose(const DialogRequest& request) override {
    auto* state = new ChooserState;
    auto answer = state->answer.get_future();
    post_([request, state] { show_chooser(request, state); });
    // Blocks the calling thread until the response handler sets the value.
    return answer.get();
  }

  bool confirm(const std::string& title, const std::string& text) override {
    auto* state = new ConfirmState;
    auto answer = state->answer.get_future();
    post_([title, text, state] {
      // The lambda owns copies of title and text, so their c_str pointers stay valid while the
      // dialog is built. The "%s" format keeps any '%' in the text from being read as a format
      // directive.
      GtkWidget* dialog = gtk_message_dialog_new(main_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                 GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), state);
      gtk_widget_show(dialog);
    });
    return answer.get();
  }

 private:
  bridge::Poster post_;
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs(bridge::Poster on_window_thread) {
  return std::make_shared<GtkDialogs>(std::move(on_window_thread));
}

}  // namespace zarv::native_files
