#include "linux/x11_startup_id.h"

#include <unistd.h>

#include <atomic>

#include "base/format_text.h"
#include "linux/x11_compat.h"

namespace quelm::linux_shell {

namespace {

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

std::string startup_id_with_time(guint32 time) {
    if (time == 0) return {};
    // Unique within the session: the program, the process and a count.
    static std::atomic<unsigned> sequence{0};
    const char* program = g_get_prgname();
    return format_text("{}-{}-{}_TIME{}", program ? program : "quelm", static_cast<long>(::getpid()), ++sequence, time);
}

}  // namespace

std::string x11_startup_id_for_last_input() {
    GdkDisplay* display = x11_display();
    return display ? startup_id_with_time(gdk_x11_display_get_user_time(display)) : std::string();
}

std::string x11_startup_id_now() {
    GdkDisplay* display = x11_display();
    if (!display) return {};
    // The server's time, from a property change on GDK's client leader window.
    GdkWindow* leader = gdk_display_get_default_group(display);
    return leader ? startup_id_with_time(gdk_x11_get_server_time(leader)) : std::string();
}

}  // namespace quelm::linux_shell
