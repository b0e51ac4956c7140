#include "linux/x11_startup_id.h"

#include <unistd.h>

#include <atomic>

#include "base/format_text.h"
#include "linux/x11_compat.h"

namespace quelm::linux_shell {

std::string x11_startup_id_for_last_input() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    guint32 time = gdk_x11_display_get_user_time(display);
    if (time == 0) return {};
    // Unique within the session: the program, the process and a count.
    static std::atomic<unsigned> sequence{0};
    const char* program = g_get_prgname();
    return format_text("{}-{}-{}_TIME{}", program ? program : "quelm", static_cast<long>(::getpid()), ++sequence, time);
}

}  // namespace quelm::linux_shell
