#include <mutex>

#include "linux/session_idle_clock.h"
#include "linux/xss_idle_clock.h"

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace quelm::linux_shell {

namespace {

class XssIdleClock final : public IdleClock {
public:
    // Opened once, up front: a client without a display does not retry every
    // 30 seconds, and the connection is in place before the first question.
    XssIdleClock() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        int event_base = 0;
        int error_base = 0;
        if (XScreenSaverQueryExtension(m_display, &event_base, &error_base)) m_info = XScreenSaverAllocInfo();
    }

    ~XssIdleClock() override {
        if (m_info) XFree(m_info);
        if (m_display) XCloseDisplay(m_display);
    }

    std::optional<IdleTicks> query() override {
        std::lock_guard lock(m_mutex);
        if (!m_info || !XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), m_info)) return std::nullopt;
        // The server says how long ago the last input was.
        return linux_shell::ticks_for_idle_ms(m_info->idle);
    }

private:
    std::mutex m_mutex;
    Display* m_display = nullptr;
    XScreenSaverInfo* m_info = nullptr;
};

}  // namespace

std::unique_ptr<IdleClock> make_xss_idle_clock() { return std::make_unique<XssIdleClock>(); }

}  // namespace quelm::linux_shell
