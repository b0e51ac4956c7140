#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quelm::linux_shell {

// What a screen reader calls the web view: the engine leaves its object
// unnamed, so a reader announces a nameless object when the window's
// content takes the focus. Names it `name` (the window's).
void name_web_view_for_screen_readers(WebKitWebView* web_view, const std::string& name);

// GTK names the application to screen readers by its program name, which
// is the application id here (for the desktop's window matching); a reader
// says the application's name instead (g_set_application_name). After GTK's
// start.
void name_application_for_screen_readers();

}  // namespace quelm::linux_shell
