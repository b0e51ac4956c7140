#pragma once

#include <memory>

#include "config/window_settings.h"
#include "linux/web_view/gtk_window.h"

namespace quelm::linux_shell {

class LinuxApp;

// Makes a client window as its settings describe: a toplevel of the app's
// GTK application holding one web view of its shared web context, with the
// page bridge, the navigation policy and the start-page handling, and starts
// loading its page. The window's close requests and finished loads go to
// the app.
std::shared_ptr<LinuxWindow> make_app_window(LinuxApp& app, const WindowSettings& settings);

}  // namespace quelm::linux_shell
