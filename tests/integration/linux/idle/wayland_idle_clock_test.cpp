#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

// Made by the build from the protocol's XML.
#include <kde-idle-client-protocol.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"
#include "linux/glib_holders.h"
#include "linux/idle/wayland_idle_clock.h"
#include "shell/idle_time.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::GErrorPtr;
using linux_shell::GPtr;
using linux_shell::adopt;
using linux_shell::make_wayland_idle_clock;
using namespace std::chrono_literals;

// sway and KWin refuse to run as root.
constexpr uid_t UNPRIVILEGED = 65534;

enum class Compositor { Sway, KWin };

// A headless compositor of its own for one test, without input devices or
// Xwayland, run as an unprivileged user in a runtime folder of its own.
class HeadlessCompositor {
public:
    explicit HeadlessCompositor(Compositor which) {
        std::filesystem::path dir = m_dir.path();
        EXPECT_EQ(::chown(dir.c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
        auto launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
        g_subprocess_launcher_set_stderr_file_path(launcher.get(), (dir / "compositor.log").c_str());
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir.string();
        const std::string home = "HOME=" + dir.string();
        const gchar* environment[] = {"PATH=/usr/bin:/bin", runtime.c_str(), home.c_str(), "WLR_BACKENDS=headless",
                                      "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "QT_QPA_PLATFORM=offscreen",
                                      nullptr};
        g_subprocess_launcher_set_environ(launcher.get(), const_cast<gchar**>(environment));
        const std::string id = std::to_string(UNPRIVILEGED);
        const std::string uid = "--reuid=" + id, gid = "--regid=" + id;
        std::vector<std::string> argv = {"setpriv", uid, gid, "--clear-groups"};
        if (which == Compositor::Sway) {
            std::ofstream(dir / "config") << "xwayland disable\n";
            argv.insert(argv.end(), {"sway", "-c", (dir / "config").string()});
        } else {
            // A copy without the file capability (CAP_SYS_RESOURCE) that a
            // sandbox without it refuses to start.
            auto kwin = dir / "kwin_wayland";
            std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
            argv.insert(argv.end(), {kwin.string(), "--virtual", "--no-lockscreen", "--no-global-shortcuts",
                                     "--no-kactivities", "--socket", "wayland-kwin"});
        }
        std::vector<const gchar*> args;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        GErrorPtr error;
        m_process = adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), linux_shell::out_param(error)));
        EXPECT_TRUE(m_process) << linux_shell::error_message(error);
        // Up to 60 s: a loaded machine starts it slowly.
        testing::iterate_until([&] { return !(m_socket = find_socket()).empty(); }, 60s);
        EXPECT_FALSE(m_socket.empty()) << log();
    }
    ~HeadlessCompositor() {
        if (m_display) gdk_display_close(m_display);
        if (!m_process) return;
        g_subprocess_send_signal(m_process.get(), SIGTERM);
        g_subprocess_wait(m_process.get(), nullptr, nullptr);
    }
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

    // GDK's display on this compositor.
    GdkDisplay* display() {
        if (!m_display && !m_socket.empty()) m_display = gdk_display_open(m_socket.c_str());
        return m_display;
    }

    // One key press and release from a virtual keyboard (sway's), as the user's input.
    void press_key() const { testing::run_tool({"env", "WAYLAND_DISPLAY=" + m_socket, "wtype", "a"}); }

    std::string log() const {
        std::ifstream in(m_dir.path() / "compositor.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string find_socket() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path(), error))
            if (entry.path().filename().string().starts_with("wayland-") && entry.is_socket(error))
                return entry.path().string();
        return {};
    }

    testing::TempFolder m_dir;
    GPtr<GSubprocess> m_process;
    std::string m_socket;
    GdkDisplay* m_display = nullptr;
};

// KWin's virtual backend takes no virtual keyboard: in place of a key, a
// client says that the user is there (org_kde_kwin_idle_timeout's
// simulate_user_activity), which KWin counts as input for every idle notice.
void simulate_user_activity(GdkDisplay* display) {
    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    org_kde_kwin_idle* idle = nullptr;
    wl_registry* registry = wl_display_get_registry(connection);
    const wl_registry_listener listener{
        .global = [](void* data, wl_registry* found, std::uint32_t name, const char* interface, std::uint32_t) {
            if (std::string_view(interface) == org_kde_kwin_idle_interface.name)
                *static_cast<org_kde_kwin_idle**>(data) =
                    static_cast<org_kde_kwin_idle*>(wl_registry_bind(found, name, &org_kde_kwin_idle_interface, 1));
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &idle);
    wl_display_roundtrip(connection);
    ASSERT_TRUE(idle) << "KWin offers org_kde_kwin_idle";
    auto* timeout = org_kde_kwin_idle_get_idle_timeout(
        idle, gdk_wayland_seat_get_wl_seat(gdk_display_get_default_seat(display)), 60'000);
    org_kde_kwin_idle_timeout_simulate_user_activity(timeout);
    org_kde_kwin_idle_timeout_release(timeout);
    org_kde_kwin_idle_destroy(idle);
    wl_registry_destroy(registry);
    wl_display_flush(connection);
}

struct CompositorCase {
    Compositor compositor;
    const char* what;  // and the protocol it offers
    void (*user_is_back)(HeadlessCompositor& compositor);
};

TEST(WaylandIdleClock, IdleTimeGrowsWithoutInputAndTheUsersReturnResetsIt) {
    ASSERT_TRUE(testing::ensure_gtk());
    const CompositorCase cases[] = {
        {Compositor::Sway, "sway 1.7: org_kde_kwin_idle",
         [](HeadlessCompositor& sway) { sway.press_key(); }},
        {Compositor::KWin, "KWin 5.27: ext_idle_notifier_v1",
         [](HeadlessCompositor& kwin) { simulate_user_activity(kwin.display()); }},
    };
    for (const auto& c : cases) {
        HeadlessCompositor compositor(c.compositor);
        GdkDisplay* display = compositor.display();
        ASSERT_TRUE(display) << c.what << compositor.log();
        auto clock = make_wayland_idle_clock(display);
        ASSERT_TRUE(query_idle_ms(*clock)) << c.what;

        // No input at all; the compositor's notices come through GDK's
        // dispatch on the loop.
        std::uint32_t idle = 0;
        EXPECT_TRUE(testing::iterate_until([&] { return (idle = get_idle_ms(*clock)) > 5000; }, 60s))
            << c.what << ": idle for " << idle << " ms";

        c.user_is_back(compositor);
        EXPECT_TRUE(testing::iterate_until([&] { return (idle = get_idle_ms(*clock)) < 1000; }, 30s))
            << c.what << ": still idle for " << idle << " ms after the user came back";
    }
}

TEST(WaylandIdleClock, FailsWhereTheDisplayHasNoIdleNotices) {
    // The test display: an X server, or mutter, which offers neither protocol.
    ASSERT_TRUE(testing::ensure_gtk());
    auto clock = make_wayland_idle_clock(gdk_display_get_default());
    EXPECT_FALSE(query_idle_ms(*clock));
    EXPECT_FALSE(make_wayland_idle_clock(nullptr)->query());
}

}  // namespace
}  // namespace quelm
