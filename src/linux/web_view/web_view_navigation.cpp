#include "linux/web_view/web_view_navigation.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/bridge/app_scheme.h"
#include "linux/bridge/page_bridge_protocol.h"
#include "linux/glib_holders.h"
#include "linux/web_view/engine_downloads.h"
#include "ports/link_opener.h"
#include "shell/navigation_policy.h"

namespace quelm::linux_shell {
namespace {

// What the page's frames said the user follows inside them: the engine
// names no frame in a navigation, and without this a link the user clicks
// in a frame would count as leaving the page. Main thread only.
class FrameFollows {
public:
    void add(std::string_view url) {
        forget_old();
        if (m_urls.size() == MAX_KEPT) m_urls.erase(m_urls.begin());
        m_urls.emplace_back(without_query(url), g_get_monotonic_time());
    }

    // Whether a navigation to url is one of them; each counts once.
    bool take(std::string_view url) {
        forget_old();
        for (auto it = m_urls.begin(); it != m_urls.end(); ++it) {
            if (it->first != without_query(url)) continue;
            m_urls.erase(it);
            return true;
        }
        return false;
    }

private:
    static constexpr std::size_t MAX_KEPT = 32;

    // A form sent by GET carries its fields as the query.
    static std::string without_query(std::string_view url) {
        return std::string(url.substr(0, url.find_first_of("?#")));
    }

    // A click whose navigation a page script stopped leaves its link here.
    void forget_old() {
        const gint64 oldest = g_get_monotonic_time() - 10 * G_USEC_PER_SEC;
        std::erase_if(m_urls, [oldest](const auto& entry) { return entry.second < oldest; });
    }

    std::vector<std::pair<std::string, gint64>> m_urls;
};

// Navigations let through as a frame's own on a frame's word, with what the
// window would have done with them. The engine does not tell which frame a
// navigation is for: the frame that reported the follow may have moved the
// top window there instead, so the page's own document arriving from one of
// them was never the frame's. Main thread only.
class FrameOnlyNavigations {
public:
    void add(std::string_view url, NavigationDecision for_window) {
        forget_old();
        if (m_entries.size() == MAX_KEPT) m_entries.erase(m_entries.begin());
        m_entries.push_back({without_fragment(url), std::move(for_window), g_get_monotonic_time()});
    }

    bool holds(std::string_view url) {
        forget_old();
        return std::any_of(m_entries.begin(), m_entries.end(),
                           [key = without_fragment(url)](const Entry& entry) { return entry.url == key; });
    }

    // A server's redirect takes the navigation on: so does its entry.
    void redirected(std::string_view from, std::string_view to) {
        forget_old();
        for (const Entry& entry : m_entries) {
            if (entry.url != without_fragment(from)) continue;
            auto for_window = entry.for_window;
            add(to, std::move(for_window));
            return;
        }
    }

    // What the window does instead when its page's document comes from url.
    std::optional<NavigationDecision> take(std::string_view url) {
        forget_old();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->url != without_fragment(url)) continue;
            auto decision = std::move(it->for_window);
            m_entries.erase(it);
            return decision;
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t MAX_KEPT = 32;

    struct Entry {
        std::string url;
        NavigationDecision for_window;
        gint64 at;
    };

    static std::string without_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

    // A slow server may answer long after the click.
    void forget_old() {
        const gint64 oldest = g_get_monotonic_time() - 30 * G_USEC_PER_SEC;
        std::erase_if(m_entries, [oldest](const Entry& entry) { return entry.at < oldest; });
    }

