// The folder chooser: GtkFileChooserNative in select-folder mode, which is
// the desktop portal's dialog where the session offers a portal and GTK's
// own otherwise, parented to the window the user works in.
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "linux/desktop/gtk_folder_picker.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PICKER_TITLE = "다운로드 폴더 선택";
constexpr const char* ACCEPT_LABEL = "선택(_S)";

struct PendingPick {
    GPtr<GtkFileChooserNative> dialog;
    std::function<void(std::optional<PickedFolder>)> done;
};

std::optional<PickedFolder> chosen_folder(GtkFileChooser* chooser) {
    auto file = adopt(gtk_file_chooser_get_file(chooser));
    if (!file) return std::nullopt;
    PickedFolder picked;
    if (GCharPtr path{g_file_get_path(file.get())}) picked.path = std::filesystem::path(path.get());
    picked.url = take_string(g_file_get_uri(file.get()));
    return picked;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
    auto pending = CallbackData<PendingPick>::take(user);
    std::optional<PickedFolder> picked;
    if (response == GTK_RESPONSE_ACCEPT) picked = chosen_folder(GTK_FILE_CHOOSER(dialog));
    g_signal_handlers_disconnect_by_data(dialog, user);
    auto done = std::move(pending->done);
    pending.reset();  // drops the dialog
    done(std::move(picked));
}

GVariantPtr ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
    // start-up: may wait
    return adopt_variant(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

// Running now, or started by the bus on the first call.
bool bus_offers(GDBusConnection* bus, const char* name) {
    gboolean owned = FALSE;
    if (auto reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)"))
        g_variant_get(reply.get(), "(b)", &owned);
    if (owned) return true;
    auto reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!reply) return false;
    GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GStrvPtr listed(g_variant_dup_strv(names.get(), nullptr));
    for (gchar** item = listed.get(); *item; ++item)
        if (std::string_view(*item) == name) return true;
    return false;
}

// The client's window that had the focus last: the one whose page asked.
GtkWindow* working_window() {
    GApplication* app = g_application_get_default();
    return app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

class GtkFolderPicker final : public FolderPicker {
public:
    void open(std::function<void(std::optional<PickedFolder>)> done) override {
        // No start folder or filter: the dialog's defaults. The title and the
        // button say what the pick is for (a screen reader reads both).
        auto pending = CallbackData<PendingPick>::make(PendingPick{
            adopt(gtk_file_chooser_native_new(PICKER_TITLE, working_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                              ACCEPT_LABEL, nullptr)),
            std::move(done)});
        GtkFileChooserNative* dialog = pending->dialog.get();
        // The one response takes the pick back.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}  // namespace

void use_portal_file_chooser_when_offered(GtkApplication* app) {
    if (g_getenv("GTK_USE_PORTAL")) return;
    // start-up: may wait
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !bus_offers(bus.get(), PORTAL_NAME)) return;
    // GIO reads the variable once too, for its proxy resolver, network
    // monitor and the like: it decides here, while the variable is unset.
    g_vfs_get_default();
    g_setenv("GTK_USE_PORTAL", "1", TRUE);
    // GTK has read it by the end of the application's start-up; neither the
    // client's own code nor its children (web processes, ffmpeg, xdg-open)
    // see it from then on. A remote launch has no start-up and ends soon.
    g_signal_connect_after(app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { g_unsetenv("GTK_USE_PORTAL"); }),
                           nullptr);
}

std::unique_ptr<FolderPicker> make_gtk_folder_picker() { return std::make_unique<GtkFolderPicker>(); }

}  // namespace quelm::linux_shell
