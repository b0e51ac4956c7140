#include "linux/web_view/web_notifications.h"

#include <cstdio>
#include <string>
#include <utility>

#include "config/app_context.h"
#include "linux/glib_holders.h"
#include "ports/notifier.h"
#include "services/bring_main_forward.h"
#include "services/recent_toasts.h"
#include "services/toast_identity.h"
#include "services/toast_xml.h"

namespace quelm::linux_shell {
namespace {

// Web notifications with one tag replace one another, apart from the
// client's own toasts.
constexpr const char* WEB_NOTIFICATION_GROUP = "web";

using WeakApp = std::weak_ptr<AppHandle>;

// The page's notification while its toast lives: WebKit withdraws it when
// the page closes it or navigates away, and a click then reaches nothing.
class WebNotification {
public:
    explicit WebNotification(WebKitNotification* notification) : m_notification(retain(notification)) {
        m_closed_handler = g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);
    }
    ~WebNotification() { g_signal_handler_disconnect(m_notification.get(), m_closed_handler); }
    WebNotification(const WebNotification&) = delete;
    WebNotification& operator=(const WebNotification&) = delete;

    // Fires the page's onclick.
    void click() {
        if (!m_closed) webkit_notification_clicked(m_notification.get());
    }

private:
    static void on_closed(WebKitNotification*, gpointer self) { static_cast<WebNotification*>(self)->m_closed = true; }

    GPtr<WebKitNotification> m_notification;
    gulong m_closed_handler = 0;
    bool m_closed = false;
};

ToastRecord web_toast(WebKitNotification* notification) {
    ToastRecord toast;
    const gchar* title = webkit_notification_get_title(notification);
    const gchar* body = webkit_notification_get_body(notification);
    const gchar* tag = webkit_notification_get_tag(notification);
    toast.title = title ? title : "";
    toast.body_lines = {body ? body : ""};
    toast.sound = ToastSound::desktop_notification;
    if (tag && *tag) {
        toast.tag = tag;
        toast.group = std::string(WEB_NOTIFICATION_GROUP);
    }
    return toast;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto app = CallbackData<WeakApp>::of(data).lock();
    if (!app) return FALSE;
    ToastRecord toast = web_toast(notification);
    auto page_notification = std::make_shared<WebNotification>(notification);
    toast.on_activated = [weak_app = std::weak_ptr<AppHandle>(app), page_notification](const std::string& token) {
        auto app = weak_app.lock();
        if (!app) return;
        // Window and notification are the main thread's; the page hears of
        // the click once the window has come forward.
        app->post_to_main([app, page_notification, token] {
            bring_main_forward(*app, token);
            page_notification->click();
        });
    };
    ToastRequest request;
    request.app_id = app->context().config.appId;
    request.app_name = std::string(TOAST_DISPLAY_NAME);
    if (auto loaded = load_toast_xml(request, std::move(toast)); !loaded) {
        std::fprintf(stderr, "[web notification] not shown: %s\n", loaded.error().c_str());
        return TRUE;
    }
    app->notifier().show(std::move(request), [](Result<std::unique_ptr<ShownToast>> shown) {
        if (!shown) {
            std::fprintf(stderr, "[web notification] not shown: %s\n", shown.error().c_str());
            return;
        }
        recent_toasts().retain(std::move(*shown));
    });
    // Shown by the client: WebKit's own handler stays out.
    return TRUE;
}

}  // namespace

void install_web_notifications(WebKitWebView* web_view, std::weak_ptr<AppHandle> app) {
    connect_with_data(web_view, "show-notification", G_CALLBACK(on_show_notification),
                      CallbackData<WeakApp>::make(std::move(app)));
}

}  // namespace quelm::linux_shell
