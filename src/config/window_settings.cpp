#include "config/window_settings.h"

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

}  // namespace quelm
