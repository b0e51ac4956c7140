#include "linux/web_view/gtk_window.h"

#include "linux/x11_compat.h"

#include <gdk/gdkwayland.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "linux/glib_holders.h"
#include "linux/tray/sni_tray.h"
#include "linux/web_view/devtools_gtk.h"
#include "linux/web_view/taskbar_gtk.h"
#include "shell/app_notification_fields.h"

namespace quelm::linux_shell {
namespace {

// One launcher entry for the desktop file, shared by the client's windows.
LauncherEntry& launcher_entry() {
    static LauncherEntry entry;
    return entry;
}

// At sign-in the panel that hosts the tray often starts after the client:
// a window hidden while no tray shows is minimised, and hidden for good when
// a tray comes up this soon after.
constexpr std::chrono::seconds TRAY_GRACE_PERIOD{20};

bool is_iconified(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

guint32 current_server_time(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

// GNOME Shell hands a click on its notification over with a startup id made
// up to carry a time ("_TIME..."), no activation token mutter 43 knows; a token
// GTK makes up itself mutter answers by marking the window instead of
// focusing it. What mutter focuses is a window it maps anew: a window that
// is behind another one, or minimised (which a Wayland client cannot undo),
// is mapped anew, and the present goes out with the shell's id, which mutter
// lets pass without a mark.
void present_after_shell_click(GtkWindow* window, const std::string& startup_id, bool just_mapped) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (!just_mapped && (!gtk_window_is_active(window) || is_iconified(window))) {
        // The window's own focus (the web view's) goes with the unmapping.
        GPtr<GtkWidget> focus(gtk_window_get_focus(window) ? retain(gtk_window_get_focus(window)) : nullptr);
        gtk_widget_hide(widget);
        gtk_widget_show(widget);
        if (focus) gtk_widget_grab_focus(focus.get());
    }
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(widget), startup_id.c_str());
    gtk_window_present(window);
}

// The window manager has mapped the window: a hide asked for before is
// carried out now.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    PendingHide& pending = *CallbackData<std::shared_ptr<PendingHide>>::of(data);
    if (pending.iconify_on_map) {
        pending.iconify_on_map = false;
        if (pending.wanted) gtk_window_iconify(GTK_WINDOW(widget));
    }
    return FALSE;
}

// A Wayland compositor tells no client whether its window is minimised:
// there a window that has the focus again after losing it since the hide
// was brought back.
void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    PendingHide& pending = *CallbackData<std::shared_ptr<PendingHide>>::of(data);
    auto* window = GTK_WINDOW(object);
    if (!pending.wanted || !is_wayland_window(window)) return;
    if (!gtk_window_is_active(window)) pending.lost_focus = true;
    else if (pending.lost_focus) pending.wanted = false;
}

}  // namespace

LinuxWindow::LinuxWindow(std::string label, GtkWindow* window, WebKitWebView* web_view)
    : m_label(std::move(label)), m_window(retain(window)), m_web_view(web_view),
      m_pending_hide(std::make_shared<PendingHide>()) {
    connect_with_data(window, "map-event", G_CALLBACK(on_map_event),
                      CallbackData<std::shared_ptr<PendingHide>>::make(m_pending_hide));
    connect_with_data(window, "notify::is-active", G_CALLBACK(on_active_changed),
                      CallbackData<std::shared_ptr<PendingHide>>::make(m_pending_hide));
}

LinuxWindow::~LinuxWindow() = default;

