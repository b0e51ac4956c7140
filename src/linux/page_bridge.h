#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace quelm::linux_shell {

class LinuxApp;

// Adds window.quelm to every top-level page of the web view and carries its
// calls to the shell (handle_page_call) with the calling window's label and
// page URL, and the shell's answers back to the page.
void install_page_bridge(LinuxApp& app, WebKitUserContentManager* content_manager);

// Hands an event to the page's listeners (page world of the top frame).
void deliver_event_to_page(WebKitWebView* web_view, std::string_view name, const std::string& payload_json);

}  // namespace quelm::linux_shell
