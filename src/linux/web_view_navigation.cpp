#include "linux/web_view_navigation.h"

#include <cstdio>
#include <exception>

#include "linux/app_scheme.h"
#include "linux/glib_holders.h"
#include "linux/linux_app.h"
#include "ports/link_opener.h"
#include "shell/navigation_policy.h"

namespace quelm::linux_shell {
namespace {

struct PolicyContext {
    LinuxApp* app;
    std::string label;
};

NavigationKind kind_of(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationKind::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::FormResubmitted;
        default: return NavigationKind::Other;
    }
}

NavigationRequest request_of(WebKitWebView* web_view, WebKitNavigationAction* action, bool new_window) {
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return NavigationRequest{
        .from = page_at(webkit_web_view_get_uri(web_view)),
        .to = page_at(target),
        .kind = kind_of(webkit_navigation_action_get_navigation_type(action)),
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
        .new_window = new_window,
    };
}

// Whether the window may go where the action leads; links that leave are
// handed on here.
bool window_may_follow(PolicyContext& context, WebKitWebView* web_view, WebKitNavigationAction* action,
                       bool new_window) {
    try {
        auto request = request_of(web_view, action, new_window);
        auto verdict = decide_navigation(context.app->context().accessAuthority, context.label, request);
        switch (verdict.outcome) {
            case NavigationOutcome::Proceed: return true;
            case NavigationOutcome::OpenExternally:
                if (Status opened = context.app->links().open_link(verdict.link); !opened)
                    std::fprintf(stderr, "[links] %s\n", opened.error().c_str());
                return false;
            case NavigationOutcome::Refuse:
                std::fprintf(stderr, "[links] refused to open %s\n", request.to.url.c_str());
                return false;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[links] navigation refused: %s\n", error.what());
    }
    return false;
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (window_may_follow(*static_cast<PolicyContext*>(data), web_view, action, new_window) && !new_window)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for a window without a policy decision first. No window
// is made here: the policy hands the link on.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
    window_may_follow(*static_cast<PolicyContext*>(data), web_view, action, true);
    return nullptr;
}

}  // namespace

void install_navigation_policy(LinuxApp& app, WebKitWebView* web_view, std::string window_label) {
    auto context = CallbackData<PolicyContext>::make(PolicyContext{&app, std::move(window_label)});
    // The "create" handler shares the context that "decide-policy" owns;
    // both go with the web view.
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), context.get());
    connect_with_data(web_view, "decide-policy", G_CALLBACK(on_decide_policy), std::move(context));
}

}  // namespace quelm::linux_shell
