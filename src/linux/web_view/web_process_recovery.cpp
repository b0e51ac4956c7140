/*
 * Reloads a web view's page whenever its web process ends, whatever the termination reason,
 * through one handler connected to the view's signal.
 */
#include "linux/web_view/web_process_recovery.h"

namespace quelm::linux_shell {
namespace {

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(web_view);
}

}  // namespace

void reload_when_web_process_ends(WebKitWebView* web_view) {
    // The handler needs no user data, so nothing must be freed with it.
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace quelm::linux_shell
