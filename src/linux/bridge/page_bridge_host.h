#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "ports/app_handle.h"
#include "ports/window_port.h"
#include "shell/page_calls.h"

namespace quelm::linux_shell {

// What the page bridge needs of the application that installs it: the
// application the calls run in, where they go, and which window a web view
// belongs to. The application implements it and outlives every bridge.
// Main thread only.
class PageBridgeHost {
public:
    virtual ~PageBridgeHost() = default;

    virtual AppHandlePtr app_handle() = 0;
    virtual const PageCallRoutes& page_call_routes() const = 0;
    // Nothing for a web view of no window of the app.
    virtual std::shared_ptr<WindowPort> window_of(WebKitWebView* web_view) const = 0;
};

}  // namespace quelm::linux_shell
