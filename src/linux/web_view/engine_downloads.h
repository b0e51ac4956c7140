#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "ports/app_handle.h"
#include "shell/navigation_policy.h"

namespace quelm::linux_shell {

// Keeps, for the web view of the window with this label, what tells who
// starts a download in it: the user's gesture behind each navigation, its
// context menu, frames of other origins in its page. Install it before the
// navigation policy, whose handler ends the policy signal.
void watch_download_starts(const AppHandle& app, WebKitWebView* web_view, std::string window_label);

// The navigation policy decided where a navigation of the web view (its
// page or a frame) to url goes: a download there is the user's when the
// navigation was and went ahead.
void navigation_decided(WebKitWebView* web_view, const char* url, bool user_gesture, NavigationOutcome outcome);

// Saves the downloads the engine starts in the web context as the
// download commands save theirs: into the download folder, under a hidden
// part name until the whole file is there, then under its cleaned free
// name, followed by the download-complete toast. A download no page of
// ours nor the user started is refused. Call it for every window; it takes
// the context once.
void save_engine_downloads(WebKitWebContext* context, std::weak_ptr<AppHandle> app);

}  // namespace quelm::linux_shell
