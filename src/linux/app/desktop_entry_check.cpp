#include "linux/app/desktop_entry_check.h"

#include <glib.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "embedded/app_icon_png.h"
#include "linux/desktop/desktop_entries.h"
#include "linux/glib_holders.h"
#include "services/toast_identity.h"

namespace quelm::linux_shell {
namespace {

// When the service page has not loaded by then, the entry is checked anyway.
constexpr guint FALLBACK_DELAY_S = 20;

using WeakCheck = std::weak_ptr<DesktopEntryCheck>;

}  // namespace

DesktopEntryCheck::DesktopEntryCheck(std::string app_id, std::filesystem::path executable)
    : m_app_id(std::move(app_id)), m_executable(std::move(executable)) {}

void DesktopEntryCheck::start() {
    m_due = true;
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT_IDLE, FALLBACK_DELAY_S,
        [](gpointer data) -> gboolean {
            if (auto check = CallbackData<WeakCheck>::of(data).lock()) check->run_once();
            return G_SOURCE_REMOVE;
        },
        CallbackData<WeakCheck>::make(weak_from_this()).release(), CallbackData<WeakCheck>::destroy);
}

void DesktopEntryCheck::run_once() {
    if (!m_due) return;
    m_due = false;
    // An installed package's entry names the client and handles its links;
    // nothing went wrong, so nothing is said.
    if (installed_app_desktop_entry(m_app_id)) return;
    const auto& png = embedded::app_icon_png;
    auto icon =
        install_app_theme_icon(m_app_id, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!icon) std::fprintf(stderr, "[setup] application icon not installed: %s\n", icon.error().c_str());
    // A name the icon theme resolves when the file could not be written.
    std::filesystem::path icon_name = icon ? *icon : std::filesystem::path(m_app_id);
    auto written = write_app_desktop_entry(m_app_id, std::string(TOAST_DISPLAY_NAME), icon_name, m_executable);
    if (!written)
        std::fprintf(stderr, "[setup] desktop entry not written: %s\n", written.error().c_str());
    else if (*written)
        register_app_desktop_entry(m_app_id);
}

}  // namespace quelm::linux_shell
