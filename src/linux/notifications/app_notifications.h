#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/glib_holders.h"
#include "shell/action_calls.h"
#include "shell/app_notification_fields.h"

namespace quelm::linux_shell {

// GNOME's notifications for applications: GNOME Shell owns this name, shows
// an application's notifications under its desktop entry, and answers a
// click by activating the notification's action of the application through
// org.freedesktop.Application.ActivateAction, with the time of the click in
// the platform data. A click on a freedesktop notification it only reports,
// and mutter does not move the focus for the client then.
inline constexpr const char* APP_NOTIFICATIONS_NAME = "org.gtk.Notifications";
inline constexpr const char* APP_NOTIFICATIONS_PATH = "/org/gtk/Notifications";
inline constexpr const char* APP_NOTIFICATIONS_INTERFACE = "org.gtk.Notifications";
// The application's action a toast's click activates, with the toast's id.
inline constexpr const char* TOAST_CLICKED_ACTION = "toast-clicked";

// AddNotification's parameters for a toast of the application `app_id`, a
// floating variant for the call to consume. `clickable`: a click activates
// TOAST_CLICKED_ACTION with the notification's id.
GVariant* add_notification_parameters(const std::string& app_id, const AppNotificationFields& fields, bool clickable);

// Who asked the application, over the bus, to activate TOAST_CLICKED_ACTION
// (through org.freedesktop.Application or org.gtk.Actions), and the startup
// id that came with it. GApplication hands the action no platform data and
// no sender, so the incoming calls are read as they arrive (on GDBus's own
// thread) and the action's handler takes the one of its toast.
class ToastClickCalls {
public:
    // Reads the calls that reach the application exported at `app_path` on
    // `connection` until destroyed.
    ToastClickCalls(GDBusConnection* connection, std::string app_path);
    ~ToastClickCalls();
    ToastClickCalls(const ToastClickCalls&) = delete;
    ToastClickCalls& operator=(const ToastClickCalls&) = delete;

    // The call that activated the click of this toast. GNOME Shell 43 sends
    // the startup id "_TIME<time>" with a time of 0: it reads the time after
    // the click's event is over.
    std::optional<ActionCall> take(std::string_view toast_id) { return m_calls->take(toast_id); }

private:
    GPtr<GDBusConnection> m_connection;
    // Shared with the filter, which may run once more after its removal.
    std::shared_ptr<ActionCalls> m_calls = std::make_shared<ActionCalls>();
    guint m_filter_id = 0;
};

}  // namespace quelm::linux_shell
