/*
 * Shows native file choosers without blocking and opens addresses with the default application.
 * choose() stores the dialog with its request and reply in pending_ and returns; the main loop
 * later calls on_response(), which works out the answer, has forget() drop the entry and only then
 * calls the reply. The signal holds a raw pointer to the entry, so the handler is disconnected
 * before the entry is freed, here and in the destructor.
 */
#include "shell/gtk/desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace mvd::shell {

namespace {

GtkFileChooserAction action_of(ChooserRequest::Kind kind) {
  switch (kind) {
    case ChooserRequest::Kind::OpenFile: return GTK_FILE_CHOOSER_ACTION_OPEN;
    case ChooserRequest::Kind::OpenFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case ChooserRequest::Kind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void prepare(GtkFileChooser* chooser, const ChooserRequest& request) {
  bool saving = request.kind == ChooserRequest::Kind::SaveFile;
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // GTK does not allow a multiple selection in the save action, so the flag is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !saving);
  gtk_file_chooser_set_create_folders(chooser, request.create_folders);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const FileFilter& wanted : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, filter_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // Where nothing else is asked for, the chooser starts in the home folder (not in the list of
  // recent files, where a typed location leads nowhere).
  bool is_folder = !request.folder.empty() && g_file_test(request.folder.c_str(), G_FILE_TEST_IS_DIR);
  // An existing directory becomes the current folder. A path that is no directory is preselected
  // unless the request saves: /tmp/a.txt is preselected when opening, while a save request starts
  // in the home folder instead.
  if (!request.folder.empty() && !is_folder && !saving) {
    gtk_file_chooser_set_filename(chooser, request.folder.c_str());  // a file to preselect
  } else {
    gtk_file_chooser_set_current_folder(chooser, is_folder ? request.folder.c_str() : g_get_home_dir());
  }
  if (saving && !request.name.empty()) gtk_file_chooser_set_current_name(chooser, request.name.c_str());
}

}  // namespace

GtkDesktop::~GtkDesktop() {
  for (const std::unique_ptr<Pending>& pending : pending_) {
    // Disconnected first, so that closing the dialog cannot call on_response() with an entry that
    // is going away.
    g_signal_handler_disconnect(pending->dialog, pending->response_handler);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->dialog));
    g_object_unref(pending->dialog);
  }
}

void GtkDesktop::choose(const ChooserRequest& request, Reply reply) {
  std::string title(request.title.empty() ? default_chooser_title(request.kind) : request.title);
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action_of(request.kind), nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  prepare(GTK_FILE_CHOOSER(dialog), request);
  // The handler needs the entry's address as its data, so the entry is made first with handler id
  // 0 and gets the real id once connected. The unique_ptr keeps that address the same when it
  // moves into the list.
  auto pending = std::make_unique<Pending>(Pending{this, dialog, request, std::move(reply), 0});
  pending->response_handler =
      g_signal_connect(dialog, "response", G_CALLBACK(&GtkDesktop::on_response), pending.get());
  pending_.push_back(std::move(pending));
  // Shown and left to the main loop: no loop of its own runs while the user chooses.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDesktop::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A response other than accept, such as cancel, stays a success with the JSON value null.
  commands::Answer answer{true, "null"};
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    bool all_local = true;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      if (item->data == nullptr) {
        all_local = false;
      } else {
        paths.emplace_back(static_cast<const char*>(item->data));
      }
    }
    g_slist_free_full(names, g_free);
    // One entry without a path fails the whole choice: two files with one null name give the
    // error, not a list of one. An accept with no names fails too.
    answer = all_local && !paths.empty()
                 ? chooser_answer(pending->request, paths)
                 : commands::Answer{false, json::quote("The chosen file is not on this computer")};
  }
  // forget() frees the entry, so the reply has to be moved out first.
  Reply reply = std::move(pending->reply);
  pending->owner->forget(pending);
  reply(std::move(answer));
}

void GtkDesktop::forget(Pending* pending) {
  auto found = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.get() == pending; });
  if (found == pending_.end()) return;
  g_signal_handler_disconnect(pending->dialog, pending->response_handler);
  // Gives back the reference that gtk_file_chooser_native_new() returned; GObject holds its own
  // while the signal is being emitted.
  g_object_unref(pending->dialog);
  pending_.erase(found);
}

Status GtkDesktop::open_uri(const std::string& address) {
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  GError* error = nullptr;
  gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), context, &error);
  if (context != nullptr) g_object_unref(context);
  if (opened) return {};
  std::string text = error != nullptr && error->message != nullptr ? error->message : "The address could not be opened";
  if (error != nullptr) g_error_free(error);
  return AppError::message(text);
}

}  // namespace mvd::shell
