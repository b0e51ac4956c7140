#include "linux/web_view/web_sandbox.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (auto reason = web_sandbox_unusable_reason()) {
        std::fprintf(stderr, "quelm: web pages run unsandboxed: %s\n", reason->c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace quelm::linux_shell
