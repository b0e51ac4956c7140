#include "linux/web_view/web_sandbox.h"

#include <gdk/gdkwayland.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "linux/x11_compat.h"

namespace quelm::linux_shell {
namespace {

// Where Debian's WebKitGTK runs bubblewrap from.
constexpr const char* BUBBLEWRAP = "/usr/bin/bwrap";

// The namespaces WebKit has bubblewrap make for a web process.
constexpr int SANDBOX_NAMESPACES = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;

// Makes a child in new namespaces that leaves at once: the cheapest way to
// learn whether the kernel, a seccomp filter or a container lets this
// process make them. 0 when it may, else the error.
int clone_error(int flags) {
    long pid = syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) _exit(0);
    if (pid < 0) return errno;
    while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

bool is_socket(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool is_in(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// WebKit refuses to mount these into its sandbox.
bool may_mount(const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return false;
    for (std::string_view refused : {"/sys", "/proc", "/dev"})
        if (is_in(path, refused)) return false;
    const char* home = g_get_home_dir();
    return path != "/home" && !(home && path == home);
}

// What the web process needs to reach the client's display inside the
// sandbox beyond what WebKit mounts itself, or why it cannot be given there.
struct DisplaySockets {
    std::vector<std::string> paths;
    std::optional<std::string> unreachable;
};

// WebKit mounts $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, which misses a display
// named by its absolute path (a nested compositor's, say).
DisplaySockets wayland_sockets() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || name[0] != '/') return {};
    std::string path = name;
    if (!is_socket(path)) return {{}, "the Wayland display " + path + " is no socket"};
    if (!may_mount(path)) return {{}, "the Wayland display " + path + " cannot be mounted into the sandbox"};
    return {{path}, std::nullopt};
}

// For a DISPLAY ":N" WebKit takes the network away from the web process and
// mounts /tmp/.X11-unix/XN, its one way left to the server; a server that
// listens only on the abstract socket (or elsewhere) has no such file. Any
// other DISPLAY (a host, "unix:N") keeps the network, and so the server.
DisplaySockets x11_sockets() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return {};
    std::string_view number(display + 1);
    number = number.substr(0, number.find_first_not_of("0123456789"));
    std::string path = "/tmp/.X11-unix/X" + std::string(number);
    if (number.empty() || is_socket(path)) return {};
    return {{}, std::string("the X display ") + display + " has no socket at " + path};
}

// The web process opens the display the client has.
DisplaySockets display_sockets() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) return wayland_sockets();
    if (display && GDK_IS_X11_DISPLAY(display)) return x11_sockets();
    return {};
}

}  // namespace

std::optional<std::string> web_sandbox_unusable_reason() {
    if (access(BUBBLEWRAP, X_OK) != 0)
        return std::string("bubblewrap (") + BUBBLEWRAP + ") is not installed";
    // Without privileges bubblewrap first makes a user namespace; a process
    // that holds them (root outside a container) may do without.
    int as_user = clone_error(CLONE_NEWUSER | SANDBOX_NAMESPACES);
    if (as_user == 0 || clone_error(SANDBOX_NAMESPACES) == 0) return std::nullopt;
    return std::string("this system lets the client make no user namespace (") + std::strerror(as_user) + ")";
}

void enable_web_sandbox(WebKitWebContext* context) {
    // WebKit's own switch for debugging; it wins over the context's setting.
    if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off && *off != '0') {
        std::fputs("quelm: web pages run unsandboxed: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set\n", stderr);
        return;
    }
    auto reason = web_sandbox_unusable_reason();
    // A sandboxed web process that cannot open the display ends before
    // WebKit learns its id, and WebKit then ends the whole client.
    auto display = display_sockets();
    if (!reason) reason = display.unreachable;
    if (reason) {
        std::fprintf(stderr, "quelm: web pages run unsandboxed: %s\n", reason->c_str());
        return;
    }
    // Read-only: the web process only connects to the socket.
    for (const auto& path : display.paths) webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace quelm::linux_shell
