// The folder chooser: GtkFileChooserNative in select-folder mode, which is
// the desktop portal's dialog where there is one and GTK's own otherwise.
#include <gtk/gtk.h>

#include <memory>

#include "linux/glib_holders.h"
#include "linux/gtk_folder_picker.h"

namespace quelm::linux_shell {
namespace {

using linux_shell::GPtr;

// Owns the dialog and the caller's callback from open until the response arrives; on_response
// deletes it.
struct PendingPick {
    GPtr<GtkFileChooserNative> dialog;
    std::function<void(std::optional<PickedFolder>)> done;
};

// The file is adopted because gtk_file_chooser_get_file hands over a reference; a folder with no
// local path leaves picked.path empty while picked.url is still filled.
std::optional<PickedFolder> chosen_folder(GtkFileChooser* chooser) {
    auto file = linux_shell::adopt(gtk_file_chooser_get_file(chooser));
    if (!file) return std::nullopt;
    PickedFolder picked;
    if (linux_shell::GCharPtr path{g_file_get_path(file.get())}) picked.path = std::filesystem::path(path.get());
    picked.url = linux_shell::take_string(g_file_get_uri(file.get()));
    return picked;
}

// Takes back ownership of the PendingPick. Disconnecting by data means no later response can reach
// the freed object, and moving done out before the reset drops the dialog before the callback
// runs.
void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
    std::unique_ptr<PendingPick> pending(static_cast<PendingPick*>(user));
    std::optional<PickedFolder> picked;
    if (response == GTK_RESPONSE_ACCEPT) picked = chosen_folder(GTK_FILE_CHOOSER(dialog));
    g_signal_handlers_disconnect_by_data(dialog, user);
    auto done = std::move(pending->done);
    pending.reset();  // drops the dialog
    done(std::move(picked));
}

class GtkFolderPicker final : public FolderPicker {
public:
    void open(std::function<void(std::optional<PickedFolder>)> done) override {
        // No title, start folder, filter or parent: the dialog's defaults.
        auto* pending = new PendingPick{linux_shell::adopt(gtk_file_chooser_native_new(
                                            nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr)),
                                        std::move(done)};
        GtkFileChooserNative* dialog = pending->dialog.get();
        // The raw pointer is the signal's user data; ownership passes to on_response, which frees
        // it.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}  // namespace

std::unique_ptr<FolderPicker> make_gtk_folder_picker() { return std::make_unique<GtkFolderPicker>(); }

}  // namespace quelm::linux_shell
