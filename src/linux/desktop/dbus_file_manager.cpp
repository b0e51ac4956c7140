// The file manager through org.freedesktop.FileManager1; without one on the
// bus the folder opens with the desktop's default handler for folders.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "base/utf8.h"
#include "linux/desktop/dbus_file_manager.h"
#include "linux/glib_holders.h"
#include "linux/x11_startup_id.h"

namespace quelm::linux_shell {

namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr const char* FILE_MANAGER_INTERFACE = "org.freedesktop.FileManager1";
// A file manager that is started for the call may take a while to answer.
constexpr int CALL_TIMEOUT_MS = 10000;

struct ShowRequest {
    GPtr<GDBusConnection> connection;
    const char* method;
    std::filesystem::path target;
    // What the default handler opens when no file manager takes the call.
    std::filesystem::path fallback_folder;
    std::string startup_id;
};

std::string file_uri(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
    return take_string(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
}

void open_with_default_handler(const ShowRequest& request) {
    auto uri = file_uri(request.fallback_folder);
    if (uri.empty()) return;
    auto context = adopt(g_app_launch_context_new());
    if (!request.startup_id.empty()) {
        const char* token = request.startup_id.c_str();
        g_app_launch_context_setenv(context.get(), "XDG_ACTIVATION_TOKEN", token);
        g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", token);
    }
    g_app_info_launch_default_for_uri(uri.c_str(), context.get(), nullptr);
}

// The file manager is missing (or is not one) as opposed to slow or failing.
bool no_file_manager(const GError* error) {
    return error->domain == G_DBUS_ERROR && error->code != G_DBUS_ERROR_TIMEOUT && error->code != G_DBUS_ERROR_NO_REPLY &&
           error->code != G_DBUS_ERROR_TIMED_OUT;
}

void on_show_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(user_data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
    if (reply) return;
    if (no_file_manager(error.get())) open_with_default_handler(*request);
}

// Runs on the main thread, whose loop delivers the reply.
gboolean start_show(gpointer user_data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(user_data));
    // A click that came without a token (most notification servers on X11
    // send none) still lets the window manager see when the user acted.
    if (request->startup_id.empty()) request->startup_id = x11_startup_id_for_last_input();
    auto uri = file_uri(request->target);
    if (!request->connection || uri.empty()) {
        open_with_default_handler(*request);
        return G_SOURCE_REMOVE;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    std::string startup_id = utf8_lossy(request->startup_id);
    // The call consumes the floating parameters.
    GVariant* parameters = g_variant_new("(ass)", &uris, startup_id.c_str());
    // The reply callback owns the request from here on.
    auto* pending = request.release();
    g_dbus_connection_call(pending->connection.get(), FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_INTERFACE,
                           pending->method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                           on_show_reply, pending);
    return G_SOURCE_REMOVE;
}

class DbusFileManager final : public FileManager {
public:
    // start-up: may wait (made with the platform services)
    DbusFileManager() : m_connection(adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {}

    void show_item_selected(const std::filesystem::path& item, std::string_view startup_id) override {
        show("ShowItems", item, item.parent_path(), startup_id);
    }
    void show_folder(const std::filesystem::path& folder, std::string_view startup_id) override {
        show("ShowFolders", folder, folder, startup_id);
    }

private:
    void show(const char* method, const std::filesystem::path& target, const std::filesystem::path& fallback_folder,
              std::string_view startup_id) {
        auto* request = new ShowRequest;
        request->connection = retain(m_connection.get());
        request->method = method;
        request->target = target;
        request->fallback_folder = fallback_folder;
        request->startup_id = std::string(startup_id);
        g_main_context_invoke(nullptr, start_show, request);
    }

    GPtr<GDBusConnection> m_connection;
};

}  // namespace

std::unique_ptr<FileManager> make_linux_file_manager() { return std::make_unique<DbusFileManager>(); }

}  // namespace quelm::linux_shell
