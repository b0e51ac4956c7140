/*
 * Keeps the web view hidden while its first page, the app's start page, is shown, and shows it
 * once that page is leaving, has stayed for a while, fails or loses its web process. A Hold stored
 * on the web view under HOLD_KEY owns the four signal handlers and the timer. show_page drops that
 * data, and the Hold's destructor disconnects the handlers and removes the timer, so the view is
 * shown once.
 */
#include "linux/web_view/start_page_paint.h"

#include "linux/bridge/app_scheme.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr char HOLD_KEY[] = "quelm-start-page-hold";
// A start page still in place this long after its load is what the window
// shows.
constexpr guint STAYING_PAGE_MS = 250;

struct Hold {
    WebKitWebView* web_view = nullptr;
    // In the order decide-policy, load-changed, load-failed, web-process-terminated; a 0 id is
    // skipped by the destructor.
    gulong handlers[4] = {};
    guint staying_timer = 0;

    ~Hold() {
        if (staying_timer) g_source_remove(staying_timer);
        for (gulong id : handlers)
            if (id && g_signal_handler_is_connected(web_view, id)) g_signal_handler_disconnect(web_view, id);
    }
};

void show_page(WebKitWebView* web_view) {
    // A signal or timer that arrives after the hold has ended returns here: the hold's presence is
    // the only record that the view is still hidden.
    if (!g_object_get_data(G_OBJECT(web_view), HOLD_KEY)) return;
    // Ends the hold: its handlers and timer go with it.
    g_object_set_data(G_OBJECT(web_view), HOLD_KEY, nullptr);
    GtkWidget* view = GTK_WIDGET(web_view);
    gtk_widget_show(view);
    // The window was shown without a child to focus; keys go to the page.
    GtkWidget* window = gtk_widget_get_toplevel(view);
    if (GTK_IS_WINDOW(window) && !gtk_window_get_focus(GTK_WINDOW(window))) gtk_widget_grab_focus(view);
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    // Returning FALSE never decides, so the window's own navigation policy handler still runs
    // after this one.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation to a page outside the app's pages means the start page is leaving; a null URI
    // is tested as empty text.
    if (!is_app_page_url(target ? target : "")) show_page(web_view);
    return FALSE;
}

gboolean show_staying_page(gpointer data) {
    auto* web_view = static_cast<WebKitWebView*>(data);
    // The id is cleared before show_page destroys the hold, so ~Hold does not remove the source
    // that is already ending by returning G_SOURCE_REMOVE.
    if (auto* hold = static_cast<Hold*>(g_object_get_data(G_OBJECT(web_view), HOLD_KEY))) hold->staying_timer = 0;
    show_page(web_view);
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    // Only the first finished load arms the timer. If the start page navigates within 250 ms,
    // decide-policy ends the hold and the destructor removes the timer.
    if (event != WEBKIT_LOAD_FINISHED || hold->staying_timer) return;
    hold->staying_timer = g_timeout_add(STAYING_PAGE_MS, show_staying_page, web_view);
}

gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, char*, GError*, gpointer) {
    show_page(web_view);
    return FALSE;
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason, gpointer) {
    show_page(web_view);
}

}  // namespace

void show_when_start_page_leaves(WebKitWebView* web_view) {
    // load-changed gets the Hold as data to reach its timer; the other handlers find the hold
    // through show_page.
    auto hold = CallbackData<Hold>::make(Hold{.web_view = web_view});
    hold->handlers[0] = g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    hold->handlers[1] = g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), hold.get());
    hold->handlers[2] = g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    hold->handlers[3] =
        g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    keep_on_object(web_view, HOLD_KEY, std::move(hold));
}

}  // namespace quelm::linux_shell
