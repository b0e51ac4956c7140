#include "config/window_settings.h"

#include <algorithm>
#include <cmath>

namespace quelm {

WindowSettings reader_default_window_settings() { return WindowSettings{}; }

WindowSettings main_window_settings() {
    WindowSettings window = reader_default_window_settings();
    window.label = "main";
    window.url = WindowUrl{WindowUrl::Kind::AppRelative, "/login"};
    window.title = "quelm";
    window.dragDropEnabled = false;
    window.center = true;
    window.width = 1380;
    window.height = 840;
    window.minWidth = 960;
    window.minHeight = 600;
    window.backgroundColor = Rgba8{9, 9, 11, 255};
    return window;
}

namespace {

int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

// The start of a span of `size` inside [start, start + room): centred, or at
// the start when it does not fit.
int centred_in(int start, int room, int size) { return start + std::max(0, (room - size) / 2); }

int clamped_into(int position, int size, int start, int room) {
    if (size >= room) return start;
    return std::clamp(position, start, start + room - size);
}

}  // namespace

WindowFit fit_window_to_work_area(const WindowSettings& settings, ScreenRect work_area, FrameExtents frame) {
    // What is left for the content once the frame is around it; never
    // less than a pixel, so a bogus work area gives a window, not none.
    int room_width = std::max(1, work_area.width - frame.left - frame.right);
    int room_height = std::max(1, work_area.height - frame.top - frame.bottom);
    WindowFit fit;
    fit.width = std::min(logical_pixels(settings.width), room_width);
    fit.height = std::min(logical_pixels(settings.height), room_height);
    fit.min_width = std::min(logical_pixels(settings.minWidth.value_or(0)), fit.width);
    fit.min_height = std::min(logical_pixels(settings.minHeight.value_or(0)), fit.height);
    if (settings.center) {
        int frame_width = fit.width + frame.left + frame.right;
        int frame_height = fit.height + frame.top + frame.bottom;
        fit.frame = ScreenRect{centred_in(work_area.x, work_area.width, frame_width),
                               centred_in(work_area.y, work_area.height, frame_height), frame_width, frame_height};
    }
    return fit;
}

ScreenRect move_frame_inside(ScreenRect frame, ScreenRect work_area) {
    frame.x = clamped_into(frame.x, frame.width, work_area.x, work_area.width);
    frame.y = clamped_into(frame.y, frame.height, work_area.y, work_area.height);
    return frame;
}

}  // namespace quelm
