/*
 * Builds the parameters that ask GNOME Shell's org.gtk.Notifications to show a toast, and watches
 * the application's own incoming bus calls for clicks on those toasts. A clickable toast's default
 * action is "app." plus TOAST_CLICKED_ACTION, with the toast's id as its target. ToastClickCalls
 * adds a connection filter that reads each matching call's target, startup id and sender into an
 * ActionCalls it shares with the filter, where the click handler takes it by toast id. The filter
 * returns every message unchanged, so it only observes.
 */
#include "linux/notifications/app_notifications.h"

#include <optional>
#include <string_view>
#include <utility>

#include "linux/glib_holders.h"
#include "shell/app_action_route.h"

namespace quelm::linux_shell {

GVariant* add_notification_parameters(const std::string& app_id, const AppNotificationFields& fields, bool clickable) {
    GVariantBuilder notification;
    g_variant_builder_init(&notification, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&notification, "{sv}", "title", g_variant_new_string(fields.title.c_str()));
    // An empty body is left out rather than sent as an empty string.
    if (!fields.body.empty())
        g_variant_builder_add(&notification, "{sv}", "body", g_variant_new_string(fields.body.c_str()));
    if (fields.image_uri) {
        // Without an icon of its own the notification shows the desktop entry's.
        GPtr<GFile> file = adopt(g_file_new_for_uri(fields.image_uri->c_str()));
        GPtr<GIcon> icon = adopt(g_file_icon_new(file.get()));
        // When serialization yields null, the toast is sent without an icon.
        if (GVariant* serialized = g_icon_serialize(icon.get()))
            g_variant_builder_add(&notification, "{sv}", "icon", serialized);
    }
    if (clickable) {
        // The "app." prefix names the action in the application's action group, e.g.
        // "app.toast-clicked".
        std::string action = std::string("app.") + TOAST_CLICKED_ACTION;
        g_variant_builder_add(&notification, "{sv}", "default-action", g_variant_new_string(action.c_str()));
        // The filter below reads this id back as the call's single string parameter.
        g_variant_builder_add(&notification, "{sv}", "default-action-target", g_variant_new_string(fields.id.c_str()));
    }
    // Passing the builder ends it. Example tuple: (app_id, "42", {"title": ..., "default-action":
    // ...}).
    return g_variant_new("(ssa{sv})", app_id.c_str(), fields.id.c_str(), &notification);
}

namespace {

// What the filter needs: the calls it keeps, and where the application is.
struct FilterData {
    std::shared_ptr<ActionCalls> calls;
    std::string app_path;
};

// ActivateAction of org.freedesktop.Application and Activate of org.gtk.Actions
// both take (action, parameters, platform data).
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Replies, signals and outgoing messages pass untouched.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    GVariant* body = g_dbus_message_get_body(message);
    const gchar* path = g_dbus_message_get_path(message);
    const gchar* interface = g_dbus_message_get_interface(message);
    const gchar* member = g_dbus_message_get_member(message);
    // Both activation methods carry (sava{sv}); any other call shape is ignored.
    if (!path || !interface || !member || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sava{sv})")))
        return message;
    const gchar* action = nullptr;
    g_variant_get_child(body, 0, "&s", &action);
    GVariantPtr parameters = adopt_variant(g_variant_get_child_value(body, 1));
    std::optional<std::string_view> target;
    // Declared outside the block because target views this variant's string, which must stay alive
    // until it is copied below.
    GVariantPtr boxed_target;
    // Only a lone parameter counts. For example, [<'42'>] gives target "42", while an empty array
    // or a non-string value leaves target unset.
    if (g_variant_n_children(parameters.get()) == 1) {
        GVariantPtr boxed = adopt_variant(g_variant_get_child_value(parameters.get(), 0));
        boxed_target = adopt_variant(g_variant_get_variant(boxed.get()));
        if (g_variant_is_of_type(boxed_target.get(), G_VARIANT_TYPE_STRING))
            target = g_variant_get_string(boxed_target.get(), nullptr);
    }
    auto& filter = CallbackData<FilterData>::of(data);
    // A call that activates nothing here must leave no record for the next
    // genuine click to take.
    if (!reaches_app_action({path, interface, member, action, target}, filter.app_path, TOAST_CLICKED_ACTION))
        return message;
    ActionCall call;
    call.target = std::string(*target);
    GVariantPtr platform_data = adopt_variant(g_variant_get_child_value(body, 2));
    const gchar* startup_id = nullptr;
    // The activation token is preferred; desktop-startup-id is read only when it is absent.
    if (!g_variant_lookup(platform_data.get(), "activation-token", "&s", &startup_id))
        g_variant_lookup(platform_data.get(), "desktop-startup-id", "&s", &startup_id);
    if (startup_id) call.startup_id = startup_id;
    if (const gchar* sender = g_dbus_message_get_sender(message)) call.sender = sender;
    filter.calls->arrived(std::move(call));
    return message;
}

}  // namespace

ToastClickCalls::ToastClickCalls(GDBusConnection* connection, std::string app_path)
    : m_connection(retain(connection)) {
    // The filter holds its own reference to m_calls, so the records outlive this object. GDBus
    // owns the FilterData and frees it through destroy.
    auto filter = CallbackData<FilterData>::make(FilterData{m_calls, std::move(app_path)});
    m_filter_id =
        g_dbus_connection_add_filter(connection, on_message, filter.release(), CallbackData<FilterData>::destroy);
}

// m_connection is retained, so the connection is still valid for the removal.
ToastClickCalls::~ToastClickCalls() { g_dbus_connection_remove_filter(m_connection.get(), m_filter_id); }

}  // namespace quelm::linux_shell
