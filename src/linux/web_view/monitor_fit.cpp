#include "linux/web_view/monitor_fit.h"

#include "linux/x11_compat.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <utility>

#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr char FIT_KEY[] = "quelm-monitor-fit";

// What a window manager's title bar and borders take before the window is
// mapped and the real frame can be read; on X11 the fit is redone with the
// real one once it is.
constexpr FrameExtents X11_FRAME_GUESS{.left = 4, .right = 4, .top = 32, .bottom = 4};
// A Wayland client never learns the frame a compositor draws (KWin, sway)
// nor places itself, so the guess is all there is; and as some compositors
// centre the content rather than the frame (sway), the title bar's room is
// kept below the content too, which keeps it on screen either way.
constexpr FrameExtents WAYLAND_FRAME_GUESS{.left = 4, .right = 4, .top = 32, .bottom = 32};

// What the desktop's frame round the content takes before the window is
// mapped: an X11 window manager draws one, and so does a Wayland compositor
// that prefers to; elsewhere the toolkit draws its own inside the window.
FrameExtents frame_before_map(GdkDisplay* display) {
    if (GDK_IS_X11_DISPLAY(display)) return X11_FRAME_GUESS;
    if (GDK_IS_WAYLAND_DISPLAY(display) && gdk_wayland_display_prefers_ssd(display)) return WAYLAND_FRAME_GUESS;
    return {};
}

struct MonitorFit {
    WindowSettings settings;
    GdkMonitor* monitor = nullptr;  // the one last fitted to; compared, never used
    bool mapped = false;
    // The first map fits with the real frame what was fitted with a guess.
    bool placed = false;
};

ScreenRect rect_of(const GdkRectangle& r) { return ScreenRect{r.x, r.y, r.width, r.height}; }

ScreenRect work_area_of(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return rect_of(area);
}

// The monitor a new window opens on: the pointer's, as the toolkit's centring
// takes; where the pointer is not known (Wayland), the primary or first one.
GdkMonitor* opening_monitor(GdkDisplay* display) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer && GDK_IS_X11_DISPLAY(display)) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
        }
    }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_monitor(display, 0);
}

FrameExtents frame_extents_of(GdkWindow* gdk_window) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    int width = gdk_window_get_width(gdk_window);
    int height = gdk_window_get_height(gdk_window);
    FrameExtents extents{.left = x - frame.x,
                         .right = frame.x + frame.width - x - width,
                         .top = y - frame.y,
                         .bottom = frame.y + frame.height - y - height};
    // Client-side decorations report no frame (or a negative one, their shadow).
    if (extents.left < 0 || extents.right < 0 || extents.top < 0 || extents.bottom < 0) return {};
    return extents;
}

void apply_limits(GtkWindow* window, const WindowFit& fit) {
    gtk_widget_set_size_request(GTK_WIDGET(window), fit.min_width > 0 ? fit.min_width : -1,
                                fit.min_height > 0 ? fit.min_height : -1);
}

// The mapped window on the monitor it is on now: no larger than fits, and
// with `move_inside` its frame moved into the work area (not while the user
// drags it across monitors). A maximised or full-screen window is the window
// manager's to place.
void refit_mapped(GtkWindow* window, MonitorFit& state, bool monitor_changed_only, bool move_inside) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window) return;
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    if (!monitor) return;
    if (monitor_changed_only && monitor == state.monitor) return;
    state.monitor = monitor;
    ScreenRect area = work_area_of(monitor);
    FrameExtents extents = GDK_IS_X11_DISPLAY(display) ? frame_extents_of(gdk_window) : frame_before_map(display);
    WindowFit fit = fit_window_to_work_area(state.settings, area, extents);
    apply_limits(window, fit);
    auto window_state = gdk_window_get_state(gdk_window);
    if (window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;

    if (!std::exchange(state.placed, true) && GDK_IS_X11_DISPLAY(display)) {
        // As the window would have opened had its frame been known.
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        if (width != fit.width || height != fit.height) gtk_window_resize(window, fit.width, fit.height);
        if (fit.frame) gtk_window_move(window, fit.frame->x, fit.frame->y);
        return;
    }

    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    int room_width = area.width - extents.left - extents.right;
    int room_height = area.height - extents.top - extents.bottom;
    int fitted_width = std::min(width, std::max(1, room_width));
    int fitted_height = std::min(height, std::max(1, room_height));
    if (fitted_width != width || fitted_height != height) gtk_window_resize(window, fitted_width, fitted_height);
    if (!move_inside) return;

    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    ScreenRect now{frame.x, frame.y, fitted_width + extents.left + extents.right,
                   fitted_height + extents.top + extents.bottom};
    ScreenRect inside = move_frame_inside(now, area);
    if (inside.x != frame.x || inside.y != frame.y) gtk_window_move(window, inside.x, inside.y);
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& state = *static_cast<MonitorFit*>(data);
    // Every map: a window shown again may come back on another monitor.
    state.mapped = true;
    refit_mapped(GTK_WINDOW(widget), state, false, true);
    return FALSE;
}

gboolean on_configure_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& state = *static_cast<MonitorFit*>(data);
    if (state.mapped) refit_mapped(GTK_WINDOW(widget), state, true, false);
    return FALSE;
}

void on_screen_changed(GtkWindow* window) {
    auto* state = static_cast<MonitorFit*>(g_object_get_data(G_OBJECT(window), FIT_KEY));
    if (!state || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    refit_mapped(window, *state, false, true);
}

}  // namespace

void fit_window_to_monitor(GtkWindow* window, const WindowSettings& settings) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto data = CallbackData<MonitorFit>::make(MonitorFit{.settings = settings, .monitor = nullptr, .mapped = false});
    MonitorFit* state = data.get();
    keep_on_object(window, FIT_KEY, std::move(data));

    if (GdkMonitor* monitor = opening_monitor(display)) {
        bool x11 = GDK_IS_X11_DISPLAY(display);
        WindowFit fit = fit_window_to_work_area(settings, work_area_of(monitor), frame_before_map(display));
        gtk_window_set_default_size(window, fit.width, fit.height);
        apply_limits(window, fit);
        // The toolkit's centring would centre the content, not the frame, and
        // on the pointer's monitor only roughly: the frame goes where it fits.
        if (fit.frame && x11) gtk_window_move(window, fit.frame->x, fit.frame->y);
        else if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else {
        gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
        apply_limits(window, fit_window_to_work_area(settings, {0, 0, 1 << 16, 1 << 16}, {}));
        if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), state);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), state);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    g_signal_connect_object(screen, "monitors-changed", G_CALLBACK(on_screen_changed), window, G_CONNECT_SWAPPED);
    g_signal_connect_object(screen, "size-changed", G_CALLBACK(on_screen_changed), window, G_CONNECT_SWAPPED);
}

}  // namespace quelm::linux_shell
