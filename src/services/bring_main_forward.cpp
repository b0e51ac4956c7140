#include "services/bring_main_forward.h"

namespace quelm {

void bring_main_forward(AppHandle& app, std::string_view activation_token) {
    auto window = app.find_window_by_label(MAIN_WINDOW_LABEL);
    if (!window) return;
    // Each step is best effort: a window the desktop will not restore or
    // focus is still shown, and the caller's work (the link, the second
    // launch) goes on whatever the window did.
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus(activation_token);
}

}  // namespace quelm
