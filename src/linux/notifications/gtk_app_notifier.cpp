#include "linux/notifications/gtk_app_notifier.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "linux/glib_holders.h"
#include "linux/notifications/app_notifications.h"
#include "linux/notifications/bus_toast.h"
#include "linux/x11_startup_id.h"
#include "ports/sound_player.h"
#include "shell/app_notification_fields.h"

namespace quelm::linux_shell {

// Shared by the notifier and its bus callbacks, which may outlive it. Only
// the main thread touches it.
struct GtkAppNotifierState {
    GPtr<GDBusConnection> connection;
    // The notifier's, which outlives it; used only while the notifier lives.
    SoundPlayer* sound = nullptr;
    GtkAppNotifier::Fallback refused;
    // Cancelled when the notifier goes: its calls' answers are then dropped.
    GPtr<GCancellable> cancellable = adopt(g_cancellable_new());

    // The owner of the service's name, the client's id as an application on
    // the bus (empty when it is none), the toasts shown by id, and the calls
    // that activate their clicks.
    std::string owner;
    std::string app_id;
    std::uint64_t serial = 0;
    std::map<std::string, std::weak_ptr<ToastClickTarget>> clickable;
    std::unique_ptr<ToastClickCalls> click_calls;
};

namespace {

using StatePtr = std::shared_ptr<GtkAppNotifierState>;

StatePtr& state_of(gpointer user_data) { return CallbackData<StatePtr>::of(user_data); }

void on_service_appeared(GDBusConnection*, const gchar*, const gchar* name_owner, gpointer user_data) {
    auto& state = state_of(user_data);
    if (state->owner != name_owner) state->clickable.clear();
    state->owner = name_owner;
}

void on_service_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    auto& state = state_of(user_data);
    state->clickable.clear();
    state->owner.clear();
}

// The client's action "toast-clicked": a click on one of its notifications,
// if GNOME's notification service asked for it.
void on_toast_clicked(GSimpleAction*, GVariant* parameter, gpointer user_data) {
    try {
        auto& state = state_of(user_data);
        if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        const gchar* toast_id = g_variant_get_string(parameter, nullptr);
        auto call = state->click_calls ? state->click_calls->take(toast_id) : std::nullopt;
        // Anyone on the bus may activate the client's actions: only the
        // notification service's click counts.
        if (!call || state->owner.empty() || call->sender != state->owner) return;
        auto it = state->clickable.find(toast_id);
        if (it == state->clickable.end()) return;
        auto target = it->second.lock();
        if (!target || !target->on_activated) return;
        // The shell reads the click's time only after the click is over and
        // hands on "_TIME0"; on X11 the server's time now is the click's.
        std::string startup_id = call->startup_id;
        if (startup_id.empty() || startup_id == "_TIME0")
            if (std::string now = x11_startup_id_now(); !now.empty()) startup_id = std::move(now);
        target->on_activated(startup_id);
    } catch (const std::exception& error) {
        g_warning("notification click: %s", error.what());
    }
}

// The client as an application on the session bus, which GNOME's
// notifications activate: GApplication's, registered as primary on the
// notifier's connection, with the action for the clicks.
std::string install_toast_clicked_action(const StatePtr& state) {
    GApplication* app = g_application_get_default();
    if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app) ||
        g_application_get_dbus_connection(app) != state->connection.get() || !g_application_get_application_id(app))
        return {};
    auto action = adopt(g_simple_action_new(TOAST_CLICKED_ACTION, G_VARIANT_TYPE_STRING));
    g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_toast_clicked),
                          CallbackData<StatePtr>::make(state).release(), CallbackData<StatePtr>::destroy_closure,
                          GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    const gchar* app_path = g_application_get_dbus_object_path(app);
    state->click_calls = std::make_unique<ToastClickCalls>(state->connection.get(), app_path ? app_path : "");
    return g_application_get_application_id(app);
}

struct AddNotificationCall {
    StatePtr state;
    ToastRequest request;
    ShowToastDone done;
    AppNotificationFields fields;
};

void on_add_notification_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto call = CallbackData<AddNotificationCall>::take(data);
    GErrorPtr error;
    GVariantPtr reply =
        adopt_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
    GtkAppNotifierState& state = *call->state;
    if (g_cancellable_is_cancelled(state.cancellable.get())) return;
    if (!reply) {
        // GNOME refuses an application it has no desktop entry of (not yet
        // written, or removed): the freedesktop server shows the toast.
        g_message("notification for applications refused (%s): shown as a freedesktop notification",
                  error_message(error).c_str());
        state.refused(std::move(call->request), std::move(call->done));
        return;
    }
    if (call->fields.client_plays_sound) state.sound->play_notification_sound();
    std::shared_ptr<ToastClickTarget> target = take_click_target(call->request.toast);
    std::erase_if(state.clickable, [](const auto& entry) { return entry.second.expired(); });
    if (target)
        state.clickable[call->fields.id] = target;
    else
        state.clickable.erase(call->fields.id);
    answer_show(call->done, shown_toast(std::move(target)));
}

}  // namespace

GtkAppNotifier::GtkAppNotifier(GDBusConnection* connection, SoundPlayer& sound, Fallback refused)
    : m_state(std::make_shared<GtkAppNotifierState>()) {
    m_state->connection = retain(connection);
    m_state->sound = &sound;
    m_state->refused = std::move(refused);
    m_state->app_id = install_toast_clicked_action(m_state);
    if (!m_state->app_id.empty())
        m_watch_id = g_bus_watch_name_on_connection(
            connection, APP_NOTIFICATIONS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_service_appeared, on_service_vanished,
            CallbackData<StatePtr>::make(m_state).release(), CallbackData<StatePtr>::destroy);
}

GtkAppNotifier::~GtkAppNotifier() {
    g_cancellable_cancel(m_state->cancellable.get());
    if (m_watch_id) g_bus_unwatch_name(m_watch_id);
    if (!m_state->app_id.empty())
        if (GApplication* app = g_application_get_default())
            g_action_map_remove_action(G_ACTION_MAP(app), TOAST_CLICKED_ACTION);
    m_state->click_calls.reset();
}

bool GtkAppNotifier::service_present() const { return !m_state->owner.empty(); }

bool GtkAppNotifier::app_on_bus() const { return !m_state->app_id.empty(); }

// An id of the same tag and group replaces the earlier toast by itself.
void GtkAppNotifier::show(ToastRequest request, ShowToastDone done) {
    AppNotificationFields fields = app_notification_fields(request.toast, ++m_state->serial);
    bool clickable = static_cast<bool>(request.toast.on_activated);
    GVariant* parameters = add_notification_parameters(m_state->app_id, fields, clickable);
    auto call = CallbackData<AddNotificationCall>::make(
        AddNotificationCall{m_state, std::move(request), std::move(done), std::move(fields)});
    g_dbus_connection_call(m_state->connection.get(), APP_NOTIFICATIONS_NAME, APP_NOTIFICATIONS_PATH,
                           APP_NOTIFICATIONS_INTERFACE, "AddNotification", parameters, G_VARIANT_TYPE_UNIT,
                           G_DBUS_CALL_FLAGS_NONE, TOAST_CALL_TIMEOUT_MS, m_state->cancellable.get(),
                           on_add_notification_reply, call.release());
}

}  // namespace quelm::linux_shell
