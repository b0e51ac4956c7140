#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/glib_holders.h"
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

// Who asked the application, over the bus, to activate TOAST_CLICKED_ACTION,
// and the startup id that came with it. GApplication hands the action no
// platform data and no sender, so the incoming calls are read as they
// arrive (on GDBus's own thread) and the action's handler takes the last one.
class ToastClickCalls {
public:
    struct Call {
        std::string sender;
        // GNOME Shell 43 sends "_TIME<time>", where the time is 0: it reads
        // the time after the click's event is over.
        std::string startup_id;
    };

    // Reads the calls that reach `connection` until destroyed.
    explicit ToastClickCalls(GDBusConnection* connection);
    ~ToastClickCalls();
    ToastClickCalls(const ToastClickCalls&) = delete;
    ToastClickCalls& operator=(const ToastClickCalls&) = delete;

    // The last call, once: an activation that did not come through the bus
    // (or came another way) finds nothing.
    std::optional<Call> take();

    // Shared with the filter, which may run once more after its removal.
    struct Last {
        std::mutex mutex;
        std::optional<Call> call;
    };

private:
    GPtr<GDBusConnection> m_connection;
    std::shared_ptr<Last> m_last = std::make_shared<Last>();
    guint m_filter_id = 0;
};

}  // namespace quelm::linux_shell
