#include "shell/navigation_policy.h"

#include "config/url/url.h"
#include "shell/external_links.h"

namespace quelm {
namespace {

bool is_web_page(std::string_view url) {
    auto parsed = parse_url(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

NavigationDecision leave_window(std::string_view url) {
    auto link = external_link(url);
    if (!link) return {NavigationOutcome::Refuse, {}};
    return {NavigationOutcome::OpenExternally, std::move(*link)};
}

}  // namespace

bool is_our_page(const AccessAuthority& authority, std::string_view window_label, const CallingPage& page) {
    return authority.admits_app_command(window_label, window_label, page);
}

NavigationDecision decide_navigation(const AccessAuthority& authority, std::string_view window_label,
                                     const NavigationRequest& request) {
    if (request.new_window) {
        if (!request.user_gesture) return {NavigationOutcome::Refuse, {}};
        return leave_window(request.to.url);
    }
    if (request.subframe || request.redirect) return {};
    if (!is_our_page(authority, window_label, request.from)) return {};
    if (is_our_page(authority, window_label, request.to)) return {};
    if (request.user_gesture) return leave_window(request.to.url);
    // A mail or custom link would leave the window on an error page.
    if (!is_web_page(request.to.url)) return {NavigationOutcome::Refuse, {}};
    return {};
}

}  // namespace quelm