    std::vector<Entry> m_entries;
};

struct PolicyContext {
    const AccessAuthority* authority;
    LinkOpener* links;
    std::string label;
    FrameFollows frame_follows;
    FrameOnlyNavigations frame_only;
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

NavigationRequest request_of(PolicyContext& context, WebKitWebView* web_view, WebKitNavigationAction* action,
                             bool new_window) {
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    return NavigationRequest{
        .from = page_at(webkit_web_view_get_uri(web_view)),
        .to = page_at(target),
        .kind = kind_of(webkit_navigation_action_get_navigation_type(action)),
        .user_gesture = user_gesture,
        .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
        .new_window = new_window,
        // Only the user's own clicks are told: a frame's script moving it
        // on is the policy's case of a script, which stays in place too.
        // A frame's click handler that navigates it counts as the page's.
        .subframe = user_gesture && !new_window && target && context.frame_follows.take(target),
    };
}

// Hands on a link that leaves; true when the window goes there.
bool carry_out(PolicyContext& context, const NavigationDecision& verdict, const std::string& url) {
    switch (verdict.outcome) {
    case NavigationOutcome::Proceed: return true;
    case NavigationOutcome::OpenExternally:
        if (Status opened = context.links->open_link(verdict.link); !opened)
            std::fprintf(stderr, "[links] %s\n", opened.error().c_str());
        return false;
    case NavigationOutcome::Refuse:
        std::fprintf(stderr, "[links] refused to open %s\n", url.c_str());
        return false;
    }
    return false;
}

// Whether the window may go where the action leads; links that leave are
// handed on here.
bool window_may_follow(PolicyContext& context, WebKitWebView* web_view, WebKitNavigationAction* action,
                       bool new_window) {
    try {
        auto request = request_of(context, web_view, action, new_window);
        auto verdict = decide_navigation(*context.authority, context.label, request);
        if (verdict.outcome == NavigationOutcome::Proceed && request.subframe) {
            auto as_window = request;
            as_window.subframe = false;
            auto for_window = decide_navigation(*context.authority, context.label, as_window);
            if (for_window.outcome != NavigationOutcome::Proceed) context.frame_only.add(request.to.url, for_window);
        }
        // Only a navigation that goes ahead lends its gesture to a download.
        if (!new_window)
            navigation_decided(web_view, request.to.url.c_str(), request.user_gesture, verdict.outcome);
        return carry_out(context, verdict, request.to.url);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[links] navigation refused: %s\n", error.what());
    }
    return false;
}

void on_sent_request(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                     gpointer data) {
    if (!redirected_response) return;
    const char* from = webkit_uri_response_get_uri(redirected_response);
    const char* to = webkit_uri_request_get_uri(request);
    if (from && to) static_cast<PolicyContext*>(data)->frame_only.redirected(from, to);
}

// A load let through as a frame's is followed through its redirects, so that
// the page's document from the end of them is known as well.
void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
    const char* url = webkit_uri_request_get_uri(request);
    if (url && static_cast<PolicyContext*>(data)->frame_only.holds(url))
        g_signal_connect(resource, "sent-request", G_CALLBACK(on_sent_request), data);
}

// The page's own document arriving from where only a frame was let goes
// where the window's own navigation there would have gone; a file the
// page made that would replace the page is saved instead.
gboolean on_response(PolicyContext& context, WebKitResponsePolicyDecision* decision) {
    const bool page_document = webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE;
    const char* url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (auto for_window = page_document && url ? context.frame_only.take(url) : std::nullopt) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        carry_out(context, *for_window, url);
        return TRUE;
    }
    if (!url || !saves_response(url, page_document))
        return FALSE;  // the engine's own choice: show it, or download what it cannot show
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return on_response(*static_cast<PolicyContext*>(data), WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (window_may_follow(*static_cast<PolicyContext*>(data), web_view, action, new_window) && !new_window)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), FRAME_FOLLOWS_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(FRAME_FOLLOWS_PARAMETERS))) {
        const gchar* url = nullptr;
        g_variant_get(parameters, "(&s)", &url);
        static_cast<PolicyContext*>(data)->frame_follows.add(url);
    }
    return TRUE;
}

// window.open asks for a window without a policy decision first. No window
// is made here: the policy hands the link on.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
    window_may_follow(*static_cast<PolicyContext*>(data), web_view, action, true);
    return nullptr;
}

}  // namespace

void install_navigation_policy(const AccessAuthority& authority, LinkOpener& links, WebKitWebView* web_view,
                               std::string window_label) {
    auto context = CallbackData<PolicyContext>::make(PolicyContext{&authority, &links, std::move(window_label)});
    // The "create", "user-message-received" and "resource-load-started"
    // handlers share the context that "decide-policy" owns; all go with the
    // web view, whose resources end with it.
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), context.get());
    g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_user_message), context.get());
    g_signal_connect(web_view, "resource-load-started", G_CALLBACK(on_resource_load_started), context.get());
    connect_with_data(web_view, "decide-policy", G_CALLBACK(on_decide_policy), std::move(context));
}

}  // namespace quelm::linux_shell
