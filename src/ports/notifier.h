#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace quelm {

// A notification that the client has shown. While this object lives, a click
// on the notification reaches its handler; once it is destroyed the click
// does nothing in the client.
class ShownToast {
public:
    virtual ~ShownToast() = default;
};

struct ToastRequest {
    // The identity the desktop shows the notification under.
    std::string app_id;
    std::string app_name;
    // The toast XML (the forms that toast_xml.h reads).
    std::string xml;
    // A toast with the same tag and group replaces the earlier one.
    std::optional<std::string> tag;
    std::optional<std::string> group;
    // Empty: the notification has no click action. Called on any thread with
    // the desktop's activation token, or an empty text when it gave none.
    std::function<void(const std::string& activation_token)> on_activated;
};

// Shows desktop notifications. Any thread. A failure's text is the form the
// page gets for a failed platform call: "description (0xXXXXXXXX)".
class Notifier {
public:
    virtual ~Notifier() = default;

    virtual Result<std::unique_ptr<ShownToast>> show(ToastRequest request) = 0;
};

}  // namespace quelm
