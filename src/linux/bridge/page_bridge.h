#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quelm::linux_shell {

class PageBridgeHost;

// Carries the calls of window.quelm in the web view's top document to the
// shell (handle_page_call, with the host's page-call routes) with the
// window's label and the calling document's URL, and each answer back as
// the call's reply. A document of another origin than the page the web
// view shows is judged as no page.
void install_page_bridge(PageBridgeHost& host, WebKitWebView* web_view);

// Hands an event to the listeners of the web view's top document, when that
// document is of the origin of page_url, the page admitted to hear it.
void deliver_event_to_page(WebKitWebView* web_view, const std::string& page_url, std::string_view name,
                           const std::string& payload_json);

}  // namespace quelm::linux_shell
