#include "linux/web_view/permission_requests.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/bridge/app_scheme.h"
#include "linux/bridge/page_extension/frame_permissions_protocol.h"
#include "linux/glib_holders.h"
#include "shell/permission_policy.h"

namespace quelm::linux_shell {
namespace {

constexpr char POLICY_KEY[] = "quelm-permission-policy";
constexpr char DIALOG_TITLE[] = "권한 요청";
constexpr char ALLOW_LABEL[] = "허용(_A)";
constexpr char DENY_LABEL[] = "거부(_D)";

// One policy for every web view of the context, so that what the user
// answered in one window holds in all of them until the client ends.
struct SharedPolicy {
    std::shared_ptr<PermissionPolicy> policy;
};

// Each new web process starts with these: the service's page holds the
// notification permission without first asking on a click.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
    GList* allowed = nullptr;
    for (const std::string& origin : CallbackData<SharedPolicy>::of(data).policy->standing_notification_origins())
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

std::shared_ptr<PermissionPolicy> policy_of(WebKitWebView* web_view, const AccessAuthority& authority) {
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (auto* shared = static_cast<SharedPolicy*>(g_object_get_data(G_OBJECT(context), POLICY_KEY)))
        return shared->policy;
    auto policy = std::make_shared<PermissionPolicy>(authority);
    keep_on_object(context, POLICY_KEY, CallbackData<SharedPolicy>::make(SharedPolicy{policy}));
    // Before the first web view loads, so before its web process starts.
    connect_with_data(context, "initialize-notification-permissions",
                      G_CALLBACK(on_initialize_notification_permissions),
                      CallbackData<SharedPolicy>::make(SharedPolicy{policy}));
    return policy;
}

struct RequestContext {
    std::shared_ptr<PermissionPolicy> policy;
    std::string label;
};

std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::Notifications};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<PermissionKind> kinds;
        if (webkit_user_media_permission_is_for_display_device(media))
            kinds.push_back(PermissionKind::ScreenSharing);
        else if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(PermissionKind::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
        return kinds;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::Geolocation};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::ClipboardRead};
    return {PermissionKind::Other};
}

std::string what_is_wanted(const std::vector<PermissionKind>& kinds) {
    std::string text;
    for (PermissionKind kind : kinds) {
        if (!text.empty()) text += ", ";
        switch (kind) {
        case PermissionKind::Microphone: text += "마이크"; break;
        case PermissionKind::Camera: text += "카메라"; break;
        case PermissionKind::ScreenSharing: text += "화면 공유"; break;
        default: text += "기타 권한"; break;
        }
    }
    return text;
}

// A question waiting for the user; the request stays open (held here) until
// the dialog answers, and a dialog that goes unanswered refuses it.
struct PendingQuestion {
    GPtr<WebKitPermissionRequest> request;
    std::shared_ptr<PermissionPolicy> policy;
    CallingPage requester;
    std::vector<PermissionKind> kinds;
    bool answered = false;

    PendingQuestion(GPtr<WebKitPermissionRequest> held, std::shared_ptr<PermissionPolicy> shared, CallingPage page,
                    std::vector<PermissionKind> wanted)
        : request(std::move(held)), policy(std::move(shared)), requester(std::move(page)), kinds(std::move(wanted)) {}
    ~PendingQuestion() {
        if (!answered) webkit_permission_request_deny(request.get());
    }
    PendingQuestion(const PendingQuestion&) = delete;
    PendingQuestion& operator=(const PendingQuestion&) = delete;
};

void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
    auto& question = CallbackData<PendingQuestion>::of(data);
    if (!question.answered) {
        question.answered = true;
        bool granted = response == GTK_RESPONSE_ACCEPT;
        // Closing the dialog refuses this once; only a button's answer is kept.
        if (granted || response == GTK_RESPONSE_REJECT)
            question.policy->remember(question.requester, question.kinds, granted);
        if (granted)
            webkit_permission_request_allow(question.request.get());
        else
            webkit_permission_request_deny(question.request.get());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Asks without holding up the event loop: the answer comes in the dialog's
// response signal.
void ask_user(WebKitWebView* web_view, WebKitPermissionRequest* request, std::shared_ptr<PermissionPolicy> policy,
              CallingPage requester, std::vector<PermissionKind> kinds) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    std::string origin = page_origin(requester.url);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "%s에서 %s을(를) 사용하려고 합니다.", origin.c_str(), what_is_wanted(kinds).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             "이 답은 클라이언트를 끝낼 때까지 유지됩니다.");
    gtk_window_set_title(GTK_WINDOW(dialog), DIALOG_TITLE);
    // A message dialog names itself to screen readers by its kind
    // ("Question"); the title says what is asked.
    atk_object_set_name(gtk_widget_get_accessible(dialog), DIALOG_TITLE);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), DENY_LABEL, GTK_RESPONSE_REJECT, ALLOW_LABEL, GTK_RESPONSE_ACCEPT,
                           nullptr);
    // Enter alone must not hand out the microphone.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    connect_with_data(dialog, "response", G_CALLBACK(on_dialog_response),
                      CallbackData<PendingQuestion>::make(retain(request), std::move(policy), std::move(requester),
                                                          std::move(kinds)));
    gtk_widget_show(dialog);
}

gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
    auto& context = CallbackData<RequestContext>::of(data);
    std::vector<PermissionKind> kinds = kinds_of(request);
    // The engine names no requesting frame here: the request is judged by
    // the page the web view shows.
    CallingPage requester = page_at(webkit_web_view_get_uri(web_view));
    switch (context.policy->decide(context.label, kinds, requester)) {
    case PermissionAnswer::Grant: webkit_permission_request_allow(request); break;
    case PermissionAnswer::Deny: webkit_permission_request_deny(request); break;
    case PermissionAnswer::Ask:
        ask_user(web_view, request, context.policy, std::move(requester), std::move(kinds));
        break;
    }
    return TRUE;
}

PermissionKind kind_named(const char* name) {
    std::string_view text = name ? name : "";
    if (text == "notifications") return PermissionKind::Notifications;
    if (text == "microphone") return PermissionKind::Microphone;
    if (text == "camera") return PermissionKind::Camera;
    if (text == "display-capture") return PermissionKind::ScreenSharing;
    if (text == "geolocation") return PermissionKind::Geolocation;
    if (text == "clipboard-read") return PermissionKind::ClipboardRead;
    return PermissionKind::Other;
}

const char* state_name(PermissionAnswer answer) {
    switch (answer) {
    case PermissionAnswer::Grant: return "granted";
    case PermissionAnswer::Ask: return "prompt";
    case PermissionAnswer::Deny: break;
    }
    return "denied";
}

WebKitPermissionState state_of(PermissionAnswer answer) {
    switch (answer) {
    case PermissionAnswer::Grant: return WEBKIT_PERMISSION_STATE_GRANTED;
    case PermissionAnswer::Ask: return WEBKIT_PERMISSION_STATE_PROMPT;
    case PermissionAnswer::Deny: break;
    }
    return WEBKIT_PERMISSION_STATE_DENIED;
}

// The page an origin stands for: "scheme://host[:port]", or "null" for a
// document without one, which no page of the service is.
CallingPage page_of_origin(std::string_view origin) {
    std::string url = std::string(origin) + "/";
    return CallingPage{.local = is_app_page_url(url), .url = url};
}

// navigator.permissions.query tells the page what a request would get. The
// engine names the top page's origin here, for its frames too; the page
// extension asks again for a frame's own origin (on_frame_query).
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
    auto& context = CallbackData<RequestContext>::of(data);
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    CallingPage requester = page_of_origin(take_string(webkit_security_origin_to_string(origin)));
    const PermissionKind kinds[] = {kind_named(webkit_permission_state_query_get_name(query))};
    webkit_permission_state_query_finish(query, state_of(context.policy->decide(context.label, kinds, requester)));
    return TRUE;
}

// A subframe's query with the frame's own origin, from the page extension;
// the reply names the frame's state, or none where the engine's answer for
// the page holds.
gboolean on_frame_query(WebKitWebView* web_view, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), FRAME_PERMISSION_QUERY_MESSAGE) != 0) return FALSE;
    auto& context = CallbackData<RequestContext>::of(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    std::optional<PermissionAnswer> answer = PermissionAnswer::Deny;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(FRAME_PERMISSION_QUERY_PARAMETERS))) {
        const gchar* origin = nullptr;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(&s&s)", &origin, &name);
        const PermissionKind kinds[] = {kind_named(name)};
        answer = context.policy->frame_answer(context.label, kinds, page_at(webkit_web_view_get_uri(web_view)),
                                              page_of_origin(origin));
    }
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(FRAME_PERMISSION_QUERY_MESSAGE,
                                                           g_variant_new("(s)", answer ? state_name(*answer) : "")));
    return TRUE;
}

// The service's origin holds the notification permission in every web view
// of the context; a window whose pages are not granted it notifies nothing.
gboolean on_show_notification(WebKitWebView* web_view, WebKitNotification* notification, gpointer data) {
    auto& context = CallbackData<RequestContext>::of(data);
    const PermissionKind kinds[] = {PermissionKind::Notifications};
    if (context.policy->decide(context.label, kinds, page_at(webkit_web_view_get_uri(web_view))) ==
        PermissionAnswer::Grant)
        return FALSE;
    webkit_notification_close(notification);
    return TRUE;
}

}  // namespace

void install_permission_requests(WebKitWebView* web_view, const AccessAuthority& authority, std::string window_label) {
    auto policy = policy_of(web_view, authority);
    connect_with_data(web_view, "permission-request", G_CALLBACK(on_permission_request),
                      CallbackData<RequestContext>::make(RequestContext{policy, window_label}));
    connect_with_data(web_view, "query-permission-state", G_CALLBACK(on_query_permission_state),
                      CallbackData<RequestContext>::make(RequestContext{policy, window_label}));
    connect_with_data(web_view, "user-message-received", G_CALLBACK(on_frame_query),
                      CallbackData<RequestContext>::make(RequestContext{policy, window_label}));
    connect_with_data(web_view, "show-notification", G_CALLBACK(on_show_notification),
                      CallbackData<RequestContext>::make(RequestContext{policy, std::move(window_label)}));
}

}  // namespace quelm::linux_shell
