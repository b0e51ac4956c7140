#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/rgba_image.h"
#include "base/status.h"
#include "linux/glib_holders.h"
#include "ports/window_port.h"

namespace quelm::linux_shell {

// The window's own icon, over which a badge is drawn. Main thread.
void set_base_window_icon(GtkWindow* window, const RgbaImage& icon);
// The same in each of `sizes` (square, in pixels), each made from the image of
// that size or scaled down from a larger one; with no sizes, the images as
// they are. Desktops pick the size they draw. Main thread.
void set_base_window_icons(GtkWindow* window, const std::vector<RgbaImage>& images, const std::vector<int>& sizes);

// Draws the badge, scaled to half the icon's size, over the lower-right corner
// of the window's base icon (or restores the base icon when badge is null).
// A badge that cannot be used changes nothing. Main thread.
Status set_window_overlay_badge(GtkWindow* window, const RgbaImage* badge);

// The window's urgency hint: the attention request of an X11 desktop. Main thread.
Status set_window_urgency(GtkWindow* window, bool urgent);

// Whether the window is shown through a Wayland compositor.
bool is_wayland_window(GtkWindow* window);

// An xdg-activation request without a token of the user's action, which a
// Wayland compositor such as GNOME's answers by marking the window as
// demanding attention. False when nothing could be asked: the window is not
// on screen, or the compositor has no xdg-activation. Main thread.
bool request_wayland_attention(GtkWindow* window);

// The launcher (dock, task manager) entry of the desktop file, through
// com.canonical.Unity.LauncherEntry: each change sends Update with every
// property, and Query answers the same, for docks that start later. A
// launcher is an optional peer: without a session bus or a dock listening
// the values are kept and every change still succeeds.
class LauncherEntry {
public:
    static constexpr const char* APP_URI = "application://com.quelm.app.desktop";

    explicit LauncherEntry(std::string app_uri = APP_URI);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // std::nullopt hides the count.
    void set_count(std::optional<std::int64_t> count);
    // Error shows the bar and marks the entry urgent; None hides both.
    void set_progress(TaskbarProgressStatus status, std::optional<unsigned> percent);
    // The attention request; the entry stays urgent while either asks.
    // Whether the change was sent on a session bus.
    bool set_urgent(bool urgent);

private:
    // A floating a{sv} of every property.
    GVariant* properties() const;
    bool connect();
    bool send_update();
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               GDBusMethodInvocation*, gpointer);

    std::string m_app_uri;
    std::string m_path;
    GPtr<GDBusConnection> m_bus;
    guint m_object_id = 0;
    std::optional<std::int64_t> m_count;
    bool m_progress_visible = false;
    double m_progress = 0;
    bool m_progress_error = false;
    bool m_attention = false;
};

}  // namespace quelm::linux_shell
