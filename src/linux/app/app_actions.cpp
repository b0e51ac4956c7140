/*
 * Registers a "quit" action on the GtkApplication whose activation runs request_quit for the app
 * handle.
 */
#include "linux/app/app_actions.h"

#include <utility>

#include "linux/glib_holders.h"
#include "shell/window_handlers.h"

namespace quelm::linux_shell {
namespace {

using WeakApp = std::weak_ptr<AppHandle>;

void on_quit(GSimpleAction*, GVariant*, gpointer data) {
    // The handle is held weakly, so once the app is gone, activating quit does nothing.
    if (auto app = CallbackData<WeakApp>::of(data).lock()) request_quit(app);
}

}  // namespace

void install_app_actions(GtkApplication* gtk_app, std::weak_ptr<AppHandle> app) {
    auto quit = adopt(g_simple_action_new("quit", nullptr));
    connect_with_data(quit.get(), "activate", G_CALLBACK(on_quit), CallbackData<WeakApp>::make(std::move(app)));
    g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(quit.get()));
}

}  // namespace quelm::linux_shell
