#pragma once

#include <optional>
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
    // The user's own input (a click, a key) started it; the kind alone says
    // nothing of that, since a script can click a link or submit a form.
    bool user_gesture = false;
    bool redirect = false;
    bool new_window = false;  // target=_blank, window.open
    bool subframe = false;    // a frame of the page navigates, not the window's page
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

// Keeps the window the service's, and only the user sends links out of it:
// what the user starts on our pages towards another origin goes to the
// browser, as does a new window the user asks for, in the page or in one of
// its frames; a new window nobody asked for opens nowhere. Frames navigate
// inside themselves. Redirects, the script of our pages and pages elsewhere
// moving on by themselves stay in the window (a sign-in through another site
// has to come back), though our pages' script takes the window to web pages
// only. Files the page made itself (blob:, data:) never leave: the engine
// gets them, and saves them (see saves_response).
NavigationDecision decide_navigation(const AccessAuthority& authority, std::string_view window_label,
                                     const NavigationRequest& request);

// Whether a response the engine would show is saved instead: a file the
// page made itself (a blob: or data: URL) that would replace the window's
// page. Frames show such files in place.
bool saves_response(std::string_view url, bool main_frame_main_resource);

// Who asked for a download, as far as the engine tells: a blob: URL's own
// origin (only a document of that origin can make it), else the referrer
// the request carries; none for a data: URL or a request without one. The
// URL of that document or origin.
std::optional<std::string> download_initiator_url(std::string_view url, std::string_view referrer);

// A download the engine is about to start in a window.
struct DownloadStart {
    CallingPage page;                       // the page the window shows
    std::optional<CallingPage> initiator;   // see download_initiator_url
    bool user_gesture = false;              // the user's click, key or context menu started it
    bool foreign_frames = false;            // the page holds frames that are not our pages
};

// The user may download from anywhere; without the user, only our pages
// may start a download. One whose initiator nobody names counts as the
// window's page only while no foreign frame could have started it.
bool may_download(const AccessAuthority& authority, std::string_view window_label, const DownloadStart& start);

}  // namespace quelm
