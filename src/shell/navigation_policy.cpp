/*
 * Decides what a window's web view may do when it navigates or starts a download. It also decides
 * which engine responses are saved instead of shown. Every decision hinges on is_our_page, which
 * asks the access authority whether a page may use the client's commands in that window.
 * decide_navigation checks its cases in a fixed order, and the first match wins. Links leave the
 * window only through leave_window, which refuses any link that external_link cannot turn into a
 * canonical link.
 */
#include "shell/navigation_policy.h"

#include <algorithm>

#include "config/url/url.h"
#include "shell/external_links.h"

namespace quelm {
namespace {

// Used only for our pages' script-driven navigations; an unparsable URL counts as not a web page
// and is refused.
bool is_web_page(std::string_view url) {
    auto parsed = parse_url(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

// Schemes are case-insensitive; `scheme` is given in lower case.
bool has_scheme(std::string_view url, std::string_view scheme) {
    // The length test keeps the ':' lookup in range; each URL character is folded to lower case
    // before comparing, so "BLOB:x" and "Data:y" match.
    return url.size() > scheme.size() && url[scheme.size()] == ':' &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char lower, char c) { return lower == (c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
}

bool is_page_made_file(std::string_view url) { return has_scheme(url, "blob") || has_scheme(url, "data"); }

// A link that external_link rejects is refused rather than loaded in the window.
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
    // New windows are checked before the frame test, so a frame's unasked window.open is refused
    // too.
    if (request.new_window) {
        if (!request.user_gesture) return {NavigationOutcome::Refuse, {}};
        return leave_window(request.to.url);
    }
    // A redirect carries a sign-in through another site back; frames stay inside themselves.
    if (request.subframe || request.redirect) return {};
    if (is_page_made_file(request.to.url)) return {};
    // Pages elsewhere navigate freely, so a foreign sign-in flow can continue.
    if (!is_our_page(authority, window_label, request.from)) return {};
    if (is_our_page(authority, window_label, request.to)) return {};
    // With a gesture on our page towards a foreign page, the link goes to the browser, or nowhere
    // if it cannot be made external.
    if (request.user_gesture) return leave_window(request.to.url);
    // A mail or custom link would leave the window on an error page.
    if (!is_web_page(request.to.url)) return {NavigationOutcome::Refuse, {}};
    return {};
}

bool saves_response(std::string_view url, bool main_frame_main_resource) {
    return main_frame_main_resource && is_page_made_file(url);
}

std::optional<std::string> download_initiator_url(std::string_view url, std::string_view referrer) {
    if (has_scheme(url, "blob")) return std::string(url.substr(5));
    if (has_scheme(url, "data") || referrer.empty()) return std::nullopt;
    return std::string(referrer);
}

bool may_download(const AccessAuthority& authority, std::string_view window_label, const DownloadStart& start) {
    if (start.user_gesture) return true;
    // A named initiator decides alone, even if the window's page is ours.
    if (start.initiator) return is_our_page(authority, window_label, *start.initiator);
    return !start.foreign_frames && is_our_page(authority, window_label, start.page);
}

}  // namespace quelm
