#pragma once

#include <gio/gio.h>

#include <string>

#include "ports/notifier.h"

namespace quelm::linux_shell {

// The parameters of org.freedesktop.Notifications.Notify for a toast: its
// record mapped onto the summary, body, actions and hints, every text made
// UTF-8 (D-Bus refuses other bytes; broken sequences become U+FFFD). A
// floating variant, for the call to consume. `body_markup`: the server reads
// the body as markup, so the text is escaped to stay text.
GVariant* notify_parameters(const ToastRequest& request, guint32 replaces_id, const std::string& app_icon,
                            bool body_markup);

// Whether the toast asks for the desktop's notification sound.
bool wants_default_sound(const ToastRecord& toast);

// A failed notification call's error as the page gets it: the description
// and the code, "description (0xXXXXXXXX)".
std::string gerror_text(GError* error);

}  // namespace quelm::linux_shell