Status LinuxWindow::show() {
    cancel_pending_hide();
    m_mapped_by_show = !gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Status LinuxWindow::hide() {
    PendingHide& hiding = *m_pending_hide;
    ++hiding.generation;
    hiding.iconify_on_map = false;
    if (tray_item_reachable()) {
        hiding.wanted = false;
        gtk_widget_hide(GTK_WIDGET(m_window.get()));
        return {};
    }
    // No tray to bring it back from: keep it in the taskbar instead, and
    // hide it for good should a tray come soon.
    hiding.wanted = true;
    hiding.lost_focus = false;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GDK_WINDOW_STATE_WITHDRAWN;
    if (state & GDK_WINDOW_STATE_ICONIFIED) {
        // Minimised already.
    } else if (!(state & GDK_WINDOW_STATE_WITHDRAWN)) {
        gtk_window_iconify(m_window.get());
    } else {
        // Not mapped yet (a start that hides at once): an X11 window manager
        // maps it normal whatever GTK asked before, so it is minimised once
        // mapped. A Wayland compositor is asked at once as well.
        hiding.iconify_on_map = true;
        if (is_wayland_window(m_window.get())) gtk_window_iconify(m_window.get());
    }
    when_tray_item_reachable(TRAY_GRACE_PERIOD, [window = std::shared_ptr<GtkWindow>(retain(m_window.get())),
                                                 pending = m_pending_hide, generation = hiding.generation] {
        // Unless it was shown or brought back meanwhile: a window still
        // waiting for its map is not back.
        if (!pending->wanted || pending->generation != generation) return;
        if (!pending->iconify_on_map && !is_wayland_window(window.get()) && !is_iconified(window.get())) return;
        pending->wanted = false;
        pending->iconify_on_map = false;
        gtk_widget_hide(GTK_WIDGET(window.get()));
    });
    return {};
}

Status LinuxWindow::unminimize() {
    cancel_pending_hide();
    gtk_window_deiconify(m_window.get());
    return {};
}

Status LinuxWindow::focus(std::string_view activation_token) {
    cancel_pending_hide();
    std::string token(activation_token.empty() ? std::string_view(m_offered_token) : activation_token);
    m_offered_token.clear();
    bool just_mapped = std::exchange(m_mapped_by_show, false);
    if (is_wayland_window(m_window.get()) && is_time_only_startup_id(token)) {
        present_after_shell_click(m_window.get(), token, just_mapped);
        return {};
    }
    if (!token.empty()) {
        // On Wayland GTK activates the window with the token (xdg-activation);
        // on X11 the token carries the time of the user's action. Either lets
        // the desktop move focus instead of only marking the window.
        gtk_window_set_startup_id(m_window.get(), token.c_str());
    }
    // Without a token GTK still asks (on Wayland with a token of its own,
    // which GNOME answers by marking the window as demanding attention).
    gtk_window_present_with_time(m_window.get(), current_server_time(m_window.get()));
    return {};
}

void LinuxWindow::cancel_pending_hide() {
    m_pending_hide->wanted = false;
    m_pending_hide->iconify_on_map = false;
}

Status LinuxWindow::set_overlay_icon(const RgbaImage* badge) { return set_window_overlay_badge(m_window.get(), badge); }

Status LinuxWindow::set_badge_count(std::optional<std::uint32_t> count) {
    launcher_entry().set_count(count ? std::optional<std::int64_t>(*count) : std::nullopt);
    return {};
}

Status LinuxWindow::set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) {
    launcher_entry().set_progress(status, value);
    return {};
}

Status LinuxWindow::request_attention(std::optional<AttentionKind> kind) {
    bool active = kind.has_value();
    if (!is_wayland_window(m_window.get())) return set_window_urgency(m_window.get(), active);
    // GTK's urgency hint means nothing to a Wayland compositor: ask through
    // what the session offers, and fail when it offers nothing. A stop
    // withdraws the launcher's mark; the compositor's ends with the focus.
    bool requested = launcher_entry().set_urgent(active);
    if (active && request_wayland_attention(m_window.get())) requested = true;
    if (active && !requested)
        return std::unexpected(std::string(
            "attention request failed: the compositor has no xdg-activation for this window and no session bus "
            "carries the launcher entry"));
    return {};
}

Result<bool> LinuxWindow::dev_tools_visible() { return devtools_visible(m_web_view); }
Status LinuxWindow::show_dev_tools() { return show_devtools(m_web_view); }
Status LinuxWindow::hide_dev_tools() { return hide_devtools(m_web_view); }

}  // namespace quelm::linux_shell
