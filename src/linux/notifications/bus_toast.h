#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/notifier.h"

namespace quelm::linux_shell {

// What the notifier's two routes over the session bus (the freedesktop
// server, GNOME's notifications for applications) share about a toast they
// have shown.

// Nothing waits on a reply, so a slow server is given D-Bus's own default:
// a toast it shows late is still answered and clickable.
inline constexpr int TOAST_CALL_TIMEOUT_MS = 25000;

// What a click on a shown toast calls, with the click's token or startup id.
// The route maps the toast's id to this weakly and the caller's ShownToast
// holds it: once the toast is dropped the click finds nothing.
struct ToastClickTarget {
    std::function<void(const std::string&)> on_activated;
};

// The toast's click handler, taken out of it; null when it has none.
std::shared_ptr<ToastClickTarget> take_click_target(ToastRecord& toast);

// The ShownToast the caller holds: it keeps `target`.
std::unique_ptr<ShownToast> shown_toast(std::shared_ptr<ToastClickTarget> target);

// Hands the caller how the show went; what it throws is logged, not passed
// on into GLib.
void answer_show(const ShowToastDone& done, Result<std::unique_ptr<ShownToast>> shown);

}  // namespace quelm::linux_shell
