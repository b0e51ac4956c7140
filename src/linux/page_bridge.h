#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace quelm::linux_shell {

class LinuxApp;

// Points the context's web processes at the page bridge's extension: the one
// beside the executable when it is there (a build tree), else the installed
// one. Must run before the context's first web view.
void load_page_extension(WebKitWebContext* context, const std::filesystem::path& executable);

// Carries the calls of window.quelm in the web view's top document to the
// shell (handle_page_call) with the window's label and the page URL the web
// view reports, and each answer back as the call's reply.
void install_page_bridge(LinuxApp& app, WebKitWebView* web_view);

// Hands an event to the listeners of the web view's top document.
void deliver_event_to_page(WebKitWebView* web_view, std::string_view name, const std::string& payload_json);

}  // namespace quelm::linux_shell
