#include <time.h>

#include <cstdint>
#include <mutex>

#include "linux/tray_adapters.h"

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace quelm {

namespace {

std::uint32_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncated to 32 bits: idle times are differences modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
}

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
        // The server says how long ago the last input was; now minus that is its tick.
        std::uint32_t now = monotonic_ms();
        return IdleTicks{now, static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(m_info->idle))};
    }

private:
    std::mutex m_mutex;
    Display* m_display = nullptr;
    XScreenSaverInfo* m_info = nullptr;
};

}  // namespace

std::unique_ptr<IdleClock> make_xss_idle_clock() { return std::make_unique<XssIdleClock>(); }

}  // namespace quelm
