#include "linux/web_view/service_error_recovery.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <utility>

#include "linux/glib_holders.h"
#include "shell/service_error_page.h"

namespace quelm::linux_shell {
namespace {

constexpr char STATE_KEY[] = "quelm-service-error-recovery";

struct RecoveryState {
    WebKitWebView* web_view = nullptr;
    std::string failed_uri;
    unsigned failed_tries = 0;
    bool showing_error_page = false;
    // The error page's own load is under way: its commit is not a page of
    // the service's.
    bool error_page_loading = false;
    // The engine reported the last failure as a certificate it does not trust.
    bool certificate_failed = false;
    guint retry_source = 0;

    ~RecoveryState() { cancel_retry(); }

    void cancel_retry() {
        if (retry_source) g_source_remove(retry_source);
        retry_source = 0;
    }
};

RecoveryState* state_of(WebKitWebView* web_view) {
    return static_cast<RecoveryState*>(g_object_get_data(G_OBJECT(web_view), STATE_KEY));
}

void retry_now(RecoveryState& state) {
    state.cancel_retry();
    if (!state.showing_error_page) return;
    state.showing_error_page = false;
    webkit_web_view_load_uri(state.web_view, state.failed_uri.c_str());
}

gboolean on_retry_due(gpointer data) {
    auto* state = static_cast<RecoveryState*>(data);
    state->retry_source = 0;
    retry_now(*state);
    return G_SOURCE_REMOVE;
}

// Failures that are no outage: a load the user or the policy stopped, a
// download, a scheme no page of the service uses.
bool is_outage(const GError* error) {
    if (!error) return false;
    if (error->domain == WEBKIT_POLICY_ERROR) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) return false;
    if (g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) return false;
    return true;
}

bool is_web_uri(const char* uri) {
    std::string_view text(uri ? uri : "");
    return text.starts_with("https://") || text.starts_with("http://");
}

bool is_certificate_failure(const GError* error) {
    return error && error->domain == G_TLS_ERROR;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* web_view, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                        gpointer) {
    // The engine goes on with load-failed, where the page is shown.
    if (auto* state = state_of(web_view)) state->certificate_failed = true;
    return FALSE;
}

gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, const char* failing_uri, GError* error,
                        gpointer) {
    auto* state = state_of(web_view);
    bool certificate = state && std::exchange(state->certificate_failed, false);
    if (!state || !is_outage(error) || !is_web_uri(failing_uri)) return FALSE;
    certificate = certificate || is_certificate_failure(error);
    state->cancel_retry();
    state->failed_uri = failing_uri;
    ++state->failed_tries;
    auto delay = service_retry_delay(state->failed_tries);
    std::fprintf(stderr, "[window] %s failed to load (%s%s); next try in %llds\n", failing_uri,
                 certificate ? "certificate not trusted: " : "", error_message(error).c_str(),
                 static_cast<long long>(delay.count()));
    std::string page = service_error_page(failing_uri, error_message(error), delay,
                                          certificate ? ServiceFailure::Certificate : ServiceFailure::Network);
    state->showing_error_page = true;
    state->error_page_loading = true;
    // Shown under the failed URL, so a reload or the next try goes there.
    webkit_web_view_load_alternate_html(web_view, page.c_str(), failing_uri, nullptr);
    state->retry_source = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry_due, state);
    return TRUE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent load_event, gpointer) {
    auto* state = state_of(web_view);
    if (!state) return;
    if (load_event == WEBKIT_LOAD_COMMITTED) {
        if (std::exchange(state->error_page_loading, false)) return;
        // A page replaced the error page (its own try, from the button or
        // a key): the timed try is no longer due.
        if (state->showing_error_page) {
            state->showing_error_page = false;
            state->cancel_retry();
        }
    }
    if (load_event == WEBKIT_LOAD_FINISHED && !state->showing_error_page) state->failed_tries = 0;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    if (auto* state = state_of(WEBKIT_WEB_VIEW(data))) retry_now(*state);
}

}  // namespace

void install_service_error_recovery(WebKitWebView* web_view) {
    keep_on_object(web_view, STATE_KEY, CallbackData<RecoveryState>::make(RecoveryState{.web_view = web_view}));
    g_signal_connect(web_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), nullptr);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // Ends with the web view: the monitor lives for the whole process.
    g_signal_connect_object(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed),
                            web_view, GConnectFlags{});
}

bool shows_service_error_page(WebKitWebView* web_view) {
    auto* state = state_of(web_view);
    return state && state->showing_error_page;
}

}  // namespace quelm::linux_shell
