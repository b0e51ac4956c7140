#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "ports/notifier.h"

namespace quelm {
class SoundPlayer;
}

namespace quelm::linux_shell {

struct GtkAppNotifierState;

// Toasts through GNOME's notifications for applications (org.gtk.Notifications):
// each is the client's own notification, and a click on it is an activation
// of the client's action "toast-clicked", which GNOME Shell follows with the
// time of the click. Lives on the main thread, where every answer comes too;
// every call is asynchronous.
class GtkAppNotifier {
public:
    // Shows a toast the service refused, on the main thread.
    using Fallback = std::function<void(ToastRequest, ShowToastDone)>;

    // Made at start-up on the notifier's connection. Where the client is
    // GApplication's registered primary instance on `connection`, it becomes
    // an application the service's clicks reach, and the service's name is
    // watched. `sound` must outlive this.
    GtkAppNotifier(GDBusConnection* connection, SoundPlayer& sound, Fallback refused);
    ~GtkAppNotifier();
    GtkAppNotifier(const GtkAppNotifier&) = delete;
    GtkAppNotifier& operator=(const GtkAppNotifier&) = delete;

    // The service owns its name on the bus.
    bool service_present() const;
    // The client is an application on the bus, which the service's clicks reach.
    bool app_on_bus() const;

    // On the main thread. `done` hears once the service has answered, or,
    // where it refuses, from the fallback.
    void show(ToastRequest request, ShowToastDone done);

private:
    std::shared_ptr<GtkAppNotifierState> m_state;
    guint m_watch_id = 0;
};

}  // namespace quelm::linux_shell
