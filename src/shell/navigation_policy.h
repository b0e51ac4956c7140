#pragma once

#include <string>
#include <string_view>

#include "config/access_authority.h"

namespace quelm {

enum class NavigationKind { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// One navigation of a window's web view, as the engine reports it.
struct NavigationRequest {
    CallingPage from;  // the page the window shows now
    CallingPage to;    // where the navigation leads
    NavigationKind kind = NavigationKind::Other;
    bool user_gesture = false;
    bool redirect = false;
    bool new_window = false;  // target=_blank, window.open
};

enum class NavigationOutcome {
    Proceed,         // the window goes there
    OpenExternally,  // the user's browser or handler gets the link; the window stays
    Refuse,          // nothing happens
};

struct NavigationDecision {
    NavigationOutcome outcome = NavigationOutcome::Proceed;
    std::string link;  // for OpenExternally: the link in canonical form
};

// Whether the page is the client's own or the service's: the pages the
// capability admits to its commands, in the window of that label.
bool is_our_page(const AccessAuthority& authority, std::string_view window_label, const CallingPage& page);

// Keeps the window the service's: what the user starts on our pages towards
// another origin goes to the browser, as does every new window, while
// redirects and pages elsewhere moving on by themselves stay in the window
// (a sign-in through another site has to come back).
NavigationDecision decide_navigation(const AccessAuthority& authority, std::string_view window_label,
                                     const NavigationRequest& request);

}  // namespace quelm
