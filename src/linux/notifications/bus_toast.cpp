/*
 * Turns a toast's click handler into a shared target, gives the caller a ShownToast that keeps
 * that target alive, and passes show results to the caller's callback without letting
 * std::exception unwind into GLib.
 */
#include "linux/notifications/bus_toast.h"

#include <exception>
#include <utility>

#include <glib.h>

namespace quelm::linux_shell {

namespace {

// Has no behaviour of its own; dropping it releases its strong reference to the target.
class BusShownToast final : public ShownToast {
public:
    explicit BusShownToast(std::shared_ptr<ToastClickTarget> target) : m_target(std::move(target)) {}

private:
    std::shared_ptr<ToastClickTarget> m_target;
};

}  // namespace

std::shared_ptr<ToastClickTarget> take_click_target(ToastRecord& toast) {
    // With no handler, a null target is returned and the toast is not clickable.
    if (!toast.on_activated) return nullptr;
    // The handler is moved out, leaving toast.on_activated moved-from.
    return std::make_shared<ToastClickTarget>(std::move(toast.on_activated));
}

std::unique_ptr<ShownToast> shown_toast(std::shared_ptr<ToastClickTarget> target) {
    return std::make_unique<BusShownToast>(std::move(target));
}

void answer_show(const ShowToastDone& done, Result<std::unique_ptr<ShownToast>> shown) {
    try {
        done(std::move(shown));
    } catch (const std::exception& failure) {
        g_warning("notification shown: %s", failure.what());
    }
}

}  // namespace quelm::linux_shell
