#include "shell/navigation_policy.h"

#include "shell/external_links.h"

namespace quelm {
namespace {

bool started_by_user(const NavigationRequest& request) {
    return request.user_gesture || request.kind == NavigationKind::LinkClicked ||
           request.kind == NavigationKind::FormSubmitted;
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
    if (request.new_window) return leave_window(request.to.url);
    if (request.redirect || !started_by_user(request)) return {};
    if (!is_our_page(authority, window_label, request.from)) return {};
    if (is_our_page(authority, window_label, request.to)) return {};
    return leave_window(request.to.url);
}

}  // namespace quelm
